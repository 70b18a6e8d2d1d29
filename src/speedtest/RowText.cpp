#include "RowText.h"

#include "wylib/Wystring.h"

#include <cstdio>

std::string TimeText(const wylib::TCalcSpendingItem& item) {
    switch (item.State) {
    case wylib::tsDone:
        if (item.Hijack == wylib::THijack::Hijacking)
            return kTextHijack;
        return wylib::FormatFixed(item.AvgTime, 2, 7);
    case wylib::tsNoResponse:
        return kTextNoResponse;
    case wylib::tsTesting:
        return kTextTesting;
    default:
        return kTextWaiting;
    }
}

std::string FailText(const wylib::TCalcSpendingItem& item, int testCount) {
    if (item.State != wylib::tsDone && item.State != wylib::tsNoResponse)
        return kTextPending;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d/%d ", item.FailCount, testCount);
    return buf;
}

std::string ElapsedText(std::uint32_t elapsedMs) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u.%03u", (elapsedMs / 60000u) % 60u, (elapsedMs / 1000u) % 60u,
                  elapsedMs % 1000u);
    return buf;
}

std::string HijackCheckText(const wylib::TCalcSpendingItem& item) {
    switch (item.Hijack) {
    case wylib::THijack::Hijacking:
        return kTextHijack;
    case wylib::THijack::Honest:
        return "正常";
    default:
        return "未知";
    }
}
