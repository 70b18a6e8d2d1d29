#include "DNSSpending.h"

#include "dns/HostLookup.h"
#include "dns/IdDNSResolver.h"
#include "dns/UdpSocket.h"
#include "wylib/Wynet.h"
#include "wylib/Wythread.h"

#include <algorithm>
#include <random>

namespace {

constexpr std::uint16_t kFlagQR = 0x8000;
constexpr std::uint16_t kFlagTC = 0x0200;
constexpr std::uint16_t kRCodeNoError = 0;
constexpr std::uint16_t kRCodeNameError = 3; // NXDOMAIN

std::uint16_t U16At(const TIdBytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// One query of the check as ExchangeRound makes it: the name written whatever the type.
void BuildProbeQuery(TIdDNSResolver& exchange, TRoundQuery& question) {
    exchange.PrepareQuery(question.Name, rtA);
    exchange.BuildQuery();
    exchange.Questions[0].QType = question.Type;
    TIdBytes& packet = exchange.QueryPacket;
    packet[packet.size() - 4] = static_cast<std::uint8_t>(question.Type >> 8);
    packet[packet.size() - 3] = static_cast<std::uint8_t>(question.Type & 0xFF);
    question.ID = exchange.Header.ID;
    question.QueryLength = exchange.QueryLength;
}

} // namespace

bool EncryptedEndpoint(const TDNSItem& item, encrypted::TEndpoint& endpoint) {
    if (item.Protocol == TDnsProtocol::Udp)
        return false;
    endpoint = {};
    endpoint.Protocol = item.Protocol == TDnsProtocol::Https ? encrypted::TProtocol::Https : encrypted::TProtocol::Tls;
    endpoint.Host = item.Host;
    endpoint.Port = item.EndpointPort;
    endpoint.Path = item.Path;
    endpoint.Address = item.ReachAddress;
    return true;
}

bool SettlesUnreachable(const std::string& address) {
    wylib::TIpAddress server;
    if (!wylib::ParseAddress(address, server) || !server.IsIPv6())
        return false;
    // ::ffff:a.b.c.d is an IPv4 server, sent to over IPv4: its failure says nothing of IPv6.
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return !std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), server.Bytes.begin());
}

std::string HijackProbeLabel() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
    std::uniform_int_distribution<std::size_t> any(0, sizeof kAlphabet - 2);
    std::string label(1, kLetters[letter(rng)]);
    while (label.size() < static_cast<std::size_t>(HijackProbeLabelLength))
        label += kAlphabet[any(rng)];
    return label;
}

std::vector<TRoundQuery> HijackProbeQuestions() {
    std::vector<TRoundQuery> questions;
    for (const THijackQuestion& q : HijackQuestions) {
        TRoundQuery query;
        query.Name = std::string(q.Www ? "www." : "") + HijackProbeLabel() + "." + q.Tld;
        query.Type = q.Type;
        questions.push_back(std::move(query));
    }
    return questions;
}

THijack HijackAnswerVerdict(TIdDNSResolver& exchange, const TRoundQuery& question) {
    // The round keeps nothing shorter than a header.
    if (question.Reply.size() < 12)
        return THijack::Unknown;
    const std::uint16_t flags = U16At(question.Reply, 2);
    const std::uint16_t answers = U16At(question.Reply, 6);
    const std::uint16_t rcode = flags & 0x000F;
    // A query sent back as it came (an echo) is no reply.
    if (!(flags & kFlagQR))
        return THijack::Unknown;
    // A cut reply without records may have lost exactly those.
    if ((flags & kFlagTC) && answers == 0)
        return THijack::Unknown;
    // The authority section may hold the zone's SOA, as a negative answer does; an answer
    // section beside NXDOMAIN contradicts it.
    if (rcode == kRCodeNameError)
        return answers == 0 ? THijack::Honest : THijack::Unknown;
    // SERVFAIL, REFUSED and the like: the server did not say.
    if (rcode != kRCodeNoError)
        return THijack::Unknown;
    exchange.Header.ID = question.ID;
    exchange.QueryLength = question.QueryLength;
    exchange.ReplyPacket = question.Reply;
    try {
        exchange.ParseReply();
    } catch (...) {
        return THijack::Unknown;
    }
    for (std::size_t i = 0; i < exchange.Answers.Count(); ++i) {
        const std::uint16_t type = exchange.Answers[i].RType;
        if (type == rtA || type == rtAAAA || type == rtCNAME)
            return THijack::Hijacking;
    }
    return answers == 0 ? THijack::Honest : THijack::Unknown;
}

THijack CombineHijackVerdicts(const std::vector<THijack>& verdicts) {
    if (std::find(verdicts.begin(), verdicts.end(), THijack::Hijacking) != verdicts.end())
        return THijack::Hijacking;
    if (!verdicts.empty() &&
        std::all_of(verdicts.begin(), verdicts.end(), [](THijack v) { return v == THijack::Honest; }))
        return THijack::Honest;
    return THijack::Unknown;
}

TDNSSpending::TDNSSpending(bool createSuspended, TDNSItem* item, TSpendingCallback callback, std::int32_t timeOut,
                           std::int32_t testCount)
    : TCalcSpendingThread(createSuspended, item, std::move(callback), timeOut, testCount), FServer(item),
      FExchange(std::make_unique<TIdDNSResolver>()) {}

TDNSSpending::~TDNSSpending() = default;

bool TDNSSpending::DoBeforeAttempts() {
    // What an earlier measurement of the record found goes, whatever this one finds.
    if (!WriteItem([&] {
            FServer->HandshakeMs = 0;
            FServer->Error.clear();
        }))
        return false;
    if (!Encrypted)
        return true;
    std::string reason;
    try {
        if (Endpoint.Address.empty()) {
            std::string address;
            if (!encrypted::LookUpHost(Endpoint.Host, address, reason)) {
                WriteItem([&] { FServer->Error = reason; });
                return false;
            }
            Endpoint.Address = address;
            WriteItem([&] { FServer->ReachAddress = address; });
        }
        encrypted::TOptions options;
        options.TimeoutMs = FTimeOut;
        options.CaFile = CaFile;
        std::int64_t handshakeUs = 0;
        encrypted::TError error;
        FSession = encrypted::Open(Endpoint, options, handshakeUs, error);
        if (!FSession) {
            WriteItem([&] { FServer->Error = error.Text; });
            return false;
        }
        WriteItem([&] { FServer->HandshakeMs = static_cast<double>(handshakeUs) / 1000.0; });
        return true;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    WriteItem([&] { FServer->Error = reason; });
    return false;
}

bool TDNSSpending::EncryptedAttempt(std::int64_t& elapsedUs) {
    try {
        FExchange->PrepareQuery(QueryHostName);
        FExchange->BuildQuery();
        std::vector<std::uint8_t> reply;
        std::int64_t us = 0;
        encrypted::TError error;
        if (!FSession->Exchange(FExchange->QueryPacket, reply, us, error)) {
            if (FFirstFailure.empty())
                FFirstFailure = error.Text;
            return false;
        }
        FExchange->ReplyPacket = std::move(reply);
        FExchange->ParseReply();
        elapsedUs = us;
        return true;
    } catch (const std::exception& e) {
        if (FFirstFailure.empty())
            FFirstFailure = std::string("回复不被接受: ") + e.what();
        return false;
    } catch (...) {
        return false;
    }
}

void TDNSSpending::AskOverSession(std::vector<TRoundQuery>& questions) {
    for (TRoundQuery& q : questions) {
        q.Reply.clear();
        q.ElapsedUs = 0;
        BuildProbeQuery(*FExchange, q);
        encrypted::TError error;
        // One question without a reply would most likely be followed by more: the check waits
        // once, as its round over UDP does.
        if (!FSession->Exchange(FExchange->QueryPacket, q.Reply, q.ElapsedUs, error)) {
            q.Reply.clear();
            return;
        }
    }
}

bool TDNSSpending::DoCalcSpending(std::int64_t& elapsedUs) {
    if (FSession)
        return EncryptedAttempt(elapsedUs);
    if (Encrypted)
        return false;
    try {
        FExchange->Host = Address;
        FExchange->Port = Port;
        FExchange->ReceiveTimeout = FTimeOut;
        FExchange->PrepareQuery(QueryHostName);
        // Resolve's steps, apart: the exchange's own failure must be seen to tell a server this
        // machine cannot reach from one that kept silent.
        try {
            FExchange->Exchange();
        } catch (const udp::EUdpSocketError& e) {
            if (e.Kind() == udp::TUdpFailure::NoRoute && SettlesUnreachable(Address))
                SettleUnreachable();
            return false;
        }
        FExchange->ParseReply();
        // The server's time alone: from the send to the reply's arrival as the system stamped it,
        // not when this thread got round to reading it.
        elapsedUs = FExchange->ElapsedUs;
        return true;
    } catch (...) {
        // Whatever went wrong, this attempt simply counts as unanswered.
        return false;
    }
}

void TDNSSpending::DoAfterAttempts(std::int32_t answered) {
    if (Encrypted && answered == 0 && !FFirstFailure.empty())
        WriteItem([&] {
            if (FServer->Error.empty())
                FServer->Error = FFirstFailure;
        });
    THijack verdict = THijack::Unchecked;
    double uncachedMs = 0;
    // A server that answered none of the attempts would most likely keep silent here too, and
    // would cost one more wait for nothing.
    if (CheckHijack && answered == 0)
        verdict = THijack::Unknown;
    if (CheckHijack && answered > 0) {
        std::vector<THijack> verdicts;
        std::int64_t provingUs = 0;
        int proving = 0;
        try {
            std::vector<TRoundQuery> questions = HijackProbeQuestions();
            if (FSession) {
                AskOverSession(questions);
            } else {
                FExchange->Host = Address;
                FExchange->Port = Port;
                FExchange->ExchangeRound(questions, std::max<std::int32_t>(FTimeOut, HijackProbeMinWaitMs));
            }
            for (const TRoundQuery& q : questions) {
                verdicts.push_back(HijackAnswerVerdict(*FExchange, q));
                if (verdicts.back() != THijack::Unknown) {
                    provingUs += q.ElapsedUs;
                    ++proving;
                }
            }
            verdict = CombineHijackVerdicts(verdicts);
        } catch (...) {
            verdict = THijack::Unknown;
        }
        // The time of the replies that told something: the server's time for names it cannot
        // have had cached.
        if ((verdict == THijack::Honest || verdict == THijack::Hijacking) && proving > 0)
            uncachedMs = static_cast<double>(provingUs) / proving / 1000.0;
    }
    WriteItem([&] {
        FServer->Hijack = verdict;
        FServer->UncachedTime = uncachedMs;
    });
    // Done with the server: the connection goes now, not when the report has been handed over.
    FSession.reset();
}
