// The summary of a finished test: the mean over the answering servers and the fastest servers
// in order, ranked by the time texts the rows show, so the window and the CLI rank alike.
#pragma once

#include "candidates/DNSItem.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct TTestRec {
    std::string Address;
    double Time;
};

// Fastest first.
bool CompareTestRec(const TTestRec& a, const TTestRec& b);

// rows: (address text, time text) in display order. Fills out with up to count addresses of the
// rows whose time text is a number, fastest first; equal times in no defined order.
void RankFastest(const std::vector<std::pair<std::string, std::string>>& rows, std::vector<std::string>& out,
                 int count);

// The mean AvgTime over the records in tsDone that the hijack check did not catch: a hijacker
// answers from its own table, so its time says nothing about resolving; false when there is none.
bool MeanResponseTime(const std::vector<TDNSItem>& items, double& mean);

// What the mean read-out shows: "%0.2f" of the mean, "全无响应" when nobody answered, or "均为劫持"
// when every server that answered was caught hijacking.
std::string AvgTimeText(const std::vector<TDNSItem>& items);

inline constexpr const char* kTextAllSilent = "全无响应";
inline constexpr const char* kTextAllHijacking = "均为劫持";

// The spread of one server's answered attempts, in ms.
struct TAttemptStats {
    double Min = 0, Median = 0, Max = 0;
    double Stdev = 0; // population standard deviation: 0 for a single attempt
};

// Of the attempt times in microseconds (any order); false when there is none.
bool AttemptStats(const std::vector<std::int64_t>& timesUs, TAttemptStats& stats);
