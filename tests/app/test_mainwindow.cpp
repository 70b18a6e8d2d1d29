// The main window as a user first sees it: every candidate waiting, the counts, the actions,
// the layout rules of resizing; and the rows a measurement leaves.
#include "qt/Main_Velmor.h"
#include "ui_Main_Velmor.h"

#include "qt/EditConfig.h"
#include "candidates/CandidateList.h"
#include "candidates/Hideinfo.h"
#include "qt/About.h"
#include "qt/Help.h"
#include "model/VelmorContent.h"
#include "speedtest/ResultCsv.h"
#include "support/WindowBed.h"
#include "qt/Forms.h"
#include "wylib/Wythread.h"
#include "wylib/Wywindows.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

TDNSItem Measured(const char* address, double avg, std::uint8_t state = wylib::tsDone) {
    TDNSItem item;
    item.Address = address;
    item.Location = "测试";
    item.State = state;
    item.AvgTime = avg;
    item.FailCount = state == wylib::tsDone ? 0 : 3;
    return item;
}

QStringList Column(const QTreeWidget* lv, int column) {
    QStringList texts;
    for (int i = 0; i < lv->topLevelItemCount(); ++i)
        texts << lv->topLevelItem(i)->text(column);
    return texts;
}

// A dialog border the window manager must draw fixed: title and close button, nothing to
// minimise, maximise or resize with.
void ExpectFixedBorder(QWidget* dialog) {
    const Qt::WindowFlags flags = dialog->windowFlags();
    QVERIFY2(flags.testFlag(Qt::CustomizeWindowHint), qPrintable(dialog->objectName()));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
}

// Sets environment variables for the length of a scope, and puts the old values back.
class TEnvironment {
public:
    ~TEnvironment() {
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
            if (it->Set)
                qputenv(it->Name, it->Value);
            else
                qunsetenv(it->Name);
        }
    }
    void Set(const char* name, const QString& value) {
        FSaved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        qputenv(name, value.toUtf8());
    }

private:
    struct TSaved {
        const char* Name;
        bool Set;
        QByteArray Value;
    };
    std::vector<TSaved> FSaved;
};

// The window after a test that started nothing: it ends at once and makes the export available.
void EndAnEmptyTest(TfrmVelmor& w) {
    TTestSettings settings;
    settings.ThreadCount = 0;
    w.Model().SetItems({});
    w.Model().SetSettings(settings);
    w.ui()->actTestSpending->trigger();
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void showsEveryCandidateWaiting();
    void setDnsFollowsSelection();
    void resizeKeepsAnchors();
    void columnsShowTheirPlacesWhole();
    void enterRunsOneClick();
    void updateItemRowFindsRowByAddress();
    void flashTimerBlinksAndShowsElapsed();
    void qtsOwnTextsAreChinese();
    void messageBoxHasOneChineseOkAndAFixedBorder();
    void fixedDialogsCannotBeMinimisedMaximisedOrResized();
    void minimumClientSizeIsExactAfterShow();
    void quickHeaderClicksEachReverse();
    void exportSavesTheTableAsShown();
    void builtFromTheDescriptions();
    void selectionGoesWithItsRowsThroughASort();
    void exportStartsInTheDocumentsFolder();
    void oneClickCheckItemsByKeyAndMouse();
    void rowsOfTheServersInUseAreMarked();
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
    QCOMPARE(menu.size(), 12);
    QCOMPARE(menu[0], w.ui()->actEditConfig);
    QCOMPARE(menu[1], w.ui()->actCheckHijack);
    QCOMPARE(menu[2], w.ui()->actIncludeFiltering);
    QCOMPARE(menu[3], w.ui()->actIncludeEncrypted);
    QVERIFY(menu[4]->isSeparator() && menu[10]->isSeparator());
    QCOMPARE(menu[5], w.ui()->actTestSpending);
    QCOMPARE(menu[6], w.ui()->actChart);
    QCOMPARE(menu[7], w.ui()->actExportResults);
    QCOMPARE(menu[8], w.ui()->actSetDNS);
    QCOMPARE(menu[9], w.ui()->actRestoreDNS);
    QCOMPARE(menu[11], w.ui()->actAutoSet);
    // Nothing measured yet, so nothing to chart or export.
    QCOMPARE(w.ui()->actChart->text(), QStringLiteral("结果图表(&G)…"));
    QVERIFY(!w.ui()->actChart->isEnabled());
    QCOMPARE(w.ui()->actExportResults->text(), QStringLiteral("导出结果(&E)…"));
    QVERIFY(!w.ui()->actExportResults->isEnabled());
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

namespace {

// The widest text of a column as the view's font draws it, and its row.
QTreeWidgetItem* WidestRow(QTreeWidget* lv, int column) {
    QTreeWidgetItem* widest = lv->topLevelItem(0);
    for (int i = 1; i < lv->topLevelItemCount(); ++i)
        if (lv->fontMetrics().horizontalAdvance(lv->topLevelItem(i)->text(column)) >
            lv->fontMetrics().horizontalAdvance(widest->text(column)))
            widest = lv->topLevelItem(i);
    return widest;
}

// A cell's ink: where the cell differs from itself with the text taken out.
QList<QPoint> CellInk(QTreeWidget* lv, QTreeWidgetItem* row, int column) {
    lv->scrollToItem(row);
    const QString text = row->text(column);
    const QModelIndex index = lv->model()->index(lv->indexOfTopLevelItem(row), column);
    const QRect cell = lv->visualRect(index).intersected(lv->viewport()->rect());
    const QImage shot = lv->viewport()->grab(cell).toImage();
    row->setText(column, QString());
    const QImage bare = lv->viewport()->grab(cell).toImage();
    row->setText(column, text);
    QList<QPoint> points;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) != bare.pixel(x, y))
                points << QPoint(x, y);
    return points;
}

} // namespace

// The window opens with every column in view, the place column wide enough for the longest place
// of the built-in list and the address column for its longest address, an IPv6 one: each reads as
// it does in a column with room to spare.
void TestMainWindow::columnsShowTheirPlacesWhole() {
    TfrmVelmor w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTreeWidget* lv = w.ui()->lvInfos;
    QCOMPARE(lv->horizontalScrollBar()->maximum(), 0);
    // The designed widths stay the least.
    const int designed[] = {100, 100, 82, 60};
    for (int c = 0; c < 4; ++c)
        QVERIFY2(lv->columnWidth(c) >= designed[c], qPrintable(QString::number(c)));

    QTreeWidgetItem* address = WidestRow(lv, 0);
    QVERIFY2(address->text(0).contains(':'), qPrintable(address->text(0) + " is the widest address"));
    for (const auto& [column, row] : {std::pair<int, QTreeWidgetItem*>{1, WidestRow(lv, 1)}, {0, address}}) {
        const QList<QPoint> atStart = CellInk(lv, row, column);
        QVERIFY(!atStart.isEmpty());
        lv->setColumnWidth(column, lv->columnWidth(column) + 300);
        QVERIFY2(CellInk(lv, row, column) == atStart, qPrintable(row->text(column) + " is cut"));
        lv->setColumnWidth(column, lv->columnWidth(column) - 300);
    }
    // The whole text fits, with the view's margins, in what the column gives it.
    const QModelIndex index = lv->model()->index(lv->indexOfTopLevelItem(address), 0);
    QVERIFY2(lv->fontMetrics().horizontalAdvance(address->text(0)) < lv->visualRect(index).width(),
             qPrintable(address->text(0)));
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
    w.Model().UpdateItemRow(measured);
    QCOMPARE(w.ui()->lvInfos->topLevelItem(1)->text(2), QStringLiteral("  12.35"));
    QCOMPARE(w.ui()->lvInfos->topLevelItem(1)->text(3), QStringLiteral("1/3 "));

    // Two records with one address both write into the first row with that address.
    TDNSItem third = w.Model().Items()[2];
    third.State = wylib::tsNoResponse;
    third.FailCount = 3;
    w.Model().UpdateItemRow(third);
    QCOMPARE(w.ui()->lvInfos->topLevelItem(0)->text(1), QStringLiteral("丙"));
    QCOMPARE(w.ui()->lvInfos->topLevelItem(0)->text(2), QStringLiteral("没响应"));
    QCOMPARE(w.ui()->lvInfos->topLevelItem(2)->text(2), QStringLiteral("待测速"));

    // An address without a row changes nothing.
    TDNSItem stranger;
    stranger.Address = "192.0.2.9";
    stranger.State = wylib::tsDone;
    w.Model().UpdateItemRow(stranger);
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

void TestMainWindow::qtsOwnTextsAreChinese() {
    QVERIFY2(qt::InstallChineseQtTexts(), "Qt's Chinese translation (qt6-translations-l10n) is not installed");
    QLineEdit edit(QStringLiteral("abc"));
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            texts << a->text().section('\t', 0, 0);
    QCOMPARE(texts, (QStringList{"撤消(&U)", "重做(&R)", "剪切(&T)", "复制(&C)", "粘贴(&P)", "删除", "全选"}));
}

void TestMainWindow::messageBoxHasOneChineseOkAndAFixedBorder() {
    QVERIFY(qt::InstallChineseQtTexts());
    const wylib::TMessageBoxHandler previous = wylib::SetMessageBoxHandler({});
    qt::InstallQtMessageBoxes();
    TfrmVelmor w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QStringList buttons;
    QString caption;
    QTimer::singleShot(0, &w, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        caption = box->windowTitle();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        ExpectFixedBorder(box);
        box->buttons().front()->click();
    });
    QCOMPARE(wylib::ShowInfo("完成"), wylib::IDOK);
    wylib::SetMessageBoxHandler(previous);
    QCOMPARE(caption, QStringLiteral("信息"));
    QCOMPARE(buttons, QStringList{QStringLiteral("确定")});
}

void TestMainWindow::fixedDialogsCannotBeMinimisedMaximisedOrResized() {
    TfrmVelmor w;
    TfrmAbout about(&w);
    TfrmHelp help(&w);
    TfrmEditConfig config(&w);
    for (QDialog* dialog : std::initializer_list<QDialog*>{&about, &help, &config}) {
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        ExpectFixedBorder(dialog);
        dialog->close();
    }
    QCOMPARE(about.size(), QSize(321, 202));
    QCOMPARE(help.size(), QSize(386, 384));
    QCOMPARE(config.size(), QSize(478, 189));
}

void TestMainWindow::minimumClientSizeIsExactAfterShow() {
    TfrmVelmor w;
    // The menu bar grows once the window is polished and shown (here: a larger font before the
    // show): the window's minimum must follow it, not the height measured before.
    QFont font = w.menuBar()->font();
    font.setPixelSize(20);
    w.menuBar()->setFont(font);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(1, 1);
    QTRY_COMPARE(w.ui()->centralWidget->size(), QSize(379, 435));
    QCOMPARE(w.size(), QSize(379, 435 + w.menuBar()->height()));
    QCOMPARE(w.ui()->centralWidget->geometry().bottom(), w.height() - 1); // the client area shows whole
}

void TestMainWindow::quickHeaderClicksEachReverse() {
    TfrmVelmor w;
    w.Model().SetItems({Measured("10.0.0.1", 30), Measured("10.0.0.2", 10), Measured("10.0.0.3", 20)});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QHeaderView* header = w.ui()->lvInfos->header();
    const QPoint inSection2 =
        header->viewport()->mapTo(&w, QPoint(header->sectionViewportPosition(2) + 10, header->height() / 2));
    // Two clicks within the double-click interval, through the window system's event path: the
    // second one arrives as a double-click.
    QTest::mouseDClick(w.windowHandle(), Qt::LeftButton, {}, inSection2);
    QTRY_VERIFY(w.Model().SortDesc());
    QCOMPARE(w.Model().SortColumn(), 2);
    QCOMPARE(Column(w.ui()->lvInfos, 0), (QStringList{"10.0.0.1", "10.0.0.3", "10.0.0.2"}));
    // A slow click after them reverses again.
    QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, inSection2);
    QTRY_VERIFY(!w.Model().SortDesc());
    QCOMPARE(Column(w.ui()->lvInfos, 0), (QStringList{"10.0.0.2", "10.0.0.3", "10.0.0.1"}));
}

void TestMainWindow::exportSavesTheTableAsShown() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    testsupport::TBoxRecorder boxes;
    TfrmVelmor w;
    EndAnEmptyTest(w);
    QVERIFY(w.ui()->actExportResults->isEnabled());
    TDNSItem current = Measured("10.0.0.1", 30);
    current.Current = true;
    w.Model().SetItems({current, Measured("10.0.0.2", 12.3456), Measured("10.0.0.3", 0, wylib::tsNoResponse)});
    w.ui()->lvInfos->sortItems(0, Qt::DescendingOrder);
    w.Model().ColumnClick(2);
    const QString path = dir.filePath(QStringLiteral("导出.csv"));
    QString title;
    QTimer::singleShot(0, &w, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        title = dialog->windowTitle();
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog keeps its own accept protected
    });
    w.ui()->actExportResults->trigger();
    QCOMPARE(title, QStringLiteral("导出结果"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("\xEF\xBB\xBF"
                                        "DNS地址,所在地,响应时间(毫秒),失败次数,测速次数,当前\r\n"
                                        "10.0.0.2,测试,12.35,0,3,\r\n"
                                        "10.0.0.1,测试,30.00,0,3,当前\r\n"
                                        "10.0.0.3,测试,没响应,3,3,\r\n"));
    // The whole path in a box, where the status line would cut it.
    QCOMPARE(boxes.Boxes.size(), size_t(1));
    QCOMPARE(boxes.Boxes[0].Caption, std::string("信息"));
    QCOMPARE(QString::fromStdString(boxes.Boxes[0].Text), QStringLiteral("结果已导出到：") + path);
}

// The save dialog opens in the user's documents folder, wherever the program was started from:
// the folder the desktop names (a Chinese desktop's "文档"), else Documents, else home.
void TestMainWindow::exportStartsInTheDocumentsFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home + "/.config"));
    TEnvironment env;
    env.Set("HOME", home);
    env.Set("XDG_CONFIG_HOME", home + "/.config");
    TfrmVelmor w;
    EndAnEmptyTest(w);
    const struct {
        const char* Name;
        QString UserDirs; // the desktop's user-dirs.dirs, empty: none
        QString Made;     // the folder that exists, empty: none
        QString Expected;
    } cases[] = {
        {"desktop's folder", QStringLiteral("XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n"), home + QStringLiteral("/文档"),
         home + QStringLiteral("/文档")},
        {"Documents", {}, home + "/Documents", home + "/Documents"},
        {"none", {}, {}, home},
    };
    for (const auto& c : cases) {
        QFile dirs(home + "/.config/user-dirs.dirs");
        if (c.UserDirs.isEmpty()) {
            dirs.remove();
        } else {
            QVERIFY(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
            dirs.write(c.UserDirs.toUtf8());
            dirs.close();
        }
        for (const char* folder : {"/Documents", "/文档"})
            QDir(home + QString::fromUtf8(folder)).removeRecursively();
        if (!c.Made.isEmpty())
            QVERIFY(QDir().mkpath(c.Made));
        QString started;
        QTimer::singleShot(0, &w, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            started = dialog->directory().absolutePath();
            dialog->reject();
        });
        w.ui()->actExportResults->trigger();
        QVERIFY2(started == c.Expected, qPrintable(QString("%1: %2").arg(c.Name, started)));
    }
}

// The menus, the header, the read-outs and the button are what the descriptions say, and a
// mouse click on the button reaches its action.
void TestMainWindow::builtFromTheDescriptions() {
    TfrmVelmor w;
    for (const TActionEntry& row : VelmorActions()) {
        auto* action = w.findChild<QAction*>(row.Name);
        QVERIFY2(action, row.Name);
        QCOMPARE(action->text(), QString::fromUtf8(row.Caption));
        QCOMPARE(action->isCheckable(), row.Checkable);
    }
    const QList<QAction*> bar = w.menuBar()->actions();
    QCOMPARE(bar.size(), int(VelmorMainMenu().size()));
    std::vector<std::pair<QMenu*, const TMenuEntry*>> menus;
    for (int i = 0; i < bar.size(); ++i)
        menus.push_back({bar[i]->menu(), &VelmorMainMenu()[static_cast<std::size_t>(i)]});
    menus.push_back({w.findChild<QMenu*>(VelmorPopupMenu().Name), &VelmorPopupMenu()});
    for (const auto& [menu, row] : menus) {
        QVERIFY2(menu, row->Name);
        QCOMPARE(menu->objectName(), QString::fromUtf8(row->Name));
        QCOMPARE(menu->title(), QString::fromUtf8(row->Title));
        const QList<QAction*> entries = menu->actions();
        QCOMPARE(entries.size(), int(row->Entries.size()));
        for (int i = 0; i < entries.size(); ++i) {
            const TVelmorAction entry = row->Entries[static_cast<std::size_t>(i)];
            if (entry == kMenuSeparator)
                QVERIFY(entries[i]->isSeparator());
            else
                QCOMPARE(entries[i]->objectName(), QString::fromUtf8(VelmorActionEntry(entry).Name));
        }
    }
    const std::vector<const TResultColumn*>& columns = TVelmorModel::WindowColumns();
    QCOMPARE(w.ui()->lvInfos->columnCount(), int(columns.size()));
    for (int c = 0; c < int(columns.size()); ++c)
        QCOMPARE(w.ui()->lvInfos->headerItem()->text(c),
                 QString::fromUtf8(columns[static_cast<std::size_t>(c)]->Title));
    for (const TPanelEntry& row : VelmorPanels()) {
        auto* panel = w.ui()->StatusBar->findChild<QLabel*>(row.Name);
        QVERIFY2(panel, row.Name);
        QCOMPARE(panel->toolTip(), QString::fromUtf8(row.Hint));
    }

    // Only whether the click reaches the action matters; its handler would start a real test.
    for (const TButtonEntry& row : VelmorButtons()) {
        auto* button = w.findChild<QPushButton*>(row.Name);
        QVERIFY2(button, row.Name);
        QAction* action = w.findChild<QAction*>(VelmorActionEntry(row.Action).Name);
        QCOMPARE(button->text(), action->text());
        action->disconnect(&w);
        QSignalSpy spy(action, &QAction::triggered);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        action->setEnabled(false);
        QVERIFY(!button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
    }
}

// Rows selected with the mouse stay selected as a header click moves them.
void TestMainWindow::selectionGoesWithItsRowsThroughASort() {
    TfrmVelmor w;
    w.Model().SetItems({Measured("10.0.0.1", 30), Measured("10.0.0.2", 10), Measured("10.0.0.3", 20)});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTreeWidget* lv = w.ui()->lvInfos;
    QTest::mouseClick(lv->viewport(), Qt::LeftButton, {}, lv->visualItemRect(lv->topLevelItem(0)).center());
    QTest::mouseClick(lv->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      lv->visualItemRect(lv->topLevelItem(2)).center());
    QCOMPARE(lv->selectedItems().size(), 2);
    QHeaderView* header = lv->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(2) + 10, header->height() / 2));
    QCOMPARE(Column(lv, 0), (QStringList{"10.0.0.2", "10.0.0.3", "10.0.0.1"}));
    QStringList selected;
    for (int i = 0; i < lv->topLevelItemCount(); ++i)
        if (lv->topLevelItem(i)->isSelected())
            selected << lv->topLevelItem(i)->text(0);
    QCOMPARE(selected, (QStringList{"10.0.0.3", "10.0.0.1"}));
    QCOMPARE(lv->currentItem()->text(0), QStringLiteral("10.0.0.3"));
    QVERIFY(w.ui()->actSetDNS->isEnabled());
}

// The two check items of one-click as a user works them: Alt+F and the item's letter, then the
// mouse on the menu bar and on the item; the marks follow, and a new window reads them back.
void TestMainWindow::oneClickCheckItemsByKeyAndMouse() {
    QTemporaryDir dir;
    TEnvironment env;
    env.Set("LUMARO_CONFIG", dir.filePath(QStringLiteral("lumarodns.ini")));
    const auto iniText = [&] {
        QFile file(dir.filePath(QStringLiteral("lumarodns.ini")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    {
        TfrmVelmor w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        QTRY_VERIFY(w.isActiveWindow());
        QMenu* menu = w.ui()->mnuOperate;
        QAction* filtering = w.ui()->actIncludeFiltering;
        QAction* encrypted = w.ui()->actIncludeEncrypted;
        for (QAction* a : {filtering, encrypted}) {
            QVERIFY2(a->isCheckable() && !a->isChecked(), qPrintable(a->objectName()));
            QVERIFY(a->isEnabled());
        }
        QCOMPARE(filtering->text(), QStringLiteral("一键完成时包括过滤型DNS(&L)"));
        QCOMPARE(encrypted->text(), QStringLiteral("一键完成时包括加密DNS(&M)"));

        QTest::keyClick(&w, Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(menu->isVisible());
        QTest::keyClick(menu, Qt::Key_L);
        QTRY_VERIFY(!menu->isVisible());
        QVERIFY(filtering->isChecked());
        QVERIFY(w.Model().IncludeFiltering());
        QVERIFY(!encrypted->isChecked());
        QVERIFY(iniText().contains(QStringLiteral("IncludeFiltering=1")));

        QMenuBar* bar = w.menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        QTRY_VERIFY(menu->isVisible());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(encrypted).center());
        QTRY_VERIFY(!menu->isVisible());
        QVERIFY(encrypted->isChecked());
        QVERIFY(w.Model().IncludeEncrypted());
        QVERIFY(iniText().contains(QStringLiteral("IncludeEncrypted=1")));
    }
    TfrmVelmor again;
    QVERIFY(again.ui()->actIncludeFiltering->isChecked());
    QVERIFY(again.ui()->actIncludeEncrypted->isChecked());
    QVERIFY(!again.ui()->actCheckHijack->isChecked());
}

// A server a connection uses now shows 当前 in its row, wherever a header click puts it.
void TestMainWindow::rowsOfTheServersInUseAreMarked() {
    TfrmVelmor w;
    TDNSItem inUse = Measured("10.0.0.2", 10);
    inUse.Current = true;
    w.Model().SetItems({Measured("10.0.0.1", 30), inUse, Measured("10.0.0.3", 20)});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTreeWidget* lv = w.ui()->lvInfos;
    const int column = ColumnIndex(TVelmorModel::WindowColumns(), TResultColumnId::Current);
    QVERIFY(column >= 0);
    QCOMPARE(lv->headerItem()->text(column), QStringLiteral("当前"));
    QCOMPARE(Column(lv, column), (QStringList{"", "当前", ""}));
    QHeaderView* header = lv->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    QCOMPARE(Column(lv, 0).first(), QStringLiteral("10.0.0.2"));
    QCOMPARE(Column(lv, column), (QStringList{"当前", "", ""}));
    // The mark is read whole beside its title.
    QVERIFY(lv->columnWidth(column) >= lv->fontMetrics().horizontalAdvance(QStringLiteral("当前")));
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
