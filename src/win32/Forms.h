// What every Win32 form of the program shares: the 宋体 fonts, controls created from a table of
// pixel places (the forms' stored descriptions), modal dialogs built from an empty template and
// laid out in pixels, centring on the owner, the save dialog, and texts crossing the API as UTF-16.
#pragma once

#include "model/SaveDialogs.h"

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

namespace win32 {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
std::string WindowText(HWND window);
void SetWindowText(HWND window, const std::string& utf8);

// The font every form uses, 宋体 at px pixels in the GB2312 character set; held for the run.
HFONT SongFont(int px);
// Another face or style (the About title, the link), held for the run as well.
HFONT Font(const wchar_t* face, int px, bool bold, bool underline);

// One control of a form: its window class, text, id, place and size in client pixels, and its
// own styles (WS_CHILD | WS_VISIBLE are added). font null: the form's font.
struct TControlEntry {
    const wchar_t* Class;
    const char* Text;
    int Id;
    int X, Y, W, H;
    DWORD Style;
    DWORD ExStyle = 0;
    HFONT Font = nullptr;
};
// Creates the controls in table order, which is their tab order.
void CreateControls(HWND parent, const TControlEntry* table, size_t count, HFONT font);
template <size_t N> void CreateControls(HWND parent, const TControlEntry (&table)[N], HFONT font) {
    CreateControls(parent, table, N, font);
}

// The system's save dialog as setup says, over owner; true with the chosen file in path, false
// when cancelled. It asks before overwriting and leaves the working folder as it was.
bool RunSaveDialog(HWND owner, const TSaveDialogSetup& setup, std::wstring& path);

// The window's client area made width x height, the window centred on owner (on the screen's
// work area when there is none).
void SetClientSizeCentred(HWND window, HWND owner, int width, int height);

// A modal dialog form. The derived form creates its controls in OnInit (the template has none)
// and ends the loop with Close(). The dialog manager gives Tab, Esc (IDCANCEL) and Enter.
class TDialog {
public:
    virtual ~TDialog() = default;
    // Runs the modal loop; returns when the dialog has closed.
    void ShowModal(HWND owner);
    HWND Handle() const { return FHandle; }
    HWND Item(int id) const { return ::GetDlgItem(FHandle, id); }

protected:
    // style: the window styles of the dialog (WS_CAPTION, WS_SYSMENU ... or none).
    TDialog(DWORD style, const char* caption, int clientWidth, int clientHeight)
        : FStyle(style), FCaption(caption), FWidth(clientWidth), FHeight(clientHeight) {}
    virtual void OnInit() = 0;
    // A button or an accelerator; IDCANCEL comes from Esc and the title-bar close button.
    virtual void OnCommand(int id, int code) = 0;
    // Other messages; true when handled, result in result.
    virtual bool OnMessage(UINT, WPARAM, LPARAM, INT_PTR&) { return false; }
    void Close() { ::EndDialog(FHandle, 0); }
    // A client size known only after construction (the chart's).
    void SetClientSize(int width, int height) {
        FWidth = width;
        FHeight = height;
    }

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    DWORD FStyle;
    std::string FCaption;
    int FWidth, FHeight;
    HWND FOwner = nullptr;
    HWND FHandle = nullptr;
};

} // namespace win32
