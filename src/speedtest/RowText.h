// The texts a candidate shows in its row. The sorting and the ranking read them back, so these
// formats bind all three.
#pragma once

#include "candidates/DNSItem.h"

#include <array>
#include <string>
#include <vector>

inline constexpr const char* kTextNoResponse = "没响应";
inline constexpr const char* kTextTesting = "测速中...";
inline constexpr const char* kTextWaiting = "待测速";
inline constexpr const char* kTextPending = "...";
inline constexpr const char* kTextHijack = "劫持";
// A row whose server this machine has no route to (an IPv6 server without IPv6 connectivity).
inline constexpr const char* kTextNoIPv6 = "无IPv6连接";
inline constexpr const char* kTextNoIPv6Connectivity = "本机没有IPv6连接";

// "%7.2f" of the mean for a measured record, "劫持" for one the hijack check caught (it is then
// never ranked among the fastest), "无IPv6连接" for one this machine has no route to, else the
// state's text.
std::string TimeText(const TDNSItem& item);
// What the end of a test says of the servers it could not reach: empty when there were none;
// "本机没有IPv6连接, 所以IPv6地址都未测速。" when no IPv6 server was reachable, else how many were not.
std::string NoRouteSummary(const std::vector<TDNSItem>& items);
// What the hijack check found: "劫持", "正常", or "未知" (not checked, or no usable answer).
std::string HijackCheckText(const TDNSItem& item);
// A server a connection of this machine uses now, measured beside the list as the baseline.
inline constexpr const char* kTextCurrent = "当前";
// "当前" for such a server, else empty.
std::string CurrentText(const TDNSItem& item);
// "%d/%d " (failures, attempts) once measured, else "...".
std::string FailText(const wylib::TCalcSpendingItem& item, int testCount);
// A failure text "1/3 " as its two numbers {"1", "3"}; any other text ("...") whole, beside an
// empty field.
std::array<std::string, 2> FailureFields(const std::string& text);
// The fastest and the slowest answered attempt, "%.2f" ms; empty for a record without one.
std::string FastestText(const wylib::TCalcSpendingItem& item);
std::string SlowestText(const wylib::TCalcSpendingItem& item);
// A place among the ranked servers, "%d"; empty for 0, a server that is not ranked.
std::string RankText(int rank);
// "%02d:%02d.%03d": minutes (mod 60), seconds, milliseconds of an elapsed time.
std::string ElapsedText(std::uint32_t elapsedMs);
