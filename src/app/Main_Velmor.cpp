#include "Main_Velmor.h"

#include "ui_Main_Velmor.h"

#include "wylib/Wyqt.h"
#include "wylib/Wythread_qt.h"
#include "wylib/Wywindows.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QTimer>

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

void SetRowTexts(QTreeWidgetItem* row, const TRowTexts& texts) {
    for (int i = 0; i < static_cast<int>(texts.size()); ++i)
        row->setText(i, QString::fromStdString(texts[i]));
}

} // namespace

TfrmVelmor::TfrmVelmor(QWidget* owner) : QMainWindow(owner), FUi(new Ui::TfrmVelmor) {
    frmVelmor = this;
    FUi->setupUi(this);
    setFont(wylib::SongFont(12));
    FUi->lblHotKeyHint->setFont(wylib::SongFont(10));
    // The client area's minimum; the window's own follows from its layout, with the menu bar as
    // tall as it turns out once shown (its size before that may be smaller).
    FUi->centralWidget->setMinimumSize(379, 435);

    QTreeWidget* lv = FUi->lvInfos;
    lv->header()->setStretchLastSection(false);
    lv->header()->setSectionsMovable(false);

    InitSorting();
    InitInfoDialogs();

    wylib::BindButtonToAction(FUi->btnAutoSet, FUi->actAutoSet);
    FUi->btnAutoSet->setDefault(true);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    PopupMenu1->addAction(FUi->actSetDNS);
    connect(lv, &QWidget::customContextMenuRequested, this,
            [this, lv](const QPoint& pos) { PopupMenu1->popup(lv->viewport()->mapToGlobal(pos)); });
    connect(lv, &QTreeWidget::itemSelectionChanged, this, &TfrmVelmor::lvInfosSelectItem);
    InitActions();

    // A main window has no default button: Enter anywhere in it, the table included, runs
    // one-click while that is enabled.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        connect(enter, &QShortcut::activated, this, [this] {
            if (FUi->actAutoSet->isEnabled())
                FUi->actAutoSet->trigger();
        });
    }

    tmrFlash = new QTimer(this);
    tmrFlash->setObjectName("tmrFlash");
    tmrFlash->setInterval(157);
    connect(tmrFlash, &QTimer::timeout, this, &TfrmVelmor::tmrFlashTimer);

    for (QLabel* panel : {FUi->pnlFinish, FUi->pnlItemCount, FUi->pnlAvgTime, FUi->pnlSpendTime})
        SetPanelColor(panel, wylib::BtnFaceColor());

    FAnchors = new wylib::TAnchorLayout(FUi->centralWidget, QSize(379, 435));
    FAnchors->Add(FUi->lblInfos, wylib::akLeft | wylib::akTop);
    FAnchors->Add(FUi->lblHotKeyHint, wylib::akTop | wylib::akRight);
    FAnchors->Add(FUi->btnAutoSet, wylib::akLeft | wylib::akRight | wylib::akBottom);
    FAnchors->Add(FUi->lvInfos, wylib::akLeft | wylib::akTop | wylib::akRight | wylib::akBottom);
    FAnchors->Add(FUi->StatusBar, wylib::akLeft | wylib::akRight | wylib::akBottom);
    auto* statusAnchors = new wylib::TAnchorLayout(FUi->StatusBar, QSize(379, 22));
    for (QLabel* panel : {FUi->pnlFinish, FUi->pnlItemCount, FUi->pnlAvgTime, FUi->pnlSpendTime})
        statusAnchors->Add(panel, wylib::akTop | wylib::akRight);

    // Measurements report through the Qt event loop.
    wylib::InstallQtMainThreadExecutor();
    FModel = std::make_unique<TVelmorModel>(static_cast<IVelmorView&>(*this));
    FModel->FormCreate();
    FListViewTool.Attach(lv);
    FitColumns();
}

TfrmVelmor::~TfrmVelmor() {
    // The model withdraws a running test's records before the widgets go.
    FModel.reset();
    delete FUi;
    if (frmVelmor == this)
        frmVelmor = nullptr;
}

void TfrmVelmor::InitActions() {
    const std::pair<QAction*, void (TfrmVelmor::*)()> handlers[] = {
        {FUi->actEditConfig, &TfrmVelmor::actEditConfigExecute},
        {FUi->actTestSpending, &TfrmVelmor::actTestSpendingExecute},
        {FUi->actSetDNS, &TfrmVelmor::actSetDNSExecute},
        {FUi->actRestoreDNS, &TfrmVelmor::actRestoreDNSExecute},
        {FUi->actAutoSet, &TfrmVelmor::actAutoSetExecute},
        {FUi->actAbout, &TfrmVelmor::actAboutExecute},
        {FUi->actHelp, &TfrmVelmor::actHelpExecute},
        {FUi->actCheckHijack, &TfrmVelmor::actCheckHijackExecute},
        {FUi->actChart, &TfrmVelmor::actChartExecute},
        {FUi->actExportResults, &TfrmVelmor::actExportResultsExecute},
    };
    for (const auto& [action, handler] : handlers)
        connect(action, &QAction::triggered, this, handler);
}

QAction* TfrmVelmor::ActionOf(TVelmorAction action) const {
    switch (action) {
    case TVelmorAction::EditConfig:
        return FUi->actEditConfig;
    case TVelmorAction::TestSpending:
        return FUi->actTestSpending;
    case TVelmorAction::SetDNS:
        return FUi->actSetDNS;
    case TVelmorAction::RestoreDNS:
        return FUi->actRestoreDNS;
    case TVelmorAction::AutoSet:
        return FUi->actAutoSet;
    case TVelmorAction::About:
        return FUi->actAbout;
    case TVelmorAction::Help:
        return FUi->actHelp;
    case TVelmorAction::CheckHijack:
        return FUi->actCheckHijack;
    case TVelmorAction::Chart:
        return FUi->actChart;
    case TVelmorAction::ExportResults:
        return FUi->actExportResults;
    case TVelmorAction::Count:
        break;
    }
    return nullptr;
}

QLabel* TfrmVelmor::PanelOf(TVelmorPanel panel) const {
    switch (panel) {
    case TVelmorPanel::Finish:
        return FUi->pnlFinish;
    case TVelmorPanel::ItemCount:
        return FUi->pnlItemCount;
    case TVelmorPanel::AvgTime:
        return FUi->pnlAvgTime;
    case TVelmorPanel::SpendTime:
        return FUi->pnlSpendTime;
    case TVelmorPanel::Status:
        return FUi->StatusBar;
    case TVelmorPanel::Count:
        break;
    }
    return nullptr;
}

void TfrmVelmor::actEditConfigExecute() {
    FModel->Execute(TVelmorAction::EditConfig);
}

void TfrmVelmor::actTestSpendingExecute() {
    FModel->Execute(TVelmorAction::TestSpending);
}

void TfrmVelmor::actSetDNSExecute() {
    FModel->Execute(TVelmorAction::SetDNS);
}

void TfrmVelmor::actRestoreDNSExecute() {
    FModel->Execute(TVelmorAction::RestoreDNS);
}

void TfrmVelmor::actAutoSetExecute() {
    FModel->Execute(TVelmorAction::AutoSet);
}

void TfrmVelmor::actCheckHijackExecute() {
    FModel->Execute(TVelmorAction::CheckHijack);
}

void TfrmVelmor::actAboutExecute() {
    FModel->Execute(TVelmorAction::About);
}

void TfrmVelmor::actHelpExecute() {
    FModel->Execute(TVelmorAction::Help);
}

void TfrmVelmor::actChartExecute() {
    FModel->Execute(TVelmorAction::Chart);
}

void TfrmVelmor::actExportResultsExecute() {
    FModel->Execute(TVelmorAction::ExportResults);
}

void TfrmVelmor::UpdateItemRow(QTreeWidgetItem* row, const TDNSItem* item) {
    if (!row) {
        FModel->UpdateItemRow(*item);
        return;
    }
    SetRowTexts(row, FModel->RowTextsOf(*item));
}

void TfrmVelmor::ShowRows(const std::vector<TRowTexts>& rows) {
    QTreeWidget* lv = FUi->lvInfos;
    lv->setUpdatesEnabled(false);
    lv->clear();
    for (const TRowTexts& texts : rows)
        SetRowTexts(new TListItem(lv, &FRowCompare), texts);
    lv->setUpdatesEnabled(true);
}

void TfrmVelmor::UpdateRow(const TRowTexts& texts) {
    const QString address = QString::fromStdString(texts[0]);
    QTreeWidget* lv = FUi->lvInfos;
    for (int i = 0; i < lv->topLevelItemCount(); ++i) {
        if (lv->topLevelItem(i)->text(0) == address) {
            SetRowTexts(lv->topLevelItem(i), texts);
            return;
        }
    }
}

void TfrmVelmor::SetPanelText(TVelmorPanel panel, const std::string& text) {
    if (QLabel* label = PanelOf(panel))
        label->setText(QString::fromStdString(text));
}

void TfrmVelmor::SetActionEnabled(TVelmorAction action, bool enabled) {
    if (QAction* a = ActionOf(action))
        a->setEnabled(enabled);
}

void TfrmVelmor::SetActionChecked(TVelmorAction action, bool checked) {
    if (QAction* a = ActionOf(action))
        a->setChecked(checked);
}

void TfrmVelmor::SetFlashing(bool on) {
    if (on) {
        SetPanelColor(FUi->pnlAvgTime, wylib::BtnFaceColor());
        tmrFlash->start();
    } else {
        tmrFlash->stop();
        SetPanelColor(FUi->pnlAvgTime, wylib::BtnFaceColor());
    }
}

bool TfrmVelmor::DisplayedRows(std::vector<TRowTexts>& rows) const {
    rows.clear();
    QTreeWidget* lv = FUi->lvInfos;
    for (int i = 0; i < lv->topLevelItemCount(); ++i) {
        TRowTexts texts;
        for (int c = 0; c < static_cast<int>(texts.size()); ++c)
            texts[c] = lv->topLevelItem(i)->text(c).toStdString();
        rows.push_back(std::move(texts));
    }
    return true;
}

std::vector<std::string> TfrmVelmor::SelectedAddresses() const {
    // Display order, not the order of selecting.
    std::vector<std::string> addresses;
    QTreeWidget* lv = FUi->lvInfos;
    for (int i = 0; i < lv->topLevelItemCount(); ++i) {
        if (lv->topLevelItem(i)->isSelected())
            addresses.push_back(lv->topLevelItem(i)->text(0).toStdString());
    }
    return addresses;
}

void TfrmVelmor::PaintNow() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfrmVelmor::ShowInfo(const std::string& text) {
    wylib::ShowInfo(text);
}

void TfrmVelmor::ShowError(const std::string& text) {
    wylib::ShowError(text);
}

void TfrmVelmor::tmrFlashTimer() {
    QLabel* avg = FUi->pnlAvgTime;
    SetPanelColor(avg, avg->palette().color(QPalette::Window) == wylib::GreenColor() ? wylib::BtnFaceColor()
                                                                                     : wylib::GreenColor());
    FModel->FlashTimer();
}

void TfrmVelmor::lvInfosSelectItem() {
    FModel->SelectionChanged(!FUi->lvInfos->selectedItems().isEmpty());
}

void TfrmVelmor::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    FormShow();
}

void TfrmVelmor::FormShow() {
    FAnchors->Apply();
    const int clientWidth = FUi->centralWidget->width();
    for (QWidget* w : {static_cast<QWidget*>(FUi->lvInfos), static_cast<QWidget*>(FUi->btnAutoSet)}) {
        QRect r = w->geometry();
        r.setLeft(6);
        r.setWidth(clientWidth - 12);
        w->setGeometry(r);
    }
    FAnchors->Capture();
}
