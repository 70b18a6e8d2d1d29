// A DNS responder of the test on a loopback address: a thread that takes each query arriving
// on its UDP socket and lets the test's handler answer it, from the right socket or others.
#pragma once

#include "dns/IdDNSResolver.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dnstest {

struct TQuery {
    TIdBytes Bytes;
    std::uint32_t FromAddress = 0;
    std::uint16_t FromPort = 0;
    std::uint16_t ID() const { return Bytes.size() >= 2 ? static_cast<std::uint16_t>(Bytes[0] << 8 | Bytes[1]) : 0; }
};

// A UDP socket of the test bound to address:port (port 0: an ephemeral one).
class TTestSocket {
public:
    TTestSocket(const std::string& address, std::uint16_t port = 0);
    ~TTestSocket();
    TTestSocket(const TTestSocket&) = delete;
    TTestSocket& operator=(const TTestSocket&) = delete;
    int Fd() const { return FFd; }
    std::uint16_t Port() const { return FPort; }
    void SendTo(std::uint32_t address, std::uint16_t port, const TIdBytes& bytes) const;

private:
    int FFd = -1;
    std::uint16_t FPort = 0;
};

class TResponder {
public:
    using THandler = std::function<void(const TQuery&, TResponder&)>;

    // Binds address on an ephemeral port; handler runs on the responder's thread for every
    // query (no handler: silence).
    TResponder(const std::string& address, THandler handler = {});
    ~TResponder();
    TResponder(const TResponder&) = delete;
    TResponder& operator=(const TResponder&) = delete;

    const std::string& Address() const { return FAddress; }
    std::uint16_t Port() const { return FSocket.Port(); }

    // Answers from the responder's own address and port.
    void Reply(const TQuery& to, const TIdBytes& bytes) const;
    // Answers from the same address but another port.
    void ReplyFromOtherPort(const TQuery& to, const TIdBytes& bytes) const;
    // Answers from another loopback address (same port number is not needed: any port).
    void ReplyFromOtherAddress(const TQuery& to, const TIdBytes& bytes) const;

    // The queries received so far, once at least count have come (or the limit passed).
    std::vector<TQuery> WaitForQueries(std::size_t count,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    std::size_t QueryCount() const;

private:
    void Run();

    std::string FAddress;
    THandler FHandler;
    TTestSocket FSocket;
    TTestSocket FOtherPort;
    TTestSocket FOtherAddress;
    int FStop[2] = {-1, -1};
    mutable std::mutex FLock;
    mutable std::condition_variable FArrived;
    std::vector<TQuery> FQueries;
    std::thread FThread;
};

// The reply a server would give to query: its identifier and question, QR RD RA set, and
// the given answer section bytes with ancount records. Owner names may point at offset 12.
TIdBytes MakeReply(const TQuery& query, const TIdBytes& answers, std::uint16_t ancount, std::uint16_t rcode = 0);

// One A record owned by the question's name (pointer to offset 12).
TIdBytes ARecord(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint32_t ttl = 60);

std::uint32_t Ipv4(const std::string& dotted);

} // namespace dnstest
