// The Set-DNS dialog: the chosen addresses, the machine's connections with a check box each,
// and 设置(&S), which writes the addresses into the checked connections (model/SetDNSDialog.h).
#pragma once

#include "Forms.h"
#include "candidates/DNSItem.h"
#include "model/SetDNSDialog.h"

#include <string>
#include <vector>

class TfrmSetDNS : public win32::TDialog {
public:
    enum { btnConfirm = 101, lblLinks, clbLinks, lblDNS, lbDNSLists };

    // Enumerates the connections now; the list is not refreshed while the dialog is open.
    TfrmSetDNS();
    // The records whose addresses are written, in order; set by the caller before the dialog is
    // shown.
    void SetRecords(const std::vector<TDNSItem>& records) { FDialog.SetRecords(records); }
    // True once the progress dialog has run without being stopped.
    bool Applied() const { return FDialog.Applied(); }

private:
    void OnInit() override;
    void OnCommand(int id, int code) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
    void btnConfirmClick();

    TSetDNSDialog FDialog;
};
