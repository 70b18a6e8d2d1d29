// Sort arrows in the column header of a report-style list view: the header's window procedure
// is taken over, the header paints itself as usual, and a picture is then drawn beside the
// caption of the marked column (one pixel lower while the button is held on it).
#pragma once

#include <windows.h>

namespace wylib {

class TListViewTool {
public:
    TListViewTool() = default;
    // Gives the header its own window procedure back.
    virtual ~TListViewTool();
    TListViewTool(const TListViewTool&) = delete;
    TListViewTool& operator=(const TListViewTool&) = delete;

    // Starts serving the header of listView (and hands back any earlier one); no arrow.
    void Attach(HWND listView);
    // Marks header item column (-1: none) with image (not owned), drawn with transparentColor
    // (0x00BBGGRR) left out. The old and the new item are repainted.
    void SetSortArrow(int column, HBITMAP image, COLORREF transparentColor);

    int Column() const { return FColumn; }
    bool Pressed() const { return FPressed; }
    HWND Header() const { return FHeader; }

private:
    static LRESULT CALLBACK HeaderWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Invalidate(int column);
    bool OnMarkedItem(LPARAM position) const;
    void DrawArrow();

    HWND FListView = nullptr;
    WNDPROC FPreviousProc = nullptr;
    HWND FHeader = nullptr;
    bool FPressed = false;
    int FColumn = -1;
    HBITMAP FImage = nullptr;
    COLORREF FTransparentColor = 0;
};

} // namespace wylib
