// The Set-DNS dialog: the addresses the caller put in lbDNSLists go into the connections the
// user checks, through the progress dialog. FApplied tells the caller whether they were written.
#pragma once

#include <QDialog>

namespace Ui {
class TfrmSetDNS;
}

class TfrmSetDNS : public QDialog {
    Q_OBJECT

public:
    explicit TfrmSetDNS(QWidget* owner = nullptr);
    ~TfrmSetDNS() override;

    Ui::TfrmSetDNS* ui;
    // True after a confirmed run that was not stopped; read by the caller after the modal loop.
    bool FApplied = false;

public slots:
    void btnConfirmClick();
    void btnCancelClick();
};

// The dialog while its caller shows it.
extern TfrmSetDNS* frmSetDNS;
