// The measurement part of a candidate: what a measurement thread writes and the rows show.
#pragma once

#include <cstdint>

namespace wylib {

enum TTestState : std::uint8_t {
    tsDone = 0,       // measured, at least one attempt answered
    tsWaiting = 1,    // waiting to be measured
    tsTesting = 2,    // a measurement thread runs for it
    tsNoResponse = 3, // measured, no attempt answered
};

struct TCalcSpendingItem {
    std::int32_t FailCount = 0;
    double AvgTime = 0.0;
    std::uint8_t State = tsWaiting;
};

} // namespace wylib
