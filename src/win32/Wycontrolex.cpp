#include "Wycontrolex.h"

#include <commctrl.h>

#include <cwchar>

namespace wylib {

TListViewTool::~TListViewTool() {
    if (FHeader && FPreviousProc)
        ::SetWindowLongPtrW(FHeader, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FPreviousProc));
}

void TListViewTool::Attach(HWND listView) {
    if (FHeader && FPreviousProc)
        ::SetWindowLongPtrW(FHeader, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FPreviousProc));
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

void TListViewTool::SetSortArrow(int column, HBITMAP image, COLORREF transparentColor) {
    FImage = image;
    FTransparentColor = transparentColor;
    if (!FHeader)
        return;
    FPressed = false;
    if (FColumn != -1) {
        const int old = FColumn;
        FColumn = -1;
        Invalidate(old);
    }
    if (column != -1) {
        FColumn = column;
        Invalidate(column);
    }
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
    // The caption from the list view's own column, measured on the context as it comes.
    wchar_t caption[256] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT;
    column.pszText = caption;
    column.cchTextMax = 256;
    ::SendMessageW(FListView, LVM_GETCOLUMNW, static_cast<WPARAM>(FColumn), reinterpret_cast<LPARAM>(&column));
    SIZE text{};
    ::GetTextExtentPoint32W(dc, caption, static_cast<int>(std::wcslen(caption)), &text);
    int dy = ((r.bottom - r.top) - text.cy) / 2;
    if (FPressed)
        ++dy;
    BITMAP picture{};
    ::GetObjectW(FImage, sizeof picture, &picture);
    const int w = picture.bmWidth;
    const int h = picture.bmHeight;
    int x = (r.right - r.left) - text.cx < w ? r.right - w : r.left + text.cx;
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

} // namespace wylib
