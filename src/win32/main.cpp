// The window program on Windows: common controls, message boxes, the main window and the
// message loop.
#include "wylib/Wywindows.h"

#include "Application.h"
#include "Main_Velmor.h"
#include "netconfig/ApplyDNS.h"

#include <commctrl.h>

#include <exception>
#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    win32::InstallMessageBoxes();
    try {
        TfrmVelmor window;
        window.Show(showCommand);
        // A run that was cut off (the window killed, the machine switched off) is put right
        // first, once the window stands, and the user told what was done.
        if (std::string told; PutRightInterruptedRun(told))
            wylib::ShowInfo(told);
        win32::RunMessageLoop(window.Handle(), window.Accelerators());
    } catch (const std::exception& e) {
        win32::ShowException(e.what());
    } catch (...) {
        win32::ShowException("");
    }
    return 0;
}
