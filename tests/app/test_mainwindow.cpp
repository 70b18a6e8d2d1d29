// The main window as a user first sees it: every candidate waiting, the counts, the actions,
// the layout rules of resizing; and the rows a measurement leaves.
#include "app/Main_Velmor.h"
#include "ui_Main_Velmor.h"

#include "candidates/CandidateList.h"
#include "candidates/Hideinfo.h"
#include "wylib/Wythread.h"

#include <QMenu>
#include <QTimer>
#include <QtTest>

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void showsEveryCandidateWaiting();
    void setDnsFollowsSelection();
    void resizeKeepsAnchors();
    void enterRunsOneClick();
    void updateItemRowFindsRowByAddress();
    void flashTimerBlinksAndShowsElapsed();
    void saveScreenshot();
};

void TestMainWindow::showsEveryCandidateWaiting() {
    TfrmVelmor w;
    w.show();
    std::vector<TDNSItem> expected;
    ParseCandidates(CandidateListText(), expected);
    QVERIFY(!expected.empty());
    QCOMPARE(w.ui()->lvInfos->topLevelItemCount(), int(expected.size()));
    QCOMPARE(w.ui()->pnlItemCount->text(), QString::number(expected.size()));
    QCOMPARE(w.ui()->pnlFinish->text(), QString());
    for (int i = 0; i < w.ui()->lvInfos->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = w.ui()->lvInfos->topLevelItem(i);
        QCOMPARE(row->text(0), QString::fromStdString(expected[i].Address));
        QCOMPARE(row->text(1), QString::fromStdString(expected[i].Location));
        QCOMPARE(row->text(2), QStringLiteral("待测速"));
        QCOMPARE(row->text(3), QStringLiteral("..."));
    }
    QCOMPARE(w.windowTitle(), QStringLiteral("LumaroDNS优化(网页加速)器"));
    QCOMPARE(w.ui()->btnAutoSet->text(), QStringLiteral("一键完成(推荐)(&A)"));
    QCOMPARE(w.ui()->lvInfos->headerItem()->text(2), QStringLiteral("响应时间(毫秒)"));
    for (QAction* a :
         {w.ui()->actTestSpending, w.ui()->actAutoSet, w.ui()->actAbout, w.ui()->actHelp, w.ui()->actEditConfig})
        QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
    QCOMPARE(w.findChild<QMenu*>("PopupMenu1")->actions(), QList<QAction*>{w.ui()->actSetDNS});
    const QList<QAction*> menu = w.ui()->mnuOperate->actions();
    QCOMPARE(menu.size(), 9);
    QCOMPARE(menu[0], w.ui()->actEditConfig);
    QCOMPARE(menu[1], w.ui()->actCheckHijack);
    QVERIFY(menu[2]->isSeparator() && menu[7]->isSeparator());
    QCOMPARE(menu[3], w.ui()->actTestSpending);
    QCOMPARE(menu[4], w.ui()->actChart);
    QCOMPARE(menu[5], w.ui()->actSetDNS);
    QCOMPARE(menu[6], w.ui()->actRestoreDNS);
    QCOMPARE(menu[8], w.ui()->actAutoSet);
    // Nothing measured yet, so nothing to chart.
    QCOMPARE(w.ui()->actChart->text(), QStringLiteral("结果图表(&G)…"));
    QVERIFY(!w.ui()->actChart->isEnabled());
}

void TestMainWindow::setDnsFollowsSelection() {
    TfrmVelmor w;
    w.show();
    QVERIFY(!w.ui()->actSetDNS->isEnabled());
    w.ui()->lvInfos->topLevelItem(0)->setSelected(true);
    QVERIFY(w.ui()->actSetDNS->isEnabled());
    w.ui()->lvInfos->clearSelection();
    QVERIFY(!w.ui()->actSetDNS->isEnabled());

    // During a one-click run selecting rows does not enable it.
    w.Model().SetAutoMode(true);
    w.ui()->lvInfos->topLevelItem(0)->setSelected(true);
    QVERIFY(!w.ui()->actSetDNS->isEnabled());
}

void TestMainWindow::resizeKeepsAnchors() {
    TfrmVelmor w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QWidget* client = w.ui()->centralWidget;
    QCOMPARE(w.ui()->lvInfos->geometry().left(), 6);
    QCOMPARE(w.ui()->lvInfos->width(), client->width() - 12);
    QCOMPARE(w.ui()->btnAutoSet->width(), client->width() - 12);

    const QRect table = w.ui()->lvInfos->geometry();
    const QRect hint = w.ui()->lblHotKeyHint->geometry();
    const QRect spend = w.ui()->pnlSpendTime->geometry();
    const int rightGap = client->width() - hint.right();
    w.resize(w.width() + 100, w.height() + 60);
    QTRY_COMPARE(w.ui()->lvInfos->width(), table.width() + 100);
    QCOMPARE(w.ui()->lvInfos->height(), table.height() + 60);
    QCOMPARE(client->width() - w.ui()->lblHotKeyHint->geometry().right(), rightGap);
    QCOMPARE(w.ui()->pnlSpendTime->geometry().left(), spend.left() + 100);
    QCOMPARE(w.ui()->btnAutoSet->geometry().bottom(), client->height() - 1 - (435 - 411));

    // The window cannot shrink below its designed size.
    w.resize(200, 200);
    QVERIFY(w.width() >= w.minimumWidth() && w.height() >= w.minimumHeight());
    QVERIFY(client->width() >= 379 && client->height() >= 435);
}

void TestMainWindow::enterRunsOneClick() {
    TfrmVelmor w;
    // Only whether Enter reaches the action matters here; its handler would start a real test.
    w.ui()->actAutoSet->disconnect(&w);
    QSignalSpy spy(w.ui()->actAutoSet, &QAction::triggered);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    w.ui()->lvInfos->setFocus();
    QTRY_VERIFY(w.ui()->lvInfos->hasFocus());
    QTest::keyClick(w.ui()->lvInfos, Qt::Key_Return);
    QCOMPARE(spy.count(), 1);
    QTest::keyClick(w.ui()->lvInfos, Qt::Key_Enter);
    QCOMPARE(spy.count(), 2);
    w.ui()->actAutoSet->setEnabled(false);
    QTest::keyClick(w.ui()->lvInfos, Qt::Key_Return);
    QCOMPARE(spy.count(), 2);
}

void TestMainWindow::updateItemRowFindsRowByAddress() {
    TfrmVelmor w;
    TDNSItem a, b, dup;
    a.Address = "10.0.0.1";
    a.Location = "甲";
    b.Address = "10.0.0.2";
    b.Location = "乙";
    dup = a;
    dup.Location = "丙";
    w.Model().SetItems({a, b, dup});
    QCOMPARE(w.ui()->pnlItemCount->text(), QStringLiteral("3"));

    TDNSItem measured = w.Model().Items()[1];
    measured.State = wylib::tsDone;
    measured.AvgTime = 12.3456;
    measured.FailCount = 1;
    w.UpdateItemRow(nullptr, &measured);
    QCOMPARE(w.ui()->lvInfos->topLevelItem(1)->text(2), QStringLiteral("  12.35"));
    QCOMPARE(w.ui()->lvInfos->topLevelItem(1)->text(3), QStringLiteral("1/3 "));

    // Two records with one address both write into the first row with that address.
    TDNSItem third = w.Model().Items()[2];
    third.State = wylib::tsNoResponse;
    third.FailCount = 3;
    w.UpdateItemRow(nullptr, &third);
    QCOMPARE(w.ui()->lvInfos->topLevelItem(0)->text(1), QStringLiteral("丙"));
    QCOMPARE(w.ui()->lvInfos->topLevelItem(0)->text(2), QStringLiteral("没响应"));
    QCOMPARE(w.ui()->lvInfos->topLevelItem(2)->text(2), QStringLiteral("待测速"));

    // An address without a row changes nothing.
    TDNSItem stranger;
    stranger.Address = "192.0.2.9";
    stranger.State = wylib::tsDone;
    w.UpdateItemRow(nullptr, &stranger);
    for (int i = 0; i < 3; ++i)
        QVERIFY(w.ui()->lvInfos->topLevelItem(i)->text(0) != QStringLiteral("192.0.2.9"));
}

void TestMainWindow::flashTimerBlinksAndShowsElapsed() {
    TfrmVelmor w;
    const QColor face = w.ui()->pnlAvgTime->palette().color(QPalette::Window);
    w.Model().SetStartTick(wylib::GetTickCount() - 61234);
    w.tmrFlashTimer();
    QCOMPARE(w.ui()->pnlAvgTime->palette().color(QPalette::Window), QColor(0, 128, 0));
    QVERIFY(w.ui()->pnlSpendTime->text().startsWith(QStringLiteral("01:01.")));
    w.tmrFlashTimer();
    QCOMPARE(w.ui()->pnlAvgTime->palette().color(QPalette::Window), face);
    QCOMPARE(w.findChild<QTimer*>("tmrFlash")->interval(), 157);
    QVERIFY(!w.findChild<QTimer*>("tmrFlash")->isActive());
}

// Writes the README's picture when LUMARO_SCREENSHOT_DIR names a folder.
void TestMainWindow::saveScreenshot() {
    const QString dir = qEnvironmentVariable("LUMARO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        QSKIP("LUMARO_SCREENSHOT_DIR not set");
    TfrmVelmor w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.grab().save(dir + "/main-window.png"));
}

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
