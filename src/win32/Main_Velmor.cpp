// First: its message-box constants share their names with the system's macros.
#include "wylib/Wywindows.h"

#include "Main_Velmor.h"

#include "About.h"
#include "Application.h"
#include "EditConfig.h"
#include "Forms.h"
#include "Help.h"
#include "ResultChart_dialog.h"
#include "SetDNS.h"
#include "SetDNSProccess.h"
#include "model/Config.h"
#include "model/SaveDialogs.h"
#include "model/SortArrows.h"
#include "model/VelmorContent.h"
#include "speedtest/ResultColumns.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>

namespace {

const wchar_t kWindowClass[] = L"TfrmVelmor";
const char kCaption[] = "LumaroDNS优化(网页加速)器";

// The form as designed: outer size and minimum 395 x 493; the client area below the menu is
// 379 x 435 then, and the controls keep their distances to the edges they are anchored to.
constexpr int kWidth = 395, kHeight = 493;
constexpr UINT_PTR tmrFlash = 1;
constexpr COLORREF clGreen = RGB(0, 128, 0);

const char* CaptionOf(TVelmorAction action) {
    return VelmorActionEntry(action).Caption;
}

// The Win32 form's place of each button of the window's description, by its action.
struct TButtonPlace {
    TVelmorAction Action;
    int X, Y, W, H;
};
const TButtonPlace kButtonPlaces[] = {{TVelmorAction::AutoSet, 5, 376, 341, 35}};

// A push button that runs an action: its caption is the action's, its id the action's command,
// so a click, Space or its letter arrive as the action's menu entry does.
win32::TControlEntry ActionButton(const TButtonEntry& button) {
    for (const TButtonPlace& p : kButtonPlaces) {
        if (p.Action == button.Action)
            return {WC_BUTTONW,
                    CaptionOf(button.Action),
                    TfrmVelmor::CommandOf(button.Action),
                    p.X,
                    p.Y,
                    p.W,
                    p.H,
                    static_cast<DWORD>(WS_TABSTOP |
                                       (button.Action == kVelmorDefaultAction ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON))};
    }
    throw std::logic_error(std::string("the form has no place for ") + button.Name);
}

HMENU BuildMenu(const TMenuEntry& row) {
    HMENU menu = ::CreatePopupMenu();
    for (TVelmorAction action : row.Entries) {
        if (action == kMenuSeparator)
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        else
            ::AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(TfrmVelmor::CommandOf(action)),
                          win32::Wide(CaptionOf(action)).c_str());
    }
    return menu;
}

// A 16 x 16 picture of 24-bit colour from its rows of pixel codes.
HBITMAP ArrowPicture(const char* const (&rows)[kArrowSize]) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kArrowSize;
    info.bmiHeader.biHeight = -kArrowSize; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP picture = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* bytes = static_cast<unsigned char*>(bits);
    const int stride = (kArrowSize * 3 + 3) & ~3;
    for (int y = 0; y < kArrowSize; ++y) {
        for (int x = 0; x < kArrowSize; ++x) {
            const std::uint32_t rgb = ArrowPixel(rows[y][x]);
            unsigned char* p = bytes + y * stride + x * 3;
            p[0] = rgb & 0xFF; // blue first
            p[1] = (rgb >> 8) & 0xFF;
            p[2] = (rgb >> 16) & 0xFF;
        }
    }
    return picture;
}

std::wstring ListText(HWND list, int item, int column) {
    wchar_t buffer[512] = {};
    LVITEMW lv{};
    lv.iSubItem = column;
    lv.pszText = buffer;
    lv.cchTextMax = 512;
    ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
    return buffer;
}

} // namespace

int TfrmVelmor::PartOf(TVelmorPanel panel) {
    // The status line first, then the read-outs left to right.
    const std::vector<TPanelEntry>& panels = VelmorPanels();
    for (size_t i = 0; i < panels.size(); ++i) {
        if (panels[i].Panel == panel)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

TfrmVelmor::TfrmVelmor(bool quitOnClose) : FModel(std::make_unique<TVelmorModel>(*this)), FQuitOnClose(quitOnClose) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    static const ATOM windowClass = [instance] {
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        c.lpfnWndProc = WindowProc;
        c.hInstance = instance;
        c.hIcon = ::LoadIconW(instance, L"MAINICON");
        c.hIconSm = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                    ::GetSystemMetrics(SM_CYSMICON), 0));
        c.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        c.lpszClassName = kWindowClass;
        return ::RegisterClassExW(&c);
    }();
    (void)windowClass;
    imgUp = ArrowPicture(kArrowUp);
    imgDown = ArrowPicture(kArrowDown);
    CreateMenus();
    FHandle = ::CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, win32::Wide(kCaption).c_str(),
                                WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, kWidth, kHeight,
                                nullptr, FMainMenu, instance, this);
    CreateControls();
    win32::InstallMainThreadExecutor(FHandle);
    FModel->FormCreate();
    FListViewTool = std::make_unique<win32::TListViewTool>();
    FListViewTool->Attach(Control(lvInfos));
    FitColumns();
}

void TfrmVelmor::FitColumns() {
    // The designed widths are the least. A column is wider where its caption with the sort arrow
    // beside it needs more, in the font the header really has, or what its rows show does: places
    // up to twenty characters, past which a rare long one is cut rather than the table made too
    // wide to see at once; addresses whole, an encrypted endpoint's long text too, as a cut one
    // would name another server.
    HWND lv = Control(lvInfos);
    const std::wstring twenty(20, L'\x4E2D');
    const int longest =
        static_cast<int>(::SendMessageW(lv, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(twenty.c_str())));
    const int rows = static_cast<int>(::SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0));
    const std::vector<const TResultColumn*> designed = ResultColumns(TResultTable::Window);
    int columns = 0;
    for (int i = 0; i < static_cast<int>(designed.size()); ++i) {
        int widest = 0;
        for (int row = 0; row < rows; ++row) {
            const std::wstring text = ListText(lv, row, i);
            widest = std::max(widest, static_cast<int>(::SendMessageW(lv, LVM_GETSTRINGWIDTHW, 0,
                                                                      reinterpret_cast<LPARAM>(text.c_str()))));
        }
        // The list view's own measure of its rows with its margins, held to twenty characters.
        ::SendMessageW(lv, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), MAKELPARAM(LVSCW_AUTOSIZE, 0));
        const int fitted = static_cast<int>(::SendMessageW(lv, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0));
        const int shown =
            designed[i]->Id == TResultColumnId::Address ? fitted : fitted - widest + std::min(widest, longest);
        const int width = std::max({designed[i]->Width, FListViewTool->FittingWidth(i, imgUp, kArrowTransparent),
                                    FListViewTool->FittingWidth(i, imgDown, kArrowTransparent), shown});
        ::SendMessageW(lv, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), MAKELPARAM(width, 0));
        columns += width;
    }
    // The window opens wide enough to show every column beside the vertical scroll bar, as far as
    // the screen allows; it can still be made as narrow as designed, the table then scrolling.
    RECT client{}, outer{}, work{};
    ::GetClientRect(FHandle, &client);
    ::GetWindowRect(FHandle, &outer);
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int table = columns + 2 * ::GetSystemMetrics(SM_CXEDGE) + ::GetSystemMetrics(SM_CXVSCROLL);
    const int missing = table + 12 - client.right;
    if (missing <= 0)
        return;
    const int wanted = std::min<int>(outer.right - outer.left + missing, work.right - work.left);
    if (wanted > outer.right - outer.left)
        ::SetWindowPos(FHandle, nullptr, 0, 0, wanted, outer.bottom - outer.top,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TfrmVelmor::~TfrmVelmor() {
    if (FHandle) {
        FQuitOnClose = false;
        ::DestroyWindow(FHandle);
    }
    if (FAccelerators)
        ::DestroyAcceleratorTable(FAccelerators);
    if (FPopupMenu)
        ::DestroyMenu(FPopupMenu);
    ::DeleteObject(imgUp);
    ::DeleteObject(imgDown);
}

void TfrmVelmor::CreateMenus() {
    FMainMenu = ::CreateMenu();
    for (const TMenuEntry& menu : VelmorMainMenu())
        ::AppendMenuW(FMainMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(BuildMenu(menu)),
                      win32::Wide(menu.Title).c_str());
    FPopupMenu = ::CreateMenu();
    ::AppendMenuW(FPopupMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(BuildMenu(VelmorPopupMenu())), L"");
    // Enter runs the default action wherever the focus is, the table included: the same command
    // as its menu entry and its button.
    ACCEL enter{FVIRTKEY, VK_RETURN, static_cast<WORD>(CommandOf(kVelmorDefaultAction))};
    FAccelerators = ::CreateAcceleratorTableW(&enter, 1);
}

void TfrmVelmor::CreateControls() {
    HFONT font = win32::SongFont(12);
    // Tab order: the one-click button, then the table (the label's accelerator reaches it).
    std::vector<win32::TControlEntry> controls;
    for (const TButtonEntry& button : VelmorButtons())
        controls.push_back(ActionButton(button));
    controls.insert(controls.end(), {
                                        {WC_STATICW, "备选DNS列表(&L):", lblInfos, 6, 8, 90, 12, 0},
                                        {WC_LISTVIEWW, "", lvInfos, 6, 29, 340, 340,
                                         WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, WS_EX_CLIENTEDGE},
                                        {WC_STATICW, "(按住Ctrl键可多选)", lblHotKeyHint, 282, 10, 90, 10,
                                         SS_LEFTNOWORDWRAP, 0, win32::SongFont(10)},
                                        {STATUSCLASSNAMEW, "", StatusBar, 0, 0, 0, 22, SBARS_SIZEGRIP},
                                    });
    win32::CreateControls(FHandle, controls.data(), controls.size(), font);

    HWND lv = Control(lvInfos);
    ListView_SetExtendedListViewStyle(lv, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    // Quick clicks on a header item each sort and reverse: without double-clicks of its own the
    // header reports every click, and only this program's headers share the class.
    HWND header = reinterpret_cast<HWND>(::SendMessageW(lv, LVM_GETHEADER, 0, 0));
    ::SetClassLongPtrW(header, GCL_STYLE, ::GetClassLongPtrW(header, GCL_STYLE) & ~CS_DBLCLKS);
    const std::vector<const TResultColumn*> columns = ResultColumns(TResultTable::Window);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        std::wstring caption = win32::Wide(columns[i]->Title);
        LVCOLUMNW c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        c.pszText = caption.data();
        c.cx = columns[i]->Width;
        c.iSubItem = i;
        ::SendMessageW(lv, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c));
    }

    // Every read-out shows its hint (the status bar's own tooltips would show only cut-off texts).
    HWND status = Control(StatusBar);
    FToolTips = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, FHandle, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    for (const TPanelEntry& p : VelmorPanels()) {
        std::wstring hint = win32::Wide(p.Hint);
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_SUBCLASS;
        tool.hwnd = status;
        tool.uId = static_cast<UINT_PTR>(PartOf(p.Panel));
        tool.lpszText = hint.data();
        ::SendMessageW(FToolTips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    // The status line shows its whole text when the pointer rests on it: a long one (an export's
    // path) is cut in the panel. Empty, it shows nothing.
    TTTOOLINFOW line{};
    line.cbSize = sizeof line;
    line.uFlags = TTF_SUBCLASS;
    line.hwnd = status;
    line.uId = static_cast<UINT_PTR>(PartOf(TVelmorPanel::Status));
    line.lpszText = const_cast<wchar_t*>(L"");
    ::SendMessageW(FToolTips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&line));
    RECT client{};
    ::GetClientRect(FHandle, &client);
    Layout(client.right, client.bottom);
}

void TfrmVelmor::Layout(int width, int height) {
    HWND status = Control(StatusBar);
    if (!status)
        return;
    ::SendMessageW(status, WM_SIZE, 0, 0);
    // The read-outs keep their distances to the right edge (their places in the designed width);
    // each part's right edge leaves the status bar's border beside its read-out, and the status
    // line fills what is left of them.
    const std::vector<TPanelEntry>& panels = VelmorPanels();
    const int right = width - kVelmorDesignedClientWidth;
    std::vector<int> edges{right + panels.front().Left - 2};
    for (size_t i = 0; i + 1 < panels.size(); ++i)
        edges.push_back(right + panels[i].Left + panels[i].Width + 2);
    edges.push_back(-1);
    ::SendMessageW(status, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
    ::SendMessageW(status, SB_SETTEXTW, PartOf(TVelmorPanel::AvgTime) | SBT_OWNERDRAW, 0);
    for (int part = 0; part < static_cast<int>(edges.size()); ++part) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = status;
        tool.uId = static_cast<UINT_PTR>(part);
        ::SendMessageW(status, SB_GETRECT, static_cast<WPARAM>(tool.uId), reinterpret_cast<LPARAM>(&tool.rect));
        ::SendMessageW(FToolTips, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    // The table and the button keep 6 pixels on either side (FormShow) and grow with the window.
    ::MoveWindow(Control(lvInfos), 6, 29, width - 12, height - 29 - 66, TRUE);
    ::MoveWindow(Control(btnAutoSet), 6, height - 59, width - 12, 35, TRUE);
    ::MoveWindow(Control(lblHotKeyHint), width - 97, 10, 90, 10, TRUE);
}

void TfrmVelmor::Show(int showCommand) {
    ::ShowWindow(FHandle, showCommand);
    RECT client{};
    ::GetClientRect(FHandle, &client);
    Layout(client.right, client.bottom);
    ::UpdateWindow(FHandle);
}

LRESULT CALLBACK TfrmVelmor::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<TfrmVelmor*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->FHandle = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TfrmVelmor*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return ::DefWindowProcW(window, message, wParam, lParam);
    // An error escaping a handler is shown as the application shows its errors, and the
    // message loop goes on; no exception may cross the system's frames.
    try {
        return self->Dispatch(message, wParam, lParam);
    } catch (const std::exception& e) {
        win32::ShowException(e.what());
    } catch (...) {
        win32::ShowException("");
    }
    return 0;
}

LRESULT TfrmVelmor::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        Layout(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = POINT{kWidth, kHeight};
        return 0;
    }
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
        return 0;
    case WM_NOTIFY:
        return OnNotify(*reinterpret_cast<const NMHDR*>(lParam));
    case WM_CONTEXTMENU:
        if (reinterpret_cast<HWND>(wParam) == Control(lvInfos)) {
            POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            if (at.x == -1 && at.y == -1) { // from the keyboard: at the table's corner
                at = POINT{0, 0};
                ::ClientToScreen(Control(lvInfos), &at);
            }
            ::TrackPopupMenu(::GetSubMenu(FPopupMenu, 0), TPM_RIGHTBUTTON, at.x, at.y, 0, FHandle, nullptr);
            return 0;
        }
        break;
    case WM_DRAWITEM:
        if (wParam == StatusBar) {
            DrawPanel(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        }
        break;
    case WM_CTLCOLORSTATIC:
        ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    case WM_TIMER:
        if (wParam == tmrFlash) {
            tmrFlashTimer();
            return 0;
        }
        break;
    case win32::WM_RUNQUEUED:
        win32::RunQueued();
        return 0;
    case WM_CLOSE:
        ::DestroyWindow(FHandle);
        return 0;
    case WM_DESTROY:
        // The model goes before the controls it speaks to: a running test is withdrawn, and
        // the controls' last notifications find no one to tell.
        FModel.reset();
        // The header goes back to its own procedure while it still exists.
        FListViewTool.reset();
        ::KillTimer(FHandle, tmrFlash);
        if (FQuitOnClose)
            ::PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        ::SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
        FHandle = nullptr;
        break;
    default:
        break;
    }
    return ::DefWindowProcW(FHandle, message, wParam, lParam);
}

void TfrmVelmor::OnCommand(int id, int code, HWND control) {
    // Of a control's notifications only the click runs its action.
    if (control && code != BN_CLICKED)
        return;
    const int index = id - kCommandBase;
    if (index < 0 || index >= kVelmorActionCount)
        return;
    const auto action = static_cast<TVelmorAction>(index);
    // A disabled action does nothing, however its command arrived (Enter, a stale menu).
    if (FModel && FModel->Enabled(action))
        FModel->Execute(action);
}

LRESULT TfrmVelmor::OnNotify(const NMHDR& header) {
    if (header.idFrom != lvInfos || !FModel)
        return 0;
    if (header.code == LVN_COLUMNCLICK) {
        FModel->ColumnClick(reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
    } else if (header.code == LVN_ITEMCHANGED) {
        const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
        if ((change.uChanged & LVIF_STATE) && ((change.uNewState ^ change.uOldState) & LVIS_SELECTED))
            lvInfosSelectItem();
    }
    return 0;
}

void TfrmVelmor::lvInfosSelectItem() {
    if (!FRebuilding && FModel)
        FModel->SelectionChanged(::SendMessageW(Control(lvInfos), LVM_GETSELECTEDCOUNT, 0, 0) > 0);
}

void TfrmVelmor::DrawPanel(const DRAWITEMSTRUCT& item) {
    // Only pnlAvgTime draws itself: its background blinks while a test runs.
    HBRUSH brush = FAvgTimeGreen ? ::CreateSolidBrush(clGreen) : ::GetSysColorBrush(COLOR_BTNFACE);
    ::FillRect(item.hDC, &item.rcItem, brush);
    if (FAvgTimeGreen)
        ::DeleteObject(brush);
    RECT text = item.rcItem;
    text.left += 2;
    ::SetBkMode(item.hDC, TRANSPARENT);
    ::SetTextColor(item.hDC, ::GetSysColor(COLOR_BTNTEXT));
    const std::wstring wide = win32::Wide(FAvgTimeText);
    ::DrawTextW(item.hDC, wide.c_str(), static_cast<int>(wide.size()), &text,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

void TfrmVelmor::tmrFlashTimer() {
    FAvgTimeGreen = !FAvgTimeGreen;
    RECT part{};
    ::SendMessageW(Control(StatusBar), SB_GETRECT, PartOf(TVelmorPanel::AvgTime), reinterpret_cast<LPARAM>(&part));
    ::InvalidateRect(Control(StatusBar), &part, TRUE);
    if (FModel)
        FModel->FlashTimer();
}

void TfrmVelmor::SetRowTexts(int index, const TRowTexts& texts) {
    HWND lv = Control(lvInfos);
    for (int column = 0; column < static_cast<int>(texts.size()); ++column) {
        std::wstring text = win32::Wide(texts[column]);
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = text.data();
        ::SendMessageW(lv, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    }
}

void TfrmVelmor::ShowRows(const std::vector<TRowTexts>& rows) {
    HWND lv = Control(lvInfos);
    const bool hadSelection = ::SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0) > 0;
    FRebuilding = true;
    ::SendMessageW(lv, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0);
    for (size_t i = 0; i < rows.size(); ++i) {
        LVITEMW item{};
        item.iItem = static_cast<int>(i);
        const int index = static_cast<int>(::SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        SetRowTexts(index, rows[i]);
    }
    ::SendMessageW(lv, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(lv, nullptr, TRUE);
    FRebuilding = false;
    // The selected rows went with the old ones.
    if (hadSelection)
        lvInfosSelectItem();
}

void TfrmVelmor::UpdateRow(std::size_t position, const TRowTexts& row) {
    if (position < static_cast<size_t>(::SendMessageW(Control(lvInfos), LVM_GETITEMCOUNT, 0, 0)))
        SetRowTexts(static_cast<int>(position), row);
}

void TfrmVelmor::SetPanelText(TVelmorPanel panel, const std::string& text) {
    HWND status = Control(StatusBar);
    const int part = PartOf(panel);
    if (panel == TVelmorPanel::AvgTime) {
        FAvgTimeText = text;
        RECT r{};
        ::SendMessageW(status, SB_GETRECT, part, reinterpret_cast<LPARAM>(&r));
        ::InvalidateRect(status, &r, TRUE);
        return;
    }
    std::wstring wide = win32::Wide(text);
    ::SendMessageW(status, SB_SETTEXTW, part, reinterpret_cast<LPARAM>(wide.c_str()));
    if (panel == TVelmorPanel::Status) {
        TTTOOLINFOW line{};
        line.cbSize = sizeof line;
        line.hwnd = status;
        line.uId = static_cast<UINT_PTR>(part);
        line.lpszText = wide.data();
        ::SendMessageW(FToolTips, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&line));
    }
}

void TfrmVelmor::SetActionEnabled(TVelmorAction action, bool enabled) {
    const UINT id = static_cast<UINT>(CommandOf(action));
    const UINT state = MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED);
    for (int i = 0; i < ::GetMenuItemCount(FMainMenu); ++i)
        ::EnableMenuItem(::GetSubMenu(FMainMenu, i), id, state);
    ::EnableMenuItem(::GetSubMenu(FPopupMenu, 0), id, state);
    if (HWND control = Control(static_cast<int>(id)))
        ::EnableWindow(control, enabled);
}

void TfrmVelmor::SetActionChecked(TVelmorAction action, bool checked) {
    const UINT id = static_cast<UINT>(CommandOf(action));
    for (int i = 0; i < ::GetMenuItemCount(FMainMenu); ++i)
        ::CheckMenuItem(::GetSubMenu(FMainMenu, i), id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

void TfrmVelmor::SetFlashing(bool on) {
    FAvgTimeGreen = false;
    RECT part{};
    ::SendMessageW(Control(StatusBar), SB_GETRECT, PartOf(TVelmorPanel::AvgTime), reinterpret_cast<LPARAM>(&part));
    ::InvalidateRect(Control(StatusBar), &part, TRUE);
    if (on)
        ::SetTimer(FHandle, tmrFlash, kVelmorFlashMs, nullptr);
    else
        ::KillTimer(FHandle, tmrFlash);
}

void TfrmVelmor::SortRows(int column, bool descending, const std::vector<TRowTexts>& rows,
                          const std::vector<std::size_t>& from) {
    if (FListViewTool)
        FListViewTool->SetSortArrow(column, descending ? imgDown : imgUp, kArrowTransparent);
    // Nothing repaints while the rows take their new places; the table and its header repaint
    // once after. Selection and focus go with the rows.
    HWND lv = Control(lvInfos);
    const UINT kept = LVIS_SELECTED | LVIS_FOCUSED;
    std::vector<UINT> states(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        states[i] = static_cast<UINT>(::SendMessageW(lv, LVM_GETITEMSTATE, i, kept));
    ::LockWindowUpdate(lv);
    FRebuilding = true;
    for (size_t i = 0; i < rows.size() && i < from.size(); ++i) {
        SetRowTexts(static_cast<int>(i), rows[i]);
        LVITEMW item{};
        item.stateMask = kept;
        item.state = from[i] < states.size() ? states[from[i]] : 0;
        ::SendMessageW(lv, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&item));
    }
    FRebuilding = false;
    ::LockWindowUpdate(nullptr);
}

bool TfrmVelmor::RunExportDialog(std::string& path) {
    std::wstring chosen;
    if (!win32::RunSaveDialog(FHandle, ExportDialogSetup(), chosen))
        return false;
    path = win32::Utf8(chosen);
    return true;
}

std::vector<std::size_t> TfrmVelmor::SelectedPositions() const {
    std::vector<std::size_t> positions;
    HWND lv = Control(lvInfos);
    for (int i = static_cast<int>(::SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); i >= 0;
         i = static_cast<int>(::SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED)))
        positions.push_back(static_cast<std::size_t>(i));
    return positions;
}

void TfrmVelmor::PaintNow() {
    ::UpdateWindow(FHandle);
    win32::ProcessPaintMessages();
}

void TfrmVelmor::ShowInfo(const std::string& text) {
    wylib::ShowInfo(text);
}
void TfrmVelmor::ShowError(const std::string& text) {
    wylib::ShowError(text);
}

bool TfrmVelmor::RunEditConfig(TTestSettings& settings) {
    TfrmEditConfig dialog;
    dialog.FTimeOut = std::to_string(settings.TimeOut);
    dialog.FTestCount = std::to_string(settings.TestCount);
    dialog.FThreadCount = std::to_string(settings.ThreadCount);
    dialog.ShowModal(FHandle);
    if (dialog.FConfirmed)
        settings = SettingsFromEntries(dialog.FThreadCount, dialog.FTimeOut, dialog.FTestCount);
    return dialog.FConfirmed;
}

bool TfrmVelmor::RunSetDNS(const std::vector<TDNSItem>& records) {
    TfrmSetDNS dialog;
    dialog.SetRecords(records);
    dialog.ShowModal(FHandle);
    return dialog.Applied();
}

bool TfrmVelmor::RunSetDNSProccess(const std::vector<std::string>& connections,
                                   const std::vector<std::string>& addresses) {
    TfrmSetDNSProccess dialog;
    dialog.SetTargets(connections, addresses);
    dialog.ShowModal(FHandle);
    return dialog.FStopped;
}

void TfrmVelmor::RunAbout() {
    TfrmAbout dialog;
    dialog.ShowModal(FHandle);
}

void TfrmVelmor::RunChart(const std::vector<TDNSItem>& items) {
    TfrmResultChart dialog(items);
    dialog.ShowModal(FHandle);
}

void TfrmVelmor::RunHelp() {
    TfrmHelp dialog;
    dialog.ShowModal(FHandle);
}
