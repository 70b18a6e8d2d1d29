// First: its message-box constants share their names with the system's macros.
#include "wylib/Wywindows.h"

#include "SetDNSProccess.h"

#include "Application.h"

#include <commctrl.h>

namespace {

const win32::TControlSpec kControls[] = {
    {WC_STATICW, "", TfrmSetDNSProccess::lblInfo, 8, 8, 321, 12, SS_LEFTNOWORDWRAP},
    {PROGRESS_CLASSW, "", TfrmSetDNSProccess::ProgressBar, 8, 29, 321, 17, 0},
};

constexpr UINT kStartDelayMs = 200;

} // namespace

TfrmSetDNSProccess::TfrmSetDNSProccess() : TDialog(WS_BORDER, "", 336, 55) {}

TfrmSetDNSProccess::~TfrmSetDNSProccess() {
    FRun.Stop();
}

void TfrmSetDNSProccess::SetTargets(const std::vector<std::string>& connections,
                                    const std::vector<std::string>& addresses) {
    FConnections = &connections;
    FAddresses = &addresses;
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
    static const std::vector<std::string> none;
    const std::vector<std::string>& connections = FConnections ? *FConnections : none;
    const std::vector<std::string>& addresses = FAddresses ? *FAddresses : none;
    HWND bar = Item(ProgressBar);
    ::SendMessageW(bar, PBM_SETRANGE32, 1, ApplyStepCount(connections.size(), addresses.size()));
    ::SendMessageW(bar, PBM_SETSTEP, 1, 0);
    ::SendMessageW(bar, PBM_SETPOS, 1, 0);
    FRun.Start(connections, addresses, [this](const TApplyStep& step) { ShowApplyStep(step); });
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
