// The window program on Windows: common controls, message boxes, the main window and the
// message loop.
#include "Application.h"
#include "Main_Velmor.h"

#include <commctrl.h>

#include <exception>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    win32::InstallMessageBoxes();
    try {
        TfrmVelmor window;
        window.Show(showCommand);
        win32::RunMessageLoop(window.Handle(), window.Accelerators());
    } catch (const std::exception& e) {
        win32::ShowException(e.what());
    } catch (...) {
        win32::ShowException("");
    }
    return 0;
}
