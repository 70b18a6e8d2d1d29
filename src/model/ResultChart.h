// A finished test as a bar chart, without a toolkit: which servers get a bar and in what order,
// their labels, times, spread and marks, the axis and the line below it. The window's chart
// dialog, the Win32 one and the HTML report only draw what this decides, so all of them show
// the same picture.
#pragma once

#include "candidates/DNSItem.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TChartBar {
    std::string Address;
    std::string Location;
    std::string Label; // "place address", or the address alone when the place is empty
    double Mean = 0;   // ms, the length of the bar
    double Min = 0;    // ms, the fastest and the slowest answered attempt: the spread mark
    double Max = 0;
    bool HasSpread = false; // more than one answered attempt, so Min..Max says something
    int Failures = 0;
    int Attempts = 0;
    bool Hijacking = false; // the hijack check caught it: drawn red
    bool Current = false;   // a server the machine uses now, the baseline: drawn green unless red
    // What follows the bar: the mean "%.2f", the failures "1/3" when any failed, "劫持", "当前".
    std::string Note;
};

struct TResultChart {
    std::vector<TChartBar> Bars;        // fastest first
    int Answered = 0;                   // servers with at least one answer (some may have no bar)
    int Silent = 0;                     // servers that never answered
    int Hijacking = 0;                  // answering servers the hijack check caught
    int Current = 0;                    // green bars: servers the machine uses now
    int Fastest = 0;                    // bars of the fastest (the limit's); the others are current servers
    double AxisMax = 1;                 // ms at the right end of the axis, a multiple of TickStep
    double TickStep = 1;                // ms between grid lines, 1, 2 or 5 times a power of ten
    std::vector<std::string> TickTexts; // 0, TickStep, ... AxisMax
    // The time column's title below the axis; with no bar there is no axis (no tick either), and the
    // title says why: kChartNothingAnswered.
    std::string AxisTitle;
    std::string Summary; // the line below the chart: shown, answered, silent
};

inline constexpr const char* kChartNothingAnswered = "没有服务器响应，无法作图。";

// The choices of how many bars: the 10 or 30 fastest, or all (0). 30 is the default.
inline constexpr int kChartLimits[] = {10, 30, 0};
inline constexpr int kChartDefaultLimit = 30;
// "最快的 10 个", "最快的 30 个", "全部".
std::string ChartLimitText(int limit);

// Bar colours as 0xRRGGBB, shared by every drawing.
inline constexpr std::uint32_t kChartBarColor = 0x3b78c4;
inline constexpr std::uint32_t kChartHijackColor = 0xd22a2a;
inline constexpr std::uint32_t kChartCurrentColor = 0x2e9e4a;
inline constexpr std::uint32_t kChartSpreadColor = 0x202020;
inline constexpr std::uint32_t kChartGridColor = 0xd8d8d8;
inline constexpr std::uint32_t kChartTextColor = 0x000000;

// A bar's colour: red for a hijacker, green for a current server, else blue.
std::uint32_t ChartBarColor(const TChartBar& bar);

// The records in the order the chart and the report's table show them: the answering servers
// by mean time, fastest first (list order on equal times), then the others in list order.
std::vector<std::size_t> ResultOrder(const std::vector<TDNSItem>& items);

// The chart of measured records: at most limit bars (0: every answering server), and besides
// them every answering server the machine uses now, in its place by time. Records not
// yet measured count neither as answered nor as silent.
TResultChart MakeResultChart(const std::vector<TDNSItem>& items, int limit = kChartDefaultLimit);
