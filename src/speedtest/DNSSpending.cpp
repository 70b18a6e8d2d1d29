#include "DNSSpending.h"

#include "dns/IdDNSResolver.h"
#include "wylib/Wythread.h"

#include <random>

namespace wylib {

namespace {

constexpr std::uint16_t kRCodeNameError = 3; // NXDOMAIN

// The check's verdict from the exchange's outcome: an address for the name is a lie, NXDOMAIN or
// an empty answer is the truth, anything else tells nothing.
THijack ProbeVerdict(const TIdDNSResolver& exchange, bool accepted) {
    if (accepted) {
        for (std::size_t i = 0; i < exchange.Answers.Count(); ++i) {
            const std::uint16_t type = exchange.Answers[i].RType;
            if (type == rtA || type == rtAAAA)
                return THijack::Hijacking;
        }
        return THijack::Honest;
    }
    // A reply with the query's identifier leaves its flags in the header; an exchange that
    // received nothing leaves them cleared, response code 0, which is no NXDOMAIN.
    if (!exchange.ReplyPacket.empty() && exchange.Header.RCode() == kRCodeNameError)
        return THijack::Honest;
    return THijack::Unknown;
}

} // namespace

std::string HijackProbeName() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
    std::uniform_int_distribution<std::size_t> any(0, sizeof kAlphabet - 2);
    std::string name(1, kLetters[letter(rng)]);
    while (name.size() < static_cast<std::size_t>(HijackProbeLabelLength))
        name += kAlphabet[any(rng)];
    return name + "." + HijackProbeTld;
}

TDNSSpending::TDNSSpending(bool createSuspended, TCalcSpendingItem* item, TSpendingCallback callback,
                           std::int32_t timeOut, std::int32_t testCount)
    : TCalcSpendingThread(createSuspended, item, std::move(callback), timeOut, testCount),
      FExchange(std::make_unique<TIdDNSResolver>()) {}

TDNSSpending::~TDNSSpending() = default;

bool TDNSSpending::DoCalcSpending(std::int64_t& elapsedUs) {
    try {
        FExchange->Host = Address;
        FExchange->Port = Port;
        FExchange->ReceiveTimeout = FTimeOut;
        FExchange->PrepareQuery(QueryHostName);
        const std::int64_t t0 = MicroTicks();
        FExchange->Resolve();
        elapsedUs = MicroTicks() - t0;
        return true;
    } catch (...) {
        // Whatever went wrong, this attempt simply counts as unanswered.
        return false;
    }
}

void TDNSSpending::DoAfterAttempts(std::int32_t answered) {
    THijack verdict = THijack::Unchecked;
    double uncachedMs = 0;
    // A server that answered none of the attempts would most likely keep silent here too, and
    // would cost one more timeout for nothing.
    if (CheckHijack && answered == 0)
        verdict = THijack::Unknown;
    if (CheckHijack && answered > 0) {
        bool accepted = false;
        std::int64_t elapsedUs = 0;
        try {
            FExchange->Host = Address;
            FExchange->Port = Port;
            FExchange->ReceiveTimeout = FTimeOut;
            FExchange->PrepareQuery(HijackProbeName());
            const std::int64_t t0 = MicroTicks();
            try {
                FExchange->Resolve();
                accepted = true;
            } catch (...) {
                // An NXDOMAIN arrives as an error of the exchange; the verdict reads the header.
            }
            elapsedUs = MicroTicks() - t0;
            verdict = ProbeVerdict(*FExchange, accepted);
        } catch (...) {
            verdict = THijack::Unknown;
        }
        if (verdict == THijack::Honest || verdict == THijack::Hijacking)
            uncachedMs = static_cast<double>(elapsedUs) / 1000.0;
    }
    WriteItem([&] {
        FItem->Hijack = verdict;
        FItem->UncachedTime = uncachedMs;
    });
}

} // namespace wylib
