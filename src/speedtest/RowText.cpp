#include "RowText.h"

#include "Ranking.h"

#include "wylib/Wynet.h"
#include "wylib/Wystring.h"

#include <cctype>
#include <cstdio>

std::string TimeText(const TDNSItem& item) {
    switch (item.State) {
    case wylib::tsDone:
        if (item.Hijack == THijack::Hijacking)
            return kTextHijack;
        return wylib::FormatFixed(item.AvgTime, 2, 7);
    case wylib::tsNoResponse:
        return item.NoRoute ? kTextNoIPv6 : kTextNoResponse;
    case wylib::tsTesting:
        return kTextTesting;
    default:
        return kTextWaiting;
    }
}

std::string NoRouteSummary(const std::vector<TDNSItem>& items) {
    int unreachable = 0, ipv6 = 0;
    for (const TDNSItem& item : items) {
        unreachable += item.State == wylib::tsNoResponse && item.NoRoute;
        ipv6 += wylib::FamilyOfText(item.Address) == wylib::TAddressFamily::IPv6;
    }
    if (unreachable == 0)
        return {};
    if (unreachable == ipv6)
        return std::string(kTextNoIPv6Connectivity) + ", 所以IPv6地址都未测速。";
    return "本机到 " + std::to_string(unreachable) + " 个IPv6地址没有路由, 它们未测速。";
}

std::string FailText(const wylib::TCalcSpendingItem& item, int testCount) {
    if (item.State != wylib::tsDone && item.State != wylib::tsNoResponse)
        return kTextPending;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d/%d ", item.FailCount, testCount);
    return buf;
}

std::string CurrentText(const TDNSItem& item) {
    return item.Current ? kTextCurrent : "";
}

std::string ElapsedText(std::uint32_t elapsedMs) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u.%03u", (elapsedMs / 60000u) % 60u, (elapsedMs / 1000u) % 60u,
                  elapsedMs % 1000u);
    return buf;
}

std::string HijackCheckText(const TDNSItem& item) {
    switch (item.Hijack) {
    case THijack::Hijacking:
        return kTextHijack;
    case THijack::Honest:
        return "正常";
    default:
        return "未知";
    }
}

namespace {

bool AllDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (!std::isdigit(c))
            return false;
    return true;
}

// The spread of a measured record's answered attempts; false when it has none.
bool Spread(const wylib::TCalcSpendingItem& item, TAttemptStats& stats) {
    return item.State == wylib::tsDone && AttemptStats(item.TimesUs, stats);
}

} // namespace

std::array<std::string, 2> FailureFields(const std::string& text) {
    const std::string trimmed = wylib::TrimControl(text);
    const std::size_t slash = trimmed.find('/');
    if (slash != std::string::npos) {
        const std::string failed = trimmed.substr(0, slash), attempts = trimmed.substr(slash + 1);
        if (AllDigits(failed) && AllDigits(attempts))
            return {failed, attempts};
    }
    return {trimmed, ""};
}

std::string FastestText(const wylib::TCalcSpendingItem& item) {
    TAttemptStats stats;
    return Spread(item, stats) ? wylib::FormatFixed(stats.Min, 2) : std::string();
}

std::string SlowestText(const wylib::TCalcSpendingItem& item) {
    TAttemptStats stats;
    return Spread(item, stats) ? wylib::FormatFixed(stats.Max, 2) : std::string();
}

std::string RankText(int rank) {
    return rank > 0 ? std::to_string(rank) : std::string();
}
