// The progress dialog that writes DNS addresses into connections: it starts by itself shortly
// after it is shown, clears each connection and writes the addresses, and closes when done.
#pragma once

#include "netconfig/ApplyDNS.h"

#include <QDialog>

#include <string>
#include <vector>

class QTimer;

namespace Ui {
class TfrmSetDNSProccess;
}

class TfrmSetDNSProccess : public QDialog, private TDNSApplySteps {
    Q_OBJECT

public:
    explicit TfrmSetDNSProccess(QWidget* owner = nullptr);
    ~TfrmSetDNSProccess() override;

    // The caller keeps both vectors alive and unchanged until the dialog has closed; at least
    // one connection, the addresses may be none.
    void SetTargets(const std::vector<std::string>& connections, const std::vector<std::string>& addresses);

    Ui::TfrmSetDNSProccess* ui;
    QTimer* tmrStart = nullptr;
    // Output of the latest clear command.
    std::vector<std::string> FOutput;
    // True once a clear failed and the run stopped; read by the caller after the modal loop.
    bool FStopped = false;

    bool ClearDNS(const std::string& connection) override;
    bool AddDNS(const std::string& connection, const std::string& address, int index) override;
    void RestoreConnection(const std::string& connection, bool interrupted) override;

public slots:
    void tmrStartTimer();
    // There is no way to close the dialog by hand; it closes itself when the run is over.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void ShowStep(const std::string& text) override;
    void StepDone() override;

    const std::vector<std::string>* FConnections = nullptr;
    const std::vector<std::string>* FAddresses = nullptr;
    bool FFinished = false;
};
