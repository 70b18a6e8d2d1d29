// The DNS exchange over Winsock, with a responder of the test's own on 127.0.0.1 or ::1, and
// lumarodns-cli query against it.
#include "LoopbackSocket.h"

#include "dns/IdDNSResolver.h"
#include "dns/UdpSocket.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::literals;

namespace {

enum class TReply { Answer, Silence, Oversized };

// Answers every query on 127.0.0.1:<ephemeral> (or [::1]) from its own thread, until destroyed.
class TResponder {
public:
    explicit TResponder(TReply reply, bool ipv6 = false) : FReply(reply) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw std::runtime_error("WSAStartup");
        FSocket = wintest::BindLoopback(SOCK_DGRAM, ipv6, Port);
        if (FSocket == INVALID_SOCKET)
            throw std::runtime_error("responder socket");
        FThread = std::thread([this] { Serve(); });
    }
    ~TResponder() {
        FStop = true;
        FThread.join();
        closesocket(FSocket);
        WSACleanup();
    }
    std::uint16_t Port = 0;
    std::atomic<int> Queries{0};

private:
    void Serve() {
        while (!FStop) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(FSocket, &readable);
            timeval tick{0, 20000};
            if (select(0, &readable, nullptr, nullptr, &tick) <= 0)
                continue;
            char query[512];
            sockaddr_storage from{};
            int fromLength = sizeof from;
            const int n = recvfrom(FSocket, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 12)
                continue;
            ++Queries;
            std::string reply(query, static_cast<size_t>(n));
            reply[2] = static_cast<char>(0x81); // QR, RD
            reply[3] = static_cast<char>(0x80); // RA, RCODE 0
            reply[7] = 1;                       // ANCOUNT 1
            // www.baidu.com A 1.2.3.4, its name a pointer to the question's.
            reply += "\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x01\x02\x03\x04"sv;
            if (FReply == TReply::Silence)
                continue;
            if (FReply == TReply::Oversized)
                reply.append(9000, '\0');
            sendto(FSocket, reply.data(), static_cast<int>(reply.size()), 0, reinterpret_cast<sockaddr*>(&from),
                   fromLength);
        }
    }

    TReply FReply;
    SOCKET FSocket = INVALID_SOCKET;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

void PrepareQuery(TIdDNSResolver& r, std::uint16_t port, int timeoutMs, const char* host = "127.0.0.1") {
    r.Host = host;
    r.Port = port;
    r.ReceiveTimeout = timeoutMs;
    r.PrepareQuery("www.baidu.com");
}

} // namespace

// Exchange objects made on one thread and used and destroyed on others, many at once, the
// first of them starting Winsock.
TEST(UdpWin, ManyExchangesOnManyThreads) {
    TResponder responder(TReply::Answer);
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        auto resolver = std::make_shared<TIdDNSResolver>();
        threads.emplace_back([&, resolver]() mutable {
            for (int i = 0; i < 3; ++i) {
                PrepareQuery(*resolver, responder.Port, 5000);
                try {
                    resolver->Resolve();
                    if (resolver->Answers.Count() == 1 && resolver->Answers[0].RData.IPAddress == "1.2.3.4")
                        ++answered;
                } catch (const std::exception&) {
                }
            }
            resolver.reset();
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(answered, 24);
    EXPECT_EQ(responder.Queries, 24);
}

TEST(UdpWin, ExchangeWithALoopbackResponder) {
    TResponder responder(TReply::Answer);
    TIdDNSResolver r;
    PrepareQuery(r, responder.Port, 5000);
    ASSERT_NO_THROW(r.Resolve());
    ASSERT_EQ(r.Answers.Count(), 1u);
    EXPECT_EQ(r.Answers[0].Name, "www.baidu.com");
    EXPECT_EQ(r.Answers[0].TTL, 60u);
    EXPECT_EQ(r.Answers[0].RData.IPAddress, "1.2.3.4");
}

TEST(UdpWin, SilenceEndsInTheTimeout) {
    TResponder responder(TReply::Silence);
    TIdDNSResolver r;
    PrepareQuery(r, responder.Port, 200);
    try {
        r.Resolve();
        FAIL() << "no reply was accepted";
    } catch (const EIdDnsResolverError& e) {
        EXPECT_STREQ(e.what(), "Received Packet is too small. Less than 4 bytes 28");
    }
    EXPECT_EQ(responder.Queries, 1);
}

// A closed port answers with ICMP "port unreachable", which Windows would hand to the next
// receive as an error; the socket treats it as silence, and the next exchange works.
TEST(UdpWin, ClosedPortIsSilenceAndTheSocketStaysUsable) {
    std::uint16_t closedPort = 0;
    {
        TResponder gone(TReply::Silence);
        closedPort = gone.Port;
    }
    TResponder responder(TReply::Answer);
    TIdDNSResolver r;
    PrepareQuery(r, closedPort, 300);
    EXPECT_THROW(r.Resolve(), std::exception);
    PrepareQuery(r, responder.Port, 5000);
    ASSERT_NO_THROW(r.Resolve());
    EXPECT_EQ(r.Answers.Count(), 1u);
}

TEST(UdpWin, DatagramLargerThanTheBufferIsAnError) {
    TResponder responder(TReply::Oversized);
    TIdDNSResolver r;
    PrepareQuery(r, responder.Port, 5000);
    EXPECT_THROW(r.Resolve(), std::exception);
    EXPECT_EQ(responder.Queries, 1);
}

TEST(UdpWin, SocketLayerDirectly) {
    TResponder responder(TReply::Answer);
    udp::TUdpSocket s;
    // ID 0x1234, RD, one question: www.baidu.com A IN.
    const std::uint8_t query[31] = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0, 0,   0,   0,   0, 0, 3, 'w', 'w', 'w',
                                    5,    'b',  'a',  'i',  'd',  'u',  3, 'c', 'o', 'm', 0, 0, 1, 0,   1};
    EXPECT_FALSE(s.WaitReadable(0)); // nothing sent, nothing to read
    const wylib::TIpAddress loopback = wylib::TIpAddress::FromIPv4(0x7F000001);
    s.SendTo(loopback, responder.Port, query, sizeof query);
    ASSERT_TRUE(s.WaitReadable(5000));
    std::uint8_t buffer[64];
    udp::TDatagramInfo info;
    ASSERT_TRUE(s.ReceiveFrom(buffer, sizeof buffer, info));
    EXPECT_FALSE(info.Truncated);
    EXPECT_EQ(info.Size, sizeof query + 16); // the query and one answer record
    EXPECT_EQ(info.From, loopback);
    EXPECT_EQ(info.FromPort, responder.Port);
    EXPECT_EQ(buffer[0], 0x12);
    EXPECT_FALSE(s.ReceiveFrom(buffer, sizeof buffer, info)); // nothing more waiting
    s.Close();
    s.Close();
    EXPECT_THROW(s.SendTo(loopback, responder.Port, query, sizeof query), udp::EUdpSocketError);
}

TEST(UdpWin, ExchangeWithAnIPv6LoopbackResponder) {
    TResponder responder(TReply::Answer, true);
    TIdDNSResolver r;
    PrepareQuery(r, responder.Port, 5000, "::1");
    ASSERT_NO_THROW(r.Resolve());
    ASSERT_EQ(r.Answers.Count(), 1u);
    EXPECT_EQ(r.Answers[0].RData.IPAddress, "1.2.3.4");
    EXPECT_EQ(responder.Queries, 1);
    // Timed from the send to the reply's arrival, as the socket saw it.
    EXPECT_GT(r.ElapsedUs, 0);
}

// An IPv4-mapped server is the IPv4 server it names, and its reply is taken.
TEST(UdpWin, AMappedAddressIsTheIPv4ServerItNames) {
    TResponder v4(TReply::Answer);
    TIdDNSResolver r;
    PrepareQuery(r, v4.Port, 5000, "::ffff:127.0.0.1");
    ASSERT_NO_THROW(r.Resolve());
    ASSERT_EQ(r.Answers.Count(), 1u);
    EXPECT_EQ(r.Answers[0].RData.IPAddress, "1.2.3.4");
}

// A datagram's arrival lies between the send that caused it and the moment the wait saw it: the
// system's stamp where Windows gives one, else the return of that wait.
TEST(UdpWin, ADatagramArrivesBetweenItsSendAndTheWaitThatSawIt) {
    TResponder responder(TReply::Answer, true);
    udp::TUdpSocket s(wylib::TAddressFamily::IPv6);
    const std::uint8_t query[31] = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0, 0,   0,   0,   0, 0, 3, 'w', 'w', 'w',
                                    5,    'b',  'a',  'i',  'd',  'u',  3, 'c', 'o', 'm', 0, 0, 1, 0,   1};
    wylib::TIpAddress loopback;
    ASSERT_TRUE(wylib::ParseAddress("::1", loopback));
    const auto sent = udp::TClock::now();
    s.SendTo(loopback, responder.Port, query, sizeof query);
    ASSERT_TRUE(s.WaitReadable(5000));
    const auto seen = udp::TClock::now();
    std::uint8_t buffer[64];
    udp::TDatagramInfo info;
    ASSERT_TRUE(s.ReceiveFrom(buffer, sizeof buffer, info));
    EXPECT_EQ(info.From, loopback);
    EXPECT_GE(info.Arrived, sent);
    EXPECT_LE(info.Arrived, seen);
    RecordProperty("kernel_stamp", info.KernelStamp ? "yes" : "no");
    std::printf("arrival stamped by the system: %s\n", info.KernelStamp ? "yes" : "no");
}

// The Windows CLI asks an IPv6 server and prints its reply.
TEST(UdpWin, CliQueriesAnIPv6Server) {
    TResponder responder(TReply::Answer, true);
    const auto r = testsupport::RunProcess({LUMARO_CLI, "query", "::1", "--port", std::to_string(responder.Port)});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "flags: qr rd ra\nwww.baidu.com\t60\tIN\tA\t1.2.3.4\n");
    EXPECT_EQ(responder.Queries, 1);
}
