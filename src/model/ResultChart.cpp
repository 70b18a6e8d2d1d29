#include "ResultChart.h"

#include "speedtest/Ranking.h"
#include "speedtest/ResultColumns.h"
#include "speedtest/RowText.h"
#include "wylib/Wystring.h"

#include <algorithm>
#include <cmath>

std::string ChartLimitText(int limit) {
    return limit > 0 ? "最快的 " + std::to_string(limit) + " 个" : "全部";
}

std::uint32_t ChartBarColor(const TChartBar& bar) {
    return bar.Hijacking ? kChartHijackColor : bar.Current ? kChartCurrentColor : kChartBarColor;
}

std::vector<std::size_t> ResultOrder(const std::vector<TDNSItem>& items) {
    std::vector<std::size_t> answered, rest;
    for (std::size_t i = 0; i < items.size(); ++i)
        (items[i].State == wylib::tsDone ? answered : rest).push_back(i);
    std::stable_sort(answered.begin(), answered.end(),
                     [&](std::size_t a, std::size_t b) { return items[a].AvgTime < items[b].AvgTime; });
    answered.insert(answered.end(), rest.begin(), rest.end());
    return answered;
}

namespace {

TChartBar BarOf(const TDNSItem& item) {
    TChartBar bar;
    bar.Address = item.Address;
    bar.Location = item.Location;
    bar.Label = item.Location.empty() ? item.Address : item.Location + " " + item.Address;
    bar.Mean = item.AvgTime;
    bar.Min = bar.Max = item.AvgTime;
    TAttemptStats stats;
    if (AttemptStats(item.TimesUs, stats)) {
        bar.Min = stats.Min;
        bar.Max = stats.Max;
        bar.HasSpread = item.TimesUs.size() > 1;
    }
    bar.Failures = item.FailCount;
    bar.Attempts = item.FailCount + static_cast<int>(item.TimesUs.size());
    bar.Hijacking = item.Hijack == THijack::Hijacking;
    bar.Note = wylib::FormatFixed(bar.Mean, 2);
    if (bar.Failures > 0)
        bar.Note += "  " + std::to_string(bar.Failures) + "/" + std::to_string(bar.Attempts);
    if (bar.Hijacking)
        bar.Note += "  劫持";
    bar.Current = item.Current;
    if (bar.Current)
        bar.Note += std::string("  ") + kTextCurrent;
    return bar;
}

// A step of 1, 2 or 5 times a power of ten that divides 0..top into at most five parts.
double TickStepFor(double top) {
    const double raw = top / 5;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double normalized = raw / magnitude;
    const double factor = normalized <= 1 ? 1 : normalized <= 2 ? 2 : normalized <= 5 ? 5 : 10;
    return factor * magnitude;
}

void SetAxis(TResultChart& chart) {
    double top = 0;
    for (const TChartBar& bar : chart.Bars)
        top = std::max({top, bar.Mean, bar.Max});
    if (!(top > 0))
        top = 1;
    chart.TickStep = TickStepFor(top);
    // The small allowance keeps a top that is a whole number of steps from gaining a step
    // through rounding.
    const int steps = std::max(1, static_cast<int>(std::ceil(top / chart.TickStep - 1e-9)));
    chart.AxisMax = steps * chart.TickStep;
    const int decimals = chart.TickStep >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(chart.TickStep) - 1e-9));
    chart.TickTexts.clear();
    for (int i = 0; i <= steps; ++i)
        chart.TickTexts.push_back(wylib::FormatFixed(i * chart.TickStep, decimals));
}

std::string SummaryOf(const TResultChart& chart) {
    std::string text;
    const int shown = static_cast<int>(chart.Bars.size());
    const int extra = shown - chart.Fastest; // current servers slower than the fastest shown
    if (shown < chart.Answered)
        text = "图中为最快的 " + std::to_string(chart.Fastest) + " 个" +
               (extra > 0 ? "和本机正在使用的 " + std::to_string(extra) + " 个" : std::string()) + "，共 " +
               std::to_string(chart.Answered) + " 个服务器有响应";
    else
        text = std::to_string(chart.Answered) + " 个服务器有响应";
    text += "，" + std::to_string(chart.Silent) + " 个没有响应";
    if (chart.Hijacking > 0)
        text += "，" + std::to_string(chart.Hijacking) + " 个劫持(红色)";
    if (chart.Current > 0)
        text += "，" + std::to_string(chart.Current) + " 个是本机正在使用的DNS(绿色)";
    return text + "。";
}

} // namespace

TResultChart MakeResultChart(const std::vector<TDNSItem>& items, int limit) {
    TResultChart chart;
    chart.AxisTitle = ResultColumn(TResultColumnId::Time).Title;
    for (std::size_t i : ResultOrder(items)) {
        const TDNSItem& item = items[i];
        if (item.State == wylib::tsNoResponse) {
            ++chart.Silent;
            continue;
        }
        if (item.State != wylib::tsDone)
            continue;
        ++chart.Answered;
        const bool hijacking = item.Hijack == THijack::Hijacking;
        chart.Hijacking += hijacking;
        // The servers in use are the baseline the others are read against: they keep their bar
        // however slow they are.
        const bool fastest = limit <= 0 || chart.Fastest < limit;
        if (fastest || item.Current) {
            chart.Bars.push_back(BarOf(item));
            chart.Fastest += fastest;
            chart.Current += item.Current && !hijacking; // a hijacker stays red
        }
    }
    SetAxis(chart);
    if (chart.Bars.empty()) {
        // An axis without bars reads as a chart that failed to draw.
        chart.TickTexts.clear();
        chart.AxisTitle = kChartNothingAnswered;
    }
    chart.Summary = SummaryOf(chart);
    return chart;
}
