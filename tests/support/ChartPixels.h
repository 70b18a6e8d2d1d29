// Reads a drawn result chart back from a Qt image: where its bars are, how long, in which colour
// (support/ChartSamples.h). The window's drawing and a browser's rendering of the report are read
// alike.
#pragma once

#include "support/ChartSamples.h"

#include <QImage>

namespace testsupport {

inline QRgb Rgb(std::uint32_t rgb) {
    return qRgb(static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xff), static_cast<int>(rgb & 0xff));
}

inline bool IsWhite(QRgb p) {
    return (p & 0xffffff) == 0xffffff;
}

inline std::vector<TFoundBar> FindBars(const QImage& image) {
    return FindChartBars(image.width(), image.height(), [&](int x, int y) { return image.pixel(x, y); });
}

} // namespace testsupport
