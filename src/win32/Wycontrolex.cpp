#include "Wycontrolex.h"

#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <cwchar>
#include <vector>

namespace win32 {

TListViewTool::~TListViewTool() {
    Release();
}

void TListViewTool::Release() {
    if (FHeader && ::IsWindow(FHeader)) {
        if (FColumn != -1)
            Reserve(FColumn, false);
        if (FRoom)
            ::SendMessageW(FHeader, HDM_SETIMAGELIST, HDSIL_NORMAL, 0);
        if (FPreviousProc)
            ::SetWindowLongPtrW(FHeader, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FPreviousProc));
    }
    if (FRoom)
        ::ImageList_Destroy(FRoom);
    FRoom = nullptr;
    FInk = TInk{};
    FRoomHeight = 0;
}

void TListViewTool::Attach(HWND listView) {
    Release();
    FListView = listView;
    FHeader = reinterpret_cast<HWND>(::SendMessageW(listView, LVM_GETHEADER, 0, 0));
    FPreviousProc = FHeader ? reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(FHeader, GWLP_WNDPROC)) : nullptr;
    FColumn = -1;
    if (FHeader) {
        // The tool first, then the procedure that looks for it.
        ::SetWindowLongPtrW(FHeader, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ::SetWindowLongPtrW(FHeader, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HeaderWndProc));
    }
}

void TListViewTool::Invalidate(int column) {
    RECT r{};
    ::SendMessageW(FHeader, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&r));
    ::InvalidateRect(FHeader, &r, FALSE);
}

TListViewTool::TInk TListViewTool::InkOf(HBITMAP image, COLORREF transparentColor) {
    TInk ink;
    BITMAP picture{};
    if (!image || !::GetObjectW(image, sizeof picture, &picture))
        return ink;
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, image);
    int first = picture.bmWidth, last = -1;
    for (int x = 0; x < picture.bmWidth; ++x) {
        for (int y = 0; y < picture.bmHeight; ++y) {
            if (::GetPixel(dc, x, y) != transparentColor) {
                first = std::min(first, x);
                last = x;
                break;
            }
        }
    }
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    if (last >= first)
        ink = TInk{first, last - first + 1};
    return ink;
}

void TListViewTool::Reserve(int column, bool on) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    if (!::SendMessageW(FHeader, HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item)))
        return;
    // An empty picture after the caption: the header lays the caption out before it.
    if (on) {
        item.mask |= HDI_IMAGE;
        item.fmt |= HDF_IMAGE | HDF_BITMAP_ON_RIGHT;
        item.iImage = 0;
    } else {
        item.fmt &= ~(HDF_IMAGE | HDF_BITMAP_ON_RIGHT);
    }
    ::SendMessageW(FHeader, HDM_SETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
}

void TListViewTool::SetSortArrow(int column, HBITMAP image, COLORREF transparentColor) {
    FImage = image;
    FTransparentColor = transparentColor;
    if (!FHeader)
        return;
    FPressed = false;
    const TInk ink = InkOf(image, transparentColor);
    BITMAP picture{};
    if (ink.Width > 0 && ::GetObjectW(image, sizeof picture, &picture) &&
        (!FRoom || ink.Width != FInk.Width || ink.Left != FInk.Left || picture.bmHeight != FRoomHeight)) {
        HIMAGELIST room = ::ImageList_Create(ink.Width, picture.bmHeight, ILC_COLOR32 | ILC_MASK, 1, 0);
        // Black colour under a mask that is set everywhere: a picture that draws nothing.
        HDC screen = ::GetDC(nullptr);
        HBITMAP colour = ::CreateCompatibleBitmap(screen, ink.Width, picture.bmHeight);
        ::ReleaseDC(nullptr, screen);
        std::vector<BYTE> ones(static_cast<size_t>((ink.Width + 15) / 16 * 2 * picture.bmHeight), 0xFF);
        HBITMAP mask = ::CreateBitmap(ink.Width, picture.bmHeight, 1, 1, ones.data());
        ::ImageList_Add(room, colour, mask);
        ::DeleteObject(colour);
        ::DeleteObject(mask);
        ::SendMessageW(FHeader, HDM_SETIMAGELIST, HDSIL_NORMAL, reinterpret_cast<LPARAM>(room));
        if (FRoom)
            ::ImageList_Destroy(FRoom);
        FRoom = room;
        FInk = ink;
        FRoomHeight = picture.bmHeight;
    }
    if (FColumn != -1) {
        const int old = FColumn;
        FColumn = -1;
        Reserve(old, false);
        Invalidate(old);
    }
    if (column != -1) {
        FColumn = column;
        if (FImage && FRoom)
            Reserve(column, true);
        Invalidate(column);
    }
}

SIZE TListViewTool::CaptionSize(HDC dc, int column) const {
    // The caption from the list view's own column, measured in the font the header draws it in.
    wchar_t caption[256] = {};
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT;
    c.pszText = caption;
    c.cchTextMax = 256;
    ::SendMessageW(FListView, LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c));
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(::SendMessageW(FHeader, WM_GETFONT, 0, 0));
    HGDIOBJ old = ::SelectObject(dc, font ? font : ::GetStockObject(SYSTEM_FONT));
    SIZE text{};
    ::GetTextExtentPoint32W(dc, caption, static_cast<int>(std::wcslen(caption)), &text);
    ::SelectObject(dc, old);
    return text;
}

int TListViewTool::Margin() const {
    return static_cast<int>(::SendMessageW(FHeader, HDM_GETBITMAPMARGIN, 0, 0));
}

RECT TListViewTool::ContentRect(HDC dc, const RECT& item) const {
    RECT content = item;
    if (HTHEME theme = ::GetWindowTheme(FHeader))
        ::GetThemeBackgroundContentRect(theme, dc, HP_HEADERITEM, HIS_NORMAL, &item, &content);
    return content;
}

// The header's layout of a left-aligned caption with a picture on its right: a margin on either
// side of each, the caption cut when both do not fit.
int TListViewTool::RoomLeft(HDC dc, const RECT& item, int column) const {
    const RECT content = ContentRect(dc, item);
    const int margin = Margin();
    const int beside = FInk.Width + 4 * margin;
    const int width = std::min<int>(CaptionSize(dc, column).cx + beside, content.right - content.left);
    return content.left + std::max(0, width - beside) + 3 * margin;
}

int TListViewTool::FittingWidth(int column, HBITMAP image, COLORREF transparentColor) const {
    if (!FHeader)
        return 0;
    RECT header{};
    ::GetClientRect(FHeader, &header);
    const RECT item{0, 0, 1000, header.bottom};
    HDC dc = ::GetDC(FHeader);
    const RECT content = ContentRect(dc, item);
    const int caption = CaptionSize(dc, column).cx;
    ::ReleaseDC(FHeader, dc);
    // The caption whole and the arrow's ink, each with its margins, and the item's frame.
    return caption + InkOf(image, transparentColor).Width + 4 * Margin() + (item.right - item.left) -
           (content.right - content.left);
}

bool TListViewTool::OnMarkedItem(LPARAM position) const {
    HDHITTESTINFO hit{};
    hit.pt.x = static_cast<short>(LOWORD(position));
    hit.pt.y = static_cast<short>(HIWORD(position));
    ::SendMessageW(FHeader, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    return hit.flags == HHT_ONHEADER && hit.iItem == FColumn;
}

void TListViewTool::DrawArrow() {
    RECT r{};
    ::SendMessageW(FHeader, HDM_GETITEMRECT, static_cast<WPARAM>(FColumn), reinterpret_cast<LPARAM>(&r));
    HDC dc = ::GetDC(FHeader);
    BITMAP picture{};
    ::GetObjectW(FImage, sizeof picture, &picture);
    const int w = picture.bmWidth;
    const int h = picture.bmHeight;
    // The arrow's ink in the room the header keeps after the caption, level with the caption.
    int dy = ((r.bottom - r.top) - CaptionSize(dc, FColumn).cy) / 2;
    if (FPressed)
        ++dy;
    int x = FRoom ? RoomLeft(dc, r, FColumn) - FInk.Left : r.left;
    if (x + w > r.right)
        x = r.right - w;
    if (x < r.left)
        x = r.left;
    const int dw = w < r.right - r.left ? w : r.right - r.left;
    HDC source = ::CreateCompatibleDC(dc);
    HGDIOBJ old = ::SelectObject(source, FImage);
    ::TransparentBlt(dc, x, r.top + dy, dw, h, source, 0, 0, dw, h, FTransparentColor);
    ::SelectObject(source, old);
    ::DeleteDC(source);
    ::ReleaseDC(FHeader, dc);
}

LRESULT CALLBACK TListViewTool::HeaderWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* tool = reinterpret_cast<TListViewTool*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_PAINT: {
        const LRESULT result = ::CallWindowProcW(tool->FPreviousProc, tool->FHeader, message, wParam, lParam);
        if (tool->FColumn != -1 && tool->FImage)
            tool->DrawArrow();
        return result;
    }
    case WM_LBUTTONDOWN:
        if (tool->OnMarkedItem(lParam))
            tool->FPressed = true;
        break;
    case WM_MOUSEMOVE:
        if (!tool->OnMarkedItem(lParam))
            tool->FPressed = false;
        break;
    default:
        break;
    }
    return ::CallWindowProcW(tool->FPreviousProc, window, message, wParam, lParam);
}

} // namespace win32
