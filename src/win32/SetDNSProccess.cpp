// First: its message-box constants share their names with the system's macros.
#include "wylib/Wywindows.h"

#include "SetDNSProccess.h"

#include "Application.h"

#include <commctrl.h>

namespace {

const win32::TControlEntry kControls[] = {
    {WC_STATICW, "", TfrmSetDNSProccess::lblInfo, 8, 8, 321, 12, SS_LEFTNOWORDWRAP},
    {PROGRESS_CLASSW, "", TfrmSetDNSProccess::ProgressBar, 8, 29, 321, 17, 0},
};

constexpr UINT kStartDelayMs = 200;

} // namespace

TfrmSetDNSProccess::TfrmSetDNSProccess() : TDialog(WS_BORDER, "", 336, 55) {}

TfrmSetDNSProccess::~TfrmSetDNSProccess() {
    Run().Stop();
}

void TfrmSetDNSProccess::SetTargets(const std::vector<std::string>& connections,
                                    const std::vector<std::string>& addresses) {
    KeepTargets(connections, addresses);
}

void TfrmSetDNSProccess::OnInit() {
    win32::CreateControls(Handle(), kControls, win32::SongFont(12));
    // The work begins shortly after the dialog shows (FormShow).
    ::SetTimer(Handle(), tmrStart, kStartDelayMs, nullptr);
}

void TfrmSetDNSProccess::OnCommand(int, int) {
    // Neither Esc nor Enter ends the run.
}

bool TfrmSetDNSProccess::OnMessage(UINT message, WPARAM wParam, LPARAM, INT_PTR& result) {
    if (message == WM_TIMER && wParam == tmrStart) {
        tmrStartTimer();
        result = 0;
        return true;
    }
    return false;
}

void TfrmSetDNSProccess::tmrStartTimer() {
    ::KillTimer(Handle(), tmrStart);
    HWND bar = Item(ProgressBar);
    ::SendMessageW(bar, PBM_SETRANGE32, 1, RunStepCount());
    ::SendMessageW(bar, PBM_SETSTEP, 1, 0);
    ::SendMessageW(bar, PBM_SETPOS, 1, 0);
    StartRun();
}

void TfrmSetDNSProccess::ShowStepText(const std::string& text) {
    win32::SetWindowText(Item(lblInfo), text);
}

void TfrmSetDNSProccess::StepIt() {
    ::SendMessageW(Item(ProgressBar), PBM_STEPIT, 0, 0);
}

void TfrmSetDNSProccess::ClearOutput(const std::vector<std::string>& output) {
    FOutput = output;
}

void TfrmSetDNSProccess::RunOver(bool stopped) {
    FStopped = stopped;
    Close();
}
