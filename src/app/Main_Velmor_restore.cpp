// The main window's way back: the DNS settings connections had before this program first changed
// them, put back by `lumarodns-cli dns restore` through the same command runner that writes them.
#include "Main_Velmor.h"

#include "ui_Main_Velmor.h"

#include "netconfig/ApplyDNS.h"
#include "netconfig/DnsBackup.h"
#include "wylib/Wywindows.h"

#include <QCoreApplication>

void TfrmVelmor::InitRestoreDNS() {
    connect(ui->actRestoreDNS, &QAction::triggered, this, &TfrmVelmor::actRestoreDNSExecute);
    // Restoring is possible exactly when one-click is: not while a test runs, and not while a
    // one-click run writes its servers, both of which hold actAutoSet disabled to their end.
    connect(ui->actAutoSet, &QAction::enabledChanged, ui->actRestoreDNS, &QAction::setEnabled);
    ui->actRestoreDNS->setEnabled(ui->actAutoSet->isEnabled());
}

void TfrmVelmor::actRestoreDNSExecute() {
    ui->StatusBar->setText(QString());
    // The same store the command reads: a damaged file is an error to show, never "nothing saved".
    std::string error;
    const std::string path = DnsBackupPath(error);
    TDnsBackup backup(path);
    if (path.empty() || !backup.Load(error)) {
        wylib::ShowError(error);
        return;
    }
    if (backup.Entries().empty()) {
        wylib::ShowInfo("没有保存的DNS设置。");
        return;
    }

    ui->actRestoreDNS->setEnabled(false);
    ui->StatusBar->setText(QStringLiteral("正在恢复原有的DNS设置。"));
    // The command blocks this thread: the status line is painted first, and no click is taken
    // meanwhile, so nothing else starts before the command is done.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    std::vector<std::string> output;
    const bool restored = RunCommandLine(FormatCommand("lumarodns-cli dns restore", {}), &output);
    ui->StatusBar->setText(QString());
    ui->actRestoreDNS->setEnabled(ui->actAutoSet->isEnabled());

    if (restored) {
        wylib::ShowInfo("已恢复原有的DNS设置。");
        return;
    }
    std::string text;
    for (const std::string& line : output)
        text += (text.empty() ? "" : "\n") + line;
    if (text.empty())
        text = "未能运行 lumarodns-cli, 原有的DNS设置没有恢复。";
    wylib::ShowError(text);
}
