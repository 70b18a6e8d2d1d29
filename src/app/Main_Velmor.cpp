#include "Main_Velmor.h"

#include "ui_Main_Velmor.h"

#include "app/RowText.h"
#include "candidates/CandidateList.h"
#include "candidates/Hideinfo.h"
#include "wylib/Wyqt.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QTimer>

#include "wylib/Wythread.h"

TfrmVelmor* frmVelmor = nullptr;

bool TListItem::operator<(const QTreeWidgetItem& other) const {
    return FCompare && *FCompare && (*FCompare)(this, &other) < 0;
}

namespace {

void SetPanelColor(QWidget* panel, const QColor& color) {
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, color);
    panel->setPalette(p);
}

} // namespace

TfrmVelmor::TfrmVelmor(QWidget* owner) : QMainWindow(owner), ui(new Ui::TfrmVelmor) {
    frmVelmor = this;
    ui->setupUi(this);
    setFont(wylib::SongFont(12));
    ui->lblHotKeyHint->setFont(wylib::SongFont(10));
    ui->centralWidget->setMinimumSize(379, 435);
    setMinimumSize(379, 435 + ui->MainMenu1->sizeHint().height());

    QTreeWidget* lv = ui->lvInfos;
    const int widths[] = {100, 100, 82, 60};
    for (int i = 0; i < 4; ++i)
        lv->setColumnWidth(i, widths[i]);
    lv->header()->setStretchLastSection(false);
    lv->header()->setSectionsMovable(false);

    InitSorting();
    InitInfoDialogs();

    wylib::BindButtonToAction(ui->btnAutoSet, ui->actAutoSet);
    ui->btnAutoSet->setDefault(true);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    PopupMenu1->addAction(ui->actSetDNS);
    connect(lv, &QWidget::customContextMenuRequested, this,
            [this, lv](const QPoint& pos) { PopupMenu1->popup(lv->viewport()->mapToGlobal(pos)); });
    connect(lv, &QTreeWidget::itemSelectionChanged, this, &TfrmVelmor::lvInfosSelectItem);
    connect(ui->actSetDNS, &QAction::triggered, this, &TfrmVelmor::actSetDNSExecute);
    connect(ui->actAutoSet, &QAction::triggered, this, &TfrmVelmor::actAutoSetExecute);
    InitRestoreDNS();

    // A main window has no default button: Enter anywhere in it, the table included, runs
    // one-click while that is enabled.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        connect(enter, &QShortcut::activated, this, [this] {
            if (ui->actAutoSet->isEnabled())
                ui->actAutoSet->trigger();
        });
    }

    tmrFlash = new QTimer(this);
    tmrFlash->setObjectName("tmrFlash");
    tmrFlash->setInterval(157);
    connect(tmrFlash, &QTimer::timeout, this, &TfrmVelmor::tmrFlashTimer);

    for (QLabel* panel : {ui->pnlFinish, ui->pnlItemCount, ui->pnlAvgTime, ui->pnlSpendTime})
        SetPanelColor(panel, wylib::BtnFaceColor());

    FAnchors = new wylib::TAnchorLayout(ui->centralWidget, QSize(379, 435));
    FAnchors->Add(ui->lblInfos, wylib::akLeft | wylib::akTop);
    FAnchors->Add(ui->lblHotKeyHint, wylib::akTop | wylib::akRight);
    FAnchors->Add(ui->btnAutoSet, wylib::akLeft | wylib::akRight | wylib::akBottom);
    FAnchors->Add(ui->lvInfos, wylib::akLeft | wylib::akTop | wylib::akRight | wylib::akBottom);
    FAnchors->Add(ui->StatusBar, wylib::akLeft | wylib::akRight | wylib::akBottom);
    auto* statusAnchors = new wylib::TAnchorLayout(ui->StatusBar, QSize(379, 22));
    for (QLabel* panel : {ui->pnlFinish, ui->pnlItemCount, ui->pnlAvgTime, ui->pnlSpendTime})
        statusAnchors->Add(panel, wylib::akTop | wylib::akRight);

    FItems.clear();
    CreateSpeedTest();
    FSortColumn = -1;
    FSortDesc = false;
    LoadCandidates();
    ui->actSetDNS->setEnabled(!lv->selectedItems().isEmpty());
    FAutoMode = false;
    FListViewTool.Attach(lv);
}

TfrmVelmor::~TfrmVelmor() {
    DestroySpeedTest();
    delete ui;
    if (frmVelmor == this)
        frmVelmor = nullptr;
}

void TfrmVelmor::LoadCandidates() {
    ParseCandidates(CandidateListText(), FItems);
    RefreshItemList();
}

void TfrmVelmor::UpdateItemRow(QTreeWidgetItem* row, const TDNSItem* item) {
    if (!row) {
        const QString address = QString::fromStdString(item->Address);
        QTreeWidget* lv = ui->lvInfos;
        for (int i = 0; i < lv->topLevelItemCount() && !row; ++i) {
            if (lv->topLevelItem(i)->text(0) == address)
                row = lv->topLevelItem(i);
        }
        if (!row)
            return;
    }
    row->setText(0, QString::fromStdString(item->Address));
    row->setText(1, QString::fromStdString(item->Location));
    row->setText(2, QString::fromStdString(TimeText(*item)));
    row->setText(3, QString::fromStdString(FailText(*item, FTestCount)));
}

void TfrmVelmor::RefreshItemList() {
    QTreeWidget* lv = ui->lvInfos;
    lv->setUpdatesEnabled(false);
    lv->clear();
    for (const TDNSItem& item : FItems) {
        auto* row = new TListItem(lv, &FRowCompare);
        UpdateItemRow(row, &item);
    }
    lv->setUpdatesEnabled(true);
    ui->pnlItemCount->setText(QString::number(lv->topLevelItemCount()));
    ui->pnlFinish->setText(QString());
    QCoreApplication::processEvents();
}

void TfrmVelmor::tmrFlashTimer() {
    QLabel* avg = ui->pnlAvgTime;
    SetPanelColor(avg, avg->palette().color(QPalette::Window) == wylib::GreenColor() ? wylib::BtnFaceColor()
                                                                                     : wylib::GreenColor());
    const std::uint32_t elapsed = wylib::GetTickCount() - FStartTick;
    ui->pnlSpendTime->setText(QString::fromStdString(ElapsedText(elapsed)));
}

void TfrmVelmor::lvInfosSelectItem() {
    if (FAutoMode)
        return;
    ui->actSetDNS->setEnabled(!ui->lvInfos->selectedItems().isEmpty());
}

void TfrmVelmor::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    FormShow();
}

void TfrmVelmor::FormShow() {
    FAnchors->Apply();
    const int clientWidth = ui->centralWidget->width();
    for (QWidget* w : {static_cast<QWidget*>(ui->lvInfos), static_cast<QWidget*>(ui->btnAutoSet)}) {
        QRect r = w->geometry();
        r.setLeft(6);
        r.setWidth(clientWidth - 12);
        w->setGeometry(r);
    }
    FAnchors->Capture();
}
