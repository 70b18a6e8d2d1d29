// The progress dialog that writes DNS addresses into connections: it starts by itself shortly
// after it is shown, shows each step of the writer (ApplyDNSSettings, on a worker thread) in its
// label and progress bar, and closes when the run is over.
#pragma once

#include "netconfig/ApplyDNS.h"

#include <QDialog>

#include <string>
#include <vector>

class QTimer;

namespace Ui {
class TfrmSetDNSProccess;
}

class TfrmSetDNSProccess : public QDialog, private TApplyProgress {
    Q_OBJECT

public:
    explicit TfrmSetDNSProccess(QWidget* owner = nullptr);
    // A run still going (the program is quitting) stops before its next command, the connection
    // being written getting its old settings back, and is waited for.
    ~TfrmSetDNSProccess() override;

    // The caller keeps both vectors alive and unchanged until the dialog has closed; at least
    // one connection, the addresses may be none.
    void SetTargets(const std::vector<std::string>& connections, const std::vector<std::string>& addresses);
    // The run ends before its next command, the connection being written getting its old settings
    // back (the box says so), and the dialog closes with FStopped set.
    void RequestStop() { Run().RequestStop(); }

    Ui::TfrmSetDNSProccess* ui;
    QTimer* tmrStart = nullptr;
    // Output of the latest clear command.
    std::vector<std::string> FOutput;
    // True once the run stopped (a clear failed, or a connection had to get its settings back);
    // read by the caller after the modal loop.
    bool FStopped = false;

public slots:
    void tmrStartTimer();
    // There is no way to close the dialog by hand; it closes itself when the run is over.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void ShowStepText(const std::string& text) override;
    void StepIt() override;
    void ClearOutput(const std::vector<std::string>& output) override;
    void RunOver(bool stopped) override;

    bool FFinished = false;
};
