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

// What one-click (window and `auto`) may pick among the measured servers.
struct TPickOptions {
    // The test ran the hijack check: only servers it proved honest are picked.
    bool HijackChecked = false;
    // The user asked for resolvers that block content by design (the list's `filter` mark).
    bool IncludeFiltering = false;
    // The user asked for encrypted endpoints (DNS over TLS/HTTPS) beside plain UDP servers.
    bool IncludeEncrypted = false;
};

// Whether a measured server may be written by one-click (window and CLI): with the hijack check,
// only one the check proved honest, as a server that answers the test's name but not the others
// would resolve nothing for the user; without it, any the check has not caught. A filtering
// resolver only when the user asked for them, since it would block sites without the user knowing
// why; an encrypted endpoint likewise. A server a connection uses now that the list does not carry
// is measured as a baseline to compare with, never picked: one-click writes from the list (a
// current server that is also a list row is picked as that row).
bool Pickable(const TDNSItem& item, const TPickOptions& options);

// The rows (address, time text) of the records Pickable allows, in table order: what RankFastest
// ranks for one-click. Each kept row's address becomes its record's write target (the address of
// a UDP server; for an encrypted endpoint its address to reach and the endpoint), so what
// RankFastest returns can be handed to the writer as it is. A row that matches no record is kept
// as it is.
std::vector<std::pair<std::string, std::string>>
PickableRows(const std::vector<TDNSItem>& items, const std::vector<std::pair<std::string, std::string>>& rows,
             const TPickOptions& options);

// The records' own rows (address, the time text the table shows) ranked as one-click ranks them:
// up to count write targets of pickable servers, fastest first.
std::vector<std::string> RankPickable(const std::vector<TDNSItem>& items, const TPickOptions& options, int count);

// How the fastest picked server compares with the servers the connections use now (the records
// marked Current): "" when no current server was among the records or nothing was picked; else
// by how many ms the fastest beats the fastest current server, or that the current servers are
// already among the fastest (one of them picked, or one as fast as a picked one), or that none of
// them answered. fastest: write targets as RankFastest returns them.
std::string BaselineComparisonText(const std::vector<TDNSItem>& items, const std::vector<std::string>& fastest);

// What one-click says when it has nothing to write: nobody answered, or with the check none of
// those that answered was proved honest.
std::string NothingToWriteText(const std::vector<TDNSItem>& items, bool hijackChecked);
// The same, also telling when the only servers that answered are ones the options leave out
// (filtering resolvers, encrypted endpoints, current servers the list does not carry).
std::string NothingToWriteText(const std::vector<TDNSItem>& items, const TPickOptions& options);

inline constexpr const char* kTextNothingAnswered = "所有的备选DNS都没响应。此次没有进行任何设置。";
inline constexpr const char* kTextOnlyLeftOut =
    "响应的DNS服务器都是一键完成默认不选用的(拦截部分内容的、加密的或不在列表中的当前DNS)。此次没有进行任何设置。";
inline constexpr const char* kTextCurrentSilent = "当前使用的DNS服务器都没响应。";
inline constexpr const char* kTextCurrentHijacking = "当前使用的DNS服务器回答了不存在的域名(劫持), 无法比较。";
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
