// The progress dialog that writes DNS addresses into connections: it starts by itself 200 ms
// after it is shown, shows each step of the writer (ApplyDNSSettings, on a worker thread) in its
// label and progress bar, and closes when the run is over. No caption and no close button: once
// begun, the run goes to its end.
#pragma once

#include "Forms.h"
#include "netconfig/ApplyDNS.h"

#include <string>
#include <vector>

class TfrmSetDNSProccess : public win32::TDialog, private TApplyProgress {
public:
    enum { lblInfo = 101, ProgressBar, tmrStart };

    TfrmSetDNSProccess();
    // A run still going (the modal loop ended by a quit) stops before its next command, the
    // connection being written getting its old settings back, and is waited for.
    ~TfrmSetDNSProccess() override;
    // The caller keeps both vectors alive and unchanged until the dialog has closed; at least
    // one connection, the addresses may be none.
    void SetTargets(const std::vector<std::string>& connections, const std::vector<std::string>& addresses);
    // The run ends before its next command, the connection being written getting its old settings
    // back (the box says so), and the dialog closes with FStopped set.
    void RequestStop() { Run().RequestStop(); }

    // Output of the latest clear command.
    std::vector<std::string> FOutput;
    // True once the run stopped (a clear failed, or a connection had to get its settings back);
    // read by the caller after the modal loop.
    bool FStopped = false;

private:
    void OnInit() override;
    void OnCommand(int id, int code) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
    void tmrStartTimer();

    void ShowStepText(const std::string& text) override;
    void StepIt() override;
    void ClearOutput(const std::vector<std::string>& output) override;
    void RunOver(bool stopped) override;
};
