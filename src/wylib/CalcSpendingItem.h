// The measurement part of a candidate: what a measurement thread writes and the rows show.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace wylib {

enum TTestState : std::uint8_t {
    tsDone = 0,       // measured, at least one attempt answered
    tsWaiting = 1,    // waiting to be measured
    tsTesting = 2,    // a measurement thread runs for it
    tsNoResponse = 3, // measured, no attempt answered
};

// What the optional check for a lying server found: does it answer a name that cannot exist?
enum class THijack : std::uint8_t {
    Unchecked, // the check was not asked for
    Unknown,   // the check proved nothing either way (silence, errors, no attempt answered)
    Honest,    // every name of the check does not exist, says the server (or it gave no record)
    Hijacking, // it gave an address or an alias for a name that does not exist
};

struct TCalcSpendingItem {
    std::int32_t FailCount = 0;
    double AvgTime = 0.0; // ms, the mean of TimesUs
    std::uint8_t State = tsWaiting;
    // The answered attempts of the last measurement, in order, in microseconds.
    std::vector<std::int64_t> TimesUs;
    THijack Hijack = THijack::Unchecked;
    // ms the server took for the check's names, which it cannot have had cached (the mean of the
    // replies that told something); set when Hijack is Honest or Hijacking.
    double UncachedTime = 0.0;
};

// The scheduler walks every record for the first waiting one while running measurements write
// the final state of theirs; where the two meet, the state is read and written atomically.
inline std::uint8_t LoadState(const TCalcSpendingItem& item) {
    return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(item.State)).load(std::memory_order_relaxed);
}
inline void StoreState(TCalcSpendingItem& item, std::uint8_t state) {
    std::atomic_ref<std::uint8_t>(item.State).store(state, std::memory_order_relaxed);
}

} // namespace wylib
