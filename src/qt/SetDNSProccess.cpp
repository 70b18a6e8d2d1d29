#include "SetDNSProccess.h"

#include "ui_SetDNSProccess.h"

#include "qt/Forms.h"
#include "qt/MainThread.h"
#include "wylib/Wywindows.h"

#include <QTimer>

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
    // The writer's steps come back through it.
    qt::InstallQtMainThreadExecutor();
}

TfrmSetDNSProccess::~TfrmSetDNSProccess() {
    FRun.Stop();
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
    tmrStart->stop();
    static const std::vector<std::string> none;
    const std::vector<std::string>& connections = FConnections ? *FConnections : none;
    const std::vector<std::string>& addresses = FAddresses ? *FAddresses : none;
    ui->ProgressBar->setRange(1, ApplyStepCount(connections.size(), addresses.size()));
    ui->ProgressBar->reset();
    FRun.Start(connections, addresses, [this](const TApplyStep& step) { ShowStep(step); });
}

void TfrmSetDNSProccess::reject() {
    if (FFinished)
        QDialog::reject();
}

void TfrmSetDNSProccess::ShowStep(const TApplyStep& step) {
    QProgressBar* bar = ui->ProgressBar;
    switch (step.Kind) {
    case TApplyStep::TKind::Clearing:
    case TApplyStep::TKind::Adding:
        ui->lblInfo->setText(QString::fromStdString(step.Text));
        break;
    case TApplyStep::TKind::StepDone:
        if (step.Number == 0)
            FOutput = step.Output;
        bar->setValue(bar->value() < bar->minimum() ? bar->minimum() : bar->value() + 1);
        break;
    case TApplyStep::TKind::ClearFailed:
        FOutput = step.Output;
        wylib::ShowError(step.Text);
        break;
    case TApplyStep::TKind::Rescued:
        wylib::ShowError(step.Text);
        break;
    case TApplyStep::TKind::Restoring:
        break;
    case TApplyStep::TKind::Finished:
        FStopped = step.Stopped;
        FFinished = true;
        accept();
        break;
    }
}
