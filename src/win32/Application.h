// The Win32 program's application object: the message boxes behind wylib's seam, the executor
// that runs workers' reports on the main thread, and the message loop (with the main window's
// Enter key and Tab navigation).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace win32 {

// Message boxes through MessageBoxW over the active window, captioned as wylib says.
void InstallMessageBoxes();

// wylib's main-thread executor for this thread: workers' methods are queued and a message
// posted to window, whose procedure calls RunQueued. Installed once; a later call only moves
// the posting to another window (tests create several main windows one after another).
void InstallMainThreadExecutor(HWND window);
// The message the executor posts; the window procedure answers it with RunQueued().
inline constexpr UINT WM_RUNQUEUED = WM_APP + 1;
void RunQueued();

// The application's title, on its error boxes.
inline constexpr const char* kApplicationTitle = "DNS设置优化器";
// An error that escaped a handler, in an error box with the application's title.
void ShowException(const char* what);

// Runs the loop until WM_QUIT; accelerators go to main first, then its dialog keys.
int RunMessageLoop(HWND main, HACCEL accelerators);
// Handles what is waiting, without blocking: paints and posted messages only, no user input.
void ProcessPaintMessages();

// Opens an item (a web address) with the shell's default action. Tests replace it, so nothing
// opens a browser; returns the previous one.
using TShellOpen = std::function<void(const std::string& item)>;
TShellOpen SetShellOpen(TShellOpen open);
void ShellOpen(const std::string& item);

} // namespace win32
