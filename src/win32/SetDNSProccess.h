// The progress dialog that writes DNS addresses into connections: it starts by itself 200 ms
// after it is shown, clears each connection and writes the addresses through the command runner,
// and closes when done. No caption and no close button: once begun, the run goes to its end.
#pragma once

#include "Forms.h"
#include "netconfig/ApplyDNS.h"

#include <string>
#include <vector>

class TfrmSetDNSProccess : public win32::TDialog, private TDNSApplySteps {
public:
    enum { lblInfo = 101, ProgressBar, tmrStart };

    TfrmSetDNSProccess();
    // The caller keeps both vectors alive and unchanged until the dialog has closed; at least
    // one connection, the addresses may be none.
    void SetTargets(const std::vector<std::string>& connections, const std::vector<std::string>& addresses);

    // Output of the latest clear command.
    std::vector<std::string> FOutput;
    // True once a clear failed and the run stopped; read by the caller after the modal loop.
    bool FStopped = false;

private:
    void OnInit() override;
    void OnCommand(int id, int code) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
    void tmrStartTimer();

    void ShowStep(const std::string& text) override;
    bool ClearDNS(const std::string& connection) override;
    bool AddDNS(const std::string& connection, const std::string& address, int index) override;
    void StepDone() override;
    void RestoreConnection(const std::string& connection, bool interrupted) override;

    const std::vector<std::string>* FConnections = nullptr;
    const std::vector<std::string>* FAddresses = nullptr;
};
