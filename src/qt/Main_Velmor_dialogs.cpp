// The dialogs the main window opens for its model: the parameters, Set-DNS and its progress
// dialog, About and Help, the result chart; and the program's icon.
#include "Main_Velmor.h"

#include "ui_EditConfig.h"
#include "ui_Main_Velmor.h"
#include "ui_SetDNS.h"

#include "qt/EditConfig.h"
#include "qt/ResultChart_dialog.h"
#include "qt/About.h"
#include "qt/AppIcon.h"
#include "qt/Help.h"
#include "model/Config.h"
#include "qt/SetDNSProccess.h"
#include "qt/SetDNS.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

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

bool TfrmVelmor::RunSetDNS(const std::vector<std::string>& addresses) {
    frmSetDNS = new TfrmSetDNS(this);
    if (!addresses.empty()) {
        frmSetDNS->ui->lbDNSLists->clear();
        for (const std::string& address : addresses)
            frmSetDNS->ui->lbDNSLists->addItem(QString::fromStdString(address));
    }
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

namespace {

// Where a user looks for what a program saved: the documents folder, or home without one. Never
// the working folder, which for a program started from a menu is nobody's.
QString ExportFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

} // namespace

bool TfrmVelmor::RunExportDialog(std::string& path) {
    QFileDialog dialog(this, QStringLiteral("导出结果"),
                       QDir(ExportFolder()).filePath(QStringLiteral("DNS测速结果.csv")),
                       QStringLiteral("CSV 文件 (*.csv);;所有文件 (*)"));
    dialog.setObjectName("dlgExportResults");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    path = dialog.selectedFiles().front().toStdString();
    return true;
}
