// The Set-DNS dialog: the addresses its caller gives go into the connections the user checks,
// through the progress dialog, by the rules of model/SetDNSDialog.h. FApplied tells the caller
// whether they were written.
#pragma once

#include "candidates/DNSItem.h"
#include "model/SetDNSDialog.h"

#include <QDialog>

#include <string>
#include <vector>

namespace Ui {
class TfrmSetDNS;
}

class TfrmSetDNS : public QDialog {
    Q_OBJECT

public:
    // Lists the machine's connections now; the list is not refreshed while the dialog is open.
    explicit TfrmSetDNS(QWidget* owner = nullptr);
    ~TfrmSetDNS() override;

    // What is written and where it may go, shown in lbDNSLists and clbLinks (unchecked); set by
    // the caller before the modal show.
    void SetRecords(const std::vector<TDNSItem>& records);
    void SetAddresses(std::vector<std::string> addresses);
    void SetConnections(std::vector<std::string> names);

    Ui::TfrmSetDNS* ui;
    // True after a confirmed run that was not stopped; read by the caller after the modal loop.
    bool FApplied = false;

public slots:
    void btnConfirmClick();
    void btnCancelClick();

private:
    void ShowAddresses();

    TSetDNSDialog FDialog;
};

// The dialog while its caller shows it.
extern TfrmSetDNS* frmSetDNS;
