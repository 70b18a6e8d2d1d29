#include "ChartLayout.h"

#include <algorithm>
#include <cmath>

namespace {

// The lengths every shape is placed by.
struct TMeasures {
    int Line = 0, Pad = 0, Gap = 0, Row = 0, Bar = 0;
    int LabelWidth = 0, NoteWidth = 0;
    int PlotLeft = 0, PlotWidth = 0, PlotTop = 0, PlotBottom = 0;
    double AxisMax = 1;
    int X(double ms) const {
        return PlotLeft + static_cast<int>(std::lround(PlotWidth * std::min(ms, AxisMax) / AxisMax));
    }
};

TChartShape Fill(TChartRect box, std::uint32_t color) {
    return {.Kind = TChartShapeKind::Fill, .Color = color, .Box = box};
}

TChartShape Line(int x1, int y1, int x2, int y2, std::uint32_t color, int width) {
    return {.Kind = TChartShapeKind::Line, .Color = color, .X1 = x1, .Y1 = y1, .X2 = x2, .Y2 = y2, .Width = width};
}

TChartShape Text(const std::string& text, TChartRect box, TChartAlign align, std::uint32_t color = kChartTextColor,
                 bool clip = true) {
    return {.Kind = TChartShapeKind::Text, .Color = color, .Box = box, .Text = text, .Align = align, .Clip = clip};
}

} // namespace

TChartLayout LayoutResultChart(const TResultChart& chart, int lineHeight, const TTextWidth& textWidth) {
    TMeasures m;
    m.Line = lineHeight;
    m.Pad = std::max(6, m.Line * 2 / 3);
    m.Gap = std::max(4, m.Line / 2);
    m.Row = m.Line * 3 / 2 + 2;
    m.Bar = std::max(4, m.Line * 4 / 5);
    for (const TChartBar& bar : chart.Bars) {
        m.LabelWidth = std::max(m.LabelWidth, textWidth(bar.Label));
        m.NoteWidth = std::max(m.NoteWidth, textWidth(bar.Note));
    }
    m.PlotLeft = m.Pad + m.LabelWidth + m.Gap;
    m.PlotWidth = std::max(240, m.Line * 26);
    m.PlotTop = m.Pad;
    m.PlotBottom = m.PlotTop + m.Row * static_cast<int>(chart.Bars.size());
    m.AxisMax = chart.AxisMax > 0 ? chart.AxisMax : 1;

    TChartLayout layout;
    const int lastTick = chart.TickTexts.empty() ? 0 : textWidth(chart.TickTexts.back()) / 2 + 1;
    layout.Width = m.PlotLeft + m.PlotWidth + std::max(m.Gap + m.NoteWidth, lastTick) + m.Pad;
    layout.Width = std::max(layout.Width, 2 * m.Pad + textWidth(chart.Summary));
    layout.Width = std::max(layout.Width, m.PlotLeft + m.PlotWidth / 2 + textWidth(chart.AxisTitle) / 2 + m.Pad);
    // Below the bars: the tick texts, the axis title, the summary.
    layout.Height = m.PlotBottom + m.Gap / 2 + m.Line + m.Gap / 2 + m.Line + m.Gap + m.Line + m.Pad;

    std::vector<TChartShape>& shapes = layout.Shapes;
    // Grid lines and their times.
    const int tickTop = m.PlotBottom + m.Gap / 2;
    for (std::size_t i = 0; i < chart.TickTexts.size(); ++i) {
        const int x = m.X(static_cast<double>(i) * chart.TickStep);
        shapes.push_back(Line(x, m.PlotTop, x, m.PlotBottom, kChartGridColor, 1));
        const int w = textWidth(chart.TickTexts[i]) + 2;
        shapes.push_back(Text(chart.TickTexts[i], {x - w / 2, tickTop, w, m.Line}, TChartAlign::Center));
    }
    const int titleTop = tickTop + m.Line + m.Gap / 2;
    // The title may be wider than the plot (no bar: it says why), and stays whole.
    shapes.push_back(Text(chart.AxisTitle, {m.PlotLeft, titleTop, m.PlotWidth, m.Line}, TChartAlign::Center,
                          kChartTextColor, false));
    shapes.push_back(
        Text(chart.Summary, {m.Pad, titleTop + m.Line + m.Gap, layout.Width - 2 * m.Pad, m.Line}, TChartAlign::Left));

    const int markWidth = std::max(1, m.Line / 8);
    for (std::size_t i = 0; i < chart.Bars.size(); ++i) {
        const TChartBar& bar = chart.Bars[i];
        const int top = m.PlotTop + m.Row * static_cast<int>(i);
        const int middle = top + m.Row / 2;
        const std::uint32_t color = ChartBarColor(bar);
        shapes.push_back(Text(bar.Label, {m.Pad, top, m.LabelWidth, m.Row}, TChartAlign::Right));
        shapes.push_back(Fill({m.PlotLeft, middle - m.Bar / 2, std::max(1, m.X(bar.Mean) - m.PlotLeft), m.Bar}, color));
        if (bar.HasSpread) {
            const int lo = m.X(bar.Min), hi = m.X(bar.Max), cap = m.Bar / 2 - 1;
            shapes.push_back(Line(lo, middle, hi, middle, kChartSpreadColor, markWidth));
            shapes.push_back(Line(lo, middle - cap, lo, middle + cap, kChartSpreadColor, markWidth));
            shapes.push_back(Line(hi, middle - cap, hi, middle + cap, kChartSpreadColor, markWidth));
        }
        const int noteLeft = m.X(std::max(bar.Mean, bar.Max)) + m.Gap;
        shapes.push_back(Text(bar.Note, {noteLeft, top, layout.Width - noteLeft, m.Row}, TChartAlign::Left,
                              bar.Hijacking ? color : kChartTextColor));
    }
    shapes.push_back(Line(m.PlotLeft, m.PlotTop, m.PlotLeft, m.PlotBottom, kChartSpreadColor, 1));
    return layout;
}
