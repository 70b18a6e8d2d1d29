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

protected:
    bool DoCalcSpending(std::uint32_t& elapsedMs) override;

private:
    std::unique_ptr<TIdDNSResolver> FExchange;
};

} // namespace wylib
