#include "SetDNSProccess.h"

#include "ui_SetDNSProccess.h"

#include "qt/Forms.h"
#include "wylib/Wywindows.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Runs a command on a thread of its own while this one keeps painting the window: a command
// may wait seconds for NetworkManager, and the window must not look hung meanwhile. Clicks wait,
// so nothing else starts before the command is done.
template <class TWork> bool RunPainting(TWork work) {
    std::atomic<bool> done{false};
    bool result = false;
    std::thread worker([&] {
        result = work();
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker.join();
    return result;
}

} // namespace

TfrmSetDNSProccess::TfrmSetDNSProccess(QWidget* owner) : QDialog(owner), ui(new Ui::TfrmSetDNSProccess) {
    ui->setupUi(this);
    // No caption and no close button: once begun, the run goes to its end.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);
    setFont(qt::SongFont(12));
    setFixedSize(336, 55);
    tmrStart = new QTimer(this);
    tmrStart->setObjectName("tmrStart");
    tmrStart->setInterval(200);
    tmrStart->setSingleShot(false);
    connect(tmrStart, &QTimer::timeout, this, &TfrmSetDNSProccess::tmrStartTimer);
    FStopped = false;
}

TfrmSetDNSProccess::~TfrmSetDNSProccess() {
    delete ui;
}

void TfrmSetDNSProccess::SetTargets(const std::vector<std::string>& connections,
                                    const std::vector<std::string>& addresses) {
    FConnections = &connections;
    FAddresses = &addresses;
}

void TfrmSetDNSProccess::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TfrmSetDNSProccess::FormShow() {
    tmrStart->start();
}

void TfrmSetDNSProccess::tmrStartTimer() {
    // Stopped first: the steps let window messages through, and the timer must not fire again.
    tmrStart->stop();
    static const std::vector<std::string> none;
    const std::vector<std::string>& connections = FConnections ? *FConnections : none;
    const std::vector<std::string>& addresses = FAddresses ? *FAddresses : none;
    ui->ProgressBar->setRange(1, ApplyStepCount(connections.size(), addresses.size()));
    ui->ProgressBar->reset();
    if (ApplyDNSSettings(connections, addresses, *this))
        FStopped = true;
    FFinished = true;
    accept();
}

void TfrmSetDNSProccess::reject() {
    if (FFinished)
        QDialog::reject();
}

void TfrmSetDNSProccess::ShowStep(const std::string& text) {
    ui->lblInfo->setText(QString::fromStdString(text));
    // Paint the label before the command blocks this thread.
    QCoreApplication::processEvents();
}

void TfrmSetDNSProccess::StepDone() {
    QProgressBar* bar = ui->ProgressBar;
    bar->setValue(bar->value() < bar->minimum() ? bar->minimum() : bar->value() + 1);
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
