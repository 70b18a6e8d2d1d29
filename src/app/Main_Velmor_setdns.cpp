// The main window's routes from results to settings: one-click (test, then the ten fastest into
// every connection) and by hand (the selected rows into the connections the user checks).
#include "Main_Velmor.h"

#include "ui_Main_Velmor.h"
#include "ui_SetDNS.h"

#include "netconfig/SetDNS.h"
#include "netconfig/SetDNSProccess.h"
#include "netconfig/SetDNS_dialog.h"
#include "wylib/Wywindows.h"

namespace {

// Every way out of a one-click run leaves the window like this; actSetDNS waits for the
// selection to change.
void EndAutoSet(TfrmVelmor& form) {
    form.FAutoMode = false;
    form.ui->StatusBar->setText(QString());
    form.ui->actAutoSet->setEnabled(true);
}

} // namespace

void TfrmVelmor::actAutoSetExecute() {
    ui->actAutoSet->setEnabled(false);
    ui->actSetDNS->setEnabled(false);
    FAutoMode = true;
    ui->actTestSpending->trigger();
}

void TfrmVelmor::AutoSetCompletion() {
    std::vector<std::string> addresses;
    GetFastestDNS(addresses, 10);
    if (addresses.empty()) {
        wylib::ShowInfo("所有的备选DNS都没响应。此次没有进行任何设置。");
        EndAutoSet(*this);
        return;
    }
    std::vector<std::string> connections;
    GetConnectionNames(connections);
    if (connections.empty()) {
        wylib::ShowInfo("找不到网络连接。(网卡驱动没有正确安装？)\n此次没有进行任何设置。");
        EndAutoSet(*this);
        return;
    }
    ui->StatusBar->setText(QStringLiteral("正在向网络连接写入DNS配置。"));
    bool stopped = false;
    {
        TfrmSetDNSProccess progress(this);
        progress.SetTargets(connections, addresses);
        progress.exec();
        stopped = progress.FStopped;
    }
    EndAutoSet(*this);
    if (!stopped)
        wylib::ShowInfo("自动设置完成。\n你可以更流畅的浏览网页了。");
}

void TfrmVelmor::actSetDNSExecute() {
    ui->StatusBar->setText(QString());
    frmSetDNS = new TfrmSetDNS(this);
    const QList<QTreeWidgetItem*> selected = ui->lvInfos->selectedItems();
    if (!selected.isEmpty()) {
        frmSetDNS->ui->lbDNSLists->clear();
        // Display order, not the order of selecting.
        QTreeWidget* lv = ui->lvInfos;
        for (int i = 0; i < lv->topLevelItemCount(); ++i) {
            if (lv->topLevelItem(i)->isSelected())
                frmSetDNS->ui->lbDNSLists->addItem(lv->topLevelItem(i)->text(0));
        }
    }
    frmSetDNS->exec();
    const bool applied = frmSetDNS->FApplied;
    delete frmSetDNS;
    frmSetDNS = nullptr;
    if (applied)
        wylib::ShowInfo("设置DNS完成。");
}
