#include "EditConfig.h"

#include "ui_EditConfig.h"

#include "model/Config.h"
#include "qt/Forms.h"
#include "wylib/Wywindows.h"

#include <QLineEdit>

#include <utility>

TfrmEditConfig::TfrmEditConfig(QWidget* owner) : QDialog(owner), ui(new Ui::TfrmEditConfig) {
    ui->setupUi(this);
    setFont(qt::SongFont(12));
    // The ranges the checks apply, in the items' texts.
    const std::pair<QLabel*, const TSettingRange*> ranges[] = {{ui->Label2, &TTestSettings::kThreadCount},
                                                               {ui->Label3, &TTestSettings::kTimeOut},
                                                               {ui->Label5, &TTestSettings::kTestCount}};
    for (const auto& [label, range] : ranges)
        label->setText(label->text().arg(range->Min).arg(range->Max));
    // The labels without a designed size take the size of their text, as the framework's
    // auto-sizing labels do.
    for (QLabel* l : {ui->Label1, ui->Label4, ui->Label6})
        l->adjustSize();
    setFixedSize(478, 189);
    qt::SetFixedDialogBorder(this);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &TfrmEditConfig::btnConfirmClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &TfrmEditConfig::btnCancelClick);
    FConfirmed = false;
}

TfrmEditConfig::~TfrmEditConfig() {
    delete ui;
}

void TfrmEditConfig::btnConfirmClick() {
    std::string message;
    const int failing =
        CheckConfigEntries(ui->edtThreadCount->text().toStdString(), ui->edtTimeOut->text().toStdString(),
                           ui->edtTestCount->text().toStdString(), message);
    if (failing != 0) {
        wylib::ShowInfo(message);
        QLineEdit* const edits[] = {ui->edtThreadCount, ui->edtTimeOut, ui->edtTestCount};
        // Its text selected, as a Windows edit box has it when it gets the focus: typing the
        // right value replaces the wrong one instead of being appended to it.
        edits[failing - 1]->setFocus();
        edits[failing - 1]->selectAll();
        return;
    }
    FConfirmed = true;
    accept();
}

void TfrmEditConfig::btnCancelClick() {
    reject();
}
