// Where everything of a result chart stands, in pixels, without a toolkit: the bars, their labels
// and notes, the grid lines and their times, the spread marks, the axis, the title, the summary
// and the picture's size. Every length follows from the font's line height and the width of each
// text, which the painter measures in its own font; the Qt and the Win32 chart only paint the
// shapes in the order given, so both show the same chart.
#pragma once

#include "model/ResultChart.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TChartRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};

enum class TChartAlign { Left, Center, Right };

enum class TChartShapeKind { Fill, Line, Text };

// One thing to paint: a filled rectangle, a line or a text.
struct TChartShape {
    TChartShapeKind Kind = TChartShapeKind::Fill;
    std::uint32_t Color = kChartTextColor; // 0xRRGGBB
    // Fill: the rectangle. Text: the box the text stands in, vertically centred, aligned by Align,
    // cut at the box unless Clip is false.
    TChartRect Box{};
    // Line: from (X1, Y1) to (X2, Y2), both ends painted, Width pixels wide with flat ends.
    int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, Width = 1;
    std::string Text{};
    TChartAlign Align = TChartAlign::Left;
    bool Clip = true;
};

struct TChartLayout {
    int Width = 0, Height = 0;       // the whole picture, painted on white
    std::vector<TChartShape> Shapes; // in painting order
};

using TTextWidth = std::function<int(const std::string&)>;

// The chart laid out for a font whose lines are lineHeight pixels high and whose texts are
// textWidth(text) pixels wide.
TChartLayout LayoutResultChart(const TResultChart& chart, int lineHeight, const TTextWidth& textWidth);
