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

// Whether a measured server may be written by one-click (window and CLI): with the hijack check,
// only one the check proved honest, as a server that answers the test's name but not the others
// would resolve nothing for the user; without it, any the check has not caught.
bool Pickable(const TDNSItem& item, bool hijackChecked);

// The rows (address, time text) of the records Pickable allows, in table order: what RankFastest
// ranks for one-click.
std::vector<std::pair<std::string, std::string>>
PickableRows(const std::vector<TDNSItem>& items, const std::vector<std::pair<std::string, std::string>>& rows,
             bool hijackChecked);

// What one-click says when it has nothing to write: nobody answered, or with the check none of
// those that answered was proved honest.
std::string NothingToWriteText(const std::vector<TDNSItem>& items, bool hijackChecked);

inline constexpr const char* kTextNothingAnswered = "所有的备选DNS都没响应。此次没有进行任何设置。";
inline constexpr const char* kTextNoneProvedHonest =
    "没有一个DNS服务器通过劫持检测(结果都是“劫持”或“未知”)。此次没有进行任何设置。";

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
