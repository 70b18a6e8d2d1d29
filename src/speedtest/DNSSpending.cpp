#include "DNSSpending.h"

#include "dns/IdDNSResolver.h"

namespace wylib {

TDNSSpending::TDNSSpending(bool createSuspended, TCalcSpendingItem* item, TSpendingCallback callback,
                           std::int32_t timeOut, std::int32_t testCount)
    : TCalcSpendingThread(createSuspended, item, std::move(callback), timeOut, testCount),
      FExchange(std::make_unique<TIdDNSResolver>()) {}

TDNSSpending::~TDNSSpending() = default;

bool TDNSSpending::DoCalcSpending(std::uint32_t& elapsedMs) {
    try {
        FExchange->Host = Address;
        FExchange->Port = Port;
        FExchange->ReceiveTimeout = FTimeOut;
        FExchange->PrepareQuery(QueryHostName);
        const std::uint32_t t0 = GetTickCount();
        FExchange->Resolve();
        elapsedMs = GetTickCount() - t0;
        return true;
    } catch (...) {
        // Whatever went wrong, this attempt simply counts as unanswered.
        return false;
    }
}

} // namespace wylib
