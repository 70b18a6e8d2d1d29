// The dialogs' rules without a toolkit: Set-DNS's check of the connections and its applied
// state, the save dialogs' defaults and the folder they open in, the chart's layout for any font.
#include "model/ChartLayout.h"
#include "model/SaveDialogs.h"
#include "model/SetDNSDialog.h"
#include "support/ChartSamples.h"
#include "support/TempDir.h"
#include "wylib/Wywindows.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

using TStrings = std::vector<std::string>;

// Records the message boxes instead of showing them.
class TBoxes {
public:
    TBoxes() {
        FPrevious = wylib::SetMessageBoxHandler([this](const wylib::TMessageBoxRequest& r) {
            Texts.push_back(r.Caption + ": " + r.Text);
            return wylib::IDOK;
        });
    }
    ~TBoxes() { wylib::SetMessageBoxHandler(FPrevious); }
    TStrings Texts;

private:
    wylib::TMessageBoxHandler FPrevious;
};

TDNSItem Record(const char* address, const char* location) {
    TDNSItem item;
    item.Address = address;
    item.Location = location;
    return item;
}

// ---- Set-DNS ----

// What the user selected is written as it is: a filtering resolver like any other, an encrypted
// endpoint as the writer takes it, with the address to reach it when that is known.
TEST(SetDNSDialogAddresses, EachRecordGivesItsWriteTarget) {
    TDNSItem filtering = Record("1.1.1.3", "Cloudflare 家庭版");
    filtering.Filtering = true;
    TDNSItem reached = Record("tls://dns.alidns.com", "阿里云 DoT");
    reached.Protocol = TDnsProtocol::Tls;
    reached.Host = "dns.alidns.com";
    reached.EndpointPort = 853;
    reached.ReachAddress = "223.5.5.5";
    TDNSItem unresolved = Record("https://dns.example.test/dns-query", "DoH");
    unresolved.Protocol = TDnsProtocol::Https;
    unresolved.Host = "dns.example.test";
    unresolved.EndpointPort = 443;
    unresolved.Path = "/dns-query";
    TSetDNSDialog dialog;
    dialog.SetRecords({filtering, reached, unresolved, Record("192.0.2.1", "乙")});
    EXPECT_EQ(dialog.Addresses(), (TStrings{"1.1.1.3", "223.5.5.5#tls://dns.alidns.com",
                                            "https://dns.example.test/dns-query", "192.0.2.1"}));
}

struct TConfirmCase {
    const char* Name;
    std::vector<bool> Checked;
    bool Stops;                     // what the progress dialog answers
    std::optional<TStrings> Wanted; // the connections written; none: the box, the dialog stays
};

class SetDNSDialogRules : public testing::TestWithParam<TConfirmCase> {};

TEST_P(SetDNSDialogRules, OnlyCheckedConnectionsAreWrittenAndAtLeastOneIsNeeded) {
    const TConfirmCase& c = GetParam();
    TBoxes boxes;
    TSetDNSDialog dialog;
    dialog.SetConnections({"有线连接 1", "", "无线网络"});
    // The records' addresses in the order given, a place and all.
    dialog.SetRecords({Record("192.0.2.9", "甲"), Record("192.0.2.1", "乙")});
    std::optional<TStrings> written;
    TStrings addresses;
    const bool closes = dialog.Confirm(c.Checked, [&](const TStrings& connections, const TStrings& given) {
        written = connections;
        addresses = given;
        return c.Stops;
    });
    EXPECT_EQ(written, c.Wanted);
    EXPECT_EQ(closes, c.Wanted.has_value());
    if (c.Wanted) {
        EXPECT_EQ(addresses, (TStrings{"192.0.2.9", "192.0.2.1"}));
        EXPECT_TRUE(boxes.Texts.empty());
        EXPECT_EQ(dialog.Applied(), !c.Stops);
    } else {
        EXPECT_EQ(boxes.Texts, TStrings{"信息: 请至少选择一个连接。"});
        EXPECT_FALSE(dialog.Applied());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetDNSDialogRules,
    testing::Values(
        TConfirmCase{"none", {false, false, false}, false, std::nullopt},
        TConfirmCase{"no marks at all", {}, false, std::nullopt},
        TConfirmCase{"first and last, in list order", {true, false, true}, false, TStrings{"有线连接 1", "无线网络"}},
        TConfirmCase{"an empty name is a connection too", {false, true, false}, false, TStrings{""}},
        TConfirmCase{"stopped", {true, false, false}, true, TStrings{"有线连接 1"}},
        // A mark past the list checks nothing.
        TConfirmCase{"marks past the list", {false, false, false, true}, false, std::nullopt}),
    [](const testing::TestParamInfo<TConfirmCase>& info) {
        std::string name = info.param.Name;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
        return name;
    });

// Pressed with nothing checked any number of times, the dialog stays; the first press with a
// checked connection runs once, and a stopped run is not applied.
TEST(SetDNSDialog, RefusedPressesRunNothingAndTheRunDecidesApplied) {
    TBoxes boxes;
    TSetDNSDialog dialog;
    dialog.SetConnections({"A"});
    int runs = 0;
    const auto run = [&](const TStrings&, const TStrings& addresses) {
        ++runs;
        EXPECT_TRUE(addresses.empty()); // no address: the connection is only cleared
        return false;
    };
    EXPECT_FALSE(dialog.Confirm({false}, run));
    EXPECT_FALSE(dialog.Confirm({false}, run));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(boxes.Texts.size(), 2u);
    EXPECT_TRUE(dialog.Confirm({true}, run));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(dialog.Applied());
}

// ---- the save dialogs ----

// HOME and XDG_CONFIG_HOME of the test's own, put back when it ends.
class SaveDialogFolder : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            FSaved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        FHome = FDir.Path() + "/home";
        ::mkdir(FHome.c_str(), 0700);
        ::setenv("HOME", FHome.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        for (const auto& [name, value] : FSaved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void WriteUserDirs(const std::string& folder, const std::string& text) {
        ::mkdir(folder.c_str(), 0700);
        std::ofstream(folder + "/user-dirs.dirs") << text;
    }

    TTempDir FDir;
    std::string FHome;
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

TEST_F(SaveDialogFolder, TheDesktopsDocumentsElseDocumentsElseHome) {
    const struct {
        const char* Name;
        std::string UserDirs; // ~/.config/user-dirs.dirs; empty: none
        std::string Made;     // the folder made under home, empty: none
        std::string Expected; // under home
    } cases[] = {
        {"the desktop's name", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n", "/文档", "/文档"},
        {"quoted as the shell does", "XDG_DOCUMENTS_DIR=\"$HOME/my \\\"docs\\\"\"\n", "/my \"docs\"", "/my \"docs\""},
        {"named but missing", "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n", "/Documents", ""},
        {"home itself", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/Documents", ""},
        {"no file", "", "/Documents", "/Documents"},
        {"a relative name is none", "XDG_DOCUMENTS_DIR=\"文档\"\n", "/Documents", "/Documents"},
        {"nothing", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string config = FHome + "/.config";
        std::remove((config + "/user-dirs.dirs").c_str());
        if (!c.UserDirs.empty())
            WriteUserDirs(config, c.UserDirs);
        for (const char* folder : {"/Documents", "/文档", "/my \"docs\""})
            ::rmdir((FHome + folder).c_str());
        if (!c.Made.empty()) {
            ASSERT_EQ(::mkdir((FHome + c.Made).c_str(), 0700), 0);
        }
        EXPECT_EQ(ExportDialogSetup().Folder, FHome + c.Expected);
        EXPECT_EQ(ChartImageDialogSetup().Folder, FHome + c.Expected);
    }
}

// The desktop's settings follow XDG_CONFIG_HOME, and an absolute documents folder stands as named.
TEST_F(SaveDialogFolder, AnAbsoluteFolderInTheConfigHomeNamed) {
    const std::string documents = FDir.Path() + "/别处";
    ASSERT_EQ(::mkdir(documents.c_str(), 0700), 0);
    const std::string config = FDir.Path() + "/config";
    WriteUserDirs(config, "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"" + documents + "\"\n");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(::SaveFolder(), documents);
}

// Title, file name, suffix and the kinds offered, each kind as "text=pattern".
std::string Describe(const TSaveDialogSetup& setup) {
    std::string text = setup.Title + "|" + setup.FileName + "|" + setup.Suffix;
    for (const TFileFilter& filter : setup.Filters)
        text += "|" + filter.Text + "=" + filter.Pattern;
    return text;
}

TEST(SaveDialogs, WhatTheyAskWith) {
    EXPECT_EQ(Describe(ExportDialogSetup()), "导出结果|DNS测速结果.csv|csv|CSV 文件 (*.csv)=*.csv|所有文件 (*)=*");
    EXPECT_EQ(Describe(ChartImageDialogSetup()), "保存图片|DNS测速图表.png|png|PNG 图片 (*.png)=*.png");
}

// ---- the chart's layout ----

struct TFont {
    int Line;
    int PerByte; // a text's width: so many pixels a UTF-8 byte
};

std::vector<const TChartShape*> Shapes(const TChartLayout& layout, TChartShapeKind kind) {
    std::vector<const TChartShape*> found;
    for (const TChartShape& shape : layout.Shapes) {
        if (shape.Kind == kind)
            found.push_back(&shape);
    }
    return found;
}

const TChartShape* TextShape(const TChartLayout& layout, const std::string& text) {
    for (const TChartShape* shape : Shapes(layout, TChartShapeKind::Text)) {
        if (shape->Text == text)
            return shape;
    }
    return nullptr;
}

class ChartLayoutFonts : public testing::TestWithParam<TFont> {};

// Whatever the font: every bar in its row, in the chart's order and colour, as long as its time
// says; its label whole before it, right-aligned; its note after the bar and its spread; the spread
// mark from the fastest to the slowest attempt; grid lines at the ticks; every text inside the
// picture, which is wide enough for the widest.
TEST_P(ChartLayoutFonts, BarsLabelsNotesAndTicksStandWhereTheyBelong) {
    const TFont font = GetParam();
    const TResultChart chart = MakeResultChart(testsupport::SampleChartItems(), 0);
    ASSERT_EQ(chart.Bars.size(), 8u);
    const auto width = [&](const std::string& text) { return static_cast<int>(text.size()) * font.PerByte; };
    const TChartLayout layout = LayoutResultChart(chart, font.Line, width);

    const std::vector<const TChartShape*> bars = Shapes(layout, TChartShapeKind::Fill);
    ASSERT_EQ(bars.size(), chart.Bars.size());
    const int left = bars[0]->Box.Left;
    // The time at x: the axis runs from left over the grid's last line.
    std::vector<int> grid;
    for (const TChartShape* line : Shapes(layout, TChartShapeKind::Line)) {
        if (line->Color == kChartGridColor) {
            EXPECT_EQ(line->X1, line->X2);
            grid.push_back(line->X1);
        }
    }
    ASSERT_EQ(grid.size(), chart.TickTexts.size());
    EXPECT_EQ(grid.front(), left);
    EXPECT_TRUE(std::is_sorted(grid.begin(), grid.end()));
    const double pxPerMs = (grid.back() - left) / chart.AxisMax;
    EXPECT_GE(grid.back() - left, std::max(240, 26 * font.Line));
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const TChartShape* tick = TextShape(layout, chart.TickTexts[i]);
        ASSERT_NE(tick, nullptr) << chart.TickTexts[i];
        EXPECT_NEAR(tick->Box.Left + tick->Box.Width / 2.0, grid[i], 1.0) << chart.TickTexts[i];
    }

    int labelRight = -1;
    for (std::size_t i = 0; i < chart.Bars.size(); ++i) {
        SCOPED_TRACE(chart.Bars[i].Label);
        const TChartBar& bar = chart.Bars[i];
        const TChartRect& box = bars[i]->Box;
        EXPECT_EQ(box.Left, left);
        EXPECT_NEAR(box.Width, bar.Mean * pxPerMs, 1.0);
        EXPECT_EQ(bars[i]->Color, bar.Hijacking ? kChartHijackColor : kChartBarColor);
        if (i > 0) {
            EXPECT_GE(box.Top, bars[i - 1]->Box.Top + bars[i - 1]->Box.Height);
        }
        EXPECT_GE(box.Height, 4);

        const TChartShape* label = TextShape(layout, bar.Label);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->Align, TChartAlign::Right);
        EXPECT_GE(label->Box.Width, width(bar.Label));
        EXPECT_LT(label->Box.Left + label->Box.Width, left);
        EXPECT_GE(label->Box.Left, 0);
        if (labelRight >= 0) {
            EXPECT_EQ(label->Box.Left + label->Box.Width, labelRight);
        }
        labelRight = label->Box.Left + label->Box.Width;
        // The bar stands in the middle of its label's row.
        EXPECT_LE(label->Box.Top, box.Top);
        EXPECT_GE(label->Box.Top + label->Box.Height, box.Top + box.Height);

        const TChartShape* note = TextShape(layout, bar.Note);
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->Color, bar.Hijacking ? kChartHijackColor : kChartTextColor);
        EXPECT_GT(note->Box.Left, left + static_cast<int>(std::max(bar.Mean, bar.Max) * pxPerMs));
        EXPECT_LE(note->Box.Left + width(bar.Note), layout.Width);

        int marks = 0;
        for (const TChartShape* line : Shapes(layout, TChartShapeKind::Line)) {
            if (line->Color != kChartSpreadColor || line->Y1 < box.Top || line->Y2 > box.Top + box.Height)
                continue;
            ++marks;
            EXPECT_GE(std::min(line->X1, line->X2), left + static_cast<int>(bar.Min * pxPerMs) - 1);
            EXPECT_LE(std::max(line->X1, line->X2), left + static_cast<int>(bar.Max * pxPerMs) + 1);
        }
        EXPECT_EQ(marks, bar.HasSpread ? 3 : 0);
    }

    for (const TChartShape* text : Shapes(layout, TChartShapeKind::Text)) {
        SCOPED_TRACE(text->Text);
        EXPECT_GE(text->Box.Left, 0);
        EXPECT_LE(text->Box.Top + text->Box.Height, layout.Height);
        if (text->Align == TChartAlign::Center) {
            EXPECT_LE(text->Box.Left + (text->Box.Width + width(text->Text)) / 2, layout.Width);
        } else
            EXPECT_LE(text->Box.Left + width(text->Text), layout.Width);
    }
    const TChartShape* summary = TextShape(layout, chart.Summary);
    ASSERT_NE(summary, nullptr);
    const TChartShape* title = TextShape(layout, chart.AxisTitle);
    ASSERT_NE(title, nullptr);
    EXPECT_GT(title->Box.Top, bars.back()->Box.Top);
    EXPECT_GT(summary->Box.Top, title->Box.Top);
}

INSTANTIATE_TEST_SUITE_P(Fonts, ChartLayoutFonts,
                         testing::Values(TFont{12, 4}, TFont{16, 5}, TFont{32, 11}, TFont{8, 40}));

// A larger font makes a larger picture, and a wider text a wider one.
TEST(ChartLayout, TheSizeFollowsTheFont) {
    const TResultChart chart = MakeResultChart(testsupport::SampleChartItems());
    const auto narrow = [](const std::string& text) { return static_cast<int>(text.size()) * 5; };
    const auto wide = [](const std::string& text) { return static_cast<int>(text.size()) * 15; };
    const TChartLayout small = LayoutResultChart(chart, 12, narrow);
    const TChartLayout tall = LayoutResultChart(chart, 24, narrow);
    const TChartLayout broad = LayoutResultChart(chart, 12, wide);
    EXPECT_GT(tall.Height, small.Height);
    EXPECT_GT(tall.Width, small.Width);
    EXPECT_EQ(broad.Height, small.Height);
    EXPECT_GE(broad.Width, small.Width + 10 * 30); // the longest label alone is longer than 30 bytes
}

// Nothing answered: no bar, no grid line, and the title that says why stands whole.
TEST(ChartLayout, NothingAnsweredLeavesTheTitleAndTheSummary) {
    std::vector<TDNSItem> items = testsupport::SampleChartItems();
    for (TDNSItem& item : items)
        item.State = wylib::tsNoResponse;
    const TResultChart chart = MakeResultChart(items);
    const auto width = [](const std::string& text) { return static_cast<int>(text.size()) * 9; };
    const TChartLayout layout = LayoutResultChart(chart, 16, width);
    EXPECT_TRUE(Shapes(layout, TChartShapeKind::Fill).empty());
    const std::vector<const TChartShape*> lines = Shapes(layout, TChartShapeKind::Line);
    ASSERT_EQ(lines.size(), 1u); // the axis
    const TChartShape* title = TextShape(layout, kChartNothingAnswered);
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(title->Clip);
    EXPECT_LE(title->Box.Left + (title->Box.Width + width(kChartNothingAnswered)) / 2, layout.Width);
    ASSERT_NE(TextShape(layout, chart.Summary), nullptr);
    EXPECT_GE(layout.Width, width(chart.Summary));
}

} // namespace
