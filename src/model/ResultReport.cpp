#include "ResultReport.h"

#include "VelmorContent.h"

#include "speedtest/Ranking.h"
#include "speedtest/ResultColumns.h"
#include "speedtest/RowText.h"
#include "wylib/Wystring.h"

#include <algorithm>
#include <cstdio>

std::string EscapeMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // Control characters other than tab and line ends are not allowed in XML at all.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += ' ';
            else
                out += c;
        }
    }
    return out;
}

namespace {

constexpr double kFontPx = 13;
constexpr double kRowPx = 22;
constexpr double kBarPx = 14;
constexpr double kPlotPx = 460;
constexpr double kPadPx = 8;
constexpr double kGapPx = 8;

// The SVG has no way to measure its text before the browser draws it, so widths are estimated
// generously from the characters: CJK ideographs are square, Latin letters and digits narrower.
double TextWidth(const std::string& text) {
    double em = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int length = 1;
        if (c >= 0xf0)
            length = 4;
        else if (c >= 0xe0)
            length = 3;
        else if (c >= 0xc0)
            length = 2;
        em += c < 0x80 ? 0.62 : length >= 3 ? 1.0 : 0.75;
        i += static_cast<std::size_t>(length);
    }
    return em * kFontPx;
}

std::string Px(double v) {
    return wylib::FormatFixed(v, 1);
}

std::string Color(std::uint32_t rgb) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06x", static_cast<unsigned>(rgb & 0xffffff));
    return buf;
}

std::string Text(double x, double y, const char* anchor, const std::string& text) {
    return "<text x=\"" + Px(x) + "\" y=\"" + Px(y) + "\" text-anchor=\"" + anchor + "\">" + EscapeMarkup(text) +
           "</text>";
}

std::string Line(double x1, double y1, double x2, double y2, std::uint32_t color, double width) {
    return "<line x1=\"" + Px(x1) + "\" y1=\"" + Px(y1) + "\" x2=\"" + Px(x2) + "\" y2=\"" + Px(y2) + "\" stroke=\"" +
           Color(color) + "\" stroke-width=\"" + Px(width) + "\"/>";
}

} // namespace

std::string ChartSvg(const TResultChart& chart) {
    double labelWidth = 0, noteWidth = 0;
    for (const TChartBar& bar : chart.Bars) {
        labelWidth = std::max(labelWidth, TextWidth(bar.Label));
        noteWidth = std::max(noteWidth, TextWidth(bar.Note));
    }
    const double plotLeft = kPadPx + labelWidth + kGapPx;
    const double plotTop = kPadPx;
    const double plotBottom = plotTop + kRowPx * static_cast<double>(chart.Bars.size());
    const double lastTick = chart.TickTexts.empty() ? 0 : TextWidth(chart.TickTexts.back()) / 2;
    // Without a bar the title alone says that nothing answered: no wider than it, so a phone shows
    // it whole.
    const double plotWidth = chart.Bars.empty() ? TextWidth(chart.AxisTitle) : kPlotPx;
    const double width = plotLeft + plotWidth + std::max(kGapPx + noteWidth, lastTick) + kPadPx;
    const double height = plotBottom + 44 + kPadPx;
    const auto x = [&](double ms) { return plotLeft + plotWidth * std::min(ms, chart.AxisMax) / chart.AxisMax; };

    std::string svg = "<svg class=\"chart\" width=\"" + Px(width) + "\" height=\"" + Px(height) + "\" viewBox=\"0 0 " +
                      Px(width) + " " + Px(height) + "\" font-size=\"" + Px(kFontPx) + "\" fill=\"" +
                      Color(kChartTextColor) + "\" role=\"img\">\n";
    for (std::size_t i = 0; i < chart.TickTexts.size(); ++i) {
        const double tx = x(static_cast<double>(i) * chart.TickStep);
        svg += Line(tx, plotTop, tx, plotBottom, kChartGridColor, 1) + "\n";
        svg += Text(tx, plotBottom + 16, "middle", chart.TickTexts[i]) + "\n";
    }
    svg += Text(plotLeft + plotWidth / 2, plotBottom + 36, "middle", chart.AxisTitle) + "\n";
    for (std::size_t i = 0; i < chart.Bars.size(); ++i) {
        const TChartBar& bar = chart.Bars[i];
        const double top = plotTop + kRowPx * static_cast<double>(i);
        const double middle = top + kRowPx / 2;
        const double baseline = middle + kFontPx * 0.35;
        svg += "<g>";
        svg += Text(plotLeft - kGapPx, baseline, "end", bar.Label);
        svg += "<rect x=\"" + Px(plotLeft) + "\" y=\"" + Px(middle - kBarPx / 2) + "\" width=\"" +
               Px(x(bar.Mean) - plotLeft) + "\" height=\"" + Px(kBarPx) + "\" fill=\"" + Color(ChartBarColor(bar)) +
               "\"/>";
        if (bar.HasSpread) {
            const double lo = x(bar.Min), hi = x(bar.Max), cap = kBarPx / 2 - 1;
            svg += Line(lo, middle, hi, middle, kChartSpreadColor, 1.5);
            svg += Line(lo, middle - cap, lo, middle + cap, kChartSpreadColor, 1.5);
            svg += Line(hi, middle - cap, hi, middle + cap, kChartSpreadColor, 1.5);
        }
        svg += "<text x=\"" + Px(x(std::max(bar.Mean, bar.Max)) + kGapPx) + "\" y=\"" + Px(baseline) + "\"" +
               (bar.Hijacking ? " fill=\"" + Color(kChartHijackColor) + "\"" : std::string()) + ">" +
               EscapeMarkup(bar.Note) + "</text>";
        svg += "</g>\n";
    }
    if (!chart.Bars.empty())
        svg += Line(plotLeft, plotTop, plotLeft, plotBottom, kChartSpreadColor, 1) + "\n";
    return svg + "</svg>";
}

namespace {

// The chart and the tables keep their own width (a table's cells do not wrap) and scroll
// sideways inside their boxes on a narrow screen; other long texts (a file's path) wrap.
const char kStyle[] = "body{font-family:\"Microsoft YaHei\",\"PingFang SC\",\"Noto Sans CJK SC\",\"WenQuanYi Zen "
                      "Hei\",SimSun,sans-serif;margin:1.5em;color:#000;background:#fff;overflow-wrap:anywhere}"
                      "h1{font-size:1.5em}h2{font-size:1.2em;margin-top:1.5em}"
                      ".scroll{overflow-x:auto;max-width:100%}"
                      "table{border-collapse:collapse}th,td{border:1px solid #bbb;padding:2px 8px;text-align:left}"
                      "table.results th,table.results td,table.params td:first-child{white-space:nowrap}"
                      "td.n{text-align:right}tr.hijack td{color:#d22a2a}tr.current td{background:#e3f4e7}"
                      ".chart{display:block}ul.legend{padding-left:1.5em}"
                      "footer{margin-top:2em;color:#555;font-size:0.9em}";

// What the chart's marks and the table's texts mean; the hijack check's words only when it ran,
// the current servers' only when they were measured.
std::vector<std::string> LegendLines(bool hijackChecked, bool currentMeasured) {
    std::vector<std::string> lines = {
        "柱条的长度是平均响应时间；柱条上的黑线从最快的一次画到最慢的一次（只有一次响应时没有黑线）。",
        "失败率“1/3”：3 次测速中有 1 次没有得到回答（超时或回答不可用）。",
        "没响应：每一次测速都没有得到回答。",
    };
    if (hijackChecked) {
        lines.push_back("劫持：对不存在的域名也给出了地址，以红色显示，不排名次，也不计入平均响应时间。");
        lines.push_back("正常：对不存在的域名回答“不存在”。");
        lines.push_back("未知：劫持检测没有得到能作判断的回答（例如没有响应或拒绝回答），不知道是否劫持。");
    }
    if (currentMeasured)
        lines.push_back(std::string(kTextCurrent) +
                        "：本机的网络连接现在使用的DNS服务器，与列表一同测速作为比较的基准，柱条以绿色显示，"
                        "表中的行以绿色底色标出。");
    return lines;
}

// A table cell; numbers are set right-aligned.
struct TCell {
    std::string Text;
    bool Number = false;
};

TCell Number(const std::string& text) {
    return {text, true};
}

std::string Row(const std::vector<TCell>& cells, const std::string& tag, const std::string& attributes = {}) {
    std::string row = "<tr" + attributes + ">";
    for (const TCell& c : cells)
        row += "<" + tag + (c.Number ? " class=\"n\">" : ">") + EscapeMarkup(c.Text) + "</" + tag + ">";
    return row + "</tr>\n";
}

} // namespace

std::string ResultReportHtml(const std::vector<TDNSItem>& items, const TReportInfo& info) {
    const TResultChart chart = MakeResultChart(items);
    const bool currentMeasured =
        std::any_of(items.begin(), items.end(), [](const TDNSItem& item) { return item.Current; });
    std::string html = "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\"/>\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
                       "<title>LumaroDNS 测速报告</title>\n<style>";
    html += kStyle;
    html += "</style>\n</head>\n<body>\n<h1>LumaroDNS 测速报告</h1>\n";
    html += "<p>测速时间: " + EscapeMarkup(info.Date) + "</p>\n";

    html += "<h2>测速参数</h2>\n<div class=\"scroll\">\n<table class=\"params\">\n";
    html += Row({{"备选DNS列表"}, {info.Servers.empty() ? "内置列表" : info.Servers}}, "td");
    html += Row({{"备选DNS条数"}, Number(std::to_string(items.size()))}, "td");
    html += Row({{"同时测速条数"}, Number(std::to_string(info.Settings.ThreadCount))}, "td");
    html += Row({{"超时(毫秒)"}, Number(std::to_string(info.Settings.TimeOut))}, "td");
    html += Row({{"每条测速次数"}, Number(std::to_string(info.Settings.TestCount))}, "td");
    html += Row({{"端口"}, Number(std::to_string(info.Port))}, "td");
    html += Row({{"测速查询的域名"}, {info.QueryName}}, "td");
    html += Row({{"检测DNS劫持"}, {info.HijackChecked ? "是" : "否"}}, "td");
    html += "</table>\n</div>\n";

    html += "<h2>响应最快的服务器</h2>\n<div class=\"scroll\">\n" + ChartSvg(chart) + "\n</div>\n<p>" +
            EscapeMarkup(chart.Summary) + "</p>\n";
    html += "<p>" + EscapeMarkup(VelmorPanelEntry(TVelmorPanel::AvgTime).Hint) + ": " +
            EscapeMarkup(AvgTimeText(items)) + "</p>\n";
    html += "<ul class=\"legend\">\n";
    for (const std::string& line : LegendLines(info.HijackChecked, currentMeasured))
        html += "<li>" + EscapeMarkup(line) + "</li>\n";
    html += "</ul>\n";

    html += "<h2>全部结果</h2>\n<div class=\"scroll\">\n<table class=\"results\">\n<thead>\n";
    const std::vector<const TResultColumn*> columns =
        ResultColumns(TResultTable::Report, info.HijackChecked, currentMeasured);
    std::vector<TCell> head;
    for (const TResultColumn* column : columns)
        head.push_back({column->Title});
    html += Row(head, "th") + "</thead>\n<tbody>\n";
    int rank = 0;
    for (std::size_t i : ResultOrder(items)) {
        const TDNSItem& item = items[i];
        const bool hijacking = item.Hijack == THijack::Hijacking;
        // Ranked as one-click ranks: a hijacker never counts among the fastest.
        TCellContext context;
        context.Attempts = info.Settings.TestCount;
        context.Rank = item.State == wylib::tsDone && !hijacking ? ++rank : 0;
        std::vector<TCell> cells;
        for (const TResultColumn* column : columns) {
            // The table's texts without their alignment blanks: the page aligns its own columns.
            const std::string text = column->Text(item, context);
            cells.push_back(column->Number ? Number(wylib::TrimControl(text)) : TCell{text});
        }
        const std::string classes = std::string(hijacking ? "hijack" : "") + (hijacking && item.Current ? " " : "") +
                                    (item.Current ? "current" : "");
        html += Row(cells, "td", classes.empty() ? "" : " class=\"" + classes + "\"");
    }
    html += "</tbody>\n</table>\n</div>\n";
    html += "<footer>LumaroDNS " + EscapeMarkup(LUMARO_VERSION) + " · " + EscapeMarkup(kProjectAddress) +
            "</footer>\n</body>\n</html>\n";
    return html;
}
