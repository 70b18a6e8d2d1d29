// Reads a drawn result chart back from its pixels: where its bars are, how long, in which
// colour. The window's drawing and a browser's rendering of the report are read alike.
#pragma once

#include "model/ResultChart.h"

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {

inline QRgb Rgb(std::uint32_t rgb) {
    return qRgb(static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xff), static_cast<int>(rgb & 0xff));
}

inline bool IsWhite(QRgb p) {
    return (p & 0xffffff) == 0xffffff;
}

// Where a bar was found in the picture: its rows and its length in device pixels.
struct TFoundBar {
    int Top = 0, Bottom = 0; // rows, inclusive
    int Left = 0, Length = 0;
    QRgb Color = 0;
};

// Bars are runs of rows that start with a run of exactly a bar colour at the plot's left edge,
// the leftmost such run in the picture; a red note's glyph may hold the colour, but only right
// of its bar.
inline std::vector<TFoundBar> FindBars(const QImage& image) {
    const QRgb colors[] = {Rgb(kChartBarColor), Rgb(kChartHijackColor)};
    std::vector<std::optional<TFoundBar>> rows(static_cast<size_t>(image.height()));
    int left = image.width();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width() && !rows[y]; ++x) {
            const QRgb p = image.pixel(x, y) | 0xff000000;
            for (QRgb c : colors) {
                if (p != c)
                    continue;
                int end = x;
                while (end + 1 < image.width() && (image.pixel(end + 1, y) | 0xff000000) == c)
                    ++end;
                rows[y] = TFoundBar{y, y, x, end - x + 1, c};
                left = std::min(left, x);
                break;
            }
        }
    }
    std::vector<TFoundBar> bars;
    for (int y = 0; y < image.height(); ++y) {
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
