#include "Main_Velmor.h"

#include "ui_Main_Velmor.h"

#include "model/VelmorContent.h"
#include "qt/Forms.h"
#include "qt/MainThread.h"
#include "wylib/Wywindows.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QItemSelection>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTimer>

TfrmVelmor* frmVelmor = nullptr;

namespace {

void SetPanelColor(QWidget* panel, const QColor& color) {
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, color);
    panel->setPalette(p);
}

} // namespace

void TfrmVelmor::SetRowTexts(QTreeWidgetItem* row, const TRowTexts& texts) {
    for (int i = 0; i < static_cast<int>(texts.size()); ++i)
        row->setText(i, QString::fromStdString(texts[i]));
}

TfrmVelmor::TfrmVelmor(QWidget* owner) : QMainWindow(owner), FUi(new Ui::TfrmVelmor) {
    frmVelmor = this;
    FUi->setupUi(this);
    setFont(qt::SongFont(12));
    FUi->lblHotKeyHint->setFont(qt::SongFont(10));
    // The client area's minimum; the window's own follows from its layout, with the menu bar as
    // tall as it turns out once shown (its size before that may be smaller).
    FUi->centralWidget->setMinimumSize(379, 435);

    QTreeWidget* lv = FUi->lvInfos;
    lv->header()->setStretchLastSection(false);
    lv->header()->setSectionsMovable(false);

    InitSorting();
    InitInfoDialogs();

    InitActions();
    connect(lv, &QWidget::customContextMenuRequested, this,
            [this, lv](const QPoint& pos) { PopupMenu1->popup(lv->viewport()->mapToGlobal(pos)); });
    connect(lv, &QTreeWidget::itemSelectionChanged, this, &TfrmVelmor::lvInfosSelectItem);

    tmrFlash = new QTimer(this);
    tmrFlash->setObjectName("tmrFlash");
    tmrFlash->setInterval(kVelmorFlashMs);
    connect(tmrFlash, &QTimer::timeout, this, &TfrmVelmor::tmrFlashTimer);

    InitPanels();

    FAnchors = new qt::TAnchorLayout(FUi->centralWidget, QSize(379, 435));
    FAnchors->Add(FUi->lblInfos, qt::akLeft | qt::akTop);
    FAnchors->Add(FUi->lblHotKeyHint, qt::akTop | qt::akRight);
    FAnchors->Add(FUi->btnAutoSet, qt::akLeft | qt::akRight | qt::akBottom);
    FAnchors->Add(FUi->lvInfos, qt::akLeft | qt::akTop | qt::akRight | qt::akBottom);
    FAnchors->Add(FUi->StatusBar, qt::akLeft | qt::akRight | qt::akBottom);
    auto* statusAnchors = new qt::TAnchorLayout(FUi->StatusBar, QSize(kVelmorDesignedClientWidth, 22));
    for (const TPanelEntry& row : VelmorPanels())
        statusAnchors->Add(PanelOf(row.Panel), qt::akTop | qt::akRight);

    // Measurements report through the Qt event loop.
    qt::InstallQtMainThreadExecutor();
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
    for (const TActionEntry& row : VelmorActions()) {
        QAction* action = findChild<QAction*>(row.Name);
        action->setText(QString::fromUtf8(row.Caption));
        action->setCheckable(row.Checkable);
        if (*row.Shortcut)
            action->setShortcut(QKeySequence(QString::fromUtf8(row.Shortcut)));
        FActions[static_cast<int>(row.Action)] = action;
        const TVelmorAction which = row.Action;
        connect(action, &QAction::triggered, this, [this, which] { FModel->Execute(which); });
    }
    const auto fill = [this](QMenu* menu, const TMenuEntry& row) {
        menu->setTitle(QString::fromUtf8(row.Title));
        for (TVelmorAction entry : row.Entries) {
            if (entry == kMenuSeparator)
                menu->addSeparator();
            else
                menu->addAction(ActionOf(entry));
        }
    };
    for (const TMenuEntry& row : VelmorMainMenu()) {
        QMenu* menu = FUi->MainMenu1->findChild<QMenu*>(row.Name);
        fill(menu, row);
        FUi->MainMenu1->addMenu(menu);
    }
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(VelmorPopupMenu().Name);
    fill(PopupMenu1, VelmorPopupMenu());

    for (const TButtonEntry& row : VelmorButtons()) {
        auto* button = findChild<QPushButton*>(row.Name);
        qt::BindButtonToAction(button, ActionOf(row.Action));
        button->setDefault(row.Action == kVelmorDefaultAction);
    }
    // A main window has no default button: Enter anywhere in it, the table included, runs the
    // default action while that is enabled.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        connect(enter, &QShortcut::activated, this, [this] {
            if (QAction* action = ActionOf(kVelmorDefaultAction); action->isEnabled())
                action->trigger();
        });
    }
}

void TfrmVelmor::InitPanels() {
    FPanels[static_cast<int>(TVelmorPanel::Status)] = FUi->StatusBar;
    for (const TPanelEntry& row : VelmorPanels()) {
        QLabel* panel = FUi->StatusBar->findChild<QLabel*>(row.Name);
        panel->setToolTip(QString::fromUtf8(row.Hint));
        panel->setGeometry(row.Left, 3, row.Width, 16);
        SetPanelColor(panel, qt::BtnFaceColor());
        FPanels[static_cast<int>(row.Panel)] = panel;
    }
}

void TfrmVelmor::ShowRows(const std::vector<TRowTexts>& rows) {
    QTreeWidget* lv = FUi->lvInfos;
    lv->setUpdatesEnabled(false);
    lv->clear();
    for (const TRowTexts& texts : rows)
        SetRowTexts(new QTreeWidgetItem(lv), texts);
    lv->setUpdatesEnabled(true);
}

void TfrmVelmor::UpdateRow(std::size_t position, const TRowTexts& texts) {
    if (QTreeWidgetItem* row = FUi->lvInfos->topLevelItem(static_cast<int>(position)))
        SetRowTexts(row, texts);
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
        SetPanelColor(FUi->pnlAvgTime, qt::BtnFaceColor());
        tmrFlash->start();
    } else {
        tmrFlash->stop();
        SetPanelColor(FUi->pnlAvgTime, qt::BtnFaceColor());
    }
}

std::vector<std::size_t> TfrmVelmor::SelectedPositions() const {
    // Display order, not the order of selecting.
    std::vector<std::size_t> positions;
    QTreeWidget* lv = FUi->lvInfos;
    for (int i = 0; i < lv->topLevelItemCount(); ++i) {
        if (lv->topLevelItem(i)->isSelected())
            positions.push_back(static_cast<std::size_t>(i));
    }
    return positions;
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
    SetPanelColor(avg,
                  avg->palette().color(QPalette::Window) == qt::GreenColor() ? qt::BtnFaceColor() : qt::GreenColor());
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
