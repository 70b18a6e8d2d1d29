// The window model through a front end that only records: what a new window shows, the sort
// clicks, the selection, a whole test on loopback responders, one-click's endings, the
// parameters dialog's write and the Set-DNS hand-over.
#include "model/VelmorModel.h"

#include "candidates/CandidateList.h"
#include "candidates/Hideinfo.h"
#include "model/Config.h"
#include "model/ResultChart.h"
#include "model/ResultReport.h"
#include "netconfig/ApplyDNS.h"
#include "netconfig/CurrentDNS.h"
#include "speedtest/Ranking.h"
#include "speedtest/ResultCsv.h"
#include "wylib/Wystring.h"
#include "wylib/Wythread.h"

#include "support/FakeNmcli.h"
#include "support/FakeVelmorView.h"
#include "support/LoopbackBed.h"
#include "support/TempDir.h"
#include "support/XmlCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

using namespace std::chrono_literals;
using testbed::TBehaviour;
using testsupport::TFakeVelmorView;

namespace {

TDNSItem Record(const std::string& address, std::uint8_t state = wylib::tsWaiting, double avg = 0, int fails = 0) {
    TDNSItem item;
    item.Address = address;
    item.Location = "测试";
    item.State = state;
    item.AvgTime = avg;
    item.FailCount = fails;
    return item;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// What this system can do with encrypted DNS, as a run asks it, for the length of a test; nothing
// is asked of the machine. Counts the questions.
class TEncryptedSupportAnswer {
public:
    explicit TEncryptedSupportAnswer(TEncryptedSupport support, std::string unreadable = "") {
        TApplySystem system;
        system.ReadEncrypted = [this, support, unreadable](TEncryptedSupport& s, std::string& error) {
            ++FAsked;
            s = support;
            error = unreadable;
            return unreadable.empty();
        };
        FPrevious = SetApplySystem(std::move(system));
    }
    ~TEncryptedSupportAnswer() { SetApplySystem(FPrevious); }
    TEncryptedSupportAnswer(const TEncryptedSupportAnswer&) = delete;
    TEncryptedSupportAnswer& operator=(const TEncryptedSupportAnswer&) = delete;
    int Asked() const { return FAsked; }

private:
    int FAsked = 0;
    TApplySystem FPrevious;
};

// The answers of the systems one-click meets, in their own words (ConnectionDNS_*.cpp).
const char kNoHttpsOnResolved[] = "systemd-resolved只支持DNS over TLS, 不支持DNS over HTTPS";
const char kNoResolved[] =
    "加密DNS需要systemd-resolved: NetworkManager没有把DNS交给systemd-resolved(它的DNS处理方式是 default)";
const char kNoTlsOnWindows[] = "Windows的正式版没有DNS over TLS客户端";
const TEncryptedSupport kResolved{"", kNoHttpsOnResolved, true};
const TEncryptedSupport kWithoutResolved{kNoResolved, kNoHttpsOnResolved, true};
const TEncryptedSupport kWindows11{kNoTlsOnWindows, "", false};

TDNSItem Endpoint(const std::string& address, TDnsProtocol protocol, const std::string& host, int port,
                  const std::string& reach, double avg) {
    TDNSItem item = Record(address, wylib::tsDone, avg);
    item.Protocol = protocol;
    item.Host = host;
    item.EndpointPort = port;
    item.Path = protocol == TDnsProtocol::Https ? "/dns-query" : "";
    item.ReachAddress = reach;
    return item;
}

class VelmorModel : public testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("LUMARO_CONFIG"))
            FOldConfig = old;
        setenv("LUMARO_CONFIG", Ini().c_str(), 1);
        FPrevious = wylib::SetMainThreadExecutor(&FExecutor);
        FModel.FormCreate();
    }
    void TearDown() override {
        wylib::SetMainThreadExecutor(FPrevious);
        if (FOldConfig.empty())
            unsetenv("LUMARO_CONFIG");
        else
            setenv("LUMARO_CONFIG", FOldConfig.c_str(), 1);
    }

    std::string Ini() const { return FDir.File("lumarodns.ini"); }
    void UseBed(const testbed::TLoopbackBed& bed, const TTestSettings& settings) {
        std::vector<TDNSItem> items;
        for (const testbed::TResponderPlan& plan : bed.Plans())
            items.push_back(Record(plan.Address));
        FModel.SetItems(std::move(items));
        FModel.SetPort(bed.Port());
        FModel.SetSettings(settings);
    }
    // Runs the main thread's queue until pred holds; false after a generous limit.
    template <class Pred> bool RunUntil(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            FExecutor.WaitAndProcess(20);
        }
        return true;
    }

    TTempDir FDir;
    std::string FOldConfig;
    wylib::TQueueExecutor FExecutor;
    wylib::TMainThreadExecutor* FPrevious = nullptr;
    TFakeVelmorView FView;
    TVelmorModel FModel{FView};
};

TEST_F(VelmorModel, ANewWindowShowsEveryCandidateWaiting) {
    std::vector<TDNSItem> expected;
    ParseCandidates(CandidateListText(), expected);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(FView.Rows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(FView.Rows[i], (TRowTexts{expected[i].Address, expected[i].Location, "待测速", "...", ""}));
    }
    EXPECT_EQ(FModel.Rows(), FView.Rows);
    EXPECT_EQ(FView.Panel(TVelmorPanel::ItemCount), std::to_string(expected.size()));
    EXPECT_EQ(FView.Panel(TVelmorPanel::Finish), "");
    for (int i = 0; i < kVelmorActionCount; ++i) {
        const auto action = static_cast<TVelmorAction>(i);
        // Set-DNS waits for a selection, the chart and the export for a finished test.
        EXPECT_EQ(FView.IsEnabled(action), action != TVelmorAction::SetDNS && action != TVelmorAction::Chart &&
                                               action != TVelmorAction::ExportResults)
            << i;
        EXPECT_EQ(FModel.Enabled(action), FView.IsEnabled(action)) << i;
    }
    EXPECT_EQ(FModel.Settings(), TTestSettings{});
    ASSERT_NE(FModel.IniFile(), nullptr);
    EXPECT_EQ(FModel.IniFile()->FileName(), Ini());
}

TEST_F(VelmorModel, SelectionEnablesSetDnsExceptDuringOneClick) {
    FModel.SelectionChanged(true);
    EXPECT_TRUE(FView.IsEnabled(TVelmorAction::SetDNS));
    FModel.SelectionChanged(false);
    EXPECT_FALSE(FView.IsEnabled(TVelmorAction::SetDNS));
    FModel.SetAutoMode(true);
    FModel.SelectionChanged(true);
    EXPECT_FALSE(FView.IsEnabled(TVelmorAction::SetDNS));
}

TEST_F(VelmorModel, HeaderClicksSortAndASecondClickReverses) {
    FModel.SetItems({Record("10.0.0.10", wylib::tsDone, 30.5), Record("10.0.0.9", wylib::tsNoResponse, 0, 3),
                     Record("9.255.0.1", wylib::tsDone, 4.25), Record("10.0.0.11", wylib::tsTesting)});
    struct TClick {
        int Column;
        bool Desc;
        std::vector<std::string> Addresses; // display order after the click
    };
    const TClick clicks[] = {
        {2, false, {"9.255.0.1", "10.0.0.10", "10.0.0.11", "10.0.0.9"}}, // unmeasured after the times
        {2, true, {"10.0.0.9", "10.0.0.11", "10.0.0.10", "9.255.0.1"}},  // the exact reverse
        {0, false, {"9.255.0.1", "10.0.0.9", "10.0.0.10", "10.0.0.11"}}, // addresses as numbers
        {0, true, {"10.0.0.11", "10.0.0.10", "10.0.0.9", "9.255.0.1"}},
        {2, false, {"9.255.0.1", "10.0.0.10", "10.0.0.11", "10.0.0.9"}}, // another column: ascending
    };
    for (const TClick& c : clicks) {
        FModel.ColumnClick(c.Column);
        EXPECT_EQ(FModel.SortColumn(), c.Column);
        EXPECT_EQ(FModel.SortDesc(), c.Desc);
        EXPECT_EQ(FView.SortColumn, c.Column);
        EXPECT_EQ(FView.SortDescending, c.Desc);
        EXPECT_EQ(FView.Column(0), c.Addresses) << c.Column << (c.Desc ? " desc" : " asc");
    }
    // A result coming in later lands in its row by address, wherever that row now is.
    TDNSItem late = FModel.Items()[3];
    late.State = wylib::tsDone;
    late.AvgTime = 1.5;
    FModel.UpdateItemRow(late);
    EXPECT_EQ(FView.Rows[2], (TRowTexts{"10.0.0.11", "测试", "   1.50", "0/3 ", ""}));
    EXPECT_EQ(FModel.Rows()[3], FView.Rows[2]);
}

TEST_F(VelmorModel, ATestRunsFromItsStartToItsClose) {
    testbed::TLoopbackBed bed({{"127.0.9.1", TBehaviour::Answer, 40},
                               {"127.0.9.2", TBehaviour::Answer, 10},
                               {"127.0.9.3", TBehaviour::Silent}});
    TTestSettings settings;
    settings.ThreadCount = 2;
    settings.TimeOut = 300;
    settings.TestCount = 2;
    UseBed(bed, settings);
    FModel.SetStartTick(0);
    FModel.Execute(TVelmorAction::TestSpending);

    EXPECT_EQ(FView.Panel(TVelmorPanel::Status), "测速正在进行中,请稍候...");
    EXPECT_EQ(FView.Panel(TVelmorPanel::AvgTime), "");
    EXPECT_TRUE(FView.Flashing);
    EXPECT_NE(FModel.StartTick(), 0u);
    for (auto a : {TVelmorAction::TestSpending, TVelmorAction::EditConfig, TVelmorAction::AutoSet,
                   TVelmorAction::RestoreDNS, TVelmorAction::Chart})
        EXPECT_FALSE(FView.IsEnabled(a)) << static_cast<int>(a);
    EXPECT_EQ(FModel.RunningCount(), 2);
    EXPECT_EQ(FView.Column(2), (std::vector<std::string>{"测速中...", "测速中...", "待测速"}));

    // Disabled actions do nothing meanwhile: the test does not start again, no dialog opens.
    for (auto a :
         {TVelmorAction::TestSpending, TVelmorAction::EditConfig, TVelmorAction::AutoSet, TVelmorAction::RestoreDNS})
        FModel.Execute(a);
    EXPECT_EQ(FModel.RunningCount(), 2);
    EXPECT_FALSE(FModel.AutoMode());
    EXPECT_TRUE(FView.Dialogs.empty());

    ASSERT_TRUE(RunUntil([&] { return FModel.RunningCount() == 0; }));
    EXPECT_EQ(FView.Panel(TVelmorPanel::Status), "测速已完成。");
    EXPECT_EQ(FView.Panel(TVelmorPanel::Finish), "");
    EXPECT_FALSE(FView.Flashing);
    for (auto a : {TVelmorAction::TestSpending, TVelmorAction::EditConfig, TVelmorAction::AutoSet,
                   TVelmorAction::RestoreDNS, TVelmorAction::Chart})
        EXPECT_TRUE(FView.IsEnabled(a)) << static_cast<int>(a);
    EXPECT_EQ(FView.Column(3), (std::vector<std::string>{"0/2 ", "0/2 ", "2/2 "}));
    EXPECT_EQ(FView.Rows[2][2], "没响应");
    EXPECT_EQ(FView.Panel(TVelmorPanel::AvgTime), AvgTimeText(FModel.Items()));
    std::vector<std::string> fastest;
    FModel.GetFastestDNS(fastest, 10);
    EXPECT_EQ(fastest, (std::vector<std::string>{"127.0.9.2", "127.0.9.1"}));
    EXPECT_TRUE(FView.Boxes.empty());
    EXPECT_EQ(bed.TotalQueries(), 6);

    // The chart of this test: the two that answered, fastest first, each timed twice.
    FModel.Execute(TVelmorAction::Chart);
    ASSERT_EQ(FView.Dialogs, std::vector<std::string>{"Chart"});
    const TResultChart chart = MakeResultChart(FView.ChartItems);
    ASSERT_EQ(chart.Bars.size(), 2u);
    EXPECT_EQ(chart.Bars[0].Label, "测试 127.0.9.2");
    EXPECT_EQ(chart.Bars[1].Label, "测试 127.0.9.1");
    for (const TChartBar& bar : chart.Bars) {
        EXPECT_EQ(bar.Attempts, 2);
        EXPECT_TRUE(bar.HasSpread);
        EXPECT_LE(bar.Min, bar.Mean);
        EXPECT_LE(bar.Mean, bar.Max);
    }
    EXPECT_LT(chart.Bars[0].Max, chart.Bars[1].Min); // 10 ms against 40 ms
    EXPECT_EQ(chart.Silent, 1);
}

TEST_F(VelmorModel, TheFlashTimerShowsTheElapsedTime) {
    FModel.SetStartTick(wylib::GetTickCount() - 61234);
    FModel.FlashTimer();
    EXPECT_EQ(FView.Panel(TVelmorPanel::SpendTime).substr(0, 6), "01:01.");
}

// One-click at the close of its test: what is written, what the user is told, and the window
// as every way out leaves it.
struct TOneClickCase {
    const char* Name;
    std::vector<TDNSItem> Records;
    bool Stops;
    std::vector<std::string> Written; // empty: the progress dialog is not opened
    std::vector<std::string> Boxes;
};

void PrintTo(const TOneClickCase& c, std::ostream* os) {
    *os << c.Name;
}

class OneClick : public VelmorModel, public testing::WithParamInterface<TOneClickCase> {};

TEST_P(OneClick, EndsWithTheWindowReady) {
    const TOneClickCase& c = GetParam();
    TFakeNmcli nm("有线连接 1");
    FView.ProccessStops = c.Stops;
    FModel.SetItems(c.Records);
    FModel.SetAutoMode(true);
    FModel.AutoSetCompletion();
    if (c.Written.empty()) {
        EXPECT_TRUE(FView.Dialogs.empty());
    } else {
        EXPECT_EQ(FView.Dialogs, std::vector<std::string>{"SetDNSProccess"});
        EXPECT_EQ(FView.ProccessConnections, std::vector<std::string>{"有线连接 1"});
        EXPECT_EQ(FView.ProccessAddresses, c.Written);
    }
    std::vector<std::string> boxes;
    for (const auto& box : FView.Boxes) {
        EXPECT_FALSE(box.Error);
        boxes.push_back(box.Text);
    }
    EXPECT_EQ(boxes, c.Boxes);
    EXPECT_FALSE(FModel.AutoMode());
    EXPECT_EQ(FView.Panel(TVelmorPanel::Status), "");
    EXPECT_TRUE(FView.IsEnabled(TVelmorAction::AutoSet));
    EXPECT_TRUE(FView.IsEnabled(TVelmorAction::RestoreDNS));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, OneClick,
    testing::Values(TOneClickCase{"written",
                                  {Record("192.0.2.1", wylib::tsDone, 30),
                                   Record("192.0.2.2", wylib::tsNoResponse, 0, 3),
                                   Record("192.0.2.3", wylib::tsDone, 5)},
                                  false,
                                  {"192.0.2.3", "192.0.2.1"},
                                  {"自动设置完成。\n你可以更流畅的浏览网页了。"}},
                    TOneClickCase{"stopped", {Record("192.0.2.1", wylib::tsDone, 30)}, true, {"192.0.2.1"}, {}},
                    TOneClickCase{"nobody answered",
                                  {Record("192.0.2.1", wylib::tsNoResponse, 0, 3)},
                                  false,
                                  {},
                                  {"所有的备选DNS都没响应。此次没有进行任何设置。"}}));

// Without NetworkManager, one-click and Set-DNS say what is wrong, before any dialog and without
// writing; only a NetworkManager that runs with no connection up gets the texts of a machine
// without connections.
struct TNoConnectionCase {
    const char* Name;
    std::function<void(TFakeNmcli&, const TTempDir&)> Arrange;
    bool Error;             // the box is an error, not information
    std::string Text;       // one-click's box
    bool SetDnsOpensDialog; // no box then
};

void PrintTo(const TNoConnectionCase& c, std::ostream* os) {
    *os << c.Name;
}

class NoConnection : public VelmorModel, public testing::WithParamInterface<TNoConnectionCase> {};

TEST_P(NoConnection, IsToldAsWhatItIs) {
    const TNoConnectionCase& c = GetParam();
    TFakeNmcli nm;
    TTempDir empty;
    c.Arrange(nm, empty);
    const std::string setDnsText = c.SetDnsOpensDialog ? std::string() : c.Text;

    FModel.SetItems({Record("192.0.2.1", wylib::tsDone, 30)});
    FModel.SetAutoMode(true);
    FModel.AutoSetCompletion();
    ASSERT_EQ(FView.Boxes.size(), 1u);
    EXPECT_EQ(FView.Boxes[0].Error, c.Error);
    EXPECT_EQ(FView.Boxes[0].Text, c.Text);
    EXPECT_TRUE(FView.Dialogs.empty());
    EXPECT_FALSE(FModel.AutoMode());
    EXPECT_EQ(FView.Panel(TVelmorPanel::Status), "");
    EXPECT_TRUE(FView.IsEnabled(TVelmorAction::AutoSet));

    FView.Boxes.clear();
    FView.Selected = {true};
    FModel.SelectionChanged(true);
    FModel.Execute(TVelmorAction::SetDNS);
    EXPECT_EQ(FView.Dialogs, c.SetDnsOpensDialog ? std::vector<std::string>{"SetDNS"} : std::vector<std::string>{});
    if (c.SetDnsOpensDialog) {
        EXPECT_TRUE(FView.Boxes.empty());
    } else {
        ASSERT_EQ(FView.Boxes.size(), 1u);
        EXPECT_TRUE(FView.Boxes[0].Error);
        EXPECT_EQ(FView.Boxes[0].Text, c.Text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, NoConnection,
    testing::Values(
        TNoConnectionCase{"NetworkManager stopped", [](TFakeNmcli& nm, const TTempDir&) { nm.SetStopped(true); }, true,
                          "无法读取网络连接: NetworkManager没有运行。\n此次没有进行任何设置。", false},
        TNoConnectionCase{"nmcli not installed",
                          [](TFakeNmcli&, const TTempDir& empty) {
                              // The fake puts PATH back when it goes.
                              ::setenv("PATH", empty.Path().c_str(), 1);
                          },
                          true, "无法读取网络连接: 无法运行nmcli: 没有安装NetworkManager?\n此次没有进行任何设置。",
                          false},
        TNoConnectionCase{"nmcli refuses", [](TFakeNmcli& nm, const TTempDir&) { nm.FailOn("device"); }, true,
                          "无法读取网络连接: Error: fake failure at 'device'.\n此次没有进行任何设置。", false},
        TNoConnectionCase{"no connection up", [](TFakeNmcli& nm, const TTempDir&) { nm.SetDisconnected(true); }, false,
                          "找不到网络连接。(网卡驱动没有正确安装？)\n此次没有进行任何设置。", true}));

TEST_F(VelmorModel, OneClickRunsTheTestThenWritesTheFastest) {
    TFakeNmcli nm;
    testbed::TLoopbackBed bed({{"127.0.9.11", TBehaviour::Answer, 30}, {"127.0.9.12", TBehaviour::Answer, 5}});
    TTestSettings settings;
    settings.TimeOut = 500;
    settings.TestCount = 1;
    UseBed(bed, settings);
    FModel.SelectionChanged(true);
    FModel.Execute(TVelmorAction::AutoSet);
    EXPECT_TRUE(FModel.AutoMode());
    EXPECT_FALSE(FView.IsEnabled(TVelmorAction::AutoSet));
    EXPECT_FALSE(FView.IsEnabled(TVelmorAction::SetDNS));
    EXPECT_FALSE(FView.IsEnabled(TVelmorAction::TestSpending));
    ASSERT_TRUE(RunUntil([&] { return !FModel.AutoMode(); }));
    EXPECT_EQ(FView.ProccessAddresses, (std::vector<std::string>{"127.0.9.12", "127.0.9.11"}));
    ASSERT_EQ(FView.Boxes.size(), 1u);
    EXPECT_EQ(FView.Boxes[0].Text, "自动设置完成。\n你可以更流畅的浏览网页了。");
    // Set-DNS waits for the selection to change.
    EXPECT_FALSE(FView.IsEnabled(TVelmorAction::SetDNS));
}

TEST_F(VelmorModel, ConfirmedParametersAreWrittenAndReadBack) {
    FView.EditConfigAnswer = [](TTestSettings& s) {
        EXPECT_EQ(s, TTestSettings{}); // the dialog opens with the settings in use
        s = {900, 7, 50};
        return true;
    };
    FModel.Execute(TVelmorAction::EditConfig);
    EXPECT_EQ(ReadFile(Ini()), "[Config]\nTimeOut=900\nTestCount=7\nThreadCount=50\n");
    EXPECT_EQ(FModel.Settings(), (TTestSettings{900, 7, 50}));

    // Cancelled: nothing changes.
    FView.EditConfigAnswer = [](TTestSettings& s) {
        s = {100, 2, 2};
        return false;
    };
    FModel.Execute(TVelmorAction::EditConfig);
    EXPECT_EQ(FModel.Settings(), (TTestSettings{900, 7, 50}));

    // Without an INI object the accepted values hold for this run only.
    FModel.DropIniFile();
    FView.EditConfigAnswer = [](TTestSettings& s) {
        s = {1500, 4, 12};
        return true;
    };
    FModel.Execute(TVelmorAction::EditConfig);
    EXPECT_EQ(FModel.Settings(), (TTestSettings{1500, 4, 12}));
    EXPECT_EQ(ReadFile(Ini()), "[Config]\nTimeOut=900\nTestCount=7\nThreadCount=50\n");
    EXPECT_TRUE(FView.Boxes.empty());
}

TEST_F(VelmorModel, AFailedWriteNamesTheFileAndKeepsTheSettings) {
    std::ofstream(FDir.File("blocker")) << "x";
    const std::string ini = FDir.File("blocker") + "/lumarodns.ini";
    setenv("LUMARO_CONFIG", ini.c_str(), 1);
    TFakeVelmorView view;
    TVelmorModel model(view);
    model.FormCreate();
    view.EditConfigAnswer = [](TTestSettings& s) {
        s = {500, 5, 10};
        return true;
    };
    model.Execute(TVelmorAction::EditConfig);
    ASSERT_EQ(view.Boxes.size(), 1u);
    EXPECT_TRUE(view.Boxes[0].Error);
    EXPECT_EQ(view.Boxes[0].Text, "无法写入配置文件：\n" + ini);
    EXPECT_EQ(model.Settings(), TTestSettings{});
}

TEST_F(VelmorModel, AHandEditedAttemptCountOfZeroCountsOneAttempt) {
    std::ofstream(Ini()) << "[Config]\nTestCount=0\nThreadCount=0\n";
    FModel.LoadConfig();
    EXPECT_EQ(FModel.Settings().TestCount, 1);
    EXPECT_EQ(FModel.Settings().ThreadCount, 1);
    FModel.SetItems({Record("192.0.2.1", wylib::tsNoResponse, 0, 1)});
    EXPECT_EQ(FView.Rows[0][3], "1/1 ");
}

TEST_F(VelmorModel, SetDnsTakesTheSelectedRowsInDisplayOrder) {
    TFakeNmcli nm;
    FModel.SetItems({Record("192.0.2.20"), Record("192.0.2.3"), Record("192.0.2.100")});
    FModel.ColumnClick(0);
    FModel.ColumnClick(0); // descending: .100, .20, .3
    FView.Selected = {true, false, true};
    FModel.SelectionChanged(true);
    for (bool applies : {false, true}) {
        FView.SetDNSApplies = applies;
        FView.Boxes.clear();
        FModel.Execute(TVelmorAction::SetDNS);
        EXPECT_EQ(FView.SetDNSAddresses, (std::vector<std::string>{"192.0.2.100", "192.0.2.3"}));
        EXPECT_EQ(FView.Boxes.size(), applies ? 1u : 0u);
    }
    EXPECT_EQ(FView.Boxes[0].Text, "设置DNS完成。");
    FModel.Execute(TVelmorAction::About);
    FModel.Execute(TVelmorAction::Help);
    EXPECT_EQ(FView.Dialogs, (std::vector<std::string>{"SetDNS", "SetDNS", "About", "Help"}));
}

// The model keeps the order the table shows: after a sort the rows it holds, the rows the view
// shows and the rows an update writes are the same, duplicated addresses included.
TEST_F(VelmorModel, ModelAndViewAgreeOnEveryRowAfterASortAndAnUpdate) {
    FModel.SetItems({Record("192.0.2.20", wylib::tsDone, 9), Record("192.0.2.3", wylib::tsDone, 5),
                     Record("192.0.2.20", wylib::tsDone, 1)});
    FModel.ColumnClick(2); // fastest first: the second .20, .3, the first .20
    ASSERT_EQ(FView.Column(2), (std::vector<std::string>{"   1.00", "   5.00", "   9.00"}));
    EXPECT_EQ(FModel.DisplayOrder(), (std::vector<std::size_t>{2, 1, 0}));
    EXPECT_EQ(FModel.DisplayedRows(), FView.Rows);

    // A result for .20 lands in the first row showing .20: the top one.
    TDNSItem late = Record("192.0.2.20", wylib::tsNoResponse, 0, 3);
    FModel.UpdateItemRow(late);
    EXPECT_EQ(FView.Column(2), (std::vector<std::string>{"没响应", "   5.00", "   9.00"}));
    EXPECT_EQ(FModel.DisplayedRows(), FView.Rows);
    EXPECT_EQ(FModel.Rows()[2], FView.Rows[0]);
}

TEST_F(VelmorModel, SelectionGoesWithItsRowsThroughASort) {
    TFakeNmcli nm;
    FModel.SetItems({Record("192.0.2.20"), Record("192.0.2.3"), Record("192.0.2.100")});
    FView.Selected = {true, false, false}; // .20
    FModel.SelectionChanged(true);
    FModel.ColumnClick(0); // .3, .20, .100
    EXPECT_EQ(FView.Selected, (std::vector<bool>{false, true, false}));
    FModel.ColumnClick(0); // .100, .20, .3
    EXPECT_EQ(FView.Selected, (std::vector<bool>{false, true, false}));
    FModel.ColumnClick(1); // equal places keep the order shown
    EXPECT_EQ(FView.Column(0), (std::vector<std::string>{"192.0.2.100", "192.0.2.20", "192.0.2.3"}));
    FModel.Execute(TVelmorAction::SetDNS);
    EXPECT_EQ(FView.SetDNSAddresses, (std::vector<std::string>{"192.0.2.20"}));
}

TEST_F(VelmorModel, HijackCheckIsOffUntilTurnedOnAndKeptInTheIniFile) {
    EXPECT_FALSE(FModel.CheckHijack());
    EXPECT_FALSE(FView.IsChecked(TVelmorAction::CheckHijack));
    FModel.Execute(TVelmorAction::CheckHijack);
    EXPECT_TRUE(FModel.CheckHijack());
    EXPECT_TRUE(FView.IsChecked(TVelmorAction::CheckHijack));
    EXPECT_EQ(ReadFile(Ini()), "[Config]\nCheckHijack=1\n");
    FModel.Execute(TVelmorAction::CheckHijack);
    EXPECT_FALSE(FModel.CheckHijack());
    EXPECT_EQ(ReadFile(Ini()), "[Config]\nCheckHijack=0\n");

    // A new window reads it back; any number but 0 is on, as a hand may write it.
    for (const char* value : {"1", "7"}) {
        std::ofstream(Ini()) << "[Config]\nCheckHijack=" << value << "\n";
        TFakeVelmorView view;
        TVelmorModel model(view);
        model.FormCreate();
        EXPECT_TRUE(model.CheckHijack()) << value;
        EXPECT_TRUE(view.IsChecked(TVelmorAction::CheckHijack)) << value;
        EXPECT_EQ(model.Settings(), TTestSettings{}); // the test settings are not touched
    }
    EXPECT_TRUE(FView.Boxes.empty());
}

TEST_F(VelmorModel, AFailedWriteOfTheHijackCheckLeavesItAsItWas) {
    std::ofstream(FDir.File("blocker")) << "x";
    const std::string ini = FDir.File("blocker") + "/lumarodns.ini";
    setenv("LUMARO_CONFIG", ini.c_str(), 1);
    TFakeVelmorView view;
    TVelmorModel model(view);
    model.FormCreate();
    view.Checked[static_cast<int>(TVelmorAction::CheckHijack)] = true; // as a toolkit ticks it on a click
    model.Execute(TVelmorAction::CheckHijack);
    EXPECT_FALSE(model.CheckHijack());
    EXPECT_FALSE(view.IsChecked(TVelmorAction::CheckHijack));
    ASSERT_EQ(view.Boxes.size(), 1u);
    EXPECT_EQ(view.Boxes[0].Text, "无法写入配置文件：\n" + ini);
}

// Two hijackers faster than every honest server, and one silent server.
struct THijackBed {
    testbed::TLoopbackBed Bed{[] {
        std::vector<testbed::TResponderPlan> plans;
        const struct {
            const char* Address;
            int DelayMs;
            testbed::TOtherNames Others;
            TBehaviour Behaviour;
        } rows[] = {
            {"127.0.9.21", 70, testbed::TOtherNames::NxDomain, TBehaviour::Answer},
            {"127.0.9.22", 1, testbed::TOtherNames::Answer, TBehaviour::Answer},
            {"127.0.9.23", 40, testbed::TOtherNames::NoData, TBehaviour::Answer},
            {"127.0.9.24", 0, testbed::TOtherNames::Answer, TBehaviour::Silent},
            {"127.0.9.25", 15, testbed::TOtherNames::Answer, TBehaviour::Answer},
        };
        for (const auto& r : rows) {
            testbed::TResponderPlan p;
            p.Address = r.Address;
            p.DelayMs = r.DelayMs;
            p.OtherNames = r.Others;
            p.Behaviour = r.Behaviour;
            plans.push_back(p);
        }
        return plans;
    }()};
};

TTestSettings QuickSettings() {
    TTestSettings settings;
    settings.ThreadCount = 5;
    settings.TimeOut = 300;
    settings.TestCount = 2;
    return settings;
}

TEST_F(VelmorModel, WithTheHijackCheckHijackersReadHijackSortLastAndAreNeverWritten) {
    TFakeNmcli nm;
    THijackBed bed;
    UseBed(bed.Bed, QuickSettings());
    FModel.Execute(TVelmorAction::CheckHijack);
    FModel.Execute(TVelmorAction::AutoSet);
    EXPECT_FALSE(FView.IsEnabled(TVelmorAction::CheckHijack)); // not while a test runs
    ASSERT_TRUE(RunUntil([&] { return !FModel.AutoMode(); }));
    EXPECT_TRUE(FView.IsEnabled(TVelmorAction::CheckHijack));

    EXPECT_EQ(FView.Column(2)[1], "劫持");
    EXPECT_EQ(FView.Column(2)[3], "没响应");
    EXPECT_EQ(FView.Column(2)[4], "劫持");
    EXPECT_EQ(FView.ProccessAddresses, (std::vector<std::string>{"127.0.9.23", "127.0.9.21"}));
    // The time column in order: measured times, then 没响应, then 劫持.
    FModel.ColumnClick(2);
    EXPECT_EQ(FView.Column(0),
              (std::vector<std::string>{"127.0.9.23", "127.0.9.21", "127.0.9.24", "127.0.9.22", "127.0.9.25"}));
    // The mean read-out still counts every answering server.
    EXPECT_EQ(FView.Panel(TVelmorPanel::AvgTime), AvgTimeText(FModel.Items()));
}

TEST_F(VelmorModel, WithoutTheHijackCheckTheWindowIsAsBefore) {
    TFakeNmcli nm;
    THijackBed bed;
    UseBed(bed.Bed, QuickSettings());
    FModel.Execute(TVelmorAction::AutoSet);
    ASSERT_TRUE(RunUntil([&] { return !FModel.AutoMode(); }));
    for (const TDNSItem& item : FModel.Items())
        EXPECT_EQ(item.Hijack, THijack::Unchecked) << item.Address;
    EXPECT_EQ(FView.ProccessAddresses,
              (std::vector<std::string>{"127.0.9.22", "127.0.9.25", "127.0.9.23", "127.0.9.21"}));
    EXPECT_EQ(bed.Bed.TotalQueries(), 10); // two attempts each, nothing more
}

// The fastest servers answer the speed test's name but tell nothing about made-up names, or lie
// only about some; two slower ones are honest.
std::vector<testbed::TResponderPlan> ProvedHonestPlans() {
    using testbed::TOtherNames;
    const struct {
        const char* Address;
        int DelayMs;
        TOtherNames Others;
        bool HijacksWww;
    } rows[] = {
        {"127.0.9.31", 1, TOtherNames::ServFail, false},  {"127.0.9.32", 2, TOtherNames::Refused, false},
        {"127.0.9.33", 3, TOtherNames::Silent, false},    {"127.0.9.34", 4, TOtherNames::Echo, false},
        {"127.0.9.35", 5, TOtherNames::Truncated, false}, {"127.0.9.36", 6, TOtherNames::NxDomain, true},
        {"127.0.9.37", 40, TOtherNames::NxDomain, false}, {"127.0.9.38", 20, TOtherNames::NoData, false},
    };
    std::vector<testbed::TResponderPlan> plans;
    for (const auto& r : rows) {
        testbed::TResponderPlan p;
        p.Address = r.Address;
        p.DelayMs = r.DelayMs;
        p.OtherNames = r.Others;
        p.HijackWww = r.HijacksWww;
        plans.push_back(p);
    }
    return plans;
}

TEST_F(VelmorModel, WithTheHijackCheckOneClickWritesOnlyServersProvedHonest) {
    TFakeNmcli nm;
    testbed::TLoopbackBed bed(ProvedHonestPlans());
    TTestSettings settings = QuickSettings();
    settings.ThreadCount = 8;
    UseBed(bed, settings);
    FModel.Execute(TVelmorAction::CheckHijack);
    FModel.Execute(TVelmorAction::AutoSet);
    ASSERT_TRUE(RunUntil([&] { return !FModel.AutoMode(); }));

    EXPECT_EQ(FView.ProccessAddresses, (std::vector<std::string>{"127.0.9.38", "127.0.9.37"}));
    ASSERT_FALSE(FView.Boxes.empty());
    EXPECT_EQ(FView.Boxes.back().Text, "自动设置完成。\n你可以更流畅的浏览网页了。");
    // Those the check could not prove stay in the table with their times; the liar reads 劫持.
    const std::vector<std::string> times = FView.Column(2);
    for (size_t i = 0; i < 5; ++i) {
        double ms = 0;
        EXPECT_TRUE(wylib::ParseDouble(times[i], ms)) << FView.Rows[i][0] << ": " << times[i];
        EXPECT_EQ(FModel.Items()[i].Hijack, THijack::Unknown) << FView.Rows[i][0];
    }
    EXPECT_EQ(times[5], "劫持");
}

TEST_F(VelmorModel, WithTheHijackCheckNoServerProvedHonestWritesNothingAndSaysWhy) {
    TFakeNmcli nm;
    std::vector<testbed::TResponderPlan> plans = ProvedHonestPlans();
    plans.resize(6); // the unproved and the liar only
    testbed::TLoopbackBed bed(plans);
    TTestSettings settings = QuickSettings();
    settings.ThreadCount = 6;
    UseBed(bed, settings);
    FModel.Execute(TVelmorAction::CheckHijack);
    FModel.Execute(TVelmorAction::AutoSet);
    ASSERT_TRUE(RunUntil([&] { return !FModel.AutoMode(); }));

    EXPECT_EQ(std::count(FView.Dialogs.begin(), FView.Dialogs.end(), "SetDNSProccess"), 0);
    ASSERT_EQ(FView.Boxes.size(), 1u);
    EXPECT_EQ(FView.Boxes[0].Text, "没有一个DNS服务器通过劫持检测(结果都是“劫持”或“未知”)。此次没有进行任何设置。");
    EXPECT_TRUE(nm.Calls().empty()); // the connections were not even looked up
    EXPECT_TRUE(FView.IsEnabled(TVelmorAction::AutoSet));
}

} // namespace

TEST_F(VelmorModel, ExportWritesTheTableAsShownOnceATestHasEnded) {
    testbed::TLoopbackBed bed({{"127.0.9.11", TBehaviour::Answer, 40},
                               {"127.0.9.12", TBehaviour::Silent},
                               {"127.0.9.13", TBehaviour::Answer, 5}});
    TTestSettings settings;
    settings.TimeOut = 300;
    settings.TestCount = 1;
    UseBed(bed, settings);
    EXPECT_FALSE(FView.IsEnabled(TVelmorAction::ExportResults));
    FModel.Execute(TVelmorAction::TestSpending);
    EXPECT_FALSE(FView.IsEnabled(TVelmorAction::ExportResults)); // not while it runs
    ASSERT_TRUE(RunUntil([&] { return FModel.RunningCount() == 0; }));
    EXPECT_TRUE(FView.IsEnabled(TVelmorAction::ExportResults));

    // Sorted fastest first by the user: the file has the rows in that order.
    FModel.ColumnClick(2);
    ASSERT_EQ(FView.Column(0), (std::vector<std::string>{"127.0.9.13", "127.0.9.11", "127.0.9.12"}));
    FView.ExportChosen = true;
    FView.ExportPath = FDir.File("结果.csv");
    FModel.Execute(TVelmorAction::ExportResults);
    // The whole path, readable where the status line would cut it.
    ASSERT_EQ(FView.Boxes.size(), 1u);
    EXPECT_FALSE(FView.Boxes[0].Error);
    EXPECT_EQ(FView.Boxes[0].Text, "结果已导出到：" + FView.ExportPath);
    FView.Boxes.clear();
    const std::string csv = ReadFile(FView.ExportPath);
    EXPECT_EQ(csv, ResultTableCsv(FView.Rows));
    EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(csv.find("\r\n127.0.9.13,测试,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\n127.0.9.12,测试,没响应,1,1,\r\n"), std::string::npos) << csv;
    EXPECT_EQ(FView.Panel(TVelmorPanel::Status), "结果已导出到 " + FView.ExportPath);

    // Cancelled: nothing written; a file that cannot be written: an error naming it.
    std::remove(FView.ExportPath.c_str());
    FView.ExportChosen = false;
    FModel.Execute(TVelmorAction::ExportResults);
    EXPECT_FALSE(std::ifstream(FView.ExportPath).good());
    FView.ExportChosen = true;
    FView.ExportPath = FDir.File("no-such-folder/结果.csv");
    FModel.Execute(TVelmorAction::ExportResults);
    ASSERT_EQ(FView.Boxes.size(), 1u);
    EXPECT_TRUE(FView.Boxes[0].Error);
    EXPECT_NE(FView.Boxes[0].Text.find(FView.ExportPath), std::string::npos) << FView.Boxes[0].Text;
    EXPECT_EQ(std::count(FView.Dialogs.begin(), FView.Dialogs.end(), "Export"), 3);
}

// ---- what one-click may write, and the servers in use as the baseline ----

struct TFlagCase {
    TVelmorAction Action;
    const char* Key;
    bool (TVelmorModel::*Value)() const;
};

class OneClickCheckItem : public VelmorModel, public testing::WithParamInterface<TFlagCase> {};

TEST_P(OneClickCheckItem, IsOffUntilTurnedOnAndKeptInTheIniFile) {
    const TFlagCase& c = GetParam();
    EXPECT_FALSE((FModel.*c.Value)());
    EXPECT_FALSE(FView.IsChecked(c.Action));
    EXPECT_TRUE(FView.IsEnabled(c.Action));
    FModel.Execute(c.Action);
    EXPECT_TRUE((FModel.*c.Value)());
    EXPECT_TRUE(FView.IsChecked(c.Action));
    EXPECT_EQ(ReadFile(Ini()), std::string("[Config]\n") + c.Key + "=1\n");
    {
        TFakeVelmorView view;
        TVelmorModel model(view);
        model.FormCreate();
        EXPECT_TRUE((model.*c.Value)());
        EXPECT_TRUE(view.IsChecked(c.Action));
        EXPECT_FALSE(model.CheckHijack()); // each item is its own
    }
    FModel.Execute(c.Action);
    EXPECT_FALSE((FModel.*c.Value)());
    EXPECT_EQ(ReadFile(Ini()), std::string("[Config]\n") + c.Key + "=0\n");

    // What one-click may write cannot change while its test runs.
    testbed::TLoopbackBed bed({{"127.0.9.31", TBehaviour::Answer, 20}});
    TTestSettings settings;
    settings.TimeOut = 500;
    settings.TestCount = 1;
    UseBed(bed, settings);
    FModel.Execute(TVelmorAction::TestSpending);
    EXPECT_FALSE(FView.IsEnabled(c.Action));
    FModel.Execute(c.Action);
    EXPECT_FALSE((FModel.*c.Value)());
    ASSERT_TRUE(RunUntil([&] { return FModel.RunningCount() == 0; }));
    EXPECT_TRUE(FView.IsEnabled(c.Action));
    EXPECT_TRUE(FView.Boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Items, OneClickCheckItem,
    testing::Values(TFlagCase{TVelmorAction::IncludeFiltering, "IncludeFiltering", &TVelmorModel::IncludeFiltering},
                    TFlagCase{TVelmorAction::IncludeEncrypted, "IncludeEncrypted", &TVelmorModel::IncludeEncrypted}));

TEST_F(VelmorModel, AFailedWriteOfAOneClickCheckItemLeavesItAsItWas) {
    std::ofstream(FDir.File("blocker")) << "x";
    const std::string ini = FDir.File("blocker") + "/lumarodns.ini";
    setenv("LUMARO_CONFIG", ini.c_str(), 1);
    TFakeVelmorView view;
    TVelmorModel model(view);
    model.FormCreate();
    view.Checked[static_cast<int>(TVelmorAction::IncludeFiltering)] = true; // as a toolkit ticks it on a click
    model.Execute(TVelmorAction::IncludeFiltering);
    EXPECT_FALSE(model.IncludeFiltering());
    EXPECT_FALSE(view.IsChecked(TVelmorAction::IncludeFiltering));
    ASSERT_EQ(view.Boxes.size(), 1u);
    EXPECT_EQ(view.Boxes[0].Text, "无法写入配置文件：\n" + ini);
}

// The server that filters content answers first by design, the others after a delay: one-click
// leaves it out until the user ticks its check item, and Set-DNS writes it whenever it is selected.
TEST_F(VelmorModel, OneClickWritesAFilteringServerOnlyWithItsCheckItem) {
    TFakeNmcli nm;
    testbed::TLoopbackBed bed({{"127.0.9.41", TBehaviour::Answer, 0},
                               {"127.0.9.42", TBehaviour::Answer, 40},
                               {"127.0.9.43", TBehaviour::Answer, 80}});
    TTestSettings settings;
    settings.TimeOut = 1000;
    settings.TestCount = 1;
    UseBed(bed, settings);
    std::vector<TDNSItem> items = FModel.Items();
    items[0].Filtering = true;
    FModel.SetItems(items);

    const struct {
        bool Checked;
        std::vector<std::string> Written;
    } runs[] = {
        {false, {"127.0.9.42", "127.0.9.43"}},
        {true, {"127.0.9.41", "127.0.9.42", "127.0.9.43"}},
    };
    for (const auto& run : runs) {
        if (FModel.IncludeFiltering() != run.Checked)
            FModel.Execute(TVelmorAction::IncludeFiltering);
        FView.Boxes.clear();
        FModel.Execute(TVelmorAction::AutoSet);
        ASSERT_TRUE(RunUntil([&] { return !FModel.AutoMode(); }));
        EXPECT_EQ(FView.ProccessAddresses, run.Written) << run.Checked;
        ASSERT_EQ(FView.Boxes.size(), 1u);
        EXPECT_EQ(FView.Boxes[0].Text, "自动设置完成。\n你可以更流畅的浏览网页了。");
    }

    // By hand the user's choice is written, check item or not.
    FModel.Execute(TVelmorAction::IncludeFiltering);
    ASSERT_FALSE(FModel.IncludeFiltering());
    FView.Selected.assign(FView.Rows.size(), false);
    for (std::size_t i = 0; i < FView.Rows.size(); ++i)
        FView.Selected[i] = FView.Rows[i][0] == "127.0.9.41";
    FModel.SelectionChanged(true);
    FModel.Execute(TVelmorAction::SetDNS);
    EXPECT_EQ(FView.SetDNSAddresses, std::vector<std::string>{"127.0.9.41"});
}

// Only an answering server that filters: one-click says why it writes nothing.
TEST_F(VelmorModel, OneClickSaysWhyWhenOnlyServersItLeavesOutAnswered) {
    TFakeNmcli nm;
    TDNSItem filtering = Record("192.0.2.1", wylib::tsDone, 5);
    filtering.Filtering = true;
    FModel.SetItems({filtering, Record("192.0.2.2", wylib::tsNoResponse, 0, 3)});
    FModel.SetAutoMode(true);
    FModel.AutoSetCompletion();
    EXPECT_TRUE(FView.Dialogs.empty());
    ASSERT_EQ(FView.Boxes.size(), 1u);
    EXPECT_EQ(FView.Boxes[0].Text, kTextOnlyLeftOut);
}

// An encrypted endpoint measured fastest: one-click writes it, as the writer's target (the address
// to reach it and the endpoint), only once the user ticks its check item.
TEST_F(VelmorModel, OneClickWritesAnEncryptedEndpointOnlyWithItsCheckItem) {
    TFakeNmcli nm;
    // A system that can write every endpoint beside plain servers: only the check item decides.
    TEncryptedSupportAnswer support(TEncryptedSupport{});
    TDNSItem endpoint = Record("tls://dns.example.test", wylib::tsDone, 3);
    endpoint.Protocol = TDnsProtocol::Tls;
    endpoint.Host = "dns.example.test";
    endpoint.EndpointPort = 853;
    endpoint.ReachAddress = "192.0.2.53";
    const std::vector<TDNSItem> records = {Record("192.0.2.1", wylib::tsDone, 20), endpoint,
                                           Record("192.0.2.2", wylib::tsDone, 10)};
    const struct {
        bool Checked;
        std::vector<std::string> Written;
    } runs[] = {
        {false, {"192.0.2.2", "192.0.2.1"}},
        {true, {"192.0.2.53#tls://dns.example.test", "192.0.2.2", "192.0.2.1"}},
    };
    for (const auto& run : runs) {
        if (FModel.IncludeEncrypted() != run.Checked)
            FModel.Execute(TVelmorAction::IncludeEncrypted);
        FModel.SetItems(records);
        FModel.SetAutoMode(true);
        FModel.AutoSetCompletion();
        EXPECT_EQ(FView.ProccessAddresses, run.Written) << run.Checked;
    }
    // Only a run with an endpoint among its servers asks what the system can do.
    EXPECT_EQ(support.Asked(), 1);
}

// One-click with encrypted endpoints among the fastest writes what this system can use and says
// what it left out: the system's answer faked, the model, the ranking and the choice real.
struct TWritableCase {
    const char* Name;
    TEncryptedSupport Support;
    std::string Unreadable; // the system cannot be asked, for this reason
    std::vector<TDNSItem> Records;
    std::vector<std::string> Written; // empty: no dialog
    std::string Box;
};

void PrintTo(const TWritableCase& c, std::ostream* os) {
    *os << c.Name;
}

class OneClickWritable : public VelmorModel, public testing::WithParamInterface<TWritableCase> {};

TEST_P(OneClickWritable, WritesTheFastestTheSystemCanUse) {
    const TWritableCase& c = GetParam();
    TFakeNmcli nm("有线连接 1");
    TEncryptedSupportAnswer support(c.Support, c.Unreadable);
    if (!FModel.IncludeEncrypted())
        FModel.Execute(TVelmorAction::IncludeEncrypted);
    ASSERT_TRUE(FModel.IncludeEncrypted());
    FModel.SetItems(c.Records);
    FModel.SetAutoMode(true);
    FModel.AutoSetCompletion();
    EXPECT_EQ(support.Asked(), 1);
    if (c.Written.empty()) {
        EXPECT_TRUE(FView.Dialogs.empty());
    } else {
        EXPECT_EQ(FView.Dialogs, std::vector<std::string>{"SetDNSProccess"});
        EXPECT_EQ(FView.ProccessAddresses, c.Written);
    }
    ASSERT_EQ(FView.Boxes.size(), 1u);
    EXPECT_FALSE(FView.Boxes[0].Error);
    EXPECT_EQ(FView.Boxes[0].Text, c.Box);
    EXPECT_FALSE(FModel.AutoMode());
    EXPECT_TRUE(FView.IsEnabled(TVelmorAction::AutoSet));
}

const TDNSItem kDoT = Endpoint("tls://dns.example.test", TDnsProtocol::Tls, "dns.example.test", 853, "192.0.2.53", 3);
const TDNSItem kDoTOtherPort =
    Endpoint("tls://dns.example.test:8853", TDnsProtocol::Tls, "dns.example.test", 8853, "192.0.2.55", 1);
const TDNSItem kDoH =
    Endpoint("https://doh.example.test/dns-query", TDnsProtocol::Https, "doh.example.test", 443, "192.0.2.54", 5);

std::vector<TDNSItem> ElevenEndpointsAndTwoPlain() {
    std::vector<TDNSItem> records;
    for (int i = 1; i <= 11; ++i)
        records.push_back(Endpoint("tls://n" + std::to_string(i) + ".example.test", TDnsProtocol::Tls,
                                   "n" + std::to_string(i) + ".example.test", 853, "192.0.2." + std::to_string(100 + i),
                                   i));
    records.push_back(Record("192.0.2.1", wylib::tsDone, 40));
    records.push_back(Record("192.0.2.2", wylib::tsDone, 30));
    return records;
}

std::string TenEndpointsNamed() {
    std::string names;
    for (int i = 1; i <= 10; ++i)
        names += (i > 1 ? ", " : "") + std::string("tls://n") + std::to_string(i) + ".example.test";
    return names;
}

INSTANTIATE_TEST_SUITE_P(
    Systems, OneClickWritable,
    testing::Values(
        TWritableCase{
            "resolved, DNS over TLS fastest",
            kResolved,
            "",
            {Record("192.0.2.1", wylib::tsDone, 20), kDoT, Record("192.0.2.2", wylib::tsDone, 10), kDoH, kDoTOtherPort},
            {"192.0.2.53#tls://dns.example.test"},
            "自动设置完成。\n一键完成没有写入加密DNS[tls://dns.example.test:8853]: systemd-resolved只在853端口使用"
            "DNS over TLS。\n一键完成没有写入加密DNS[https://doh.example.test/dns-query]: " +
                std::string(kNoHttpsOnResolved) +
                "。\n一键完成没有写入不加密的DNS地址[192.0.2.2, 192.0.2.1]: systemd-resolved对一个网络连接的DNS"
                "服务器一律加密或一律不加密, 最快的[tls://dns.example.test]是加密DNS。\n你可以更流畅的浏览网页了。"},
        TWritableCase{
            "resolved, plain fastest",
            kResolved,
            "",
            {Record("192.0.2.1", wylib::tsDone, 20), kDoT, Record("192.0.2.2", wylib::tsDone, 2)},
            {"192.0.2.2", "192.0.2.1"},
            "自动设置完成。\n一键完成没有写入加密DNS[tls://dns.example.test]: systemd-resolved对一个网络连接的DNS"
            "服务器一律加密或一律不加密, 最快的DNS地址[192.0.2.2]不加密。\n你可以更流畅的浏览网页了。"},
        TWritableCase{"no resolved",
                      kWithoutResolved,
                      "",
                      {Record("192.0.2.1", wylib::tsDone, 20), kDoT, Record("192.0.2.2", wylib::tsDone, 10), kDoH},
                      {"192.0.2.2", "192.0.2.1"},
                      "自动设置完成。\n一键完成没有写入加密DNS[tls://dns.example.test]: " + std::string(kNoResolved) +
                          "。\n一键完成没有写入加密DNS[https://doh.example.test/dns-query]: " + kNoHttpsOnResolved +
                          "。\n你可以更流畅的浏览网页了。"},
        TWritableCase{"Windows 11",
                      kWindows11,
                      "",
                      {Record("192.0.2.1", wylib::tsDone, 20), kDoT, Record("192.0.2.2", wylib::tsDone, 10), kDoH},
                      {"192.0.2.54#https://doh.example.test/dns-query", "192.0.2.2", "192.0.2.1"},
                      "自动设置完成。\n一键完成没有写入加密DNS[tls://dns.example.test]: " +
                          std::string(kNoTlsOnWindows) + "。\n你可以更流畅的浏览网页了。"},
        TWritableCase{"the system cannot be asked",
                      {},
                      "无法运行busctl",
                      {Record("192.0.2.1", wylib::tsDone, 20), kDoT},
                      {"192.0.2.1"},
                      "自动设置完成。\n一键完成没有写入加密DNS[tls://dns.example.test]: 无法确定本机能否使用加密DNS: "
                      "无法运行busctl。\n你可以更流畅的浏览网页了。"},
        // The ten fastest are endpoints it cannot write: the next fastest it can take their place,
        // and the note names only the ten one-click would have written.
        TWritableCase{"more unwritable endpoints than places",
                      kWithoutResolved,
                      "",
                      ElevenEndpointsAndTwoPlain(),
                      {"192.0.2.2", "192.0.2.1"},
                      "自动设置完成。\n一键完成没有写入加密DNS[" + TenEndpointsNamed() + "]: " + kNoResolved +
                          "。\n你可以更流畅的浏览网页了。"},
        TWritableCase{"only endpoints answered",
                      kWithoutResolved,
                      "",
                      {kDoT, Record("192.0.2.1", wylib::tsNoResponse, 0, 3)},
                      {},
                      "一键完成没有写入加密DNS[tls://dns.example.test]: " + std::string(kNoResolved) +
                          "。\n此次没有进行任何设置。"}));

// The servers the connections use now, read at each test's start: a listed one is marked in its
// own row, another is a row of its own, measured like the list; one-click compares with them but
// never writes a server the list lacks, and the export and the report carry the mark.
TEST_F(VelmorModel, EveryTestMeasuresTheServersInUseBesideTheList) {
    TFakeNmcli nm;
    testbed::TLoopbackBed bed({{"127.0.9.51", TBehaviour::Answer, 60},
                               {"127.0.9.52", TBehaviour::Answer, 0},
                               {"127.0.9.53", TBehaviour::Answer, 30}});
    TTestSettings settings;
    settings.TimeOut = 1000;
    settings.TestCount = 1;
    FModel.SetItems({Record("127.0.9.51"), Record("127.0.9.53")});
    FModel.SetPort(bed.Port());
    FModel.SetSettings(settings);
    int reads = 0;
    FModel.SetCurrentServersReader([&](std::vector<TDNSItem>& items, std::vector<std::string>& notes, std::string&) {
        ++reads;
        AddCurrentServers(items, {{"127.0.9.51", {"有线连接 1"}, ""}, {"127.0.9.52", {"有线连接 1"}, ""}});
        notes.push_back("本机使用 systemd-resolved。");
        return true;
    });
    const int current = ColumnIndex(TVelmorModel::WindowColumns(), TResultColumnId::Current);
    ASSERT_GE(current, 0);
    const auto rowOf = [&](const std::string& address) -> const TRowTexts* {
        for (const TRowTexts& row : FView.Rows)
            if (row[0] == address)
                return &row;
        return nullptr;
    };

    for (int test = 1; test <= 2; ++test) {
        FModel.Execute(TVelmorAction::TestSpending);
        ASSERT_TRUE(RunUntil([&] { return FModel.RunningCount() == 0; }));
        EXPECT_EQ(reads, test);
        // Read anew each time, never added twice.
        ASSERT_EQ(FView.Rows.size(), 3u) << test;
        EXPECT_EQ(FView.Panel(TVelmorPanel::ItemCount), "3");
        for (const char* address : {"127.0.9.51", "127.0.9.52", "127.0.9.53"}) {
            const TRowTexts* row = rowOf(address);
            ASSERT_TRUE(row) << address;
            double ms = 0;
            EXPECT_TRUE(wylib::ParseDouble((*row)[2], ms)) << address << ": " << (*row)[2];
            EXPECT_EQ((*row)[current], std::string(address) == "127.0.9.53" ? "" : "当前") << address;
        }
        EXPECT_EQ((*rowOf("127.0.9.51"))[1], "测试");
        EXPECT_EQ((*rowOf("127.0.9.52"))[1], "当前 (有线连接 1)");
        EXPECT_EQ(FView.Panel(TVelmorPanel::Status), "测速已完成。本机使用 systemd-resolved。");
    }

    FView.ExportChosen = true;
    FView.ExportPath = FDir.File("结果.csv");
    FModel.Execute(TVelmorAction::ExportResults);
    const std::string csv = ReadFile(FView.ExportPath);
    EXPECT_NE(csv.find(",当前\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\n127.0.9.52,当前 (有线连接 1),"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",1,当前\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",1,\r\n"), std::string::npos) << csv; // 127.0.9.53, not in use

    TTempDir pages;
    const std::string page = pages.File("report.html");
    std::ofstream(page, std::ios::binary) << ResultReportHtml(FModel.Items(), TReportInfo{});
    EXPECT_EQ(testsupport::XPathCount(page, "count(//table[@class='results']/tbody/tr[@class='current'])"), 2);

    // The fastest server in use is not in the list: compared with, never written.
    FView.Boxes.clear();
    FModel.Execute(TVelmorAction::AutoSet);
    ASSERT_TRUE(RunUntil([&] { return !FModel.AutoMode(); }));
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(FView.ProccessAddresses, (std::vector<std::string>{"127.0.9.53", "127.0.9.51"}));
    ASSERT_EQ(FView.Boxes.size(), 1u);
    EXPECT_EQ(FView.Boxes[0].Text.rfind("自动设置完成。\n当前使用的DNS服务器已在最快之列: 127.0.9.52 (", 0), 0u)
        << FView.Boxes[0].Text;
    EXPECT_NE(FView.Boxes[0].Text.find("\n你可以更流畅的浏览网页了。"), std::string::npos);
}

// The servers in use beat by the list: the message after one-click says by how much.
TEST_F(VelmorModel, OneClickSaysHowMuchFasterTheFastestIsThanTheServersInUse) {
    TFakeNmcli nm;
    TDNSItem inUse = Record("192.0.2.9", wylib::tsDone, 45.5);
    inUse.Current = true;
    inUse.Listed = false;
    FModel.SetItems({Record("192.0.2.1", wylib::tsDone, 12.25), inUse});
    FModel.SetAutoMode(true);
    FModel.AutoSetCompletion();
    EXPECT_EQ(FView.ProccessAddresses, std::vector<std::string>{"192.0.2.1"});
    ASSERT_EQ(FView.Boxes.size(), 1u);
    EXPECT_EQ(FView.Boxes[0].Text,
              "自动设置完成。\n最快的DNS服务器 192.0.2.1 (12.25 毫秒) 比当前使用的最快的 192.0.2.9 "
              "(45.50 毫秒) 快 33.25 毫秒。\n你可以更流畅的浏览网页了。");
}

// Servers in use that cannot be read leave the test to the list, and the status line says why.
TEST_F(VelmorModel, ServersInUseThatCannotBeReadLeaveTheTestToTheList) {
    testbed::TLoopbackBed bed({{"127.0.9.61", TBehaviour::Answer, 5}});
    TTestSettings settings;
    settings.TimeOut = 500;
    settings.TestCount = 1;
    UseBed(bed, settings);
    FModel.SetCurrentServersReader([](std::vector<TDNSItem>&, std::vector<std::string>&, std::string& error) {
        error = "无法读取当前使用的DNS服务器: NetworkManager 没有运行";
        return false;
    });
    FModel.Execute(TVelmorAction::TestSpending);
    ASSERT_TRUE(RunUntil([&] { return FModel.RunningCount() == 0; }));
    ASSERT_EQ(FView.Rows.size(), 1u);
    EXPECT_EQ(FView.Panel(TVelmorPanel::Status), "测速已完成。无法读取当前使用的DNS服务器: NetworkManager 没有运行。");
    EXPECT_TRUE(FView.Boxes.empty());
}
