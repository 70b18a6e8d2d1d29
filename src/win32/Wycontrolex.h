// Sort arrows in the column header of a report-style list view: the header's window procedure
// is taken over, the header paints itself as usual, and a picture is then drawn beside the
// caption of the marked column (one pixel lower while the button is held on it). The header
// itself keeps room for the picture after the marked caption, so a caption too long for its
// column is cut by the header before the arrow, never drawn under it.
#pragma once

#include <windows.h>

#include <commctrl.h>

namespace win32 {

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
    // The width header item column needs to show its whole caption, in the header's font, with
    // image (drawn with transparentColor left out) beside it.
    int FittingWidth(int column, HBITMAP image, COLORREF transparentColor) const;

    int Column() const { return FColumn; }
    bool Pressed() const { return FPressed; }
    HWND Header() const { return FHeader; }

private:
    // The columns of a picture that are drawn: from Left, Width pixels wide.
    struct TInk {
        int Left = 0, Width = 0;
    };
    static LRESULT CALLBACK HeaderWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static TInk InkOf(HBITMAP image, COLORREF transparentColor);
    void Invalidate(int column);
    bool OnMarkedItem(LPARAM position) const;
    void DrawArrow();
    void Release();
    // The header keeps room after the caption of column for the arrow's ink, or no more.
    void Reserve(int column, bool on);
    SIZE CaptionSize(HDC dc, int column) const;
    int Margin() const;
    // The part of an item the header lays its caption and pictures out in.
    RECT ContentRect(HDC dc, const RECT& item) const;
    // Where the header puts the room it keeps after the caption of column, in item.
    int RoomLeft(HDC dc, const RECT& item, int column) const;

    HWND FListView = nullptr;
    WNDPROC FPreviousProc = nullptr;
    HWND FHeader = nullptr;
    bool FPressed = false;
    int FColumn = -1;
    HBITMAP FImage = nullptr;
    COLORREF FTransparentColor = 0;
    // The header's one picture: empty, as wide as the arrow's ink, the room it keeps.
    HIMAGELIST FRoom = nullptr;
    TInk FInk;
    int FRoomHeight = 0;
};

} // namespace win32
