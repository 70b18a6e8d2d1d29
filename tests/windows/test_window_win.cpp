// The Win32 main window, created for real and driven through window messages in its own
// process: rows after load, the selection and 设置DNS, header clicks with the arrow painted,
// a speed test against loopback responders, one-click and by hand through the fake netsh, the
// parameters dialog's checks, About and Help. Message boxes go through wylib's seam and are
// recorded, so nothing blocks.
#include "wylib/Wywindows.h"

#include "About.h"
#include "Application.h"
#include "EditConfig.h"
#include "Help.h"
#include "Main_Velmor.h"
#include "ResultChart_dialog.h"
#include "SetDNS.h"
#include "WinTestUtil.h"
#include "WindowDriver.h"
#include "about_texts.h"
#include "model/SortArrows.h"
#include "model/VelmorContent.h"
#include "netconfig/CurrentDNS.h"
#include "netconfig/DnsBackup.h"

#include <gtest/gtest.h>

#include <commdlg.h>
#include <knownfolders.h>
#include <richedit.h>
#include <shlobj.h>
#include <winsock2.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

using namespace std::literals;
using namespace wintest;

namespace {

const std::string kCaption = "LumaroDNS优化(网页加速)器";

std::vector<std::string> AdapterGuids() {
    ULONG size = 0;
    GetAdaptersInfo(nullptr, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    std::vector<std::string> guids;
    if (GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size) == NO_ERROR) {
        for (auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()); a; a = a->Next) {
            const std::string name = a->AdapterName; // "{GUID}"
            guids.push_back(name.size() > 2 ? name.substr(1, name.size() - 2) : name);
        }
    }
    return guids;
}

// The DNS servers the test stage runs on loopback addresses for this test (dnsmasq: Wine's own
// sockets cannot bind 127.0.0.0/8 addresses other than 127.0.0.1), named by LUMARO_TEST_DNS_PORT
// and LUMARO_TEST_DNS_SERVERS ("a,b"); 127.0.3.3 beside them answers nothing.
struct TDnsBed {
    std::uint16_t Port = 0;
    std::vector<std::string> Answering;
    std::string Silent = "127.0.3.3";
    bool Ready() const { return Port != 0 && Answering.size() >= 2; }
};

TDnsBed DnsBed() {
    TDnsBed bed;
    if (const char* port = std::getenv("LUMARO_TEST_DNS_PORT"))
        bed.Port = static_cast<std::uint16_t>(std::atoi(port));
    if (const char* servers = std::getenv("LUMARO_TEST_DNS_SERVERS")) {
        std::string list = servers;
        for (size_t start = 0; start < list.size();) {
            const size_t comma = list.find(',', start);
            bed.Answering.push_back(list.substr(start, comma - start));
            start = comma == std::string::npos ? list.size() : comma + 1;
        }
    }
    return bed;
}

TDNSItem Candidate(const std::string& address, const std::string& location) {
    TDNSItem item;
    item.Address = address;
    item.Location = location;
    item.State = wylib::tsWaiting;
    return item;
}

class WindowWin : public testing::Test {
protected:
    void SetUp() override {
        _wputenv_s(L"LUMARO_CONFIG", (FTemp.Path() + L"lumarodns.ini").c_str());
        FPreviousBoxes = wylib::SetMessageBoxHandler([this](const wylib::TMessageBoxRequest& r) {
            FBoxes.push_back(r.Caption + ": " + r.Text);
            return IDOK;
        });
        FPreviousOpen = win32::SetShellOpen([this](const std::string& item) { FOpened.push_back(item); });
        FWindow = std::make_unique<TfrmVelmor>(false);
        FWindow->Show(SW_SHOWNORMAL);
        Pump(100);
    }
    void TearDown() override {
        FWindow.reset();
        win32::SetShellOpen(FPreviousOpen);
        wylib::SetMessageBoxHandler(FPreviousBoxes);
        _wputenv_s(L"LUMARO_CONFIG", L"");
    }

    HWND List() const { return FWindow->Control(TfrmVelmor::lvInfos); }
    HWND Status() const { return FWindow->Control(TfrmVelmor::StatusBar); }
    std::string Panel(TVelmorPanel panel) const {
        return panel == TVelmorPanel::AvgTime ? FWindow->AvgTimeText()
                                              : StatusText(Status(), TfrmVelmor::PartOf(panel));
    }
    bool Enabled(TVelmorAction action) const {
        const int id = TfrmVelmor::CommandOf(action);
        return MenuEnabled(FWindow->MainMenu(), id);
    }
    void Command(TVelmorAction action) {
        SendMessageW(FWindow->Handle(), WM_COMMAND, static_cast<WPARAM>(TfrmVelmor::CommandOf(action)), 0);
    }
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
        return wintest::PumpUntil(done, timeoutMs, FWindow->Handle(), FWindow->Accelerators());
    }
    std::function<void(const std::string&)> Failed() {
        return [](const std::string& why) { ADD_FAILURE() << why; };
    }
    // A header click as the header sends it; the list view turns it into LVN_COLUMNCLICK.
    void ClickHeader(int column) {
        HWND header = FWindow->ListViewTool().Header();
        NMHEADERW click{};
        click.hdr.hwndFrom = header;
        click.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(header));
        click.hdr.code = HDN_ITEMCLICKW;
        click.iItem = column;
        click.iButton = 0;
        SendMessageW(List(), WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
        Pump(50);
    }
    // Where the header shows an arrow picture: its left edge in the header, or -1 when none of
    // its drawn (not transparent) pixels stand anywhere in that item.
    int ArrowIn(int column, const char* const (&picture)[kArrowSize]) { return ArrowAt(column, picture).x; }
    // The same with its top edge; (-1, -1) when it is not there.
    POINT ArrowAt(int column, const char* const (&picture)[kArrowSize]) {
        return ArrowAt(HeaderShot(), column, picture);
    }
    TCapture HeaderShot() {
        HWND header = FWindow->ListViewTool().Header();
        RedrawWindow(header, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        Pump(50);
        return Capture(header, true);
    }
    // The same in a capture of the header.
    POINT ArrowAt(const TCapture& shot, int column, const char* const (&picture)[kArrowSize]) {
        HWND header = FWindow->ListViewTool().Header();
        RECT item{};
        SendMessageW(header, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
        for (int y = item.top; y + kArrowSize <= shot.Height && y <= item.bottom; ++y) {
            for (int x = item.left; x + kArrowSize <= item.right + 1 && x + kArrowSize <= shot.Width; ++x) {
                bool all = true;
                for (int py = 0; py < kArrowSize && all; ++py) {
                    for (int px = 0; px < kArrowSize && all; ++px) {
                        const char code = picture[py][px];
                        all = code == 'r' || shot.At(x + px, y + py) == ArrowPixel(code);
                    }
                }
                if (all)
                    return POINT{x, y};
            }
        }
        return POINT{-1, -1};
    }

    TTempFolder FTemp{L"lumaro-window"};
    TEnvVar FAppData{L"LOCALAPPDATA", FTemp.Path()};
    TEnvVar FMachineBackup{L"LUMARO_BACKUP_DIR", FTemp.Path() + L"lumarodns"};
    // Wine's adapter table shows the host's servers whatever netsh wrote: the window's runs read
    // back what the fake netsh left in the registry instead.
    wintest::TSeededAdapterTable FTable;
    std::unique_ptr<TfrmVelmor> FWindow;
    std::vector<std::string> FBoxes;
    std::vector<std::string> FOpened;
    wylib::TMessageBoxHandler FPreviousBoxes;
    win32::TShellOpen FPreviousOpen;
};

} // namespace

TEST_F(WindowWin, EveryCandidateWaitsAfterLoad) {
    EXPECT_EQ(TextOf(FWindow->Handle()), kCaption);
    const std::vector<TDNSItem>& items = FWindow->Model().Items();
    ASSERT_GT(items.size(), 10u);
    ASSERT_EQ(ListCount(List()), static_cast<int>(items.size()));
    for (int i = 0; i < ListCount(List()); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ListText(List(), i, 0), items[static_cast<size_t>(i)].Address);
        EXPECT_EQ(ListText(List(), i, 1), items[static_cast<size_t>(i)].Location);
        EXPECT_EQ(ListText(List(), i, 2), "待测速");
        EXPECT_EQ(ListText(List(), i, 3), "...");
    }
    EXPECT_EQ(Panel(TVelmorPanel::ItemCount), std::to_string(items.size()));
    EXPECT_EQ(Panel(TVelmorPanel::Finish), "");
    EXPECT_EQ(TextOf(FWindow->Control(TfrmVelmor::btnAutoSet)), "一键完成(推荐)(&A)");
    EXPECT_TRUE(IsWindowEnabled(FWindow->Control(TfrmVelmor::btnAutoSet)));
    for (TVelmorAction a : {TVelmorAction::EditConfig, TVelmorAction::TestSpending, TVelmorAction::AutoSet,
                            TVelmorAction::About, TVelmorAction::Help})
        EXPECT_TRUE(Enabled(a)) << static_cast<int>(a);
    EXPECT_FALSE(Enabled(TVelmorAction::SetDNS));

    // The window cannot be made smaller than it was designed; larger, the table grows with it
    // and keeps its margins.
    SetWindowPos(FWindow->Handle(), nullptr, 0, 0, 200, 200, SWP_NOMOVE | SWP_NOZORDER);
    RECT outer{};
    GetWindowRect(FWindow->Handle(), &outer);
    EXPECT_EQ(outer.right - outer.left, 395);
    EXPECT_EQ(outer.bottom - outer.top, 493);
    SetWindowPos(FWindow->Handle(), nullptr, 0, 0, 600, 600, SWP_NOMOVE | SWP_NOZORDER);
    RECT client{}, table{};
    GetClientRect(FWindow->Handle(), &client);
    GetWindowRect(List(), &table);
    MapWindowPoints(nullptr, FWindow->Handle(), reinterpret_cast<POINT*>(&table), 2);
    EXPECT_EQ(table.left, 6);
    EXPECT_EQ(client.right - table.right, 6);
    EXPECT_EQ(client.bottom - table.bottom, 66);
}

// Each read-out of the status bar shows its hint when the pointer rests on it.
TEST_F(WindowWin, TheReadoutsHaveTheirHints) {
    struct TSearch {
        HWND Owner;
        HWND Found = nullptr;
    } search{FWindow->Handle()};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<TSearch*>(param);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (std::wstring(name) == TOOLTIPS_CLASSW && GetWindow(window, GW_OWNER) == s.Owner)
                s.Found = window;
            return s.Found == nullptr;
        },
        reinterpret_cast<LPARAM>(&search));
    ASSERT_NE(search.Found, nullptr);
    std::vector<std::pair<int, std::string>> hints;
    const int count = static_cast<int>(SendMessageW(search.Found, TTM_GETTOOLCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t text[128] = {};
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.lpszText = text;
        if (SendMessageW(search.Found, TTM_ENUMTOOLSW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&tool)))
            hints.emplace_back(static_cast<int>(tool.uId), wylib::WideToUtf8(text));
    }
    using TPanel = TVelmorPanel;
    const std::vector<std::pair<int, std::string>> expected = {
        {TfrmVelmor::PartOf(TPanel::Finish), "已测速条数"},
        {TfrmVelmor::PartOf(TPanel::ItemCount), "总条数"},
        {TfrmVelmor::PartOf(TPanel::AvgTime), "平均响应时间(毫秒)"},
        {TfrmVelmor::PartOf(TPanel::SpendTime), "测速已花费的时间"},
        // The status line's whole text, empty as long as the line is.
        {TfrmVelmor::PartOf(TPanel::Status), ""},
    };
    EXPECT_EQ(hints, expected);
}

// Closing the window while servers are still being measured: the measurements end without a
// window to report to, and the next window works as usual.
TEST_F(WindowWin, ClosingDuringATestLeavesNothingBehind) {
    std::vector<TDNSItem> silent;
    for (int i = 20; i < 30; ++i)
        silent.push_back(Candidate("127.0.3." + std::to_string(i), "无"));
    FWindow->Model().SetItems(silent);
    FWindow->Model().SetPort(9);
    TTestSettings slow;
    slow.TimeOut = 1500;
    slow.TestCount = 1;
    FWindow->Model().SetSettings(slow);
    Command(TVelmorAction::TestSpending);
    ASSERT_EQ(FWindow->Model().RunningCount(), 10);
    FWindow.reset();
    FWindow = std::make_unique<TfrmVelmor>(false);
    FWindow->Show(SW_SHOWNORMAL);
    Pump(2500, FWindow->Handle(), FWindow->Accelerators());
    EXPECT_EQ(Panel(TVelmorPanel::Status), "");
    EXPECT_EQ(ListText(List(), 0, 2), "待测速");
    EXPECT_TRUE(Enabled(TVelmorAction::TestSpending));
    EXPECT_TRUE(FBoxes.empty());
}

TEST_F(WindowWin, SelectionEnablesSetDNS) {
    const int setDns = TfrmVelmor::CommandOf(TVelmorAction::SetDNS);
    HMENU popup = GetSubMenu(FWindow->PopupMenu(), 0);
    EXPECT_FALSE(MenuEnabled(popup, setDns));
    SelectRow(List(), 3, true);
    EXPECT_TRUE(Enabled(TVelmorAction::SetDNS));
    EXPECT_TRUE(MenuEnabled(popup, setDns));
    SelectRow(List(), 3, false);
    EXPECT_FALSE(Enabled(TVelmorAction::SetDNS));
    EXPECT_FALSE(MenuEnabled(popup, setDns));
}

TEST_F(WindowWin, HeaderClicksSortAndFlipWithTheArrowPainted) {
    FWindow->Model().SetItems({Candidate("10.0.0.10", "乙"), Candidate("9.9.9.9", "甲"), Candidate("10.0.0.2", "丙"),
                               Candidate("1.1.0.1", "丁"), Candidate("1.0.255.255", "甲")});
    EXPECT_EQ(ArrowIn(0, kArrowUp), -1);
    ClickHeader(0);
    EXPECT_EQ(ListColumn(List(), 0),
              (std::vector<std::string>{"1.0.255.255", "1.1.0.1", "9.9.9.9", "10.0.0.2", "10.0.0.10"}));
    EXPECT_NE(ArrowIn(0, kArrowUp), -1);
    EXPECT_EQ(ArrowIn(0, kArrowDown), -1);

    ClickHeader(0);
    EXPECT_EQ(ListColumn(List(), 0),
              (std::vector<std::string>{"10.0.0.10", "10.0.0.2", "9.9.9.9", "1.1.0.1", "1.0.255.255"}));
    EXPECT_NE(ArrowIn(0, kArrowDown), -1);
    EXPECT_EQ(ArrowIn(0, kArrowUp), -1);

    // Another column sorts ascending and takes the arrow.
    ClickHeader(1);
    EXPECT_EQ(ListColumn(List(), 1), (std::vector<std::string>{"丙", "丁", "甲", "甲", "乙"}));
    EXPECT_NE(ArrowIn(1, kArrowUp), -1);
    EXPECT_EQ(ArrowIn(0, kArrowUp), -1);
    EXPECT_EQ(ArrowIn(0, kArrowDown), -1);
}

// While the left button is held on the marked item the arrow stands one pixel lower; moving
// off the item (or pressing another one) takes that back before the next paint.
TEST_F(WindowWin, TheArrowSinksWhileTheButtonIsHeldOnItsItem) {
    FWindow->Model().SetItems({Candidate("10.0.0.10", "乙"), Candidate("9.9.9.9", "甲")});
    ClickHeader(3);
    const POINT resting = ArrowAt(3, kArrowUp);
    ASSERT_NE(resting.x, -1);
    HWND header = FWindow->ListViewTool().Header();
    RECT marked{}, other{};
    SendMessageW(header, HDM_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&marked));
    SendMessageW(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&other));
    const LPARAM onMarked = MAKELPARAM((marked.left + marked.right) / 2, (marked.top + marked.bottom) / 2);
    const LPARAM onOther = MAKELPARAM((other.left + other.right) / 2, (other.top + other.bottom) / 2);

    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, onMarked);
    EXPECT_TRUE(FWindow->ListViewTool().Pressed());
    const POINT pressed = ArrowAt(3, kArrowUp);
    EXPECT_EQ(pressed.x, resting.x);
    EXPECT_EQ(pressed.y, resting.y + 1);
    SendMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, onOther);
    EXPECT_FALSE(FWindow->ListViewTool().Pressed());
    EXPECT_EQ(ArrowAt(3, kArrowUp).y, resting.y);
    SendMessageW(header, WM_LBUTTONUP, 0, onOther);
    ReleaseCapture();

    // Pressing an item without the arrow does not set the flag.
    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, onOther);
    EXPECT_FALSE(FWindow->ListViewTool().Pressed());
    SendMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(other.left + 1, 200));
    SendMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(other.left + 1, 200));
    ReleaseCapture();
    Pump(50);
}

// The columns of a capture's area holding dark pixels, text's (the arrow's picture left out when
// given): first and last, or -1 and -1.
std::pair<int, int> InkColumns(const TCapture& shot, const RECT& area, POINT arrow = {-1, -1}) {
    std::pair<int, int> ink{-1, -1};
    for (int x = std::max<int>(area.left, 0); x < std::min<int>(area.right, shot.Width); ++x) {
        if (arrow.x != -1 && x >= arrow.x && x < arrow.x + kArrowSize)
            continue;
        for (int y = std::max<int>(area.top, 0); y < std::min<int>(area.bottom, shot.Height); ++y) {
            const std::uint32_t p = shot.At(x, y);
            if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 0x80) {
                if (ink.first == -1)
                    ink.first = x;
                ink.second = x;
                break;
            }
        }
    }
    return ink;
}

// How wide a caption's ink is, drawn whole in font as a header draws it (clipped to its extent).
int CaptionInkWidth(const std::wstring& caption, HFONT font) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 400;
    info.bmiHeader.biHeight = -40;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, font);
    RECT all{0, 0, 400, 40};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SIZE extent{};
    GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
    RECT text{10, 0, 10 + extent.cx, 40};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, 0);
    DrawTextW(dc, caption.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    GdiFlush();
    TCapture shot;
    shot.Width = 400;
    shot.Height = 40;
    const auto* p = static_cast<const std::uint32_t*>(bits);
    shot.Pixels.assign(p, p + 400 * 40);
    for (std::uint32_t& px : shot.Pixels)
        px &= 0x00FFFFFF;
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    const std::pair<int, int> ink = InkColumns(shot, all);
    return ink.first == -1 ? 0 : ink.second - ink.first + 1;
}

// The window opens with every column in view. At the default widths each caption is shown whole
// in the header's own font, and the arrow of the sorted column stands after it with clear space
// between, never over it; no column is narrower than designed, the place column shows the
// longest place of the built-in list whole and the address column its longest address, an IPv6
// one. A column made narrower still keeps its arrow off the caption, which the header then cuts.
TEST_F(WindowWin, ColumnsShowTheirCaptionsAndPlacesWholeWithTheArrowBeside) {
    EXPECT_FALSE(GetWindowLongPtrW(List(), GWL_STYLE) & WS_HSCROLL) << "a column is out of view";
    // A text's width in the list view's own font.
    const auto textWidth = [&](int row, int column) {
        const std::wstring text = wylib::Utf8ToWide(ListText(List(), row, column));
        return static_cast<int>(SendMessageW(List(), LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str())));
    };
    const auto widestRow = [&](int column) {
        int widest = 0;
        for (int i = 1; i < ListCount(List()); ++i)
            if (textWidth(i, column) > textWidth(widest, column))
                widest = i;
        return widest;
    };
    const int longestAddress = widestRow(0);
    EXPECT_NE(ListText(List(), longestAddress, 0).find(':'), std::string::npos)
        << ListText(List(), longestAddress, 0) << " is the widest address";
    // The longest text, in view, reads as it does in a column with room to spare.
    for (const auto& [column, row] : {std::pair<int, int>{1, widestRow(1)}, {0, longestAddress}}) {
        auto cellInk = [&, column = column, row = row] {
            // Wholly in view, also when a wider column brings the horizontal scroll bar.
            ListView_EnsureVisible(List(), row, FALSE);
            RedrawWindow(List(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            Pump(50);
            RECT cell{};
            ListView_GetSubItemRect(List(), row, column, LVIR_LABEL, &cell);
            const std::pair<int, int> ink = InkColumns(Capture(List(), true), cell);
            return ink.second - ink.first;
        };
        SCOPED_TRACE(ListText(List(), row, column));
        const int atStart = cellInk();
        EXPECT_GT(atStart, 0);
        ListView_SetColumnWidth(List(), column, ListView_GetColumnWidth(List(), column) + 300);
        EXPECT_EQ(cellInk(), atStart) << " is cut";
        ListView_SetColumnWidth(List(), column, ListView_GetColumnWidth(List(), column) - 300);
    }
    // The address's whole text fits, in the list view's font, in what its cell gives it.
    RECT label{};
    ListView_GetSubItemRect(List(), longestAddress, 0, LVIR_LABEL, &label);
    EXPECT_LT(textWidth(longestAddress, 0), label.right - label.left) << ListText(List(), longestAddress, 0);

    FWindow->Model().SetItems({Candidate("10.0.0.10", "乙"), Candidate("9.9.9.9", "甲")});
    HWND header = FWindow->ListViewTool().Header();
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(header, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    const struct {
        const char* Caption;
        int Designed;
    } columns[] = {{"DNS地址", 100}, {"所在地", 100}, {"响应时间(毫秒)", 82}, {"失败率", 60}};
    auto itemRect = [&](int column) {
        RECT r{};
        SendMessageW(header, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&r));
        // Inside the item's frame and its divider.
        return RECT{r.left + 1, r.top + 1, r.right - 2, r.bottom - 1};
    };
    // Sorted by each column in turn; the first two pictures show every caption without its arrow.
    const int order[] = {3, 0, 1, 2};
    TCapture shots[4];
    for (int c : order) {
        ClickHeader(c);
        shots[c] = HeaderShot();
    }
    // The arrow's drawn pixels within its picture.
    const int inkLeft = 4, inkRight = 11;
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(columns[c].Caption);
        const RECT item = itemRect(c);
        EXPECT_GE(ListView_GetColumnWidth(List(), c), columns[c].Designed);
        // Not sorted by this column: the caption as the header draws it, whole.
        const std::pair<int, int> plain = InkColumns(shots[c == 3 ? 0 : 3], item);
        ASSERT_NE(plain.first, -1);
        EXPECT_EQ(plain.second - plain.first + 1, CaptionInkWidth(wylib::Utf8ToWide(columns[c].Caption), font))
            << "the caption is cut";
        // Sorted by it: the same caption, and the arrow after it.
        const POINT arrow = ArrowAt(shots[c], c, kArrowUp);
        ASSERT_NE(arrow.x, -1) << "no arrow";
        const std::pair<int, int> sorted = InkColumns(shots[c], item, arrow);
        EXPECT_EQ(sorted, plain) << "the arrow moved or covered the caption";
        EXPECT_GE(arrow.x + inkLeft, plain.second + 4) << "the arrow is not clear of the caption";
        EXPECT_LE(arrow.x + inkRight, item.right) << "the arrow is cut";
    }

    // Narrower than its caption and the arrow need: the header cuts the caption before the arrow.
    ListView_SetColumnWidth(List(), 2, 70);
    ClickHeader(0);
    ClickHeader(2);
    const RECT narrow = itemRect(2);
    const TCapture narrowShot = HeaderShot();
    const POINT arrow = ArrowAt(narrowShot, 2, kArrowUp);
    ASSERT_NE(arrow.x, -1);
    const std::pair<int, int> cut = InkColumns(narrowShot, narrow, arrow);
    ASSERT_NE(cut.first, -1);
    EXPECT_GE(arrow.x + inkLeft, cut.second + 2);
    EXPECT_LT(cut.second - cut.first + 1, CaptionInkWidth(L"响应时间(毫秒)", font));
}

TEST_F(WindowWin, SpeedTestFillsTheRowsAndTheReadouts) {
    const TDnsBed bed = DnsBed();
    ASSERT_TRUE(bed.Ready()) << "LUMARO_TEST_DNS_PORT and LUMARO_TEST_DNS_SERVERS name no servers "
                                "(scripts/test-windows.sh starts them)";
    TVelmorModel& model = FWindow->Model();
    model.SetItems({Candidate(bed.Answering[0], "回环 一"), Candidate(bed.Answering[1], "回环 二"),
                    Candidate(bed.Silent, "无人应答")});
    model.SetPort(bed.Port);
    TTestSettings settings;
    settings.TimeOut = 300;
    settings.TestCount = 2;
    model.SetSettings(settings);

    Command(TVelmorAction::TestSpending);
    EXPECT_EQ(Panel(TVelmorPanel::Status), "测速正在进行中,请稍候...");
    for (TVelmorAction a : {TVelmorAction::TestSpending, TVelmorAction::EditConfig, TVelmorAction::AutoSet})
        EXPECT_FALSE(Enabled(a)) << static_cast<int>(a);
    EXPECT_FALSE(IsWindowEnabled(FWindow->Control(TfrmVelmor::btnAutoSet)));
    bool blinked = false;
    ASSERT_TRUE(PumpUntil([&] {
        blinked = blinked || FWindow->AvgTimeGreen();
        return Panel(TVelmorPanel::Status) == "测速已完成。";
    }));
    EXPECT_TRUE(blinked);
    EXPECT_FALSE(FWindow->AvgTimeGreen());

    const std::regex time(R"( *\d+\.\d\d)");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(std::regex_match(ListText(List(), i, 2), time)) << ListText(List(), i, 2);
        EXPECT_GE(ListText(List(), i, 2).size(), 7u);
        EXPECT_EQ(ListText(List(), i, 3), "0/2 ");
    }
    EXPECT_EQ(ListText(List(), 2, 2), "没响应");
    EXPECT_EQ(ListText(List(), 2, 3), "2/2 ");
    EXPECT_TRUE(std::regex_match(Panel(TVelmorPanel::AvgTime), std::regex(R"(\d+\.\d\d)")))
        << Panel(TVelmorPanel::AvgTime);
    EXPECT_EQ(Panel(TVelmorPanel::Finish), "");
    EXPECT_TRUE(std::regex_match(Panel(TVelmorPanel::SpendTime), std::regex(R"(\d\d:\d\d\.\d\d\d)")));
    for (TVelmorAction a : {TVelmorAction::TestSpending, TVelmorAction::EditConfig, TVelmorAction::AutoSet})
        EXPECT_TRUE(Enabled(a)) << static_cast<int>(a);
    EXPECT_TRUE(FBoxes.empty());
}

// The servers a connection uses now, read from the adapter table as the window reads them, are
// measured beside the list: one the list lacks becomes a row of its own naming the connection,
// marked 当前. Only the connection the test made is kept, so nothing beyond the bed is asked.
TEST_F(WindowWin, ATestMeasuresTheServersAConnectionUsesNow) {
    const TDnsBed bed = DnsBed();
    ASSERT_TRUE(bed.Ready()) << "LUMARO_TEST_DNS_PORT and LUMARO_TEST_DNS_SERVERS name no servers";
    const std::vector<std::string> guids = AdapterGuids();
    if (guids.empty())
        GTEST_SKIP() << "Wine lists no network adapter here";
    TSeededConnection inUse(wylib::Utf8ToWide(guids[0]), L"以太网 当前", wylib::Utf8ToWide(bed.Answering[1]));
    TVelmorModel& model = FWindow->Model();
    model.SetItems({Candidate(bed.Answering[0], "回环 一")});
    model.SetPort(bed.Port);
    TTestSettings settings;
    settings.TimeOut = 300;
    settings.TestCount = 1;
    model.SetSettings(settings);
    model.SetCurrentServersReader(
        [](std::vector<TDNSItem>& items, std::vector<std::string>& notes, std::string& error) {
            std::vector<TCurrentServer> servers;
            if (!ReadCurrentServers(servers, notes, error))
                return false;
            std::erase_if(servers, [](const TCurrentServer& s) {
                return std::find(s.Connections.begin(), s.Connections.end(), "以太网 当前") == s.Connections.end();
            });
            AddCurrentServers(items, servers);
            return true;
        });
    FocusOn(FWindow->Handle(), List());
    PressKeys({VK_MENU, 'F'});
    PressKeys({'T'});
    ASSERT_TRUE(PumpUntil([&] { return Panel(TVelmorPanel::Status).rfind("测速已完成。", 0) == 0; }));
    const int current = ColumnIndex(TVelmorModel::WindowColumns(), TResultColumnId::Current);
    ASSERT_EQ(ListCount(List()), 2);
    EXPECT_EQ(ListColumn(List(), 0), (std::vector<std::string>{bed.Answering[0], bed.Answering[1]}));
    EXPECT_EQ(ListText(List(), 1, 1), "当前 (以太网 当前)");
    EXPECT_EQ(ListColumn(List(), current), (std::vector<std::string>{"", "当前"}));
    const std::regex time(R"( *\d+\.\d\d)");
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(std::regex_match(ListText(List(), i, 2), time)) << ListText(List(), i, 2);
    EXPECT_TRUE(FBoxes.empty());
}

// 结果图表 after a test: one bar per answering server in the chart's colour, the choice of how
// many, and the picture saved as PNG through the system's save dialog.
TEST_F(WindowWin, ChartDrawsTheAnsweringServersAndSavesThePicture) {
    const TDnsBed bed = DnsBed();
    ASSERT_TRUE(bed.Ready()) << "LUMARO_TEST_DNS_PORT and LUMARO_TEST_DNS_SERVERS name no servers";
    TVelmorModel& model = FWindow->Model();
    model.SetItems({Candidate(bed.Answering[0], "一"), Candidate(bed.Silent, "无"), Candidate(bed.Answering[1], "二")});
    model.SetPort(bed.Port);
    TTestSettings settings;
    settings.TimeOut = 300;
    settings.TestCount = 2;
    model.SetSettings(settings);
    EXPECT_FALSE(Enabled(TVelmorAction::Chart));
    Command(TVelmorAction::TestSpending);
    ASSERT_TRUE(PumpUntil([&] { return Panel(TVelmorPanel::Status) == "测速已完成。"; }));
    ASSERT_TRUE(Enabled(TVelmorAction::Chart));

    const std::wstring picture = FTemp.Path() + L"图表.png";
    std::vector<std::string> limits;
    int barRows = 0;
    TDialogHook chart(
        "结果图表",
        [&](HWND dialog) {
            HWND combo = GetDlgItem(dialog, TfrmResultChart::cboLimit);
            for (int i = 0; i < SendMessageW(combo, CB_GETCOUNT, 0, 0); ++i) {
                wchar_t text[64] = {};
                SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
                limits.push_back(wylib::WideToUtf8(text));
            }
            // Rows of the canvas where the bar colour stands: two bands, one per server.
            const TCapture shot = Capture(GetDlgItem(dialog, TfrmResultChart::imgChart), true);
            bool inBar = false;
            for (int y = 0; y < shot.Height; ++y) {
                bool bar = false;
                for (int x = 0; x < shot.Width && !bar; ++x)
                    bar = shot.At(x, y) == kChartBarColor;
                if (bar && !inBar)
                    ++barRows;
                inBar = bar;
            }
            SendMessageW(combo, CB_SETCURSEL, 0, 0);
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(TfrmResultChart::cboLimit, CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(combo));
            TDialogHook save(
                "保存图片",
                [&](HWND saveDialog) {
                    HWND name = GetDlgItem(saveDialog, 0x47C);
                    if (!name)
                        name = GetDlgItem(saveDialog, 0x480);
                    ASSERT_NE(name, nullptr);
                    SetWindowTextW(name, picture.c_str());
                    SendMessageW(saveDialog, WM_COMMAND, IDOK, 0);
                },
                Failed());
            SendMessageW(GetDlgItem(dialog, TfrmResultChart::btnSave), BM_CLICK, 0, 0);
            EXPECT_TRUE(save.Met());
            SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        },
        Failed());
    Command(TVelmorAction::Chart);
    EXPECT_TRUE(chart.Met());
    EXPECT_EQ(limits, (std::vector<std::string>{ChartLimitText(10), ChartLimitText(30), ChartLimitText(0)}));
    EXPECT_EQ(barRows, 2);
    EXPECT_EQ(ReadBytes(picture).substr(0, 8), std::string("\x89PNG\r\n\x1a\n"sv));
    EXPECT_TRUE(FBoxes.empty());
}

// A mouse click on the big button runs one-click, as Enter and the menu do (every way to it:
// EveryControlRunsItsActionByMouseAndKeyboard): the two answering servers, fastest first, go
// into every connection through netsh, and the first change saved what each connection had.
TEST_F(WindowWin, AClickOnTheButtonRunsOneClickThroughNetsh) {
    TTempFolder logs(L"lumaro-window-netsh");
    TEnvVar log(L"LUMARO_FAKE_NETSH_LOG", logs.Path() + L"netsh.log");
    TEnvVar registry(L"LUMARO_FAKE_NETSH_REGISTRY", L"1");
    std::vector<std::unique_ptr<TSeededConnection>> connections;
    std::vector<std::string> names;
    for (const std::string& guid : AdapterGuids()) {
        names.push_back("连接 " + std::to_string(names.size() + 1));
        connections.push_back(
            std::make_unique<TSeededConnection>(wylib::Utf8ToWide(guid), wylib::Utf8ToWide(names.back()), L"8.8.4.4"));
    }
    const TDnsBed bed = DnsBed();
    ASSERT_TRUE(bed.Ready()) << "LUMARO_TEST_DNS_PORT and LUMARO_TEST_DNS_SERVERS name no servers";
    TVelmorModel& model = FWindow->Model();
    model.SetItems({Candidate(bed.Answering[0], "一"), Candidate(bed.Silent, "无"), Candidate(bed.Answering[1], "二")});
    model.SetPort(bed.Port);
    TTestSettings settings;
    settings.TimeOut = 300;
    settings.TestCount = 1;
    model.SetSettings(settings);
    SelectRow(List(), 0, true);

    HWND button = FWindow->Control(TfrmVelmor::btnAutoSet);
    ClickAt(button, CentreOf(button));
    ASSERT_TRUE(PumpUntil([&] { return !FBoxes.empty(); }, 20000));
    // The closing message names the servers each connection now uses, as read back: in the order
    // netsh wrote them.
    std::string done = names.empty() ? "信息: 找不到网络连接。(网卡驱动没有正确安装？)\n此次没有进行任何设置。"
                                     : "信息: 自动设置完成。\n你可以更流畅的浏览网页了。\n";
    for (size_t i = 0; i < names.size(); ++i) {
        std::string list = connections[i]->NameServer();
        for (size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', comma + 2))
            list.replace(comma, 1, ", ");
        done += "\n[" + names[i] + "]现在使用的DNS服务器: " + list;
    }
    EXPECT_EQ(FBoxes, std::vector<std::string>{done});
    EXPECT_EQ(Panel(TVelmorPanel::Status), "");
    EXPECT_TRUE(Enabled(TVelmorAction::AutoSet));
    EXPECT_FALSE(Enabled(TVelmorAction::SetDNS)); // until the selection next changes
    // Fastest first, by the times the rows show (equal times may come in either order).
    const double first = std::atof(ListText(List(), 0, 2).c_str());
    const double second = std::atof(ListText(List(), 2, 2).c_str());
    const std::string fastFirst = bed.Answering[0] + "," + bed.Answering[1];
    const std::string slowFirst = bed.Answering[1] + "," + bed.Answering[0];
    for (size_t i = 0; i < connections.size(); ++i) {
        const std::string written = connections[i]->NameServer();
        if (first < second)
            EXPECT_EQ(written, fastFirst) << names[i];
        else if (second < first)
            EXPECT_EQ(written, slowFirst) << names[i];
        else
            EXPECT_TRUE(written == fastFirst || written == slowFirst) << written;
    }
    if (!names.empty()) {
        const std::string netsh = ReadBytes(logs.Path() + L"netsh.log");
        EXPECT_NE(netsh.find("name=" + names[0] +
                             "\x1fsource=static\x1f"
                             "addr=none\x1f"),
                  std::string::npos);
        TDnsBackup backup(FTemp.Utf8(L"lumarodns\\dns-backup"));
        std::string error;
        ASSERT_TRUE(backup.Load(error)) << error;
        ASSERT_EQ(backup.Entries().size(), names.size());
        EXPECT_EQ(backup.Entries()[0].Dns, std::vector<std::string>{"8.8.4.4"});
    }
}

// By hand: the selected rows in display order, a confirm with nothing checked is refused, and
// only the checked connection is written.
TEST_F(WindowWin, SetDNSWritesTheSelectedRowsIntoTheCheckedConnection) {
    TTempFolder logs(L"lumaro-window-setdns");
    TEnvVar log(L"LUMARO_FAKE_NETSH_LOG", logs.Path() + L"netsh.log");
    TEnvVar registry(L"LUMARO_FAKE_NETSH_REGISTRY", L"1");
    const std::vector<std::string> guids = AdapterGuids();
    if (guids.empty())
        GTEST_SKIP() << "Wine lists no network adapter here";
    std::vector<std::unique_ptr<TSeededConnection>> connections;
    for (size_t i = 0; i < guids.size(); ++i)
        connections.push_back(std::make_unique<TSeededConnection>(wylib::Utf8ToWide(guids[i]),
                                                                  L"网络 " + std::to_wstring(i + 1), L"8.8.4.4"));
    FWindow->Model().SetItems({Candidate("10.0.0.10", "乙"), Candidate("9.9.9.9", "甲"), Candidate("10.0.0.2", "丙")});
    ClickHeader(0); // 9.9.9.9, 10.0.0.2, 10.0.0.10
    SelectRow(List(), 2, true);
    SelectRow(List(), 0, true);

    std::vector<std::string> listed;
    TDialogHook hook(
        "设置DNS",
        [&](HWND dialog) {
            HWND list = GetDlgItem(dialog, TfrmSetDNS::lbDNSLists);
            for (int i = 0; i < SendMessageW(list, LB_GETCOUNT, 0, 0); ++i) {
                wchar_t text[64] = {};
                SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
                listed.push_back(wylib::WideToUtf8(text));
            }
            HWND links = GetDlgItem(dialog, TfrmSetDNS::clbLinks);
            EXPECT_EQ(ListCount(links), static_cast<int>(guids.size()));
            EXPECT_EQ(ListText(links, 0, 0), "网络 1");
            SendMessageW(GetDlgItem(dialog, TfrmSetDNS::btnConfirm), BM_CLICK, 0, 0);
            EXPECT_EQ(FBoxes, std::vector<std::string>{"信息: 请至少选择一个连接。"});
            EXPECT_EQ(GetFocus(), links);
            EXPECT_TRUE(IsWindow(dialog));
            ListView_SetCheckState(links, 0, TRUE);
            SendMessageW(GetDlgItem(dialog, TfrmSetDNS::btnConfirm), BM_CLICK, 0, 0);
        },
        Failed());
    HMENU popup = GetSubMenu(FWindow->PopupMenu(), 0);
    ASSERT_TRUE(MenuEnabled(popup, TfrmVelmor::CommandOf(TVelmorAction::SetDNS)));
    Command(TVelmorAction::SetDNS);
    EXPECT_TRUE(hook.Met());
    EXPECT_EQ(listed, (std::vector<std::string>{"9.9.9.9", "10.0.0.10"}));
    EXPECT_EQ(FBoxes,
              (std::vector<std::string>{"信息: 请至少选择一个连接。",
                                        "信息: 设置DNS完成。\n\n[网络 1]现在使用的DNS服务器: 9.9.9.9, 10.0.0.10"}));
    EXPECT_EQ(connections[0]->NameServer(), "9.9.9.9,10.0.0.10");
    for (size_t i = 1; i < connections.size(); ++i)
        EXPECT_EQ(connections[i]->NameServer(), "8.8.4.4");
}

// 恢复原有DNS设置 after a change by hand: lumarodns-cli beside the window puts back what the
// connection had, through netsh; a second time there is nothing left to restore.
TEST_F(WindowWin, RestoreDNSPutsBackWhatTheConnectionHad) {
    TTempFolder logs(L"lumaro-window-restore");
    TEnvVar log(L"LUMARO_FAKE_NETSH_LOG", logs.Path() + L"netsh.log");
    TEnvVar registry(L"LUMARO_FAKE_NETSH_REGISTRY", L"1");
    const std::vector<std::string> guids = AdapterGuids();
    if (guids.empty())
        GTEST_SKIP() << "Wine lists no network adapter here";
    std::vector<std::unique_ptr<TSeededConnection>> connections;
    for (size_t i = 0; i < guids.size(); ++i)
        connections.push_back(std::make_unique<TSeededConnection>(
            wylib::Utf8ToWide(guids[i]), L"网络 " + std::to_wstring(i + 1), i == 0 ? L"8.8.8.8,1.1.1.1" : L""));
    FWindow->Model().SetItems({Candidate("9.9.9.9", "甲")});
    SelectRow(List(), 0, true);
    TDialogHook hook(
        "设置DNS",
        [&](HWND dialog) {
            ListView_SetCheckState(GetDlgItem(dialog, TfrmSetDNS::clbLinks), 0, TRUE);
            SendMessageW(GetDlgItem(dialog, TfrmSetDNS::btnConfirm), BM_CLICK, 0, 0);
        },
        Failed());
    Command(TVelmorAction::SetDNS);
    ASSERT_EQ(connections[0]->NameServer(), "9.9.9.9");

    ASSERT_TRUE(Enabled(TVelmorAction::RestoreDNS));
    FBoxes.clear();
    Command(TVelmorAction::RestoreDNS);
    // The command runs on a worker while the window goes on.
    ASSERT_TRUE(PumpUntil([&] { return !FBoxes.empty(); }, 20000));
    EXPECT_EQ(FBoxes, std::vector<std::string>{"信息: 已恢复原有的DNS设置。"});
    EXPECT_EQ(connections[0]->NameServer(), "8.8.8.8,1.1.1.1");
    EXPECT_EQ(Panel(TVelmorPanel::Status), "");
    FBoxes.clear();
    Command(TVelmorAction::RestoreDNS);
    EXPECT_EQ(FBoxes, std::vector<std::string>{"信息: 没有保存的DNS设置。"});
}

// A connection netsh refuses to clear: the error report with netsh's own words, the run stopped,
// and no completion message.
TEST_F(WindowWin, ARefusedClearShowsNetshsTextAndStops) {
    TTempFolder logs(L"lumaro-window-refused");
    TEnvVar log(L"LUMARO_FAKE_NETSH_LOG", logs.Path() + L"netsh.log");
    const std::vector<std::string> guids = AdapterGuids();
    if (guids.empty())
        GTEST_SKIP() << "Wine lists no network adapter here";
    TSeededConnection refused(wylib::Utf8ToWide(guids[0]), L"拒绝的连接", L"");
    TEnvVar fail(L"LUMARO_FAKE_NETSH_FAIL", L"name=拒绝的连接");
    FWindow->Model().SetItems({Candidate("9.9.9.9", "甲")});
    SelectRow(List(), 0, true);
    TDialogHook hook(
        "设置DNS",
        [&](HWND dialog) {
            ListView_SetCheckState(GetDlgItem(dialog, TfrmSetDNS::clbLinks), 0, TRUE);
            SendMessageW(GetDlgItem(dialog, TfrmSetDNS::btnConfirm), BM_CLICK, 0, 0);
        },
        Failed());
    Command(TVelmorAction::SetDNS);
    ASSERT_EQ(FBoxes.size(), 1u);
    EXPECT_EQ(FBoxes[0],
              "错误: 设置中遇到问题。设置停止。\n若不能解决问题，测试结果仍然有效，可据此在网络属性中手工设置DNS。"
              "\n系统错误提示为:\nThe interface is unknown.\r\n");
    // netsh was asked to clear, and nothing after that.
    EXPECT_EQ(ReadBytes(logs.Path() + L"netsh.log"), "interface\x1fip\x1fset\x1f"
                                                     "dns\x1fname=拒绝的连接\x1fsource=static\x1f"
                                                     "addr=none\x1f\x1e");
}

TEST_F(WindowWin, ParametersDialogChecksItsEntriesInOrder) {
    struct TCase {
        const char* Threads;
        const char* TimeOut;
        const char* Count;
        const char* Message; // nullptr: accepted
        int Focus;
    };
    const TCase cases[] = {
        {"0", "800", "3", "第1项的值必须在1到100之间选择。", TfrmEditConfig::edtThreadCount},
        {"101", "800", "3", "第1项的值必须在1到100之间选择。", TfrmEditConfig::edtThreadCount},
        {"25a", "800", "0", "第1项的值必须在1到100之间选择。", TfrmEditConfig::edtThreadCount},
        {"100", "49", "3", "第2项的值必须在50到10000之间选择。", TfrmEditConfig::edtTimeOut},
        {"100", "10001", "3", "第2项的值必须在50到10000之间选择。", TfrmEditConfig::edtTimeOut},
        {"1", "10000", "21", "第3项的值必须在1到20之间选择。", TfrmEditConfig::edtTestCount},
        {"1", "50", "", "第3项的值必须在1到20之间选择。", TfrmEditConfig::edtTestCount},
        {" 25 ", "050", "20", nullptr, 0},
    };
    std::vector<std::string> shown;
    TDialogHook hook(
        "调整参数",
        [&](HWND dialog) {
            for (int id : {TfrmEditConfig::edtThreadCount, TfrmEditConfig::edtTimeOut, TfrmEditConfig::edtTestCount})
                shown.push_back(TextOf(GetDlgItem(dialog, id)));
            for (const TCase& c : cases) {
                SCOPED_TRACE(std::string(c.Threads) + "|" + c.TimeOut + "|" + c.Count);
                FBoxes.clear();
                SetWindowTextW(GetDlgItem(dialog, TfrmEditConfig::edtThreadCount),
                               wylib::Utf8ToWide(c.Threads).c_str());
                SetWindowTextW(GetDlgItem(dialog, TfrmEditConfig::edtTimeOut), wylib::Utf8ToWide(c.TimeOut).c_str());
                SetWindowTextW(GetDlgItem(dialog, TfrmEditConfig::edtTestCount), wylib::Utf8ToWide(c.Count).c_str());
                SendMessageW(GetDlgItem(dialog, TfrmEditConfig::btnConfirm), BM_CLICK, 0, 0);
                if (c.Message) {
                    EXPECT_EQ(FBoxes, std::vector<std::string>{std::string("信息: ") + c.Message});
                    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, c.Focus));
                    // Its whole text selected, ready to be typed over.
                    DWORD from = 1, to = 0;
                    SendMessageW(GetDlgItem(dialog, c.Focus), EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                                 reinterpret_cast<LPARAM>(&to));
                    EXPECT_EQ(from, 0u);
                    EXPECT_EQ(to, static_cast<DWORD>(GetWindowTextLengthW(GetDlgItem(dialog, c.Focus))));
                    EXPECT_TRUE(IsWindowVisible(dialog));
                } else {
                    EXPECT_TRUE(FBoxes.empty());
                }
            }
        },
        Failed());
    Command(TVelmorAction::EditConfig);
    EXPECT_TRUE(hook.Met());
    EXPECT_EQ(shown, (std::vector<std::string>{"30", "800", "3"}));
    const TTestSettings& settings = FWindow->Model().Settings();
    EXPECT_EQ(settings.ThreadCount, 25);
    EXPECT_EQ(settings.TimeOut, 50);
    EXPECT_EQ(settings.TestCount, 20);
    const std::string ini = ReadBytes(FTemp.Path() + L"lumarodns.ini");
    EXPECT_NE(ini.find("TimeOut=50"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ThreadCount=25"), std::string::npos) << ini;

    // Esc leaves everything as it was.
    TDialogHook cancel(
        "调整参数",
        [&](HWND dialog) {
            SetWindowTextW(GetDlgItem(dialog, TfrmEditConfig::edtThreadCount), L"7");
            SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        },
        Failed());
    Command(TVelmorAction::EditConfig);
    EXPECT_TRUE(cancel.Met());
    EXPECT_EQ(FWindow->Model().Settings().ThreadCount, 25);
    EXPECT_EQ(ReadBytes(FTemp.Path() + L"lumarodns.ini"), ini);
}

// 检测DNS劫持 is a checkable entry whose mark follows the model and is kept in the INI file.
TEST_F(WindowWin, HijackCheckIsACheckableEntry) {
    const int id = TfrmVelmor::CommandOf(TVelmorAction::CheckHijack);
    HMENU operate = GetSubMenu(FWindow->MainMenu(), 0);
    EXPECT_FALSE(GetMenuState(operate, static_cast<UINT>(id), MF_BYCOMMAND) & MF_CHECKED);
    Command(TVelmorAction::CheckHijack);
    EXPECT_TRUE(GetMenuState(operate, static_cast<UINT>(id), MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_NE(ReadBytes(FTemp.Path() + L"lumarodns.ini").find("CheckHijack=1"), std::string::npos);
    Command(TVelmorAction::CheckHijack);
    EXPECT_FALSE(GetMenuState(operate, static_cast<UINT>(id), MF_BYCOMMAND) & MF_CHECKED);
}

// The two check items of one-click, off at first, worked by Alt+F and their letters: their marks
// follow, the INI file keeps them, and the next window opens with them ticked.
TEST_F(WindowWin, OneClickCheckItemsAreKeptInTheIniFile) {
    HMENU operate = GetSubMenu(FWindow->MainMenu(), 0);
    const auto checked = [&](TVelmorAction action) {
        return (GetMenuState(GetSubMenu(FWindow->MainMenu(), 0), static_cast<UINT>(TfrmVelmor::CommandOf(action)),
                             MF_BYCOMMAND) &
                MF_CHECKED) != 0;
    };
    const struct {
        TVelmorAction Action;
        WORD Letter;
        const char* Line;
    } items[] = {{TVelmorAction::IncludeFiltering, 'L', "IncludeFiltering=1"},
                 {TVelmorAction::IncludeEncrypted, 'M', "IncludeEncrypted=1"}};
    for (const auto& item : items) {
        EXPECT_FALSE(checked(item.Action));
        EXPECT_TRUE(MenuEnabled(FWindow->MainMenu(), TfrmVelmor::CommandOf(item.Action)));
    }
    ASSERT_NE(operate, nullptr);
    for (const auto& item : items) {
        SCOPED_TRACE(item.Line);
        FocusOn(FWindow->Handle(), List());
        PressKeys({VK_MENU, 'F'});
        PressKeys({item.Letter});
        EXPECT_TRUE(PumpUntil([&] { return checked(item.Action); }, 5000));
        EXPECT_NE(ReadBytes(FTemp.Path() + L"lumarodns.ini").find(item.Line), std::string::npos);
    }
    EXPECT_TRUE(FWindow->Model().IncludeFiltering() && FWindow->Model().IncludeEncrypted());
    EXPECT_FALSE(FWindow->Model().CheckHijack());
    EXPECT_TRUE(FBoxes.empty());

    FWindow.reset();
    FWindow = std::make_unique<TfrmVelmor>(false);
    FWindow->Show(SW_SHOWNORMAL);
    Pump(100);
    for (const auto& item : items)
        EXPECT_TRUE(checked(item.Action)) << item.Line;
}

// A server a connection uses now shows 当前 in the column of that name.
TEST_F(WindowWin, RowsOfTheServersInUseAreMarked) {
    TDNSItem inUse = Candidate("10.0.0.2", "当前 (以太网)");
    inUse.Current = true;
    FWindow->Model().SetItems({Candidate("10.0.0.1", "甲"), inUse});
    Pump(50);
    const int column = ColumnIndex(TVelmorModel::WindowColumns(), TResultColumnId::Current);
    ASSERT_GE(column, 0);
    HWND header = FWindow->ListViewTool().Header();
    wchar_t title[32] = {};
    HDITEMW item{};
    item.mask = HDI_TEXT;
    item.pszText = title;
    item.cchTextMax = 32;
    SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(wylib::WideToUtf8(title), "当前");
    EXPECT_EQ(ListColumn(List(), column), (std::vector<std::string>{"", "当前"}));
    const std::wstring mark = L"当前";
    EXPECT_GT(ListView_GetColumnWidth(List(), column),
              static_cast<int>(SendMessageW(List(), LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(mark.c_str()))));
    EXPECT_FALSE(GetWindowLongPtrW(List(), GWL_STYLE) & WS_HSCROLL) << "a column is out of view";
}

// Every control of the main window a person uses, where it is, and the action it must run: the
// entries of the two menus and of the table's context menu, the button and the keys.
struct TControlRow {
    const char* Where; // a menu's title, "context menu", "button" or "key"
    const char* Caption;
    TVelmorAction Action;
};
const TControlRow kControls[] = {
    {"操作(&F)", "调整参数(&C)", TVelmorAction::EditConfig},
    {"操作(&F)", "检测DNS劫持(&J)", TVelmorAction::CheckHijack},
    {"操作(&F)", "一键完成时包括过滤型DNS(&L)", TVelmorAction::IncludeFiltering},
    {"操作(&F)", "一键完成时包括加密DNS(&M)", TVelmorAction::IncludeEncrypted},
    {"操作(&F)", "测速(&T)", TVelmorAction::TestSpending},
    {"操作(&F)", "结果图表(&G)…", TVelmorAction::Chart},
    {"操作(&F)", "导出结果(&E)…", TVelmorAction::ExportResults},
    {"操作(&F)", "设置DNS(&S)", TVelmorAction::SetDNS},
    {"操作(&F)", "恢复原有DNS设置(&R)", TVelmorAction::RestoreDNS},
    {"操作(&F)", "一键完成(推荐)(&A)", TVelmorAction::AutoSet},
    {"帮助(&H)", "内容(&H)", TVelmorAction::Help},
    {"帮助(&H)", "关于(&A)", TVelmorAction::About},
    {"context menu", "设置DNS(&S)", TVelmorAction::SetDNS},
    {"button", "一键完成(推荐)(&A)", TVelmorAction::AutoSet},
    {"key", "Enter", TVelmorAction::AutoSet},
};

// The key of a caption's mnemonic: the letter after "&".
WORD MnemonicOf(const std::string& caption) {
    const size_t amp = caption.find('&');
    return amp == std::string::npos || amp + 1 >= caption.size()
               ? 0
               : static_cast<WORD>(std::toupper(static_cast<unsigned char>(caption[amp + 1])));
}

std::string MenuText(HMENU menu, UINT position) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, position, text, 128, MF_BYPOSITION);
    return wylib::WideToUtf8(text);
}

// What the window shows, as pairs of where and caption in the rows' terms.
std::vector<std::pair<std::string, std::string>> ControlsShown(TfrmVelmor& window) {
    std::vector<std::pair<std::string, std::string>> shown;
    HMENU bar = window.MainMenu();
    for (int i = 0; i < GetMenuItemCount(bar); ++i) {
        HMENU menu = GetSubMenu(bar, i);
        for (int j = 0; j < GetMenuItemCount(menu); ++j) {
            if (!(GetMenuState(menu, static_cast<UINT>(j), MF_BYPOSITION) & MF_SEPARATOR))
                shown.emplace_back(MenuText(bar, static_cast<UINT>(i)), MenuText(menu, static_cast<UINT>(j)));
        }
    }
    HMENU popup = GetSubMenu(window.PopupMenu(), 0);
    for (int j = 0; j < GetMenuItemCount(popup); ++j)
        shown.emplace_back("context menu", MenuText(popup, static_cast<UINT>(j)));
    for (HWND child = GetWindow(window.Handle(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[64] = {};
        GetClassNameW(child, name, 64);
        if (std::wstring(name) == WC_BUTTONW)
            shown.emplace_back("button", TextOf(child));
    }
    ACCEL keys[16];
    const int count = CopyAcceleratorTableW(window.Accelerators(), keys, 16);
    for (int k = 0; k < count; ++k)
        shown.emplace_back("key", keys[k].key == VK_RETURN && (keys[k].fVirt & ~FNOINVERT) == FVIRTKEY ? "Enter"
                                                                                                       : "another key");
    return shown;
}

// Each control used by mouse and by keyboard, through real input only, runs its action, and only
// through the window's own message loop (and the menus' and dialogs' loops it enters).
TEST_F(WindowWin, EveryControlRunsItsActionByMouseAndKeyboard) {
    std::vector<std::pair<std::string, std::string>> expected;
    for (const TControlRow& c : kControls)
        expected.emplace_back(c.Where, c.Caption);
    auto sorted = [](std::vector<std::pair<std::string, std::string>> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    ASSERT_EQ(sorted(ControlsShown(*FWindow)), sorted(expected)) << "a control without its row in the table";
    // Keys of the window's description beyond Enter would need their accelerators here.
    for (const TActionEntry& row : VelmorActions())
        EXPECT_STREQ(row.Shortcut, "") << row.Name << ": this window binds no shortcut for it";

    // Quick tests of two silent addresses; a finished one offers the chart and the export.
    TVelmorModel& model = FWindow->Model();
    model.SetItems({Candidate("127.0.3.19", "乙"), Candidate("127.0.3.18", "甲")});
    model.SetPort(9);
    TTestSettings quick;
    quick.TimeOut = 50;
    quick.TestCount = 1;
    model.SetSettings(quick);
    Command(TVelmorAction::TestSpending);
    ASSERT_TRUE(PumpUntil([&] { return Panel(TVelmorPanel::Status) == "测速已完成。"; }));

    // What each action shows: its dialog, its message, or what it changes.
    struct TEffect {
        std::string Dialog;
        std::string Box;
    };
    auto effectOf = [](TVelmorAction action) -> TEffect {
        switch (action) {
        case TVelmorAction::EditConfig:
            return {"调整参数", ""};
        case TVelmorAction::SetDNS:
            return {"设置DNS", ""};
        case TVelmorAction::About:
            return {UnhideText(hidden::AboutCaption), ""};
        case TVelmorAction::Help:
            return {"帮助", ""};
        case TVelmorAction::Chart:
            return {"结果图表", ""};
        case TVelmorAction::ExportResults:
            return {"导出结果", ""};
        case TVelmorAction::RestoreDNS:
            return {"", "信息: 没有保存的DNS设置。"};
        case TVelmorAction::AutoSet:
            return {"", "信息: 所有的备选DNS都没响应。此次没有进行任何设置。"};
        default: // the test and the hijack check: see below
            return {};
        }
    };

    struct TWay {
        std::string Name;
        TVelmorAction Action;
        std::function<void()> Input;
        // A mouse way through a menu: the entry clicked once that menu is open.
        HMENU Menu = nullptr;
        int Entry = -1;
    };
    std::vector<TWay> ways;
    HWND main = FWindow->Handle();
    HWND button = FWindow->Control(TfrmVelmor::btnAutoSet);
    HWND list = List();
    auto position = [](HMENU menu, const std::string& caption) {
        for (int j = 0; j < GetMenuItemCount(menu); ++j) {
            if (MenuText(menu, static_cast<UINT>(j)) == caption)
                return j;
        }
        return -1;
    };
    for (const TControlRow& c : kControls) {
        const std::string where = c.Where;
        const WORD letter = MnemonicOf(c.Caption);
        if (where == "context menu") {
            HMENU popup = GetSubMenu(FWindow->PopupMenu(), 0);
            ways.push_back({where + " " + c.Caption + " by a right click on a row", c.Action,
                            [=] {
                                RECT row{};
                                ListView_GetItemRect(list, 0, &row, LVIR_LABEL);
                                ClickAt(list, POINT{(row.left + row.right) / 2, (row.top + row.bottom) / 2}, true);
                            },
                            popup, position(popup, c.Caption)});
            for (WORD menuKey : {WORD(VK_APPS), WORD(VK_F10)})
                ways.push_back({where + " " + c.Caption + (menuKey == VK_APPS ? " by the menu key" : " by Shift+F10"),
                                c.Action, [=] {
                                    FocusOn(main, list);
                                    if (menuKey == VK_APPS)
                                        PressKeys({VK_APPS});
                                    else
                                        PressKeys({VK_SHIFT, VK_F10});
                                    PressKeys({letter});
                                }});
        } else if (where == "button") {
            ways.push_back({where + " by a mouse click", c.Action, [=] { ClickAt(button, CentreOf(button)); }});
            ways.push_back({where + " by Space", c.Action, [=] {
                                FocusOn(main, button);
                                PressKeys({VK_SPACE});
                            }});
            ways.push_back({where + " by Alt and its letter", c.Action, [=] {
                                FocusOn(main, list);
                                PressKeys({VK_MENU, letter});
                            }});
        } else if (where == "key") {
            for (HWND focus : {list, button})
                ways.push_back({std::string("Enter in the ") + (focus == button ? "button" : "table"), c.Action, [=] {
                                    FocusOn(main, focus);
                                    PressKeys({VK_RETURN});
                                }});
        } else {
            HMENU bar = FWindow->MainMenu();
            const int title = position(bar, where);
            ASSERT_NE(title, -1) << where;
            HMENU menu = GetSubMenu(bar, title);
            ways.push_back({where + " " + c.Caption + " by keyboard", c.Action, [=] {
                                FocusOn(main, list);
                                PressKeys({VK_MENU, MnemonicOf(where)});
                                PressKeys({letter});
                            }});
            ways.push_back({where + " " + c.Caption + " by mouse", c.Action,
                            [=] {
                                RECT r{};
                                GetMenuItemRect(main, bar, static_cast<UINT>(title), &r);
                                ClickScreen(r);
                            },
                            menu, position(menu, c.Caption)});
        }
    }

    for (const TWay& way : ways) {
        SCOPED_TRACE(way.Name);
        // The table's selection offers 设置DNS; nothing shown yet.
        SelectRow(List(), 0, false);
        SelectRow(List(), 0, true);
        FBoxes.clear();
        FWindow->SetPanelText(TVelmorPanel::Status, "");
        const bool hijack = model.CheckHijack();
        const bool filtering = model.IncludeFiltering();
        const bool encrypted = model.IncludeEncrypted();
        const TEffect effect = effectOf(way.Action);
        bool shown = false;
        std::unique_ptr<TDialogHook> dialog;
        if (!effect.Dialog.empty())
            dialog = std::make_unique<TDialogHook>(
                effect.Dialog,
                [&](HWND d) {
                    shown = true;
                    SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
                },
                Failed(), 4000);
        // A menu a key did not close is closed, and the way fails.
        TDialogHook menu(
            "a menu", [] { return FindThreadWindow(L"#32768"); },
            way.Menu ? TDialogHook::TAct([&](HWND) {
                RECT entry{};
                ASSERT_TRUE(GetMenuItemRect(nullptr, way.Menu, static_cast<UINT>(way.Entry), &entry));
                ClickScreen(entry);
            })
                     : TDialogHook::TAct(),
            Failed(), 4000, [](HWND) { EndMenu(); }, way.Menu != nullptr);
        way.Input();
        const bool ran = PumpUntil(
            [&] {
                switch (way.Action) {
                case TVelmorAction::TestSpending:
                    return Panel(TVelmorPanel::Status) == "测速已完成。";
                case TVelmorAction::CheckHijack:
                    return model.CheckHijack() != hijack;
                case TVelmorAction::IncludeFiltering:
                    return model.IncludeFiltering() != filtering;
                case TVelmorAction::IncludeEncrypted:
                    return model.IncludeEncrypted() != encrypted;
                default:
                    return effect.Dialog.empty() ? FBoxes == std::vector<std::string>{effect.Box}
                                                 : shown && !FindDialog(effect.Dialog);
                }
            },
            5000);
        EXPECT_TRUE(ran) << "the control did not run its action";
        // Nothing else happened, and the window is ready for the next.
        ASSERT_TRUE(PumpUntil([&] { return model.RunningCount() == 0 && Enabled(TVelmorAction::TestSpending); }));
        if (way.Action != TVelmorAction::RestoreDNS && way.Action != TVelmorAction::AutoSet) {
            EXPECT_TRUE(FBoxes.empty()) << FBoxes.front();
        }
    }
}

// 导出结果 asks for a file with the system's save dialog, which opens in the user's documents
// (not the working folder), and writes the rows as the table shows them, sorted; a message says
// the whole path, which the status line cuts: the pointer resting on it shows the whole line.
TEST_F(WindowWin, ExportWritesTheRowsInDisplayOrder) {
    // A name long enough for the status line to cut it, however wide its columns open the window
    // on the screen (sixty characters of 宋体 are wider than any screen of the tests).
    std::wstring name;
    for (int i = 0; i < 6; ++i)
        name += L"测速结果按名次排好的";
    const std::wstring file = FTemp.Path() + name + L".csv";
    // Export is offered once a test has run; a test of two unreachable addresses is quick.
    TTestSettings quick;
    quick.TimeOut = 50;
    quick.TestCount = 1;
    FWindow->Model().SetSettings(quick);
    FWindow->Model().SetItems({Candidate("127.0.3.19", "乙"), Candidate("127.0.3.18", "甲")});
    FWindow->Model().SetPort(9);
    Command(TVelmorAction::TestSpending);
    ASSERT_TRUE(PumpUntil([&] { return Panel(TVelmorPanel::Status) == "测速已完成。"; }));
    ClickHeader(0);
    ASSERT_TRUE(Enabled(TVelmorAction::ExportResults));
    PWSTR known = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &known)));
    const std::wstring documents = known;
    CoTaskMemFree(known);
    wchar_t working[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, working);
    ASSERT_NE(_wcsicmp(working, documents.c_str()), 0) << "the test must run outside the documents";
    std::wstring opened;
    TDialogHook hook(
        "导出结果",
        [&](HWND dialog) {
            wchar_t folder[MAX_PATH] = {};
            SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folder));
            opened = folder;
            // The file name box of the system's save dialog (cmb13, or edt1 in the old style).
            HWND name = GetDlgItem(dialog, 0x47C);
            if (!name)
                name = GetDlgItem(dialog, 0x480);
            ASSERT_NE(name, nullptr);
            SetWindowTextW(name, file.c_str());
            SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        },
        Failed());
    Command(TVelmorAction::ExportResults);
    EXPECT_TRUE(hook.Met());
    const std::string csv = ReadBytes(file);
    const size_t first = csv.find("127.0.3.18");
    const size_t second = csv.find("127.0.3.19");
    ASSERT_NE(first, std::string::npos) << csv;
    ASSERT_NE(second, std::string::npos) << csv;
    EXPECT_LT(first, second);
    EXPECT_NE(csv.find("没响应"), std::string::npos);
    EXPECT_EQ(_wcsicmp(opened.c_str(), documents.c_str()), 0) << wylib::WideToUtf8(opened);
    const std::string line = "结果已导出到 " + wylib::WideToUtf8(file);
    EXPECT_EQ(Panel(TVelmorPanel::Status), line);
    // A message says the whole path at once.
    EXPECT_EQ(FBoxes, std::vector<std::string>{"信息: 结果已导出到：" + wylib::WideToUtf8(file)});

    // The pointer rests on the status line: its tip shows the whole line, which is wider than
    // the part of the status bar it has.
    RECT part{};
    SendMessageW(Status(), SB_GETRECT, TfrmVelmor::PartOf(TVelmorPanel::Status), reinterpret_cast<LPARAM>(&part));
    HDC dc = GetDC(Status());
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(Status(), WM_GETFONT, 0, 0)));
    SIZE extent{};
    const std::wstring wide = wylib::Utf8ToWide(line);
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(Status(), dc);
    ASSERT_GT(extent.cx, part.right - part.left) << "a path the status line shows whole proves nothing";
    MouseTo(Status(), POINT{part.left + 10, (part.top + part.bottom) / 2});
    std::string tip;
    EXPECT_TRUE(PumpUntil(
        [&] {
            HWND tips = FindThreadWindow(TOOLTIPS_CLASSW);
            if (!tips)
                return false;
            wchar_t text[1024] = {};
            TTTOOLINFOW tool{};
            tool.cbSize = sizeof tool;
            tool.lpszText = text;
            if (!SendMessageW(tips, TTM_GETCURRENTTOOLW, 0, reinterpret_cast<LPARAM>(&tool)))
                return false;
            tip = wylib::WideToUtf8(text);
            return tip == line;
        },
        5000))
        << tip;
}

TEST_F(WindowWin, AboutOpensItsLinkWithTheShellAndCloses) {
    const std::string web = UnhideText(hidden::AboutWeb);
    std::string title;
    bool openAfterClick = false;
    TDialogHook hook(
        UnhideText(hidden::AboutCaption),
        [&](HWND dialog) {
            title = TextOf(GetDlgItem(dialog, TfrmAbout::lblTitle));
            EXPECT_EQ(TextOf(GetDlgItem(dialog, TfrmAbout::lblWeb)), web);
            EXPECT_EQ(TextOf(GetDlgItem(dialog, IDOK)), UnhideText(hidden::AboutExit));
            // A click on the address, as the label reports it.
            HWND link = GetDlgItem(dialog, TfrmAbout::lblWeb);
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(TfrmAbout::lblWeb, STN_CLICKED),
                         reinterpret_cast<LPARAM>(link));
            openAfterClick = IsWindowVisible(dialog);
            // Enter presses the default button, which closes.
            PostMessageW(GetDlgItem(dialog, IDOK), WM_KEYDOWN, VK_RETURN, 0);
        },
        Failed());
    Command(TVelmorAction::About);
    EXPECT_TRUE(hook.Met());
    EXPECT_EQ(title, UnhideText(hidden::AboutTitle));
    EXPECT_EQ(FOpened, std::vector<std::string>{web});
    EXPECT_TRUE(openAfterClick);
}

TEST_F(WindowWin, HelpShowsTheTextWithBoldHeadingsAndCloses) {
    std::string text;
    bool headingBold = false, bodyBold = true;
    TDialogHook hook(
        "帮助",
        [&](HWND dialog) {
            HWND rich = GetDlgItem(dialog, TfrmHelp::RTFLabel1);
            text = TextOf(rich);
            const std::wstring wide = wylib::Utf8ToWide(text);
            auto boldAt = [&](const std::wstring& part) {
                const size_t at = wide.find(part);
                if (at == std::wstring::npos)
                    return false;
                CHARRANGE range{static_cast<LONG>(at), static_cast<LONG>(at + part.size())};
                SendMessageW(rich, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
                CHARFORMAT2W format{};
                format.cbSize = sizeof format;
                SendMessageW(rich, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
                return (format.dwMask & CFM_BOLD) && (format.dwEffects & CFE_BOLD);
            };
            headingBold = boldAt(L"本软件有什么用");
            bodyBold = boldAt(L"备选DNS服务器");
            // Esc closes it like the button does.
            SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        },
        Failed());
    Command(TVelmorAction::Help);
    EXPECT_TRUE(hook.Met());
    for (const char* heading :
         {"1.本软件有什么用?", "2.怎么使用本软件?", "3.什么是DNS服务器？", "4.本软件对计算机的哪些症状可能会有效果？"})
        EXPECT_NE(text.find(heading), std::string::npos) << heading;
    EXPECT_TRUE(headingBold);
    EXPECT_FALSE(bodyBold);
}

// The common controls of version 6 (the manifest linked in) are registered before any window.
int main(int argc, char** argv) {
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
