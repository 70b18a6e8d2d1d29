// The window's speed test against loopback responders of this test (fast, slow, silent, a late
// first reply, an error code): the rows' way through their states, the counts, the mean, the
// actions, a second test, one thread at a time, tests that cannot start, the ranking read back
// from the rows, and closing the window while measurements run.
#include "qt/Main_Velmor.h"
#include "ui_Main_Velmor.h"

#include "speedtest/CalcSpendingThread.h"
#include "support/LoopbackBed.h"
#include "qt/Forms.h"
#include "wylib/Wythread.h"
#include "wylib/Wywindows.h"
#include "support/WindowBed.h"

#include <QDeadlineTimer>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <map>

using testbed::TBehaviour;
using testbed::TResponderPlan;
using testsupport::UseBed;

namespace {

// Generous: the sanitizer builds run this too.
constexpr int kTestLimitMs = 30000;

struct TRowEvent {
    QString Address;
    QString Time;    // column 2
    QString Finish;  // pnlFinish at that moment
    int Testing = 0; // rows showing "测速中..." right after this change
};

// Records every change of the time column, with what the status line showed at that moment.
class TRowLog : public QObject {
public:
    explicit TRowLog(TfrmVelmor& w) : FWindow(w) {
        connect(w.ui()->lvInfos, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
            if (column != 2)
                return;
            int testing = 0;
            QTreeWidget* lv = FWindow.ui()->lvInfos;
            for (int i = 0; i < lv->topLevelItemCount(); ++i)
                testing += lv->topLevelItem(i)->text(2) == QStringLiteral("测速中...");
            Events.push_back({item->text(0), item->text(2), FWindow.ui()->pnlFinish->text(), testing});
        });
    }
    // The time texts one address went through, in order.
    QStringList Trail(const QString& address) const {
        QStringList out;
        for (const TRowEvent& e : Events)
            if (e.Address == address)
                out << e.Time;
        return out;
    }
    std::vector<TRowEvent> Events;

private:
    TfrmVelmor& FWindow;
};

QTreeWidgetItem* RowOf(TfrmVelmor& w, const QString& address) {
    QTreeWidget* lv = w.ui()->lvInfos;
    for (int i = 0; i < lv->topLevelItemCount(); ++i)
        if (lv->topLevelItem(i)->text(0) == address)
            return lv->topLevelItem(i);
    return nullptr;
}

bool IsTimeText(const QString& s) {
    static const QRegularExpression re(QStringLiteral("^ *[0-9]+\\.[0-9]{2}$"));
    return s.size() >= 7 && re.match(s).hasMatch();
}

bool Idle(TfrmVelmor& w) {
    return w.ui()->actTestSpending->isEnabled();
}

// printf's "%.2f" (exact ties round to even), with "." whatever the locale.
QString Fixed2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return QString::fromLatin1(buf).replace(',', '.');
}

} // namespace

class TestSpeedTestWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void testMovesRowsThroughTheirStates();
    void oneThreadMeasuresInTableOrder();
    void testsThatStartNothingEndAtOnce_data();
    void testsThatStartNothingEndAtOnce();
    void rankingReadsTheRows();
    void hijackCheckMarksHijackers();
    void closingMidAttemptEndsEveryMeasurement();
    void closingWhileReportsWaitEndsEveryMeasurement();

private:
    QTemporaryDir FDir;
    std::vector<std::string> FMessages;
};

void TestSpeedTestWindow::initTestCase() {
    QVERIFY(FDir.isValid());
    // Never the INI beside the test program: a file of this test's own, absent at first.
    qputenv("LUMARO_CONFIG", FDir.filePath("lumarodns.ini").toUtf8());
    wylib::SetMessageBoxHandler([this](const wylib::TMessageBoxRequest& r) {
        FMessages.push_back(r.Text);
        return wylib::IDOK;
    });
}

void TestSpeedTestWindow::cleanup() {
    // No measurement of one test may outlive it into the next.
    QTRY_COMPARE_WITH_TIMEOUT(TCalcSpendingThread::LiveCount(), 0, kTestLimitMs);
    QVERIFY(FMessages.empty());
}

void TestSpeedTestWindow::testMovesRowsThroughTheirStates() {
    testbed::TLoopbackBed bed({
        {"127.0.1.1", TBehaviour::Answer, 5},
        {"127.0.1.2", TBehaviour::Answer, 20},
        {"127.0.1.3", TBehaviour::Answer, 150},
        {"127.0.1.4", TBehaviour::Silent},
        // Each test's first reply comes after its attempt gave up; the later attempts still count.
        {"127.0.1.5", TBehaviour::LateFirst, 5, 450, 0, 3},
        {"127.0.1.6", TBehaviour::RCode, 5, 0, 2},
    });
    // Not shown: painting would start Qt's image thread pool, whose hand-overs the thread sanitizer
    // cannot see; the engine does not care whether the window is visible.
    TfrmVelmor w;
    UseBed(w, bed, 3, 250, 3);
    Ui::TfrmVelmor* ui = w.ui();

    for (int round = 1; round <= 2; ++round) {
        TRowLog log(w);
        ui->actTestSpending->trigger();
        // Right after the start: the first three are testing, the rest wait, the count is 0.
        QCOMPARE(ui->pnlFinish->text(), QStringLiteral("0"));
        QCOMPARE(ui->pnlAvgTime->text(), QString());
        QCOMPARE(ui->StatusBar->text(), QStringLiteral("测速正在进行中,请稍候..."));
        QVERIFY(w.findChild<QTimer*>("tmrFlash")->isActive());
        QCOMPARE(w.Model().RunningCount(), 3);
        for (int i = 0; i < 6; ++i) {
            QTreeWidgetItem* row = ui->lvInfos->topLevelItem(i);
            QCOMPARE(row->text(2), i < 3 ? QStringLiteral("测速中...") : QStringLiteral("待测速"));
            QCOMPARE(row->text(3), QStringLiteral("..."));
        }
        for (QAction* a : {ui->actTestSpending, ui->actEditConfig, ui->actAutoSet})
            QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
        for (QAction* a : {ui->actAbout, ui->actHelp})
            QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
        // actSetDNS follows the selection while a manual test runs.
        ui->lvInfos->topLevelItem(5)->setSelected(true);
        QVERIFY(ui->actSetDNS->isEnabled());
        ui->lvInfos->clearSelection();
        QVERIFY(!ui->actSetDNS->isEnabled());

        QTRY_VERIFY_WITH_TIMEOUT(Idle(w), kTestLimitMs);

        QCOMPARE(ui->StatusBar->text(), QStringLiteral("测速已完成。"));
        QCOMPARE(ui->pnlFinish->text(), QString());
        QVERIFY(!w.findChild<QTimer*>("tmrFlash")->isActive());
        QCOMPARE(w.Model().RunningCount(), 0);
        for (QAction* a : {ui->actTestSpending, ui->actEditConfig, ui->actAutoSet, ui->actAbout, ui->actHelp})
            QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
        QVERIFY(!ui->actSetDNS->isEnabled()); // nothing selected

        const QString expectFail[] = {"0/3 ", "0/3 ", "0/3 ", "3/3 ", "1/3 ", "3/3 "};
        const int delay[] = {5, 20, 150, 0, 5, 0};
        double sum = 0;
        for (int i = 0; i < 6; ++i) {
            const QString address = QString::fromStdString(bed.Plans()[i].Address);
            QTreeWidgetItem* row = RowOf(w, address);
            QVERIFY(row);
            const bool answers = expectFail[i] != QStringLiteral("3/3 ");
            // Each row went from waiting through testing to its result, once.
            const QStringList trail = log.Trail(address);
            QCOMPARE(trail.size(), 3);
            QCOMPARE(trail[0], QStringLiteral("待测速"));
            QCOMPARE(trail[1], QStringLiteral("测速中..."));
            QCOMPARE(trail[2], row->text(2));
            QCOMPARE(row->text(3), expectFail[i]);
            if (answers) {
                QVERIFY2(IsTimeText(row->text(2)), qPrintable(row->text(2)));
                QVERIFY(row->text(2).toDouble() >= delay[i]);
                QCOMPARE(w.Model().Items()[i].State, std::uint8_t(wylib::tsDone));
                sum += w.Model().Items()[i].AvgTime;
            } else {
                QCOMPARE(row->text(2), QStringLiteral("没响应"));
                QCOMPARE(w.Model().Items()[i].State, std::uint8_t(wylib::tsNoResponse));
            }
            QCOMPARE(bed.Queries(i), 3 * round);
        }
        QCOMPARE(ui->pnlAvgTime->text(), Fixed2(sum / 4));
        QCOMPARE(ui->pnlAvgTime->palette().color(QPalette::Window), qt::BtnFaceColor());

        // The count rose by one per report. Three measure at once; while a report is handled,
        // its successor already shows as testing before the finished row shows its result.
        int reports = 0;
        for (const TRowEvent& e : log.Events) {
            QVERIFY(e.Testing <= 3 + 1);
            if (e.Time != QStringLiteral("待测速") && e.Time != QStringLiteral("测速中...")) {
                QCOMPARE(e.Finish, QString::number(reports)); // before this report's own count
                ++reports;
            }
        }
        QCOMPARE(reports, 6);
    }
}

void TestSpeedTestWindow::oneThreadMeasuresInTableOrder() {
    std::vector<TResponderPlan> plans;
    for (const std::string& a : testbed::LoopbackAddresses(0, 1, 5))
        plans.push_back({a, TBehaviour::Answer, 2});
    plans[2].Behaviour = TBehaviour::Silent;
    testbed::TLoopbackBed bed(plans);
    TfrmVelmor w;
    UseBed(w, bed, 1, 500, 1);
    TRowLog log(w);
    w.ui()->actTestSpending->trigger();
    // The display order changes during the test (two clicks on the address header: the rows
    // reversed); updates find their rows by address.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QHeaderView* header = w.ui()->lvInfos->header();
    const QPoint address(header->sectionViewportPosition(0) + header->sectionSize(0) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, address);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, address);
    QCOMPARE(w.Model().SortDesc(), true);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(w), kTestLimitMs);

    QStringList started;
    for (const TRowEvent& e : log.Events) {
        QVERIFY(e.Testing <= 1 + 1);
        if (e.Time == QStringLiteral("测速中..."))
            started << e.Address;
    }
    QStringList loadOrder;
    for (const TResponderPlan& s : plans)
        loadOrder << QString::fromStdString(s.Address);
    QCOMPARE(started, loadOrder);
    for (int i = 0; i < 5; ++i) {
        QTreeWidgetItem* row = RowOf(w, loadOrder[i]);
        QCOMPARE(row->text(2) == QStringLiteral("没响应"), i == 2);
        QCOMPARE(row->text(3), i == 2 ? QStringLiteral("1/1 ") : QStringLiteral("0/1 "));
    }
}

void TestSpeedTestWindow::testsThatStartNothingEndAtOnce_data() {
    QTest::addColumn<int>("candidates");
    QTest::addColumn<int>("threads");
    QTest::newRow("no candidate") << 0 << 30;
    QTest::newRow("no thread") << 2 << 0;
    QTest::newRow("negative threads") << 2 << -4;
}

void TestSpeedTestWindow::testsThatStartNothingEndAtOnce() {
    QFETCH(int, candidates);
    QFETCH(int, threads);
    TfrmVelmor w;
    std::vector<TDNSItem> items;
    for (int i = 0; i < candidates; ++i) {
        TDNSItem item;
        item.Address = "127.0.1." + std::to_string(60 + i);
        items.push_back(item);
    }
    w.Model().SetItems(std::move(items));
    testsupport::SetSetting(w, &TTestSettings::ThreadCount, threads);
    w.Model().SetPort(9); // nothing is sent anyway
    w.ui()->actTestSpending->trigger();
    // Closed in the same step, through the normal close of a test.
    QVERIFY(Idle(w));
    QCOMPARE(TCalcSpendingThread::LiveCount(), 0);
    for (QAction* a : {w.ui()->actEditConfig, w.ui()->actAutoSet})
        QVERIFY(a->isEnabled());
    QCOMPARE(w.ui()->StatusBar->text(), QStringLiteral("测速已完成。"));
    QCOMPARE(w.ui()->pnlFinish->text(), QString());
    QCOMPARE(w.ui()->pnlAvgTime->text(), QStringLiteral("全无响应"));
    QVERIFY(!w.findChild<QTimer*>("tmrFlash")->isActive());
    for (int i = 0; i < candidates; ++i)
        QCOMPARE(w.ui()->lvInfos->topLevelItem(i)->text(2), QStringLiteral("待测速"));
}

void TestSpeedTestWindow::hijackCheckMarksHijackers() {
    QFile::remove(FDir.filePath("lumarodns.ini"));
    TfrmVelmor w;
    QAction* check = w.ui()->actCheckHijack;
    QVERIFY(w.ui()->mnuOperate->actions().contains(check));
    QCOMPARE(check->text(), QStringLiteral("检测DNS劫持(&J)"));
    QVERIFY(check->isCheckable());
    QVERIFY(!check->isChecked()); // off unless the user turns it on

    TResponderPlan honest;
    honest.Address = "127.0.1.81";
    honest.DelayMs = 10;
    honest.OtherNames = testbed::TOtherNames::NxDomain;
    TResponderPlan hijacker;
    hijacker.Address = "127.0.1.82";
    hijacker.DelayMs = 1;
    testbed::TLoopbackBed bed({honest, hijacker});
    UseBed(w, bed, 2, 300, 1);

    // Off: the window as before, the hijacker with its time.
    w.ui()->actTestSpending->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(Idle(w), kTestLimitMs);
    QVERIFY(IsTimeText(RowOf(w, "127.0.1.82")->text(2)));

    check->trigger();
    QVERIFY(check->isChecked());
    QVERIFY(w.Model().CheckHijack());
    QFile ini(FDir.filePath("lumarodns.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains("CheckHijack=1"));
    w.ui()->actTestSpending->trigger();
    QVERIFY(!check->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(Idle(w), kTestLimitMs);
    QVERIFY(check->isEnabled());
    QCOMPARE(RowOf(w, "127.0.1.82")->text(2), QStringLiteral("劫持"));
    QVERIFY(IsTimeText(RowOf(w, "127.0.1.81")->text(2)));
    std::vector<std::string> fastest;
    w.Model().GetFastestDNS(fastest, 10);
    QCOMPARE(fastest, std::vector<std::string>{"127.0.1.81"});
    check->trigger(); // off again for the tests after this one
    QVERIFY(!w.Model().CheckHijack());
}

void TestSpeedTestWindow::rankingReadsTheRows() {
    TfrmVelmor w;
    struct TCase {
        const char* Address;
        std::uint8_t State;
        double AvgTime;
    };
    // Five measured, one silent, one still waiting, one testing.
    const TCase cases[] = {
        {"127.0.1.71", wylib::tsDone, 20.5},    {"127.0.1.72", wylib::tsNoResponse, 1.0},
        {"127.0.1.73", wylib::tsDone, 10.0},    {"127.0.1.74", wylib::tsWaiting, 0.5},
        {"127.0.1.75", wylib::tsDone, 1234.5},  {"127.0.1.76", wylib::tsTesting, 0.1},
        {"127.0.1.77", wylib::tsDone, 12.3456}, {"127.0.1.78", wylib::tsDone, 12.354},
    };
    std::vector<TDNSItem> items;
    for (const TCase& c : cases) {
        TDNSItem item;
        item.Address = c.Address;
        item.State = c.State;
        item.AvgTime = c.AvgTime;
        items.push_back(item);
    }
    w.Model().SetItems(std::move(items));
    std::vector<std::string> out{"stale"};
    w.Model().GetFastestDNS(out, 10);
    QCOMPARE(out.size(), size_t(5));
    QCOMPARE(out[0], std::string("127.0.1.73"));
    // 12.3456 and 12.354 both show 12.35 and so tie: either order.
    QVERIFY((out[1] == "127.0.1.77" && out[2] == "127.0.1.78") || (out[1] == "127.0.1.78" && out[2] == "127.0.1.77"));
    QCOMPARE(out[3], std::string("127.0.1.71"));
    QCOMPARE(out[4], std::string("127.0.1.75"));
    w.Model().GetFastestDNS(out, 2);
    QCOMPARE(out.size(), size_t(2));
    QCOMPARE(out[0], std::string("127.0.1.73"));

    // The display order does not matter.
    QTreeWidget* lv = w.ui()->lvInfos;
    lv->insertTopLevelItem(0, lv->takeTopLevelItem(lv->topLevelItemCount() - 1));
    w.Model().GetFastestDNS(out, 1);
    QCOMPARE(out, std::vector<std::string>{"127.0.1.73"});

    w.Model().ShowAvgTime();
    QCOMPARE(w.ui()->pnlAvgTime->text(), Fixed2((20.5 + 10.0 + 1234.5 + 12.3456 + 12.354) / 5));

    // Nobody answered: no ranking, and the mean says so.
    std::vector<TDNSItem> silent = w.Model().Items();
    for (TDNSItem& item : silent)
        item.State = wylib::tsNoResponse;
    w.Model().SetItems(std::move(silent));
    w.Model().GetFastestDNS(out, 10);
    QVERIFY(out.empty());
    w.Model().ShowAvgTime();
    QCOMPARE(w.ui()->pnlAvgTime->text(), QStringLiteral("全无响应"));
}

void TestSpeedTestWindow::closingMidAttemptEndsEveryMeasurement() {
    std::vector<TResponderPlan> plans;
    for (const std::string& a : testbed::LoopbackAddresses(0, 1, 8))
        plans.push_back({a, TBehaviour::Answer, 300});
    plans[1].Behaviour = TBehaviour::Silent;
    testbed::TLoopbackBed bed(plans);
    auto* w = new TfrmVelmor;
    // Twenty attempts of up to 3 s each would keep a thread busy for a minute.
    UseBed(*w, bed, 6, 3000, 20);
    w->ui()->actTestSpending->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(bed.TotalQueries() >= 6, kTestLimitMs);
    QCOMPARE(TCalcSpendingThread::LiveCount(), 6);
    delete w;
    // Every thread ends after at most its attempt in flight, writing and reporting nothing.
    QTRY_COMPARE_WITH_TIMEOUT(TCalcSpendingThread::LiveCount(), 0, kTestLimitMs);
    QVERIFY(bed.TotalQueries() < 6 * 20);
}

void TestSpeedTestWindow::closingWhileReportsWaitEndsEveryMeasurement() {
    std::vector<TResponderPlan> plans;
    for (const std::string& a : testbed::LoopbackAddresses(0, 1, 6))
        plans.push_back({a, TBehaviour::Answer, 0});
    testbed::TLoopbackBed bed(plans);
    auto* w = new TfrmVelmor;
    UseBed(*w, bed, 4, 1000, 1);
    w->ui()->actTestSpending->trigger();
    // Without the event loop running, the four finished workers block in their hand-over.
    auto* executor = dynamic_cast<wylib::TQueueExecutor*>(wylib::MainThreadExecutor());
    QVERIFY(executor);
    QDeadlineTimer deadline(kTestLimitMs);
    while (executor->Pending() < 4 && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    QCOMPARE(executor->Pending(), 4);
    delete w;
    // Their reports now reach a closed window: they are dropped and the workers end.
    QTRY_COMPARE_WITH_TIMEOUT(TCalcSpendingThread::LiveCount(), 0, kTestLimitMs);
    QCOMPARE(executor->Pending(), 0);
    QCOMPARE(bed.TotalQueries(), 4); // no report started another measurement
}

QTEST_MAIN(TestSpeedTestWindow)
#include "test_speedtest_window.moc"
