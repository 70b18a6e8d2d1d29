// Measuring one DNS server: the host name every attempt asks for, and the measurement thread
// whose attempt is one DNS exchange: a UDP datagram to the server, or a query over the one
// encrypted connection the measurement sets up to an endpoint (DNS over TLS or over HTTPS).
#pragma once

#include "candidates/DNSItem.h"
#include "dns/EncryptedDns.h"
#include "dns/IdDNSResolver.h"
#include "speedtest/CalcSpendingThread.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A large public site that every recursive server, in China and abroad, resolves.
inline constexpr const char* QueryHostName = "www.baidu.com";

// The hijack check asks for names that cannot exist, each a fresh random label under a real
// top-level domain: an honest server must ask upstream and say NXDOMAIN, while the servers that
// sell such misses as adverts answer with an address or an alias (CNAME). Many take only some
// misses: those of one domain, names beginning with "www.", or AAAA questions. So the check asks
// every domain here with and without "www." and with A and AAAA, each pair of the three in
// six questions, sent at once to keep it to one wait.
struct THijackQuestion {
    const char* Tld;
    bool Www;
    std::uint16_t Type;
};
inline constexpr THijackQuestion HijackQuestions[] = {
    {"com", false, rtA}, {"com", true, rtAAAA}, {"net", false, rtAAAA},
    {"net", true, rtA},  {"cn", false, rtA},    {"cn", true, rtAAAA},
};
inline constexpr int HijackProbeLabelLength = 24;
// The check waits this long at least, whatever the attempts' timeout: a name nobody has cached
// takes the server a lookup upstream, which a timeout tuned to cached answers may not allow.
inline constexpr int HijackProbeMinWaitMs = 1000;

// A fresh label for one question: HijackProbeLabelLength letters and digits, beginning with a
// letter, never cached anywhere. Safe to call from many threads at once.
std::string HijackProbeLabel();

// The check's questions with fresh names, in the order of HijackQuestions.
std::vector<TRoundQuery> HijackProbeQuestions();

// What one reply to a question of the check says: an address or an alias for the name is a lie;
// NXDOMAIN without answer records, or NOERROR without any, is the truth; anything else proves
// nothing (no reply, a reply too large, a reply that is not one or does not decode, a cut
// one (TC) without records, SERVFAIL, REFUSED and the other errors, NXDOMAIN with records, other
// records for the name). exchange decodes it and keeps the decoded message.
THijack HijackAnswerVerdict(TIdDNSResolver& exchange, const TRoundQuery& question);

// The verdicts of the check's questions as one: a lie to any is a hijack, the truth to every one
// is honest, and anything else is unknown.
THijack CombineHijackVerdicts(const std::vector<THijack>& verdicts);

// Whether an attempt on address that finds no route settles the whole measurement at once
// (TCalcSpendingThread::SettleUnreachable): an IPv6 server on a machine without IPv6. An IPv4
// server, and an IPv4-mapped one, keep the plain unanswered attempt they always had.
bool SettlesUnreachable(const std::string& address);

// The encrypted endpoint of a record (its protocol, name, port, path and address to reach it);
// false for a plain UDP server.
bool EncryptedEndpoint(const TDNSItem& item, encrypted::TEndpoint& endpoint);

// An encrypted endpoint is measured over one connection: the record's address to reach it, or
// when it has none the system's lookup of its name (written into ReachAddress; a failed lookup
// ends the measurement with its reason in Error), then the set-up (TCP, TLS and for DNS over
// HTTPS the HTTP/2 session), timed apart into HandshakeMs; a failed set-up fails every attempt,
// with its reason in Error. The attempts are then warm queries over that connection, timed and
// paced as UDP attempts are. A connection the server closes is not opened again: a new set-up
// is no warm query and would hide a server that drops its clients, so the attempts after the
// close fail. A measurement that got no answer at all keeps the first failure's reason in Error.
// The hijack check asks its questions over the same connection, one after the other, each within
// the attempts' timeout, and stops at the first that gets no reply.
class TDNSSpending : public TCalcSpendingThread {
public:
    // Creates the thread's own exchange object (and so its own socket), on the creating thread.
    TDNSSpending(bool createSuspended, TDNSItem* item, TSpendingCallback callback, std::int32_t timeOut,
                 std::int32_t testCount);
    ~TDNSSpending() override;

    // The server, an address of either family as the list reads it; set before Resume.
    std::string Address;
    // Destination UDP port of every exchange; set before Resume. The window always uses 53.
    std::uint16_t Port = 53;
    // Set before Resume: after its attempts, the questions of HijackProbeQuestions tell whether
    // the server lies about names that do not exist (the record's Hijack and UncachedTime).
    bool CheckHijack = false;
    // Set before Resume for an encrypted endpoint (EncryptedEndpoint); Address is then only
    // its text. Endpoint.Address empty: the name is looked up first.
    bool Encrypted = false;
    encrypted::TEndpoint Endpoint;
    // PEM certificates trusted beside the system's store for the endpoint's certificate.
    std::string CaFile;

protected:
    bool DoBeforeAttempts() override;
    bool DoCalcSpending(std::int64_t& elapsedUs) override;
    void DoAfterAttempts(std::int32_t answered) override;

private:
    bool EncryptedAttempt(std::int64_t& elapsedUs);
    // The check's questions over the session, each with its reply when one came.
    void AskOverSession(std::vector<TRoundQuery>& questions);

    // FItem as the server's record, for what the hijack check writes.
    TDNSItem* FServer;
    std::unique_ptr<TIdDNSResolver> FExchange;
    std::unique_ptr<encrypted::TSession> FSession;
    std::string FFirstFailure; // of the encrypted attempts
};
