#include "SetDNS.h"

#include "ui_SetDNS.h"

#include "netconfig/Connections.h"
#include "qt/SetDNSProccess.h"
#include "qt/Forms.h"
#include "wylib/Wywindows.h"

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
    FApplied = false;

    std::vector<std::string> names;
    GetConnectionNames(names);
    for (const std::string& name : names) {
        auto* item = new QListWidgetItem(QString::fromStdString(name), ui->clbLinks);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

TfrmSetDNS::~TfrmSetDNS() {
    delete ui;
}

void TfrmSetDNS::btnConfirmClick() {
    std::vector<std::string> addresses;
    for (int i = 0; i < ui->lbDNSLists->count(); ++i)
        addresses.push_back(ui->lbDNSLists->item(i)->text().toStdString());
    std::vector<std::string> connections;
    for (int i = 0; i < ui->clbLinks->count(); ++i) {
        const QListWidgetItem* item = ui->clbLinks->item(i);
        if (item->checkState() == Qt::Checked)
            connections.push_back(item->text().toStdString());
    }
    if (connections.empty()) {
        wylib::ShowInfo("请至少选择一个连接。");
        ui->clbLinks->setFocus();
        return;
    }
    {
        TfrmSetDNSProccess progress(this);
        progress.SetTargets(connections, addresses);
        progress.exec();
        FApplied = !progress.FStopped;
    }
    accept();
}

void TfrmSetDNS::btnCancelClick() {
    reject();
}
