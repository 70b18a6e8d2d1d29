#include "SetDNSProccess.h"

#include "ui_SetDNSProccess.h"

#include "qt/Forms.h"
#include "qt/MainThread.h"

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
    Run().Stop();
    delete ui;
}

void TfrmSetDNSProccess::SetTargets(const std::vector<std::string>& connections,
                                    const std::vector<std::string>& addresses) {
    KeepTargets(connections, addresses);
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
    ui->ProgressBar->setRange(1, RunStepCount());
    ui->ProgressBar->reset();
    StartRun();
}

void TfrmSetDNSProccess::reject() {
    if (FFinished)
        QDialog::reject();
}

void TfrmSetDNSProccess::ShowStepText(const std::string& text) {
    ui->lblInfo->setText(QString::fromStdString(text));
}

void TfrmSetDNSProccess::StepIt() {
    QProgressBar* bar = ui->ProgressBar;
    bar->setValue(bar->value() < bar->minimum() ? bar->minimum() : bar->value() + 1);
}

void TfrmSetDNSProccess::ClearOutput(const std::vector<std::string>& output) {
    FOutput = output;
}

void TfrmSetDNSProccess::RunOver(bool stopped) {
    FStopped = stopped;
    FFinished = true;
    accept();
}
