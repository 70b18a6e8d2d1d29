// What the chart tests of every front end share, without a toolkit: a finished test to draw, and
// the bars read back from a drawing's pixels (where they are, how long, in which colour).
#pragma once

#include "candidates/DNSItem.h"
#include "model/ResultChart.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {

// A finished test as a user may see it (documentation addresses): a spread of times, a failed
// attempt, a hijacker, servers that never answered.
inline std::vector<TDNSItem> SampleChartItems() {
    struct TPlan {
        const char* Address;
        const char* Location;
        std::vector<std::int64_t> TimesUs;
        int Failures;
        bool Hijacking;
    };
    const TPlan plans[] = {
        {"198.51.100.53", "浙江 杭州 阿里云", {9800, 11200, 10100}, 0, false},
        {"203.0.113.114", "江苏 南京 电信", {14300, 16900, 15100}, 0, false},
        {"192.0.2.29", "北京 腾讯云", {12000, 13500, 12400}, 0, false},
        {"198.51.100.8", "美国 加利福尼亚州 Google Public DNS", {48000, 52500}, 1, false},
        {"203.0.113.6", "广东 广州 移动", {21000, 36000, 25500}, 0, true},
        {"192.0.2.180", "上海 联通", {18800, 19400, 23600}, 0, false},
        {"198.51.100.200", "香港 Cloudflare", {31000, 33800, 32200}, 0, false},
        {"203.0.113.77", "山东 济南 联通", {27400, 60100}, 1, false},
        {"192.0.2.66", "四川 成都 电信", {}, 3, false},
        {"203.0.113.250", "日本 东京", {}, 3, false},
    };
    std::vector<TDNSItem> items;
    for (const TPlan& p : plans) {
        TDNSItem item;
        item.Address = p.Address;
        item.Location = p.Location;
        item.TimesUs = p.TimesUs;
        item.FailCount = p.Failures;
        item.State = p.TimesUs.empty() ? wylib::tsNoResponse : wylib::tsDone;
        item.Hijack = p.Hijacking ? THijack::Hijacking : THijack::Honest;
        double sum = 0;
        for (std::int64_t t : p.TimesUs)
            sum += static_cast<double>(t);
        item.AvgTime = p.TimesUs.empty() ? 0 : sum / 1000.0 / static_cast<double>(p.TimesUs.size());
        items.push_back(item);
    }
    return items;
}

// Where a bar was found in a drawing: its rows and its length in device pixels.
struct TFoundBar {
    int Top = 0, Bottom = 0; // rows, inclusive
    int Left = 0, Length = 0;
    std::uint32_t Color = 0; // 0xRRGGBB
};

// Bars are runs of rows that start with a run of exactly a bar colour at the plot's left edge,
// the leftmost such run in the picture; a red note's glyph may hold the colour, but only right
// of its bar. pixel(x, y) gives 0xRRGGBB.
template <class TPixel> std::vector<TFoundBar> FindChartBars(int width, int height, TPixel pixel) {
    const std::uint32_t colors[] = {kChartBarColor, kChartHijackColor};
    std::vector<std::optional<TFoundBar>> rows(static_cast<size_t>(height));
    int left = width;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width && !rows[y]; ++x) {
            const std::uint32_t p = pixel(x, y) & 0xffffff;
            for (std::uint32_t c : colors) {
                if (p != c)
                    continue;
                int end = x;
                while (end + 1 < width && (pixel(end + 1, y) & 0xffffff) == c)
                    ++end;
                rows[y] = TFoundBar{y, y, x, end - x + 1, c};
                left = std::min(left, x);
                break;
            }
        }
    }
    std::vector<TFoundBar> bars;
    for (int y = 0; y < height; ++y) {
        const std::optional<TFoundBar>& hit = rows[y];
        if (!hit || hit->Left != left)
            continue;
        TFoundBar& open = bars.empty() ? bars.emplace_back(*hit) : bars.back();
        if (open.Bottom == y - 1 && open.Color == hit->Color)
            open.Bottom = y;
        else if (open.Top != y)
            bars.push_back(*hit);
    }
    return bars;
}

} // namespace testsupport
