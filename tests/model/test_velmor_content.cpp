// The descriptions the windows are built from: every action once and reachable, accelerators
// that do not clash where a user presses them, read-outs that do not overlap, and a result
// table in which every column a piece of code names is there and every window column has a width.
#include "model/VelmorContent.h"
#include "speedtest/ResultColumns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

namespace {

// The accelerator letter of a caption ("测速(&T)" → 'T'); 0 for none.
char AcceleratorOf(const std::string& caption) {
    const std::size_t amp = caption.find('&');
    if (amp == std::string::npos || amp + 1 >= caption.size())
        return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(caption[amp + 1])));
}

} // namespace

TEST(WindowDescription, EveryActionOnceInItsOrderAndReachable) {
    const std::vector<TActionEntry>& actions = VelmorActions();
    ASSERT_EQ(actions.size(), static_cast<std::size_t>(kVelmorActionCount));
    std::set<std::string> names;
    for (int i = 0; i < kVelmorActionCount; ++i) {
        const auto action = static_cast<TVelmorAction>(i);
        // VelmorActionEntry looks an action up by its number.
        EXPECT_EQ(actions[static_cast<std::size_t>(i)].Action, action) << i;
        EXPECT_EQ(&VelmorActionEntry(action), &actions[static_cast<std::size_t>(i)]) << i;
        EXPECT_TRUE(names.insert(actions[static_cast<std::size_t>(i)].Name).second) << i;
        EXPECT_NE(AcceleratorOf(actions[static_cast<std::size_t>(i)].Caption), 0) << i;

        // A user reaches it from a menu or a button.
        bool reachable = false;
        for (const TMenuEntry& menu : VelmorMainMenu())
            reachable |= std::count(menu.Entries.begin(), menu.Entries.end(), action) > 0;
        for (const TButtonEntry& button : VelmorButtons())
            reachable |= button.Action == action;
        EXPECT_TRUE(reachable) << actions[static_cast<std::size_t>(i)].Name;
    }
    EXPECT_EQ(VelmorButtons().front().Action, kVelmorDefaultAction);
}

TEST(WindowDescription, AcceleratorsAreUniqueWhereTheyMeet) {
    std::set<char> titles;
    for (const TMenuEntry& menu : VelmorMainMenu()) {
        EXPECT_TRUE(titles.insert(AcceleratorOf(menu.Title)).second) << menu.Title;
        std::set<char> entries;
        for (TVelmorAction entry : menu.Entries) {
            if (entry == kMenuSeparator)
                continue;
            EXPECT_TRUE(entries.insert(AcceleratorOf(VelmorActionEntry(entry).Caption)).second)
                << menu.Name << ": " << VelmorActionEntry(entry).Caption;
        }
        EXPECT_TRUE(std::count(menu.Entries.begin(), menu.Entries.end(), kMenuSeparator) < int(menu.Entries.size()));
    }
    for (TVelmorAction entry : VelmorPopupMenu().Entries)
        EXPECT_NE(entry, kMenuSeparator);
}

TEST(WindowDescription, ReadOutsStandLeftToRightInsideTheStatusBar) {
    const std::vector<TPanelEntry>& panels = VelmorPanels();
    ASSERT_EQ(panels.size(), static_cast<std::size_t>(kVelmorPanelCount - 1));
    std::set<TVelmorPanel> seen;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        EXPECT_NE(panels[i].Panel, TVelmorPanel::Status); // the status line fills what is left
        EXPECT_TRUE(seen.insert(panels[i].Panel).second) << panels[i].Name;
        EXPECT_GT(panels[i].Width, 0) << panels[i].Name;
        EXPECT_FALSE(std::string(panels[i].Hint).empty()) << panels[i].Name;
        const int end = panels[i].Left + panels[i].Width;
        EXPECT_LE(end, i + 1 < panels.size() ? panels[i + 1].Left : kVelmorDesignedClientWidth) << panels[i].Name;
    }
    EXPECT_GT(kVelmorFlashMs, 0);
}

TEST(ResultTable, EveryNamedColumnHasOneRowAndEveryWindowColumnAWidth) {
    std::set<TResultColumnId> ids;
    std::set<std::string> titles;
    for (const TResultColumn& column : ResultColumnTable()) {
        EXPECT_TRUE(ids.insert(column.Id).second) << column.Title;
        EXPECT_TRUE(titles.insert(column.Title).second) << column.Title;
        EXPECT_NE(column.Text, nullptr) << column.Title;
        EXPECT_FALSE(column.Tables.empty()) << column.Title;
        EXPECT_EQ(column.CsvTitles.empty(), column.CsvFields == nullptr) << column.Title;
        EXPECT_EQ(&ResultColumn(column.Id), &column) << column.Title;
    }
    for (TResultColumnId id :
         {TResultColumnId::Rank, TResultColumnId::Address, TResultColumnId::Location, TResultColumnId::Time,
          TResultColumnId::Fastest, TResultColumnId::Slowest, TResultColumnId::Failures, TResultColumnId::Hijack})
        EXPECT_EQ(ids.count(id), 1u) << static_cast<int>(id);
    const std::vector<const TResultColumn*> window = ResultColumns(TResultTable::Window);
    for (const TResultColumn* column : window) {
        EXPECT_GT(column->Width, 0) << column->Title;
        EXPECT_FALSE(column->HijackCheckOnly) << column->Title; // the window's columns are fixed
    }
    // The window finds a record's row by its address and ranks by the time it shows.
    EXPECT_GE(ColumnIndex(window, TResultColumnId::Address), 0);
    EXPECT_GE(ColumnIndex(window, TResultColumnId::Time), 0);
    // The hijack check's column stands only where the check ran.
    for (TResultTable table : {TResultTable::Console, TResultTable::Report}) {
        EXPECT_EQ(ColumnIndex(ResultColumns(table, false), TResultColumnId::Hijack), -1);
        EXPECT_GE(ColumnIndex(ResultColumns(table, true), TResultColumnId::Hijack), 0);
    }
}
