// The three settings of a speed test, their defaults and their ranges: the one place that holds
// them for the INI file, the parameters dialog, the schedule, the window and the CLI.
#pragma once

#include <cstdint>

// A setting's bounds (both included) and the value it takes when nothing sets it.
struct TSettingRange {
    std::int32_t Min;
    std::int32_t Default;
    std::int32_t Max;

    constexpr bool Contains(long long v) const { return v >= Min && v <= Max; }
    constexpr std::int32_t Clamp(long long v) const {
        return static_cast<std::int32_t>(v < Min ? Min : (v > Max ? Max : v));
    }
};

struct TTestSettings {
    static constexpr TSettingRange kTimeOut{50, 800, 10000}; // ms one attempt may stay unanswered
    static constexpr TSettingRange kTestCount{1, 3, 20};     // attempts per candidate
    static constexpr TSettingRange kThreadCount{1, 30, 100}; // candidates measured at once

    std::int32_t TimeOut = kTimeOut.Default;
    std::int32_t TestCount = kTestCount.Default;
    std::int32_t ThreadCount = kThreadCount.Default;

    // Each value brought into its range: what a hand-edited file is read as, so a row never
    // shows more attempts than were made ("1/0 ") and no test starts without a thread.
    TTestSettings Clamped() const;

    friend bool operator==(const TTestSettings&, const TTestSettings&) = default;
};
