// First: its message-box constants share their names with the system's macros.
#include "wylib/Wywindows.h"

#include "Application.h"

#include "Forms.h"
#include "wylib/Wythread.h"

#include <shellapi.h>

#include <atomic>
#include <utility>

namespace win32 {

namespace {

class TWindowExecutor : public wylib::TQueueExecutor {
public:
    std::atomic<HWND> FTarget{nullptr};

protected:
    // On the worker, under the executor's lock: PostMessage may be called from any thread.
    void Queued() override {
        if (HWND target = FTarget.load())
            ::PostMessageW(target, WM_RUNQUEUED, 0, 0);
    }
};

// Lives as long as the program: a worker may still be on its way to it when a window closes.
TWindowExecutor* Executor() {
    static TWindowExecutor* executor = new TWindowExecutor;
    return executor;
}

TShellOpen& Opener() {
    static TShellOpen open = [](const std::string& item) {
        ::ShellExecuteW(nullptr, nullptr, Wide(item).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    };
    return open;
}

} // namespace

void InstallMessageBoxes() {
    wylib::SetMessageBoxHandler([](const wylib::TMessageBoxRequest& r) {
        return ::MessageBoxW(::GetActiveWindow(), Wide(r.Text).c_str(), Wide(r.Caption).c_str(),
                             static_cast<UINT>(r.Icon) | r.Buttons | r.Flags);
    });
}

void ShowException(const char* what) {
    ::MessageBoxW(::GetActiveWindow(), Wide(what ? what : "").c_str(), Wide(kApplicationTitle).c_str(),
                  MB_ICONERROR | MB_OK);
}

void InstallMainThreadExecutor(HWND window) {
    TWindowExecutor* executor = Executor();
    executor->FTarget = window;
    wylib::SetMainThreadExecutor(executor);
    // Whatever was queued for an earlier window runs now.
    if (window)
        ::PostMessageW(window, WM_RUNQUEUED, 0, 0);
}

void RunQueued() {
    Executor()->ProcessPending();
}

int RunMessageLoop(HWND main, HACCEL accelerators) {
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (main && accelerators && ::TranslateAcceleratorW(main, accelerators, &msg))
            continue;
        if (main && ::IsDialogMessageW(main, &msg))
            continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

void ProcessPaintMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT | PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE)) {
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

TShellOpen SetShellOpen(TShellOpen open) {
    TShellOpen previous = std::move(Opener());
    Opener() = std::move(open);
    return previous;
}

void ShellOpen(const std::string& item) {
    if (Opener())
        Opener()(item);
}

} // namespace win32
