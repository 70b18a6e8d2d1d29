// The dialogs the main window opens for its model: the parameters, Set-DNS and its progress
// dialog, About and Help, the result chart; and the program's icon.
#include "Main_Velmor.h"

#include "ui_EditConfig.h"
#include "ui_Main_Velmor.h"

#include "model/SaveDialogs.h"
#include "qt/EditConfig.h"
#include "qt/Forms.h"
#include "qt/ResultChart_dialog.h"
#include "qt/About.h"
#include "qt/AppIcon.h"
#include "qt/Help.h"
#include "model/Config.h"
#include "qt/SetDNSProccess.h"
#include "qt/SetDNS.h"

#include <memory>

void TfrmVelmor::InitInfoDialogs() {
    setWindowIcon(AppIcon());
}

void TfrmVelmor::RunAbout() {
    const auto dialog = std::make_unique<TfrmAbout>(this);
    dialog->exec();
}

void TfrmVelmor::RunHelp() {
    const auto dialog = std::make_unique<TfrmHelp>(this);
    dialog->exec();
}

void TfrmVelmor::RunChart(const std::vector<TDNSItem>& items) {
    const auto dialog = std::make_unique<TfrmResultChart>(items, this);
    dialog->exec();
}

bool TfrmVelmor::RunEditConfig(TTestSettings& settings) {
    const auto dialog = std::make_unique<TfrmEditConfig>(this);
    dialog->ui->edtTimeOut->setText(QString::number(settings.TimeOut));
    dialog->ui->edtTestCount->setText(QString::number(settings.TestCount));
    dialog->ui->edtThreadCount->setText(QString::number(settings.ThreadCount));
    dialog->exec();
    if (!dialog->FConfirmed)
        return false;
    settings = SettingsFromEntries(dialog->ui->edtThreadCount->text().toStdString(),
                                   dialog->ui->edtTimeOut->text().toStdString(),
                                   dialog->ui->edtTestCount->text().toStdString());
    return true;
}

bool TfrmVelmor::RunSetDNS(const std::vector<TDNSItem>& records) {
    frmSetDNS = new TfrmSetDNS(this);
    frmSetDNS->SetRecords(records);
    frmSetDNS->exec();
    const bool applied = frmSetDNS->FApplied;
    delete frmSetDNS;
    frmSetDNS = nullptr;
    return applied;
}

bool TfrmVelmor::RunSetDNSProccess(const std::vector<std::string>& connections,
                                   const std::vector<std::string>& addresses) {
    TfrmSetDNSProccess progress(this);
    progress.SetTargets(connections, addresses);
    progress.exec();
    return progress.FStopped;
}

bool TfrmVelmor::RunExportDialog(std::string& path) {
    QString chosen;
    if (!qt::RunSaveDialog(this, ExportDialogSetup(), "dlgExportResults", chosen))
        return false;
    path = chosen.toStdString();
    return true;
}
