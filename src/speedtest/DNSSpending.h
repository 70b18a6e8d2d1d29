// Measuring one DNS server: the host name every attempt asks for, and the measurement thread
// whose attempt is one DNS exchange.
#pragma once

#include "speedtest/CalcSpendingThread.h"

#include <cstdint>
#include <memory>
#include <string>

class TIdDNSResolver;

namespace wylib {

// A large public site that every recursive server, in China and abroad, resolves.
inline constexpr const char* QueryHostName = "www.baidu.com";

// The hijack check asks for a name that cannot exist, under a real top-level domain: an honest
// server must ask upstream and say NXDOMAIN, while the servers that sell such misses as adverts
// answer with an address. The ".com" misses are the ones they are known to take.
inline constexpr const char* HijackProbeTld = "com";
inline constexpr int HijackProbeLabelLength = 24;

// A fresh name for one check: a random label of HijackProbeLabelLength letters and digits
// (beginning with a letter) under HijackProbeTld, never cached anywhere. Safe to call from many
// threads at once.
std::string HijackProbeName();

class TDNSSpending : public TCalcSpendingThread {
public:
    // Creates the thread's own exchange object (and so its own socket), on the creating thread.
    TDNSSpending(bool createSuspended, TCalcSpendingItem* item, TSpendingCallback callback, std::int32_t timeOut,
                 std::int32_t testCount);
    ~TDNSSpending() override;

    // The server, IPv4 dotted-decimal; set before Resume.
    std::string Address;
    // Destination UDP port of every exchange; set before Resume. The window always uses 53.
    std::uint16_t Port = 53;
    // Set before Resume: after its attempts, one more query for a HijackProbeName tells whether
    // the server lies about names that do not exist (the record's Hijack and UncachedTime).
    bool CheckHijack = false;

protected:
    bool DoCalcSpending(std::int64_t& elapsedUs) override;
    void DoAfterAttempts(std::int32_t answered) override;

private:
    std::unique_ptr<TIdDNSResolver> FExchange;
};

} // namespace wylib
