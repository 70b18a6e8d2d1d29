// The main window's speed test: its parameters and their dialog, the start of a test, the
// dispatch of measurements, the handling of each report on the main thread, and the summary.
#include "Main_Velmor.h"

#include "ui_Main_Velmor.h"
#include "ui_EditConfig.h"

#include "app/Config.h"
#include "app/EditConfig.h"
#include "speedtest/Ranking.h"
#include "speedtest/TestSchedule.h"
#include "wylib/Wyqt.h"
#include "wylib/Wystring.h"
#include "wylib/Wythread_qt.h"
#include "wylib/Wywindows.h"

#include <QTimer>

namespace {

void SetPanelColor(QWidget* panel, const QColor& color) {
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, color);
    panel->setPalette(p);
}

// The close of a test, reached by the last report, or at once by a test that started nothing.
void CloseTest(TfrmVelmor& form) {
    Ui::TfrmVelmor* ui = form.ui;
    ui->StatusBar->setText(QStringLiteral("测速已完成。"));
    ui->actTestSpending->setEnabled(true);
    ui->actEditConfig->setEnabled(true);
    ui->pnlFinish->setText(QString());
    form.tmrFlash->stop();
    SetPanelColor(ui->pnlAvgTime, wylib::BtnFaceColor());
    form.ShowAvgTime();
    if (form.FAutoMode)
        form.AutoSetCompletion();
    else
        ui->actAutoSet->setEnabled(true);
}

} // namespace

void TfrmVelmor::CreateSpeedTest() {
    wylib::InstallQtMainThreadExecutor();
    try {
        FIniFile = new TIniFile(ConfigFileFor(ExecutablePath()));
    } catch (...) {
        FIniFile = nullptr;
    }
    LoadConfig();
    connect(ui->actTestSpending, &QAction::triggered, this, &TfrmVelmor::actTestSpendingExecute);
    connect(ui->actEditConfig, &QAction::triggered, this, &TfrmVelmor::actEditConfigExecute);
}

void TfrmVelmor::DestroySpeedTest() {
    // Measurements still running keep pointers to FItems and to this form: after Cancel none of
    // them writes a record or reports, and the window does not wait for them.
    if (FTestGuard)
        FTestGuard->Cancel();
    delete FIniFile;
    FIniFile = nullptr;
}

void TfrmVelmor::LoadConfig() {
    const TTestConfig config = ReadTestConfig(FIniFile);
    FTimeOut = config.TimeOut;
    FTestCount = config.TestCount;
    FThreadCount = config.ThreadCount;
}

void TfrmVelmor::actEditConfigExecute() {
    auto* dialog = new TfrmEditConfig(this);
    dialog->ui->edtTimeOut->setText(QString::number(FTimeOut));
    dialog->ui->edtTestCount->setText(QString::number(FTestCount));
    dialog->ui->edtThreadCount->setText(QString::number(FThreadCount));
    dialog->exec();
    if (dialog->FConfirmed) {
        TTestConfig config;
        config.TimeOut = static_cast<std::int32_t>(EntryValue(dialog->ui->edtTimeOut->text().toStdString(), 800));
        config.TestCount = static_cast<std::int32_t>(EntryValue(dialog->ui->edtTestCount->text().toStdString(), 3));
        config.ThreadCount =
            static_cast<std::int32_t>(EntryValue(dialog->ui->edtThreadCount->text().toStdString(), 30));
        if (FIniFile) {
            try {
                WriteTestConfig(*FIniFile, config);
                LoadConfig();
            } catch (const EIniFileException&) {
                // The fields keep their values; the user learns which file could not be written.
                wylib::ShowError("无法写入配置文件：\n" + FIniFile->FileName());
            }
        } else {
            // No file to keep them in: the accepted values hold for this run.
            FTimeOut = config.TimeOut;
            FTestCount = config.TestCount;
            FThreadCount = config.ThreadCount;
        }
    }
    delete dialog;
}

void TfrmVelmor::actTestSpendingExecute() {
    ui->actTestSpending->setEnabled(false);
    ui->actEditConfig->setEnabled(false);
    FStartTick = wylib::GetTickCount();
    SetPanelColor(ui->pnlAvgTime, wylib::BtnFaceColor());
    ui->pnlAvgTime->setText(QString());
    tmrFlash->start();
    ui->StatusBar->setText(QStringLiteral("测速正在进行中,请稍候..."));
    ui->actAutoSet->setEnabled(false);
    for (TDNSItem& item : FItems)
        item.State = wylib::tsWaiting;
    RefreshItemList();
    FRunningCount = 0;
    ui->pnlFinish->setText(QStringLiteral("0"));
    FTestGuard = std::make_shared<wylib::TSpendingGuard>();
    DispatchTests(FThreadCount);
    // No candidate, or a thread count below 1 from a hand-edited file: no report will ever close
    // this test, so it closes now instead of leaving the actions disabled.
    if (FRunningCount == 0)
        CloseTest(*this);
}

void TfrmVelmor::DispatchTests(int count) {
    TDispatchContext context;
    context.Callback = wylib::BindSpending(this, &TfrmVelmor::CalcSpendingDone);
    context.TimeOut = FTimeOut;
    context.TestCount = FTestCount;
    context.Port = FPort;
    context.Guard = FTestGuard;
    FRunningCount +=
        ::DispatchTests(FItems, count, context, [this](TDNSItem& record) { UpdateItemRow(nullptr, &record); });
}

void TfrmVelmor::CalcSpendingDone(wylib::TCalcSpendingItem* item) {
    std::lock_guard lock(FLock);
    DispatchTests(1);
    --FRunningCount;
    UpdateItemRow(nullptr, static_cast<TDNSItem*>(item));
    long long finished = 0;
    if (!wylib::ParseInt(ui->pnlFinish->text().toStdString(), finished))
        finished = 0;
    ui->pnlFinish->setText(QString::number(finished + 1));
    if (FRunningCount == 0)
        CloseTest(*this);
}

void TfrmVelmor::ShowAvgTime() {
    ui->pnlAvgTime->setText(QString::fromStdString(AvgTimeText(FItems)));
}

void TfrmVelmor::GetFastestDNS(std::vector<std::string>& out, int count) {
    std::vector<std::pair<std::string, std::string>> rows;
    QTreeWidget* lv = ui->lvInfos;
    for (int i = 0; i < lv->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = lv->topLevelItem(i);
        if (row->columnCount() < 3) // the caption and fewer than two sub-items
            continue;
        rows.emplace_back(row->text(0).toStdString(), row->text(2).toStdString());
    }
    RankFastest(rows, out, count);
}
