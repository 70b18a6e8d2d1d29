#include "SetDNS.h"

#include "ui_SetDNS.h"

#include "netconfig/Connections.h"
#include "qt/SetDNSProccess.h"
#include "qt/Forms.h"

TfrmSetDNS* frmSetDNS = nullptr;

TfrmSetDNS::TfrmSetDNS(QWidget* owner) : QDialog(owner), ui(new Ui::TfrmSetDNS) {
    ui->setupUi(this);
    setFont(qt::SongFont(12));
    setFixedSize(217, 273);
    qt::SetFixedDialogBorder(this);
    // The address list is a read-out on the dialog's own face.
    QPalette face = ui->lbDNSLists->palette();
    face.setColor(QPalette::Base, qt::BtnFaceColor());
    ui->lbDNSLists->setPalette(face);
    ui->lbDNSLists->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &TfrmSetDNS::btnConfirmClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &TfrmSetDNS::btnCancelClick);

    std::vector<std::string> names;
    GetConnectionNames(names);
    SetConnections(std::move(names));
}

TfrmSetDNS::~TfrmSetDNS() {
    delete ui;
}

void TfrmSetDNS::SetRecords(const std::vector<TDNSItem>& records) {
    FDialog.SetRecords(records);
    ShowAddresses();
}

void TfrmSetDNS::SetAddresses(std::vector<std::string> addresses) {
    FDialog.SetAddresses(std::move(addresses));
    ShowAddresses();
}

void TfrmSetDNS::ShowAddresses() {
    ui->lbDNSLists->clear();
    for (const std::string& address : FDialog.Addresses())
        ui->lbDNSLists->addItem(QString::fromStdString(address));
}

void TfrmSetDNS::SetConnections(std::vector<std::string> names) {
    FDialog.SetConnections(std::move(names));
    ui->clbLinks->clear();
    for (const std::string& name : FDialog.Connections()) {
        auto* item = new QListWidgetItem(QString::fromStdString(name), ui->clbLinks);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

void TfrmSetDNS::btnConfirmClick() {
    std::vector<bool> checked;
    for (int i = 0; i < ui->clbLinks->count(); ++i)
        checked.push_back(ui->clbLinks->item(i)->checkState() == Qt::Checked);
    const bool done = FDialog.Confirm(checked, [this](const auto& connections, const auto& addresses) {
        TfrmSetDNSProccess progress(this);
        progress.SetTargets(connections, addresses);
        progress.exec();
        return progress.FStopped;
    });
    FApplied = FDialog.Applied();
    if (!done) {
        ui->clbLinks->setFocus();
        return;
    }
    accept();
}

void TfrmSetDNS::btnCancelClick() {
    reject();
}
