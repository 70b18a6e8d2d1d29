// A finished test as one page to keep or pass on: the chart as inline SVG with a legend, the full
// table, the test's parameters, the date and the program's version, in a single UTF-8 HTML file
// that loads nothing (no script, font, picture or style sheet from elsewhere). It reads on a
// phone: the chart and the tables scroll sideways in their own boxes, the page does not. The
// page is also well-formed XML, so plain XML tools read it.
#pragma once

#include "model/ResultChart.h"
#include "speedtest/DNSSpending.h"
#include "speedtest/TestSettings.h"

#include <cstdint>
#include <string>
#include <vector>

// The project's home, the one address the page names (in its footer).
inline constexpr const char* kProjectAddress = "https://github.com/lumarodns/lumarodns";

struct TReportInfo {
    TTestSettings Settings;
    std::uint16_t Port = 53;
    bool HijackChecked = false;
    std::string Servers; // where the candidates came from: a file's name, or empty for the built-in list
    std::string Date;    // when the test ran, as it is to be shown
    std::string QueryName = QueryHostName; // the name every attempt asked for
};

// Text for XML/HTML content and attribute values: & < > " ' as references.
std::string EscapeMarkup(const std::string& text);

// The chart as one <svg> element, sized in CSS pixels, labels in the page's font.
std::string ChartSvg(const TResultChart& chart);

// The whole page for the measured records.
std::string ResultReportHtml(const std::vector<TDNSItem>& items, const TReportInfo& info);
