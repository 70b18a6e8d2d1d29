// First: its message-box constants share their names with the system's macros.
#include "wylib/Wywindows.h"

#include "SetDNSProccess.h"

#include "Application.h"

#include <commctrl.h>

#include <atomic>
#include <thread>

namespace {

const win32::TControlSpec kControls[] = {
    {WC_STATICW, "", TfrmSetDNSProccess::lblInfo, 8, 8, 321, 12, SS_LEFTNOWORDWRAP},
    {PROGRESS_CLASSW, "", TfrmSetDNSProccess::ProgressBar, 8, 29, 321, 17, 0},
};

constexpr UINT kStartDelayMs = 200;

// A command runs on a worker while this thread keeps the dialog painted (taking no user
// input), so a slow netsh never leaves a blank window.
template <class TWork> bool RunPainting(TWork work) {
    std::atomic<bool> done{false};
    bool result = false;
    std::thread worker([&] {
        result = work();
        done = true;
    });
    while (!done) {
        win32::ProcessPaintMessages();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_PAINT | QS_POSTMESSAGE | QS_SENDMESSAGE);
    }
    worker.join();
    return result;
}

} // namespace

TfrmSetDNSProccess::TfrmSetDNSProccess() : TDialog(WS_BORDER, "", 336, 55) {}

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
    // Stopped first: the steps let window messages through, and the timer must not fire again.
    ::KillTimer(Handle(), tmrStart);
    static const std::vector<std::string> none;
    const std::vector<std::string>& connections = FConnections ? *FConnections : none;
    const std::vector<std::string>& addresses = FAddresses ? *FAddresses : none;
    HWND bar = Item(ProgressBar);
    ::SendMessageW(bar, PBM_SETRANGE32, 1, ApplyStepCount(connections.size(), addresses.size()));
    ::SendMessageW(bar, PBM_SETSTEP, 1, 0);
    ::SendMessageW(bar, PBM_SETPOS, 1, 0);
    if (ApplyDNSSettings(connections, addresses, *this))
        FStopped = true;
    Close();
}

void TfrmSetDNSProccess::ShowStep(const std::string& text) {
    win32::SetWindowText(Item(lblInfo), text);
    // Paint the label before the command blocks this thread.
    win32::ProcessPaintMessages();
}

void TfrmSetDNSProccess::StepDone() {
    ::SendMessageW(Item(ProgressBar), PBM_STEPIT, 0, 0);
}

bool TfrmSetDNSProccess::ClearDNS(const std::string& connection) {
    if (RunPainting([&] { return RunClearCommand(connection, FOutput); }))
        return true;
    wylib::ShowError(ClearErrorReport(FOutput));
    return false;
}

bool TfrmSetDNSProccess::AddDNS(const std::string& connection, const std::string& address, int index) {
    return RunPainting([&] { return RunAddCommand(connection, address, index); });
}

void TfrmSetDNSProccess::RestoreConnection(const std::string& connection, bool interrupted) {
    std::vector<std::string> output;
    const bool restored = RunPainting([&] { return RunRestoreCommand(connection, output); });
    wylib::ShowError(RescueReport(connection, interrupted, restored, output));
}
