// Driving the real Win32 window from inside its own process: the message loop run for a while
// or until something holds, modal dialogs met by a timer that runs inside their loops, texts read
// back from controls, and what a window shows captured as pixels.
#pragma once

#include "wylib/Wytext_win.h"

#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace wintest {

// The program's own loop step: accelerators of main first, then its dialog keys.
inline void PumpOnce(HWND main, HACCEL accelerators) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (main && accelerators && TranslateAcceleratorW(main, accelerators, &msg))
            continue;
        if (main && IsDialogMessageW(main, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Runs the loop until done() holds or timeoutMs has passed; true when it held.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs, HWND main = nullptr,
                      HACCEL accelerators = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        PumpOnce(main, accelerators);
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

inline void Pump(int ms, HWND main = nullptr, HACCEL accelerators = nullptr) {
    PumpUntil([] { return false; }, ms, main, accelerators);
}

inline std::string TextOf(HWND window) {
    wchar_t buffer[4096] = {};
    GetWindowTextW(window, buffer, 4096);
    return wylib::WideToUtf8(buffer);
}

inline std::string ListText(HWND list, int item, int column) {
    wchar_t buffer[512] = {};
    LVITEMW lv{};
    lv.iSubItem = column;
    lv.pszText = buffer;
    lv.cchTextMax = 512;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
    return wylib::WideToUtf8(buffer);
}

inline int ListCount(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

inline std::vector<std::string> ListColumn(HWND list, int column) {
    std::vector<std::string> texts;
    for (int i = 0; i < ListCount(list); ++i)
        texts.push_back(ListText(list, i, column));
    return texts;
}

inline void SelectRow(HWND list, int item, bool selected) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED;
    state.state = selected ? LVIS_SELECTED : 0;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&state));
}

inline std::string StatusText(HWND status, int part) {
    wchar_t buffer[512] = {};
    if (HIWORD(SendMessageW(status, SB_GETTEXTLENGTHW, static_cast<WPARAM>(part), 0)) & SBT_OWNERDRAW)
        return {};
    SendMessageW(status, SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(buffer));
    return wylib::WideToUtf8(buffer);
}

inline bool MenuEnabled(HMENU menu, int id) {
    const UINT state = GetMenuState(menu, static_cast<UINT>(id), MF_BYCOMMAND);
    return state != static_cast<UINT>(-1) && !(state & (MF_GRAYED | MF_DISABLED));
}

// A visible dialog of this thread with exactly this caption, or null.
inline HWND FindDialog(const std::string& caption) {
    struct TSearch {
        std::wstring Caption;
        HWND Found = nullptr;
    } search{wylib::Utf8ToWide(caption)};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<TSearch*>(param);
            wchar_t name[64] = {};
            wchar_t title[256] = {};
            GetClassNameW(window, name, 64);
            GetWindowTextW(window, title, 256);
            if (IsWindowVisible(window) && std::wstring(name) == L"#32770" && s.Caption == title) {
                s.Found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

// Meets the next dialog with this caption inside its own modal loop (a thread timer runs
// there), once it has shown and painted, and hands it to act; act closes it. A dialog that does
// not come within timeoutMs is reported through failed; one that act leaves open is closed
// after another timeoutMs, so a test never hangs. The same for any window find() finds (a menu,
// closed by close), and, not required, as a guard that only closes what stays open too long.
class TDialogHook {
public:
    using TAct = std::function<void(HWND dialog)>;
    using TFind = std::function<HWND()>;
    TDialogHook(const std::string& caption, TAct act, std::function<void(const std::string&)> failed,
                int timeoutMs = 10000)
        : TDialogHook(
              "the dialog \"" + caption + "\"", [caption] { return FindDialog(caption); }, std::move(act),
              std::move(failed), timeoutMs) {}
    TDialogHook(
        std::string what, TFind find, TAct act, std::function<void(const std::string&)> failed, int timeoutMs = 10000,
        TAct close = [](HWND dialog) { EndDialog(dialog, 0); }, bool required = true)
        : FWhat(std::move(what)), FFind(std::move(find)), FAct(std::move(act)), FFailed(std::move(failed)),
          FClose(std::move(close)), FTimeoutMs(timeoutMs), FRequired(required) {
        FStart = std::chrono::steady_clock::now();
        FTimer = SetTimer(nullptr, 0, 30, &Tick);
        Hooks()[FTimer] = this;
    }
    ~TDialogHook() {
        KillTimer(nullptr, FTimer);
        Hooks().erase(FTimer);
    }
    TDialogHook(const TDialogHook&) = delete;
    TDialogHook& operator=(const TDialogHook&) = delete;
    bool Met() const { return FMet; }

private:
    // Each hook by its timer, so a dialog that opens another (a save dialog) can be met too.
    static std::map<UINT_PTR, TDialogHook*>& Hooks() {
        static std::map<UINT_PTR, TDialogHook*> hooks;
        return hooks;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR timer, DWORD) {
        const auto found = Hooks().find(timer);
        TDialogHook* self = found == Hooks().end() ? nullptr : found->second;
        if (!self || self->FBusy)
            return;
        const auto waited = std::chrono::steady_clock::now() - self->FStart;
        HWND dialog = self->FFind();
        if (!self->FMet && dialog && self->FAct) {
            self->FMet = true;
            self->FBusy = true;
            self->FAct(dialog);
            self->FBusy = false;
            self->FStart = std::chrono::steady_clock::now();
        } else if (waited > std::chrono::milliseconds(self->FTimeoutMs)) {
            if (!self->FMet && !dialog) {
                if (self->FRequired)
                    self->FFailed(self->FWhat + " did not open");
                self->FMet = true;
            } else if (dialog) {
                self->FFailed(self->FWhat + " stayed open");
                self->FClose(dialog);
            }
            KillTimer(nullptr, self->FTimer);
        }
    }

    std::string FWhat;
    TFind FFind;
    TAct FAct;
    std::function<void(const std::string&)> FFailed;
    TAct FClose;
    int FTimeoutMs;
    bool FRequired;
    std::chrono::steady_clock::time_point FStart;
    UINT_PTR FTimer = 0;
    bool FMet = false;
    bool FBusy = false;
};

// Real input, as a mouse and a keyboard give it: the system queues it, hit-tests and routes it
// to the window under the pointer or with the focus, and the program's message loop (or a menu's
// or dialog's own loop) takes it from there, as it would a person's.
inline void SendInputs(std::vector<INPUT> inputs) {
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

inline INPUT MouseInput(DWORD flags, POINT screen = {}) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    if (flags & MOUSEEVENTF_ABSOLUTE) {
        // The middle of the pixel, in the 0..65535 coordinates of the primary screen.
        in.mi.dx = (2 * screen.x + 1) * 32768 / GetSystemMetrics(SM_CXSCREEN);
        in.mi.dy = (2 * screen.y + 1) * 32768 / GetSystemMetrics(SM_CYSCREEN);
    }
    return in;
}

// The pointer moved onto a point of window's client area.
inline void MouseTo(HWND window, POINT client) {
    ClientToScreen(window, &client);
    SendInputs({MouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, client)});
}

// A click of the left (or right) button at a point of window's client area.
inline void ClickAt(HWND window, POINT client, bool right = false) {
    ClientToScreen(window, &client);
    SendInputs({MouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, client),
                MouseInput(right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN),
                MouseInput(right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP)});
}

// A click in the middle of a screen rectangle (a menu entry's).
inline void ClickScreen(const RECT& r) {
    const POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    SendInputs({MouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, at), MouseInput(MOUSEEVENTF_LEFTDOWN),
                MouseInput(MOUSEEVENTF_LEFTUP)});
}

inline POINT CentreOf(HWND control) {
    RECT r{};
    GetClientRect(control, &r);
    return POINT{r.right / 2, r.bottom / 2};
}

inline INPUT KeyInput(WORD key, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = key;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
}

// Keys pressed together, as a chord: down in order, up the other way round (Alt+F, Shift+F10);
// one key alone is a key press.
inline void PressKeys(std::initializer_list<WORD> chord) {
    std::vector<INPUT> inputs;
    for (WORD key : chord)
        inputs.push_back(KeyInput(key, false));
    for (auto key = std::rbegin(chord); key != std::rend(chord); ++key)
        inputs.push_back(KeyInput(*key, true));
    SendInputs(inputs);
}

// Keyboard input goes to the window with the focus in the foreground window.
inline void FocusOn(HWND main, HWND control) {
    SetForegroundWindow(main);
    SetActiveWindow(main);
    SetFocus(control);
}

// The first visible window of this thread of the given class ("#32768" a menu), or null.
inline HWND FindThreadWindow(const wchar_t* className) {
    struct TSearch {
        const wchar_t* Class;
        HWND Found = nullptr;
    } search{className};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<TSearch*>(param);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (IsWindowVisible(window) && std::wstring(name) == s.Class)
                s.Found = window;
            return s.Found == nullptr;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

// What a window shows on the screen now, its frame included, as 0x00RRGGBB pixels by rows.
struct TCapture {
    int Width = 0, Height = 0;
    std::vector<std::uint32_t> Pixels;
    std::uint32_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
};

inline TCapture Capture(HWND window, bool client = false) {
    RECT r{};
    if (client)
        GetClientRect(window, &r);
    else {
        GetWindowRect(window, &r);
        OffsetRect(&r, -r.left, -r.top);
    }
    TCapture c;
    c.Width = r.right;
    c.Height = r.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = c.Width;
    info.bmiHeader.biHeight = -c.Height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = client ? GetDC(window) : GetWindowDC(window);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, c.Width, c.Height, screen, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* p = static_cast<const std::uint32_t*>(bits);
    c.Pixels.assign(p, p + static_cast<size_t>(c.Width) * c.Height);
    for (std::uint32_t& px : c.Pixels)
        px &= 0x00FFFFFF;
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, screen);
    return c;
}

// The capture as a 24-bit BMP file (ImageMagick makes PNGs of them).
inline bool SaveBmp(const TCapture& c, const std::wstring& path) {
    const int stride = (c.Width * 3 + 3) & ~3;
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = c.Width;
    info.biHeight = -c.Height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(stride * c.Height);
    std::vector<unsigned char> rows(static_cast<size_t>(stride) * c.Height, 0);
    for (int y = 0; y < c.Height; ++y) {
        for (int x = 0; x < c.Width; ++x) {
            const std::uint32_t px = c.At(x, y);
            unsigned char* d = rows.data() + static_cast<size_t>(y) * stride + x * 3;
            d[0] = px & 0xFF;
            d[1] = (px >> 8) & 0xFF;
            d[2] = (px >> 16) & 0xFF;
        }
    }
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0;
    const bool ok = WriteFile(f, &file, sizeof file, &n, nullptr) && WriteFile(f, &info, sizeof info, &n, nullptr) &&
                    WriteFile(f, rows.data(), static_cast<DWORD>(rows.size()), &n, nullptr);
    CloseHandle(f);
    return ok;
}

} // namespace wintest
