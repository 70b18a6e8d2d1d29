// The parameter dialog as a user meets it: its layout and texts, the checks with their messages
// and focus, Esc and cancel, and through the main window's action the file a confirmation
// writes and the values the window loads back.
#include "qt/EditConfig.h"
#include "qt/Main_Velmor.h"
#include "ui_EditConfig.h"
#include "ui_Main_Velmor.h"

#include "model/Config.h"
#include "wylib/Wywindows.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

struct TObserved {
    std::vector<std::string> Messages;
    std::vector<std::string> Captions;
};

TObserved* gObserved = nullptr;

// Runs step on the modal parameter dialog once it is up; the step must end the dialog.
void WhenDialogShows(const std::function<void(TfrmEditConfig*)>& step) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, step] {
        auto* d = qobject_cast<TfrmEditConfig*>(QApplication::activeModalWidget());
        if (!d)
            return;
        poll->stop();
        poll->deleteLater();
        step(d);
        if (d->isVisible()) // a step that went wrong must not leave the test hanging
            d->reject();
    });
    poll->start();
}

void Fill(TfrmEditConfig* d, const QString& threads, const QString& timeOut, const QString& count) {
    d->ui->edtThreadCount->setText(threads);
    d->ui->edtTimeOut->setText(timeOut);
    d->ui->edtTestCount->setText(count);
}

QString ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<none>");
    return QString::fromUtf8(f.readAll());
}

} // namespace

class TestEditConfig : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void layoutAndTexts();
    void checksStopAtTheFirstFailingItem_data();
    void checksStopAtTheFirstFailingItem();
    void escapeAndCancelConfirmNothing();
    void confirmWritesAllThreeKeysAndReloads();
    void handEditedValuesLoadIntoTheirRanges();
    void cancelAfterAnErrorWritesNothing();
    void failedWriteShowsTheFileAndKeepsTheFields();
    void withoutIniObjectTheValuesStayInMemory();

private:
    QTemporaryDir FDir;
    QString FIni;
    TObserved FObserved;
};

void TestEditConfig::initTestCase() {
    QVERIFY(FDir.isValid());
    gObserved = &FObserved;
    wylib::SetMessageBoxHandler([](const wylib::TMessageBoxRequest& r) {
        gObserved->Messages.push_back(r.Text);
        gObserved->Captions.push_back(r.Caption);
        return wylib::IDOK;
    });
}

void TestEditConfig::init() {
    FObserved = {};
    static int n = 0;
    FIni = FDir.filePath(QStringLiteral("case%1/lumarodns.ini").arg(++n));
    qputenv("LUMARO_CONFIG", FIni.toUtf8());
}

void TestEditConfig::layoutAndTexts() {
    TfrmEditConfig d;
    d.show();
    QCOMPARE(d.windowTitle(), QStringLiteral("调整参数"));
    QCOMPARE(d.size(), QSize(478, 189));
    QCOMPARE(d.minimumSize(), d.maximumSize());
    QCOMPARE(d.font().pixelSize(), 12);
    QVERIFY(!d.FConfirmed);
    const QString b11(11, QLatin1Char(' '));
    const QString b10(10, QLatin1Char(' '));
    QCOMPARE(d.ui->Label2->text(),
             QStringLiteral("1.一次同时可发起对") + b11 + QStringLiteral("(1-100)条备选DNS项进行测速。"));
    QCOMPARE(d.ui->Label1->text(), QStringLiteral("该参数值越大，测速就越快。但会消耗更多的计算机资源。"));
    QCOMPARE(d.ui->Label3->text(), QStringLiteral("2.向任一条备选DNS查询域名时,若") + b11 +
                                       QStringLiteral("(50-10000)毫秒没有反应就当作没响应。"));
    QCOMPARE(d.ui->Label4->text(),
             QStringLiteral("该参数值越小，测速就越快。但可能使得一些反映迟钝的备选DNS项测速无响应。"));
    QCOMPARE(d.ui->Label5->text(), QStringLiteral("3.重复") + b10 +
                                       QStringLiteral("(1-20)次对同一条备选DNS进行测速，取平均值作为最终结果。"));
    QCOMPARE(d.ui->Label6->text(), QStringLiteral("该参数值越大，测速结果越准确。但测速会变慢。"));
    QCOMPARE(d.ui->Label2->geometry(), QRect(14, 14, 371, 13));
    QCOMPARE(d.ui->Label3->geometry(), QRect(14, 62, 483, 19));
    QCOMPARE(d.ui->Label5->geometry(), QRect(14, 112, 483, 19));
    QCOMPARE(d.ui->Label1->pos(), QPoint(27, 30));
    QCOMPARE(d.ui->Label4->pos(), QPoint(27, 79));
    QCOMPARE(d.ui->Label6->pos(), QPoint(27, 128));
    QCOMPARE(d.ui->edtThreadCount->geometry(), QRect(130, 10, 49, 20));
    QCOMPARE(d.ui->edtTimeOut->geometry(), QRect(202, 58, 49, 20));
    QCOMPARE(d.ui->edtTestCount->geometry(), QRect(57, 108, 49, 20));
    QCOMPARE(d.ui->btnConfirm->geometry(), QRect(284, 152, 87, 25));
    QCOMPARE(d.ui->btnCancel->geometry(), QRect(382, 152, 87, 25));
    QCOMPARE(d.ui->btnConfirm->text(), QStringLiteral("设置(&S)"));
    QCOMPARE(d.ui->btnCancel->text(), QStringLiteral("取消(&C)"));
    QVERIFY(!d.ui->btnConfirm->isDefault() && !d.ui->btnConfirm->autoDefault());
    // The edit boxes lie over the runs of blanks, above the labels.
    for (QLineEdit* e : {d.ui->edtThreadCount, d.ui->edtTimeOut, d.ui->edtTestCount}) {
        QCOMPARE(e->maxLength(), 32767);
        QCOMPARE(d.childAt(e->geometry().center()), static_cast<QWidget*>(e));
    }
    // Tab order: the three items, confirm, cancel.
    QList<QWidget*> order;
    QWidget* w = d.ui->edtThreadCount;
    for (int i = 0; i < 5; ++i) {
        order << w;
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
    }
    QCOMPARE(order, (QList<QWidget*>{d.ui->edtThreadCount, d.ui->edtTimeOut, d.ui->edtTestCount, d.ui->btnConfirm,
                                     d.ui->btnCancel}));
}

void TestEditConfig::checksStopAtTheFirstFailingItem_data() {
    QTest::addColumn<QString>("threads");
    QTest::addColumn<QString>("timeOut");
    QTest::addColumn<QString>("count");
    QTest::addColumn<int>("failing"); // 0: accepted
    QTest::newRow("lowest") << "1"
                            << "50"
                            << "1" << 0;
    QTest::newRow("highest") << "100"
                             << "10000"
                             << "20" << 0;
    QTest::newRow("blanks around") << " 25 "
                                   << "800"
                                   << "3" << 0;
    QTest::newRow("threads 0") << "0"
                               << "800"
                               << "3" << 1;
    QTest::newRow("threads 101") << "101"
                                 << "800"
                                 << "3" << 1;
    QTest::newRow("threads 25a") << "25a"
                                 << "800"
                                 << "3" << 1;
    QTest::newRow("threads empty") << ""
                                   << "800"
                                   << "3" << 1;
    QTest::newRow("timeout 49") << "30"
                                << "49"
                                << "3" << 2;
    QTest::newRow("timeout 10001") << "30"
                                   << "10001"
                                   << "3" << 2;
    QTest::newRow("count 0") << "30"
                             << "800"
                             << "0" << 3;
    QTest::newRow("count 21") << "30"
                              << "800"
                              << "21" << 3;
    QTest::newRow("items 1 and 3") << "0"
                                   << "800"
                                   << "21" << 1;
}

void TestEditConfig::checksStopAtTheFirstFailingItem() {
    QFETCH(QString, threads);
    QFETCH(QString, timeOut);
    QFETCH(QString, count);
    QFETCH(int, failing);
    TfrmEditConfig d;
    d.show();
    Fill(&d, threads, timeOut, count);
    d.ui->btnConfirm->setFocus();
    QTest::mouseClick(d.ui->btnConfirm, Qt::LeftButton);
    const char* messages[] = {"第1项的值必须在1到100之间选择。", "第2项的值必须在50到10000之间选择。",
                              "第3项的值必须在1到20之间选择。"};
    QLineEdit* edits[] = {d.ui->edtThreadCount, d.ui->edtTimeOut, d.ui->edtTestCount};
    if (failing == 0) {
        QVERIFY(FObserved.Messages.empty());
        QVERIFY(d.FConfirmed);
        QVERIFY(!d.isVisible());
        return;
    }
    QCOMPARE(FObserved.Messages, std::vector<std::string>{messages[failing - 1]});
    QCOMPARE(FObserved.Captions, std::vector<std::string>{"信息"});
    QCOMPARE(d.focusWidget(), static_cast<QWidget*>(edits[failing - 1]));
    QVERIFY(d.isVisible());
    QVERIFY(!d.FConfirmed);
    QCOMPARE(edits[0]->text(), threads); // nothing is rewritten
    // The box that has the focus back has its whole text selected: what the user types next
    // replaces it ("0" then "7" gives "7", not "07").
    QLineEdit* failed = edits[failing - 1];
    QCOMPARE(failed->selectedText(), failed->text());
    QTest::keyClicks(failed, QStringLiteral("7"));
    QCOMPARE(failed->text(), QStringLiteral("7"));
}

void TestEditConfig::escapeAndCancelConfirmNothing() {
    for (int way = 0; way < 3; ++way) {
        TfrmEditConfig d;
        d.show();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        Fill(&d, "0", "800", "3");
        QTest::mouseClick(d.ui->btnConfirm, Qt::LeftButton); // an error first
        QVERIFY(d.isVisible());
        if (way == 0)
            QTest::keyClick(d.ui->edtThreadCount, Qt::Key_Escape);
        else if (way == 1)
            QTest::mouseClick(d.ui->btnCancel, Qt::LeftButton);
        else
            d.close(); // the title bar's close
        QVERIFY(!d.isVisible());
        QVERIFY(!d.FConfirmed);
    }
}

void TestEditConfig::confirmWritesAllThreeKeysAndReloads() {
    TfrmVelmor w;
    QVERIFY(w.Model().IniFile());
    QCOMPARE(QString::fromStdString(w.Model().IniFile()->FileName()), FIni);
    QCOMPARE(w.Model().Settings().TimeOut, 800);
    QCOMPARE(w.Model().Settings().TestCount, 3);
    QCOMPARE(w.Model().Settings().ThreadCount, 30);
    QStringList shown;
    // Unchanged values: still all three keys, and the file comes into being.
    WhenDialogShows([&](TfrmEditConfig* d) {
        shown << d->ui->edtThreadCount->text() << d->ui->edtTimeOut->text() << d->ui->edtTestCount->text();
        d->ui->btnConfirm->click();
    });
    w.ui()->actEditConfig->trigger();
    QCOMPARE(shown, (QStringList{"30", "800", "3"}));
    QCOMPARE(ReadAll(FIni), QStringLiteral("[Config]\nTimeOut=800\nTestCount=3\nThreadCount=30\n"));

    // The number is written, not the typed text.
    WhenDialogShows([&](TfrmEditConfig* d) {
        Fill(d, " 050 ", "0900", "07");
        d->ui->btnConfirm->click();
    });
    w.ui()->actEditConfig->trigger();
    QCOMPARE(ReadAll(FIni), QStringLiteral("[Config]\nTimeOut=900\nTestCount=7\nThreadCount=50\n"));
    QCOMPARE(w.Model().Settings().TimeOut, 900);
    QCOMPARE(w.Model().Settings().TestCount, 7);
    QCOMPARE(w.Model().Settings().ThreadCount, 50);
    QVERIFY(FObserved.Messages.empty());
}

void TestEditConfig::handEditedValuesLoadIntoTheirRanges() {
    QDir().mkpath(QFileInfo(FIni).path());
    QFile f(FIni);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Config]\nTimeOut=0x1F4\nTestCount=0\nThreadCount=500\n");
    f.close();
    TfrmVelmor w;
    QCOMPARE(w.Model().Settings().TimeOut, 500);
    QCOMPARE(w.Model().Settings().TestCount, 1);
    QCOMPARE(w.Model().Settings().ThreadCount, 100);
    // A measured row counts its failures out of the attempts actually made, never "1/0 ".
    TDNSItem measured;
    measured.Address = "192.0.2.1";
    measured.State = wylib::tsNoResponse;
    measured.FailCount = 1;
    w.Model().SetItems({measured});
    QCOMPARE(w.ui()->lvInfos->topLevelItem(0)->text(3), QStringLiteral("1/1 "));
    // The dialog shows the numbers in use, and confirming them passes its checks.
    QStringList shown;
    WhenDialogShows([&](TfrmEditConfig* d) {
        shown << d->ui->edtThreadCount->text() << d->ui->edtTimeOut->text() << d->ui->edtTestCount->text();
        d->ui->btnConfirm->click();
    });
    w.ui()->actEditConfig->trigger();
    QCOMPARE(shown, (QStringList{"100", "500", "1"}));
    QVERIFY(FObserved.Messages.empty());
    QCOMPARE(ReadAll(FIni), QStringLiteral("[Config]\nTimeOut=500\nTestCount=1\nThreadCount=100\n"));
}

void TestEditConfig::cancelAfterAnErrorWritesNothing() {
    TfrmVelmor w;
    std::vector<std::string> afterFirst;
    QString focusedFirst, focusedSecond;
    WhenDialogShows([&](TfrmEditConfig* d) {
        Fill(d, "0", "800", "21");
        d->ui->btnConfirm->click();
        focusedFirst = d->focusWidget()->objectName();
        afterFirst = gObserved->Messages;
        d->ui->edtThreadCount->setText("40");
        d->ui->btnConfirm->click();
        focusedSecond = d->focusWidget()->objectName();
        QTest::keyClick(d->focusWidget(), Qt::Key_Escape);
    });
    w.ui()->actEditConfig->trigger();
    QCOMPARE(afterFirst, std::vector<std::string>{"第1项的值必须在1到100之间选择。"});
    QCOMPARE(focusedFirst, QStringLiteral("edtThreadCount"));
    QCOMPARE(FObserved.Messages.back(), std::string("第3项的值必须在1到20之间选择。"));
    QCOMPARE(focusedSecond, QStringLiteral("edtTestCount"));
    QCOMPARE(ReadAll(FIni), QStringLiteral("<none>"));
    QCOMPARE(w.Model().Settings().ThreadCount, 30);
    QCOMPARE(w.Model().Settings().TestCount, 3);
}

void TestEditConfig::failedWriteShowsTheFileAndKeepsTheFields() {
    // The INI path lies below a regular file: no write can succeed.
    const QString blocker = FDir.filePath(QStringLiteral("blocker"));
    QFile b(blocker);
    QVERIFY(b.open(QIODevice::WriteOnly));
    b.close();
    const QString ini = blocker + QStringLiteral("/lumarodns.ini");
    qputenv("LUMARO_CONFIG", ini.toUtf8());
    TfrmVelmor w;
    WhenDialogShows([&](TfrmEditConfig* d) {
        Fill(d, "10", "500", "5");
        d->ui->btnConfirm->click();
    });
    w.ui()->actEditConfig->trigger();
    QCOMPARE(FObserved.Captions, std::vector<std::string>{"错误"});
    QVERIFY(QString::fromStdString(FObserved.Messages.at(0)).contains(ini));
    QCOMPARE(w.Model().Settings().TimeOut, 800);
    QCOMPARE(w.Model().Settings().TestCount, 3);
    QCOMPARE(w.Model().Settings().ThreadCount, 30);
}

void TestEditConfig::withoutIniObjectTheValuesStayInMemory() {
    TfrmVelmor w;
    w.Model().DropIniFile();
    w.Model().LoadConfig();
    QCOMPARE(w.Model().Settings().ThreadCount, 30);
    WhenDialogShows([&](TfrmEditConfig* d) {
        Fill(d, "12", "1500", "4");
        d->ui->btnConfirm->click();
    });
    w.ui()->actEditConfig->trigger();
    QCOMPARE(w.Model().Settings().ThreadCount, 12);
    QCOMPARE(w.Model().Settings().TimeOut, 1500);
    QCOMPARE(w.Model().Settings().TestCount, 4);
    QCOMPARE(ReadAll(FIni), QStringLiteral("<none>"));
    QVERIFY(FObserved.Messages.empty());
}

QTEST_MAIN(TestEditConfig)
#include "test_editconfig.moc"
