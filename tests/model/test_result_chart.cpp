// The chart of a finished test without any toolkit: which servers get a bar and in what order,
// their labels, spread marks, failures and hijack marks, the axis, the line below; and the HTML
// report drawn from it, read back as XML.
#include "model/ChartLayout.h"
#include "model/ResultChart.h"
#include "model/ResultReport.h"

#include "support/TempDir.h"
#include "support/XmlCheck.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

using testsupport::XPathCount;
using testsupport::XPathValue;

namespace {

struct TRecordPlan {
    std::string Address;
    std::string Location;
    std::uint8_t State;
    std::vector<std::int64_t> TimesUs; // answered attempts
    int Failures = 0;
    THijack Hijack = THijack::Unchecked;
    bool Current = false; // a server a connection uses now
};

TDNSItem Record(const TRecordPlan& plan) {
    TDNSItem item;
    item.Address = plan.Address;
    item.Location = plan.Location;
    item.State = plan.State;
    item.TimesUs = plan.TimesUs;
    item.FailCount = plan.Failures;
    item.Hijack = plan.Hijack;
    item.Current = plan.Current;
    double sum = 0;
    for (std::int64_t t : plan.TimesUs)
        sum += static_cast<double>(t);
    item.AvgTime = plan.TimesUs.empty() ? 0 : sum / 1000.0 / static_cast<double>(plan.TimesUs.size());
    return item;
}

std::vector<TDNSItem> Records(const std::vector<TRecordPlan>& plans) {
    std::vector<TDNSItem> items;
    for (const TRecordPlan& plan : plans)
        items.push_back(Record(plan));
    return items;
}

std::vector<std::string> Labels(const TResultChart& chart) {
    std::vector<std::string> labels;
    for (const TChartBar& bar : chart.Bars)
        labels.push_back(bar.Label);
    return labels;
}

// A test as the window leaves it: fast and slow, a tie, failures, silence, one not measured.
const std::vector<TRecordPlan> kBed = {
    {"10.0.0.1", "慢", wylib::tsDone, {30000, 34000, 32000}},
    {"10.0.0.2", "无声", wylib::tsNoResponse, {}, 3},
    {"10.0.0.3", "快", wylib::tsDone, {4000, 6000}, 1},
    {"10.0.0.4", "", wylib::tsDone, {12500}, 2},
    {"10.0.0.5", "未测", wylib::tsWaiting, {}},
    {"10.0.0.6", "同样快", wylib::tsDone, {5000, 5000, 5000}},
};

} // namespace

TEST(ResultChart, BarsGoFastestFirstAndTheLimitCutsTheSlowest) {
    const std::vector<TDNSItem> items = Records(kBed);
    struct TCase {
        int Limit;
        std::vector<std::string> Labels;
        std::string Summary;
    };
    const TCase cases[] = {
        {0, {"快 10.0.0.3", "同样快 10.0.0.6", "10.0.0.4", "慢 10.0.0.1"}, "4 个服务器有响应，1 个没有响应。"},
        {30, {"快 10.0.0.3", "同样快 10.0.0.6", "10.0.0.4", "慢 10.0.0.1"}, "4 个服务器有响应，1 个没有响应。"},
        {2, {"快 10.0.0.3", "同样快 10.0.0.6"}, "图中为最快的 2 个，共 4 个服务器有响应，1 个没有响应。"},
    };
    for (const TCase& c : cases) {
        const TResultChart chart = MakeResultChart(items, c.Limit);
        EXPECT_EQ(Labels(chart), c.Labels) << c.Limit; // equal means keep the list's order
        EXPECT_EQ(chart.Answered, 4) << c.Limit;
        EXPECT_EQ(chart.Silent, 1) << c.Limit; // the unmeasured one is neither
        EXPECT_EQ(chart.Summary, c.Summary) << c.Limit;
        EXPECT_EQ(chart.AxisTitle, "响应时间(毫秒)");
    }
    EXPECT_EQ(ResultOrder(items), (std::vector<std::size_t>{2, 5, 3, 0, 1, 4}));
    EXPECT_EQ(ChartLimitText(10), "最快的 10 个");
    EXPECT_EQ(ChartLimitText(0), "全部");
}

TEST(ResultChart, EachBarCarriesItsSpreadFailuresAndMarks) {
    std::vector<TRecordPlan> plans = kBed;
    plans.push_back({"10.0.0.7", "劫持者", wylib::tsDone, {20000, 22000}, 0, THijack::Hijacking});
    plans.push_back({"10.0.0.8", "老实", wylib::tsDone, {40000, 41000}, 0, THijack::Honest});
    const TResultChart chart = MakeResultChart(Records(plans), 0);
    struct TExpected {
        std::string Label;
        double Mean, Min, Max;
        bool HasSpread;
        int Failures, Attempts;
        bool Hijacking;
        std::string Note;
    };
    const TExpected expected[] = {
        {"快 10.0.0.3", 5, 4, 6, true, 1, 3, false, "5.00  1/3"},
        {"同样快 10.0.0.6", 5, 5, 5, true, 0, 3, false, "5.00"},
        {"10.0.0.4", 12.5, 12.5, 12.5, false, 2, 3, false, "12.50  2/3"}, // one answer: no spread
        {"劫持者 10.0.0.7", 21, 20, 22, true, 0, 2, true, "21.00  劫持"},
        {"慢 10.0.0.1", 32, 30, 34, true, 0, 3, false, "32.00"},
        {"老实 10.0.0.8", 40.5, 40, 41, true, 0, 2, false, "40.50"},
    };
    ASSERT_EQ(chart.Bars.size(), std::size(expected));
    for (std::size_t i = 0; i < chart.Bars.size(); ++i) {
        const TChartBar& bar = chart.Bars[i];
        const TExpected& e = expected[i];
        EXPECT_EQ(bar.Label, e.Label);
        EXPECT_DOUBLE_EQ(bar.Mean, e.Mean) << e.Label;
        EXPECT_DOUBLE_EQ(bar.Min, e.Min) << e.Label;
        EXPECT_DOUBLE_EQ(bar.Max, e.Max) << e.Label;
        EXPECT_EQ(bar.HasSpread, e.HasSpread) << e.Label;
        EXPECT_EQ(bar.Failures, e.Failures) << e.Label;
        EXPECT_EQ(bar.Attempts, e.Attempts) << e.Label;
        EXPECT_EQ(bar.Hijacking, e.Hijacking) << e.Label;
        EXPECT_EQ(bar.Note, e.Note) << e.Label;
    }
    EXPECT_EQ(chart.Hijacking, 1);
    EXPECT_EQ(chart.Summary, "6 个服务器有响应，1 个没有响应，1 个劫持(红色)。");
}

TEST(ResultChart, TheAxisEndsOnARoundStepPastTheSlowestAttempt) {
    struct TCase {
        std::int64_t SlowestUs;
        double AxisMax, TickStep;
        std::vector<std::string> Ticks;
    };
    const TCase cases[] = {
        {47300, 50, 10, {"0", "10", "20", "30", "40", "50"}},
        {50000, 50, 10, {"0", "10", "20", "30", "40", "50"}}, // exactly on a step: no extra step
        {800, 0.8, 0.2, {"0.0", "0.2", "0.4", "0.6", "0.8"}},
        {1234000, 1500, 500, {"0", "500", "1000", "1500"}},
        {7, 0.008, 0.002, {"0.000", "0.002", "0.004", "0.006", "0.008"}},
    };
    for (const TCase& c : cases) {
        // The slowest attempt, not the mean, sets the end: the spread mark must fit too.
        const TResultChart chart =
            MakeResultChart(Records({{"10.0.0.1", "", wylib::tsDone, {c.SlowestUs / 2, c.SlowestUs}}}));
        EXPECT_NEAR(chart.AxisMax, c.AxisMax, c.AxisMax * 1e-9) << c.SlowestUs;
        EXPECT_NEAR(chart.TickStep, c.TickStep, c.TickStep * 1e-9) << c.SlowestUs;
        EXPECT_EQ(chart.TickTexts, c.Ticks) << c.SlowestUs;
    }
}

TEST(ResultChart, WithNobodyAnsweringItSaysSoInsteadOfAnEmptyAxis) {
    const std::vector<std::vector<TRecordPlan>> cases = {
        {{"10.0.0.1", "", wylib::tsNoResponse, {}, 3}, {"10.0.0.2", "", wylib::tsNoResponse, {}, 3}},
        {},
    };
    for (const auto& plans : cases) {
        const TResultChart none = MakeResultChart(Records(plans));
        EXPECT_TRUE(none.Bars.empty());
        EXPECT_TRUE(none.TickTexts.empty()) << "no grid and no times under an empty plot";
        EXPECT_EQ(none.AxisTitle, "没有服务器响应，无法作图。");
        EXPECT_GT(none.AxisMax, 0); // a drawing that scales by it still divides by something
        EXPECT_EQ(none.Summary, "0 个服务器有响应，" + std::to_string(plans.size()) + " 个没有响应。");
    }
    // One answer is enough for the axis.
    const TResultChart one = MakeResultChart(Records({{"10.0.0.1", "", wylib::tsDone, {5000}}}));
    EXPECT_EQ(one.AxisTitle, "响应时间(毫秒)");
    EXPECT_FALSE(one.TickTexts.empty());
}

// The servers in use are the baseline: each keeps its bar however slow, drawn green (red still for
// a hijacker) with its mark after the time, and the line below counts them.
TEST(ResultChart, TheServersInUseKeepTheirBarAndShowGreen) {
    std::vector<TRecordPlan> plans = kBed;
    plans.push_back({"192.0.2.53", "当前 (有线连接 1)", wylib::tsDone, {90000}, 0, THijack::Unchecked, true});
    plans.push_back({"192.0.2.54", "当前 (有线连接 1)", wylib::tsDone, {95000}, 0, THijack::Hijacking, true});
    plans.push_back({"192.0.2.55", "当前 (有线连接 1)", wylib::tsNoResponse, {}, 3, THijack::Unchecked, true});
    plans[2].Current = true; // 10.0.0.3, the fastest: listed and in use
    const struct {
        int Limit;
        std::vector<std::string> Labels;
        std::string Summary;
    } cases[] = {
        {2,
         {"快 10.0.0.3", "同样快 10.0.0.6", "当前 (有线连接 1) 192.0.2.53", "当前 (有线连接 1) 192.0.2.54"},
         "图中为最快的 2 个和本机正在使用的 2 个，共 6 个服务器有响应，2 个没有响应，1 个劫持(红色)，2 "
         "个是本机正在使用的DNS(绿色)。"},
        {0,
         {"快 10.0.0.3", "同样快 10.0.0.6", "10.0.0.4", "慢 10.0.0.1", "当前 (有线连接 1) 192.0.2.53",
          "当前 (有线连接 1) 192.0.2.54"},
         "6 个服务器有响应，2 个没有响应，1 个劫持(红色)，2 个是本机正在使用的DNS(绿色)。"},
    };
    for (const auto& c : cases) {
        const TResultChart chart = MakeResultChart(Records(plans), c.Limit);
        EXPECT_EQ(Labels(chart), c.Labels) << c.Limit;
        EXPECT_EQ(chart.Summary, c.Summary) << c.Limit;
        std::map<std::string, const TChartBar*> bars;
        for (const TChartBar& bar : chart.Bars)
            bars[bar.Address] = &bar;
        ASSERT_TRUE(bars.count("10.0.0.3") && bars.count("10.0.0.6") && bars.count("192.0.2.54"));
        EXPECT_EQ(bars["10.0.0.3"]->Note, "5.00  1/3  当前");
        EXPECT_EQ(ChartBarColor(*bars["10.0.0.3"]), kChartCurrentColor);
        EXPECT_EQ(ChartBarColor(*bars["10.0.0.6"]), kChartBarColor);
        EXPECT_EQ(ChartBarColor(*bars["192.0.2.54"]), kChartHijackColor);
        EXPECT_EQ(bars["192.0.2.54"]->Note, "95.00  劫持  当前");

        // Both chart dialogs paint the layout: the bar of a server in use is a green fill.
        const TChartLayout layout =
            LayoutResultChart(chart, 16, [](const std::string& t) { return static_cast<int>(t.size()) * 8; });
        int green = 0;
        for (const TChartShape& shape : layout.Shapes)
            green += shape.Kind == TChartShapeKind::Fill && shape.Color == kChartCurrentColor;
        EXPECT_EQ(green, 2) << c.Limit;
    }
}

TEST(ResultReport, MarkupCharactersBecomeReferences) {
    const std::pair<std::string, std::string> cases[] = {
        {"北京 电信", "北京 电信"},
        {"<b>&\"x\"'", "&lt;b&gt;&amp;&quot;x&quot;&#39;"},
        {"&amp;", "&amp;amp;"},
        {std::string("a\x01"
                     "b\tc"),
         "a b\tc"}, // no control character is allowed in XML
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(EscapeMarkup(text), escaped) << text;
}

class ResultReportPage : public testing::Test {
protected:
    // Writes the page of items and checks that it is well-formed.
    void Write(const std::vector<TDNSItem>& items, const TReportInfo& info) {
        std::ofstream(FPath, std::ios::binary) << ResultReportHtml(items, info);
        std::string error;
        ASSERT_TRUE(testsupport::XmlWellFormed(FPath, error)) << error;
    }
    TTempDir FDir;
    std::string FPath = FDir.File("report.html");
};

TEST_F(ResultReportPage, APlaceWithMarkupIsShownAsWritten) {
    const std::string place = "<script>alert(\"x\")</script> & 'y' 北京";
    std::vector<TRecordPlan> plans = {{"10.0.0.1", place, wylib::tsDone, {5000, 7000}},
                                      {"10.0.0.2", place, wylib::tsNoResponse, {}, 3}};
    TReportInfo info;
    info.Date = "2026-12-22 08:00:00 +0800 <&>";
    info.Servers = "/tmp/a&b <c>.txt";
    Write(Records(plans), info);
    EXPECT_EQ(XPathCount(FPath, "count(//script)"), 0);
    EXPECT_EQ(XPathValue(FPath, "string(//svg//text[contains(., '10.0.0.1')])"), place + " 10.0.0.1");
    EXPECT_EQ(XPathValue(FPath, "string(//table[@class='results']/tbody/tr[2]/td[3])"), place);
    EXPECT_EQ(XPathCount(FPath, "count(//p[contains(., '2026-12-22 08:00:00 +0800 <&>')])"), 1);
    EXPECT_EQ(XPathCount(FPath, "count(//td[. = '/tmp/a&b <c>.txt'])"), 1);
}

TEST_F(ResultReportPage, TheTableHoldsEveryServerAndTheChartEveryAnsweringOne) {
    std::vector<TRecordPlan> plans = kBed;
    plans.push_back({"10.0.0.7", "劫持者", wylib::tsDone, {20000, 22000}, 0, THijack::Hijacking});
    TReportInfo info;
    info.Settings.ThreadCount = 9;
    info.Settings.TimeOut = 650;
    info.Settings.TestCount = 3;
    info.Port = 5353;
    info.HijackChecked = true;
    Write(Records(plans), info);

    EXPECT_EQ(XPathCount(FPath, "count(//svg)"), 1);
    EXPECT_EQ(XPathCount(FPath, "count(//script | //link | //img | //iframe | //object | //*[@src] | //*[@href])"), 0);
    const char* answering[] = {"10.0.0.3", "10.0.0.6", "10.0.0.4", "10.0.0.7", "10.0.0.1"};
    const char* ranks[] = {"1", "2", "3", "", "4"}; // a hijacker is never among the fastest
    for (int i = 0; i < 5; ++i) {
        const std::string a = answering[i];
        EXPECT_EQ(XPathCount(FPath, "count(//svg//text[contains(., '" + a + "')])"), 1) << a;
        // The table in the chart's order.
        const std::string row = "//table[@class='results']/tbody/tr[" + std::to_string(i + 1) + "]";
        EXPECT_EQ(XPathValue(FPath, "string(" + row + "/td[2])"), a);
        EXPECT_EQ(XPathValue(FPath, "string(" + row + "/td[1])"), ranks[i]) << a;
    }
    // The window's texts, without their alignment blanks.
    EXPECT_EQ(XPathValue(FPath, "string(//table[@class='results']/tbody/tr[1]/td[4])"), "5.00");
    EXPECT_EQ(XPathValue(FPath, "string(//table[@class='results']/tbody/tr[1]/td[7])"), "1/3");
    for (const char* silent : {"10.0.0.2", "10.0.0.5"})
        EXPECT_EQ(XPathCount(FPath, std::string("count(//svg//text[contains(., '") + silent + "')])"), 0) << silent;
    EXPECT_EQ(XPathCount(FPath, "count(//table[@class='results']/tbody/tr)"), 7);
    // The hijacker's row: its time says so, its spread is kept, the last column names the check.
    const std::string hijacker = "//table[@class='results']/tbody/tr[td[2]='10.0.0.7']";
    EXPECT_EQ(XPathValue(FPath, "string(" + hijacker + "/td[4])"), "劫持");
    EXPECT_EQ(XPathValue(FPath, "string(" + hijacker + "/td[5])"), "20.00");
    EXPECT_EQ(XPathValue(FPath, "string(" + hijacker + "/td[6])"), "22.00");
    EXPECT_EQ(XPathValue(FPath, "string(" + hijacker + "/td[8])"), "劫持");
    EXPECT_EQ(XPathValue(FPath, "string(" + hijacker + "/@class)"), "hijack");
    EXPECT_EQ(XPathValue(FPath, "string(//svg//g[text[contains(., '10.0.0.7')]]/rect/@fill)"), "#d22a2a");
    EXPECT_EQ(XPathValue(FPath, "string(//svg//g[text[contains(., '10.0.0.3')]]/rect/@fill)"), "#3b78c4");

    // The parameters, and no address but the project's, once, in the footer.
    for (const char* value : {"9", "650", "3", "5353", "是", "内置列表"})
        EXPECT_EQ(XPathCount(FPath, std::string("count(//table[@class='params']//td[. = '") + value + "'])"), 1)
            << value;
    std::ifstream in(FPath, std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(page.find("http"), page.rfind("http"));
    EXPECT_EQ(page.find("url("), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);
    EXPECT_EQ(XPathCount(FPath, "count(//footer[contains(., '" + std::string(kProjectAddress) + "')])"), 1);
    EXPECT_EQ(XPathCount(FPath, "count(//@*[contains(., 'http')])"), 0);
    EXPECT_EQ(XPathCount(FPath, "count(//footer[contains(., 'LumaroDNS " LUMARO_VERSION "')])"), 1);
}

TEST_F(ResultReportPage, TheMeanLeavesOutTheHijackers) {
    struct TCase {
        std::vector<TRecordPlan> Plans;
        std::string Mean;
    };
    const TCase cases[] = {
        // 10 and 20 answer honestly, 1 ms comes from a hijacker's own table.
        {{{"10.0.0.1", "", wylib::tsDone, {10000}, 0, THijack::Honest},
          {"10.0.0.2", "", wylib::tsDone, {1000}, 0, THijack::Hijacking},
          {"10.0.0.3", "", wylib::tsDone, {20000}, 0, THijack::Unknown},
          {"10.0.0.4", "", wylib::tsNoResponse, {}, 3}},
         "15.00"},
        // Only hijackers answered: there is no mean, and it is not that nobody answered.
        {{{"10.0.0.2", "", wylib::tsDone, {1000}, 0, THijack::Hijacking}, {"10.0.0.4", "", wylib::tsNoResponse, {}, 3}},
         "均为劫持"},
        {{{"10.0.0.4", "", wylib::tsNoResponse, {}, 3}}, "全无响应"},
    };
    for (const TCase& c : cases) {
        TReportInfo info;
        info.HijackChecked = true;
        Write(Records(c.Plans), info);
        EXPECT_EQ(XPathCount(FPath, "count(//p[. = '平均响应时间(毫秒): " + c.Mean + "'])"), 1) << c.Mean;
    }
}

TEST_F(ResultReportPage, TheLegendSaysWhatTheMarksMean) {
    struct TCase {
        bool HijackChecked;
        std::vector<std::string> Words; // each begins one item of the legend
    };
    const TCase cases[] = {
        {true, {"柱条", "失败率“1/3”", "没响应", "劫持", "正常", "未知"}},
        {false, {"柱条", "失败率“1/3”", "没响应"}}, // no hijack column, no words for it
    };
    for (const TCase& c : cases) {
        TReportInfo info;
        info.HijackChecked = c.HijackChecked;
        Write(Records(kBed), info);
        ASSERT_EQ(XPathCount(FPath, "count(//ul[@class='legend']/li)"), static_cast<int>(c.Words.size()));
        for (std::size_t i = 0; i < c.Words.size(); ++i)
            EXPECT_EQ(XPathCount(FPath, "count(//ul[@class='legend']/li[" + std::to_string(i + 1) +
                                            "][starts-with(., '" + c.Words[i] + "')])"),
                      1)
                << c.Words[i];
        // The spread mark is named for what it spans, the failures for what they count.
        EXPECT_EQ(XPathCount(FPath, "count(//ul[@class='legend']/li[contains(., '最快') and contains(., '最慢')])"), 1);
        EXPECT_EQ(XPathCount(FPath, "count(//ul[@class='legend']/li[contains(., '3 次测速中有 1 次')])"), 1);
    }
}

TEST_F(ResultReportPage, NobodyAnsweringGivesAChartThatSaysSo) {
    TReportInfo info;
    Write(Records({{"10.0.0.1", "", wylib::tsNoResponse, {}, 3}}), info);
    EXPECT_EQ(XPathCount(FPath, "count(//svg//text[. = '没有服务器响应，无法作图。'])"), 1);
    EXPECT_EQ(XPathCount(FPath, "count(//svg//line | //svg//rect)"), 0); // no grid, no axis, no bar
}

TEST_F(ResultReportPage, ThePageFitsAPhoneAndTheQueriedNameIsAParameter) {
    TReportInfo info;
    info.QueryName = "www.例子.example";
    Write(Records(kBed), info);
    EXPECT_EQ(XPathValue(FPath, "string(//meta[@name='viewport']/@content)"), "width=device-width, initial-scale=1");
    // The wide parts each in a box of their own that scrolls sideways (the browser test measures it).
    for (const char* wide : {"table[@class='results']", "table[@class='params']", "svg"})
        EXPECT_EQ(XPathCount(FPath, std::string("count(//div[@class='scroll']/") + wide + ")"), 1) << wide;
    EXPECT_NE(XPathValue(FPath, "string(//style)").find(".scroll{overflow-x:auto"), std::string::npos);
    EXPECT_EQ(XPathCount(FPath, "count(//table[@class='params']//tr[td[1] = '测速查询的域名'][td[2] = "
                                "'www.例子.example'])"),
              1);
    // Unless told otherwise, the name every attempt asks for.
    Write(Records(kBed), TReportInfo{});
    EXPECT_EQ(XPathCount(FPath, "count(//table[@class='params']//tr[td[1] = '测速查询的域名'][td[2] = '" +
                                    std::string(QueryHostName) + "'])"),
              1);
}

// The servers in use stand in the table marked 当前 with their rows highlighted, green in the
// chart, and the legend says what that means; a test without them keeps its table as it was.
TEST_F(ResultReportPage, TheServersInUseAreMarkedInTheTableAndTheChart) {
    std::vector<TRecordPlan> plans = kBed;
    plans[0].Current = true; // 10.0.0.1, listed and in use
    plans.push_back({"192.0.2.53", "当前 (有线连接 1)", wylib::tsDone, {8000}, 0, THijack::Unchecked, true});
    TReportInfo info;
    Write(Records(plans), info);
    const std::string table = "//table[@class='results']";
    EXPECT_EQ(XPathCount(FPath, "count(" + table + "/thead/tr/th[. = '当前'])"), 1);
    EXPECT_EQ(XPathCount(FPath, "count(" + table + "/tbody/tr[@class='current'])"), 2);
    for (const char* address : {"10.0.0.1", "192.0.2.53"}) {
        const std::string row = table + "/tbody/tr[td[2]='" + address + "']";
        EXPECT_EQ(XPathValue(FPath, "string(" + row + "/@class)"), "current") << address;
        EXPECT_EQ(XPathCount(FPath, "count(" + row + "/td[. = '当前'])"), 1) << address;
        EXPECT_EQ(XPathValue(FPath, "string(//svg//g[text[contains(., '" + std::string(address) + "')]]/rect/@fill)"),
                  "#2e9e4a")
            << address;
    }
    EXPECT_EQ(XPathValue(FPath, "string(//svg//g[text[contains(., '10.0.0.3')]]/rect/@fill)"), "#3b78c4");
    EXPECT_EQ(XPathCount(FPath, "count(//ul[@class='legend']/li[starts-with(., '当前：')])"), 1);

    Write(Records(kBed), info);
    EXPECT_EQ(XPathCount(FPath, "count(" + table + "/thead/tr/th[. = '当前'])"), 0);
    EXPECT_EQ(XPathCount(FPath, "count(//ul[@class='legend']/li[starts-with(., '当前：')])"), 0);
}
