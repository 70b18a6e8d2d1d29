#include "Forms.h"

#include "Application.h"

#include "wylib/Wytext_win.h"

#include <commdlg.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace win32 {

std::wstring Wide(const std::string& utf8) {
    return wylib::Utf8ToWide(utf8);
}
std::string Utf8(const std::wstring& wide) {
    return wylib::WideToUtf8(wide);
}

std::string WindowText(HWND window) {
    const int n = ::GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    const int got = ::GetWindowTextW(window, text.data(), n + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return Utf8(text);
}

void SetWindowText(HWND window, const std::string& utf8) {
    ::SetWindowTextW(window, Wide(utf8).c_str());
}

HFONT Font(const wchar_t* face, int px, bool bold, bool underline) {
    // Fonts live as long as the program: forms come and go, their few fonts stay.
    static std::map<std::tuple<std::wstring, int, bool, bool>, HFONT> fonts;
    HFONT& font = fonts[{face, px, bold, underline}];
    if (!font)
        font =
            ::CreateFontW(-px, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, underline, FALSE, GB2312_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
    return font;
}

HFONT SongFont(int px) {
    return Font(L"宋体", px, false, false);
}

void CreateControls(HWND parent, const TControlEntry* table, size_t count, HFONT font) {
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE));
    for (size_t i = 0; i < count; ++i) {
        const TControlEntry& s = table[i];
        HWND control = ::CreateWindowExW(s.ExStyle, s.Class, Wide(s.Text ? s.Text : "").c_str(),
                                         WS_CHILD | WS_VISIBLE | s.Style, s.X, s.Y, s.W, s.H, parent,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(s.Id)), instance, nullptr);
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(s.Font ? s.Font : font), FALSE);
    }
}

void SetClientSizeCentred(HWND window, HWND owner, int width, int height) {
    RECT outer{0, 0, width, height};
    ::AdjustWindowRectEx(&outer, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)),
                         ::GetMenu(window) != nullptr, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE)));
    const int w = outer.right - outer.left;
    const int h = outer.bottom - outer.top;
    RECT around{};
    if (!owner || !::GetWindowRect(owner, &around))
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
    int x = around.left + (around.right - around.left - w) / 2;
    int y = around.top + (around.bottom - around.top - h) / 2;
    // A dialog larger than its owner stays on the screen all the same.
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    x = std::max<int>(work.left, std::min<int>(x, work.right - w));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
    ::SetWindowPos(window, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TDialog::ShowModal(HWND owner) {
    // An empty template: the form lays out its controls itself, in pixels.
    std::vector<WORD> buffer(sizeof(DLGTEMPLATE) / sizeof(WORD) + 3 + FCaption.size() * 2 + 2, 0);
    auto* templ = reinterpret_cast<DLGTEMPLATE*>(buffer.data());
    templ->style = WS_POPUP | DS_MODALFRAME | FStyle;
    templ->cdit = 0;
    WORD* p = reinterpret_cast<WORD*>(templ + 1);
    *p++ = 0; // no menu
    *p++ = 0; // the dialog class
    const std::wstring caption = Wide(FCaption);
    for (wchar_t c : caption)
        *p++ = static_cast<WORD>(c);
    *p++ = 0;
    FOwner = owner;
    ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), templ, owner, DialogProc, reinterpret_cast<LPARAM>(this));
    FHandle = nullptr;
}

INT_PTR CALLBACK TDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // No exception may cross the system's frames: one escaping a handler is shown, and the
    // dialog goes on.
    try {
        return Dispatch(window, message, wParam, lParam);
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("");
    }
    return FALSE;
}

INT_PTR TDialog::Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<TDialog*>(lParam);
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->FHandle = window;
        SetClientSizeCentred(window, self->FOwner, self->FWidth, self->FHeight);
        self->OnInit();
        return FALSE; // the form has put the focus where it belongs
    }
    auto* self = reinterpret_cast<TDialog*>(::GetWindowLongPtrW(window, DWLP_USER));
    if (!self)
        return FALSE;
    if (message == WM_COMMAND) {
        self->OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    }
    INT_PTR result = 0;
    if (self->OnMessage(message, wParam, lParam, result)) {
        ::SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
        return message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORLISTBOX || message == WM_CTLCOLORDLG ? result
                                                                                                          : TRUE;
    }
    return FALSE;
}

bool RunSaveDialog(HWND owner, const TSaveDialogSetup& setup, std::wstring& path) {
    std::vector<wchar_t> file(MAX_PATH * 4, L'\0');
    const std::wstring suggested = Wide(setup.FileName);
    std::copy_n(suggested.begin(), std::min(suggested.size(), file.size() - 1), file.begin());
    const std::wstring title = Wide(setup.Title);
    const std::wstring folder = Wide(setup.Folder);
    const std::wstring suffix = Wide(setup.Suffix);
    // Pairs of NUL-ended texts, the list ended by another NUL.
    std::wstring filter;
    for (const TFileFilter& entry : setup.Filters) {
        filter += Wide(entry.Text);
        filter += L'\0';
        filter += Wide(entry.Pattern);
        filter += L'\0';
    }
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrDefExt = suffix.empty() ? nullptr : suffix.c_str();
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!::GetSaveFileNameW(&dialog))
        return false;
    path = file.data();
    return true;
}

} // namespace win32
