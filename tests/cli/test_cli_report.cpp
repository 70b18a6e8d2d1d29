// lumarodns-cli test --report against loopback responders: one page that XML tools read, its
// chart holding every answering server once, the whole table, the parameters and the date, no
// address but the project's; with --json or alone; the mean on the page and on stdout without
// the hijacker; a page that cannot be written stops the command before it measures anything.
#include "support/LoopbackBed.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/XmlCheck.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

using testbed::TBehaviour;
using testbed::TOtherNames;
using testsupport::RunProcess;
using testsupport::XPathCount;
using testsupport::XPathValue;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CliReport : public testing::Test {
protected:
    static void SetUpTestSuite() {
        auto honest = [](const char* address, int delayMs) {
            testbed::TResponderPlan plan{address, TBehaviour::Answer, delayMs};
            plan.OtherNames = TOtherNames::NxDomain;
            return plan;
        };
        FBed = new testbed::TLoopbackBed({honest("127.0.3.1", 40),
                                          honest("127.0.3.2", 5),
                                          {"127.0.3.3", TBehaviour::Silent},
                                          honest("127.0.3.4", 20),
                                          {"127.0.3.5", TBehaviour::Answer, 10}}); // answers every name
    }
    static void TearDownTestSuite() {
        delete FBed;
        FBed = nullptr;
    }
    void SetUp() override {
        std::ofstream(Servers()) << "127.0.3.1,慢\n127.0.3.2,快 <b>&amp;\"引号\"'\n127.0.3.3,无声\n"
                                    "127.0.3.4,中\n127.0.3.5,劫持者\n";
    }
    std::string Servers() const { return FDir.File("servers.txt"); }
    std::string Page() const { return FDir.File("report.html"); }
    testsupport::TProcessResult Run(std::vector<std::string> extra) const {
        std::vector<std::string> argv = {
            LUMARO_CLI,  "test", "--servers", Servers(), "--port",  std::to_string(FBed->Port()),
            "--threads", "3",    "--timeout", "300",     "--count", "2"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return RunProcess(argv, {"LUMARO_CONFIG=" + FDir.File("none.ini")});
    }

    static testbed::TLoopbackBed* FBed;
    TTempDir FDir;
};

testbed::TLoopbackBed* CliReport::FBed = nullptr;

TEST_F(CliReport, ThePageHoldsTheChartTheTableAndTheParameters) {
    const auto r = Run({"--hijack", "--json", "--report", Page()});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out.rfind("{\"servers\":[", 0), 0u); // --json still prints its object
    std::string error;
    ASSERT_TRUE(testsupport::XmlWellFormed(Page(), error)) << error;

    EXPECT_EQ(XPathCount(Page(), "count(//svg)"), 1);
    // Fastest first, the hijacker red among them, the silent one only in the table.
    const char* answering[] = {"127.0.3.2", "127.0.3.5", "127.0.3.4", "127.0.3.1"};
    for (const char* a : answering)
        EXPECT_EQ(XPathCount(Page(), std::string("count(//svg//text[contains(., '") + a + "')])"), 1) << a;
    EXPECT_EQ(XPathCount(Page(), "count(//svg//text[contains(., '127.0.3.3')])"), 0);
    EXPECT_EQ(XPathValue(Page(), "string(//svg//g[text[contains(., '127.0.3.5')]]/rect/@fill)"), "#d22a2a");
    EXPECT_EQ(XPathValue(Page(), "string(//svg//g[text[contains(., '127.0.3.2')]]/text[1])"),
              "快 <b>&amp;\"引号\"' 127.0.3.2");
    const std::string rows = "//table[@class='results']/tbody/tr";
    EXPECT_EQ(XPathCount(Page(), "count(" + rows + ")"), 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(XPathValue(Page(), "string(" + rows + "[" + std::to_string(i + 1) + "]/td[2])"), answering[i]);
    EXPECT_EQ(XPathValue(Page(), "string(" + rows + "[5]/td[2])"), "127.0.3.3");
    EXPECT_EQ(XPathValue(Page(), "string(" + rows + "[5]/td[4])"), "没响应");
    EXPECT_EQ(XPathValue(Page(), "string(" + rows + "[2]/td[8])"), "劫持");
    EXPECT_EQ(XPathValue(Page(), "string(" + rows + "[1]/td[8])"), "正常");

    for (const std::string& value : {Servers(), std::string("3"), std::string("300"), std::string("2"),
                                     std::to_string(FBed->Port()), std::string("是")})
        EXPECT_EQ(XPathCount(Page(), "count(//table[@class='params']//td[. = '" + value + "'])"), 1) << value;
    const std::string date = XPathValue(Page(), "string(//p[starts-with(., '测速时间: ')])");
    EXPECT_TRUE(
        std::regex_match(date, std::regex("测速时间: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d\\d:\\d\\d")))
        << date;
    EXPECT_EQ(XPathCount(Page(), "count(//footer[contains(., 'LumaroDNS " LUMARO_VERSION "')])"), 1);

    // Nothing to fetch: no element that loads, no address but the project's, once, in the footer.
    EXPECT_EQ(XPathCount(Page(), "count(//script | //link | //img | //iframe | //object | //*[@src] | //*[@href])"), 0);
    const std::string page = ReadAll(Page());
    const std::size_t http = page.find("http");
    ASSERT_NE(http, std::string::npos);
    EXPECT_EQ(http, page.rfind("http"));
    EXPECT_LT(page.rfind("<footer>", http), http);
    EXPECT_GT(page.find("</footer>", http), http);
}

TEST_F(CliReport, AloneItKeepsTheTableOnStdout) {
    const auto r = Run({"--report", Page()});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out.rfind("DNS地址\t所在地\t响应时间(毫秒)\t失败率\n", 0), 0u);
    std::string error;
    ASSERT_TRUE(testsupport::XmlWellFormed(Page(), error)) << error;
    EXPECT_EQ(XPathCount(Page(), "count(//table[@class='results']/tbody/tr)"), 5);
    // Without --hijack the check is named off and nobody is red.
    EXPECT_EQ(XPathCount(Page(), "count(//table[@class='params']//td[. = '否'])"), 1);
    EXPECT_EQ(XPathCount(Page(), "count(//svg//rect[@fill = '#d22a2a'])"), 0);
}

TEST_F(CliReport, TheMeanLeavesOutTheHijackerOnThePageAndOnStdout) {
    const auto r = Run({"--hijack", "--report", Page()});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // The table's times: a hijacker's reads 劫持, so the numbers are the honest servers' alone.
    double sum = 0;
    int honest = 0;
    std::string meanLine;
    std::istringstream lines(r.Out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("平均响应时间(毫秒): ", 0) == 0) {
            meanLine = line;
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            fields.push_back(cell);
        if (fields.size() == 5 && std::regex_match(fields[2], std::regex(" *\\d+\\.\\d\\d"))) {
            sum += std::stod(fields[2]);
            ++honest;
        }
    }
    ASSERT_EQ(honest, 3) << r.Out;
    ASSERT_FALSE(meanLine.empty()) << r.Out;
    const std::string mean = meanLine.substr(std::string("平均响应时间(毫秒): ").size());
    // The shown mean and the shown times are each rounded to 0.01 (at most 0.005 off): the mean of
    // the shown times is within 0.01 of the shown mean. With the hijacker it would be ms away.
    EXPECT_NEAR(std::stod(mean), sum / honest, 0.0101) << r.Out;
    EXPECT_EQ(XPathCount(Page(), "count(//p[. = '" + meanLine + "'])"), 1) << meanLine;
    EXPECT_EQ(XPathCount(Page(), "count(//ul[@class='legend']/li[starts-with(., '劫持') and "
                                 "contains(., '不计入平均响应时间')])"),
              1);
    // What every attempt asked for is among the parameters.
    EXPECT_EQ(XPathCount(Page(), "count(//table[@class='params']//tr[td[1] = '测速查询的域名'][td[2] = "
                                 "'www.baidu.com'])"),
              1);
}

TEST_F(CliReport, APageThatCannotBeWrittenStopsBeforeTheTest) {
    struct TCase {
        std::vector<std::string> Words;
        int ExitCode;
    };
    const TCase cases[] = {
        {{"--report", FDir.File("missing/report.html")}, 1}, // no such folder
        {{"--report", FDir.Path()}, 1},                      // a folder
        {{"--report="}, 2},                                  // no name
    };
    for (const TCase& c : cases) {
        const int before = FBed->TotalQueries();
        const auto r = Run(c.Words);
        EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Words.back();
        EXPECT_EQ(r.Out, "") << c.Words.back();
        EXPECT_NE(r.Err.find("lumarodns-cli: "), std::string::npos) << c.Words.back();
        EXPECT_EQ(FBed->TotalQueries(), before) << c.Words.back();
    }
    EXPECT_FALSE(std::ifstream(FDir.File("missing/report.html")).is_open());
}

} // namespace
