// The About and Help dialogs: their texts, their layout, what closes them, the web address,
// and how the main window's Help menu opens them.
#include "qt/Main_Velmor.h"
#include "ui_Main_Velmor.h"

#include "qt/About.h"
#include "qt/AppIcon.h"
#include "qt/Help.h"
#include "ui_About.h"
#include "ui_Help.h"

#include "about_texts.h"
#include "candidates/Hideinfo.h"

#include <QDesktopServices>
#include <QFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

#include <functional>

namespace {

QString Hidden(const THiddenBlock& b) { return QString::fromStdString(UnhideText(b)); }

// Runs the dialog modally, does `act` once it is up, and tells whether it closed; a watchdog
// ends a dialog that did not, so a failing test cannot hang.
bool ClosesOn(QDialog& dialog, const std::function<void(QDialog&)>& act) {
    bool watchdog = false;
    QTimer::singleShot(0, &dialog, [&] { act(dialog); });
    QTimer::singleShot(20000, &dialog, [&] {
        watchdog = true;
        dialog.done(QDialog::Rejected);
    });
    dialog.exec();
    return !watchdog && !dialog.isVisible();
}

void PressKey(QDialog& dialog, Qt::Key key) {
    QWidget* target = QApplication::focusWidget() && dialog.isAncestorOf(QApplication::focusWidget())
                          ? QApplication::focusWidget()
                          : &dialog;
    QTest::keyClick(target, key);
}

class TUrlRecorder : public QObject {
    Q_OBJECT
public slots:
    void Open(const QUrl& url) { Urls << url; }

public:
    QList<QUrl> Urls;
};

// The modal dialog that an action of the main window opened, inspected and closed while it is up.
template <class TDialog>
bool OpensOwnedDialog(TfrmVelmor& w, QAction* action) {
    bool seen = false;
    QTimer::singleShot(0, &w, [&] {
        auto* dialog = qobject_cast<TDialog*>(QApplication::activeModalWidget());
        seen = dialog && dialog->parentWidget() == &w && dialog->isModal();
        if (dialog)
            dialog->close();
    });
    action->trigger();
    return seen && w.findChildren<TDialog*>().isEmpty();
}

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void aboutShowsItsTextsAndNoPlaceholder();
    void aboutLayout();
    void aboutClosesOnEnterEscButtonAndCloseBox();
    void aboutWebLabelOpensTheAddress();
    void helpShowsFourTopicsWithBoldHeadings();
    void helpTextIsEscapedRtfThatFitsItsBox();
    void helpClosesOnEnterEscButtonAndCloseBox();
    void helpMenuOpensAndDestroysTheDialogs();
    void windowsCarryTheIcon();
    void saveScreenshots();
};

void TestDialogs::aboutShowsItsTextsAndNoPlaceholder() {
    TfrmAbout d(nullptr);
    const QList<QPair<QString, QString>> shown{
        {d.ui->lblAuthor->text(), Hidden(hidden::AboutAuthor)},   {d.ui->lblQQ->text(), Hidden(hidden::AboutQQ)},
        {d.ui->lblEmail->text(), Hidden(hidden::AboutEmail)},     {d.ui->lblTitle->text(), Hidden(hidden::AboutTitle)},
        {d.ui->lblVersion->text(), Hidden(hidden::AboutVersion)}, {d.ui->lblDate->text(), Hidden(hidden::AboutDate)},
        {d.ui->lblInfo->text(), Hidden(hidden::AboutInfo)},       {d.ui->lblWeb->text(), Hidden(hidden::AboutWeb)},
        {d.windowTitle(), Hidden(hidden::AboutCaption)},          {d.ui->btnExit->text(), Hidden(hidden::AboutExit)},
    };
    QStringList placeholders{"TfrmAbout", "btnExit"};
    for (QLabel* l : d.findChildren<QLabel*>())
        placeholders << l->objectName();
    QCOMPARE(placeholders.size(), 10);
    for (const auto& [text, decoded] : shown) {
        QCOMPARE(text, decoded);
        QVERIFY(!text.trimmed().isEmpty());
        QVERIFY2(!placeholders.contains(text), qPrintable(text));
    }
    // Every label of the form is one of the ten, so none keeps its placeholder.
    for (QLabel* l : d.findChildren<QLabel*>())
        QVERIFY2(!placeholders.contains(l->text()), qPrintable(l->objectName()));
    QCOMPARE(Hidden(hidden::AboutCaption), QStringLiteral("关于"));
    // The version shown is the program's own.
    QVERIFY2(d.ui->lblVersion->text().contains(LUMARO_VERSION), qPrintable(d.ui->lblVersion->text()));
    QVERIFY(QUrl(d.ui->lblWeb->text(), QUrl::StrictMode).isValid());
}

void TestDialogs::aboutLayout() {
    QWidget owner;
    owner.resize(600, 500);
    owner.show();
    TfrmAbout d(&owner);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QCOMPARE(d.size(), QSize(321, 202));
    QCOMPARE(d.minimumSize(), d.maximumSize());
    QCOMPARE(d.ui->btnExit->geometry(), QRect(238, 169, 75, 25));
    QCOMPARE(d.ui->lblVersion->geometry(), QRect(203, 38, 54, 12));
    const QList<QPair<QLabel*, QPoint>> places{{d.ui->lblTitle, {9, 8}},  {d.ui->lblDate, {203, 54}},
                                               {d.ui->lblAuthor, {9, 38}}, {d.ui->lblQQ, {9, 54}},
                                               {d.ui->lblEmail, {9, 70}},  {d.ui->lblInfo, {9, 136}},
                                               {d.ui->lblWeb, {9, 150}}};
    for (const auto& [label, at] : places)
        QCOMPARE(label->pos(), at);

    // Every text is whole: it fits its label, the label fits the dialog, no two overlap.
    QList<QWidget*> parts;
    for (QLabel* l : d.findChildren<QLabel*>()) {
        QVERIFY2(l->fontMetrics().horizontalAdvance(l->text()) <= l->width(), qPrintable(l->objectName()));
        parts << l;
    }
    parts << d.ui->btnExit;
    for (QWidget* a : parts) {
        QVERIFY2(d.rect().contains(a->geometry()), qPrintable(a->objectName()));
        for (QWidget* b : parts)
            QVERIFY2(a == b || !a->geometry().intersects(b->geometry()),
                     qPrintable(a->objectName() + " / " + b->objectName()));
    }
    QVERIFY(d.ui->lblTitle->font().bold());
    QCOMPARE(d.ui->lblTitle->font().pixelSize(), 21);
    QVERIFY(d.ui->lblWeb->font().underline());
    QCOMPARE(d.ui->lblWeb->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QCOMPARE(d.ui->lblWeb->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(d.ui->lblAuthor->palette().color(QPalette::WindowText), QColor(128, 128, 128));
    // Centred on its owner.
    QVERIFY((d.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength() <= 2);
}

void TestDialogs::aboutClosesOnEnterEscButtonAndCloseBox() {
    const QList<std::function<void(QDialog&)>> ways{
        [](QDialog& d) { PressKey(d, Qt::Key_Return); },
        [](QDialog& d) { PressKey(d, Qt::Key_Enter); },
        [](QDialog& d) { PressKey(d, Qt::Key_Escape); },
        [](QDialog& d) { QTest::mouseClick(static_cast<TfrmAbout&>(d).ui->btnExit, Qt::LeftButton); },
        [](QDialog& d) { d.close(); },
    };
    for (int i = 0; i < ways.size(); ++i) {
        TfrmAbout d(nullptr);
        QVERIFY2(ClosesOn(d, ways[i]), qPrintable(QString::number(i)));
    }
}

void TestDialogs::aboutWebLabelOpensTheAddress() {
    TUrlRecorder browser;
    QDesktopServices::setUrlHandler("https", &browser, "Open");
    TfrmAbout d(nullptr);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QTest::mouseClick(d.ui->lblTitle, Qt::LeftButton);
    QVERIFY(browser.Urls.isEmpty());
    QTest::mouseClick(d.ui->lblWeb, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("https");
    QCOMPARE(browser.Urls, QList<QUrl>{QUrl(QStringLiteral("https://github.com/lumarodns/lumarodns"))});
    QVERIFY(d.isVisible());
}

void TestDialogs::helpShowsFourTopicsWithBoldHeadings() {
    TfrmHelp d(nullptr);
    QTextBrowser* view = d.ui->RTFLabel1;
    QVERIFY(view->isReadOnly());
    const QStringList headings{"1.本软件有什么用?", "2.怎么使用本软件?", "3.什么是DNS服务器？",
                               "4.本软件对计算机的哪些症状可能会有效果？"};
    QStringList foundHeadings;
    QStringList boldSentences;
    int bodyParagraphs = 0;
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
        if (b.text().isEmpty())
            continue;
        const bool heading = headings.contains(b.text());
        if (heading)
            foundHeadings << b.text();
        else {
            ++bodyParagraphs;
            QVERIFY2(b.text().startsWith("  "), qPrintable(b.text()));
        }
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            QCOMPARE(f.fontPointSize(), 9.0);
            QCOMPARE(f.fontFamilies().toStringList().value(0), QStringLiteral("宋体"));
            const bool bold = f.fontWeight() >= QFont::Bold;
            if (heading)
                QVERIFY2(bold, qPrintable(it.fragment().text()));
            else if (bold)
                boldSentences << it.fragment().text().trimmed();
        }
    }
    QCOMPARE(foundHeadings, headings);
    QVERIFY(bodyParagraphs >= 4);
    // The one bold sentence of the body: no restart is needed.
    QCOMPARE(boldSentences.size(), 1);
    QVERIFY2(boldSentences[0].contains("无须重新启动"), qPrintable(boldSentences[0]));
    QVERIFY(view->document()->toPlainText().contains("一键完成(推荐)"));
    QVERIFY(view->document()->toPlainText().contains("找不到服务器"));
    // With the hijack check, one-click writes only servers it proved honest.
    QVERIFY(view->document()->toPlainText().contains("一键完成只写入检测证实正常的服务器"));
    // Filtering and encrypted servers only on the user's word; the servers in use marked.
    QVERIFY(view->document()->toPlainText().contains("一键完成只在勾选相应菜单项后才选用"));
    QVERIFY(view->document()->toPlainText().contains("标为“当前”的是电脑正在使用的DNS"));
}

void TestDialogs::helpTextIsEscapedRtfThatFitsItsBox() {
    QFile file(":/help/help.rtf");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray rtf = file.readAll();
    QVERIFY(rtf.startsWith("{\\rtf1\\ansi\\ansicpg936"));
    QVERIFY(rtf.contains("\\fcharset134 \\'cb\\'ce\\'cc\\'e5;")); // 宋体 in GBK
    QVERIFY(rtf.contains("\\fs18"));
    // Every Chinese character is written as byte escapes: the file is plain ASCII.
    for (char c : rtf)
        QVERIFY(static_cast<unsigned char>(c) < 0x80);

    TfrmHelp d(nullptr);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QCOMPARE(d.size(), QSize(386, 384));
    QCOMPARE(d.minimumSize(), d.maximumSize());
    QCOMPARE(d.windowTitle(), QStringLiteral("帮助"));
    QCOMPARE(d.ui->RTFLabel1->geometry(), QRect(8, 8, 369, 341));
    QCOMPARE(d.ui->btnExit->geometry(), QRect(303, 351, 75, 25));
    QCOMPARE(d.ui->btnExit->text(), QStringLiteral("取消(&C)"));
    // The whole text shows without scrolling.
    QVERIFY(!d.ui->RTFLabel1->verticalScrollBar()->isVisible());
    QVERIFY2(d.ui->RTFLabel1->document()->size().height() <= d.ui->RTFLabel1->viewport()->height(),
             qPrintable(QString::number(d.ui->RTFLabel1->document()->size().height())));
}

void TestDialogs::helpClosesOnEnterEscButtonAndCloseBox() {
    const QList<std::function<void(QDialog&)>> ways{
        [](QDialog& d) { PressKey(d, Qt::Key_Return); },
        [](QDialog& d) { PressKey(d, Qt::Key_Escape); },
        [](QDialog& d) { QTest::mouseClick(static_cast<TfrmHelp&>(d).ui->btnExit, Qt::LeftButton); },
        [](QDialog& d) { d.close(); },
    };
    for (int i = 0; i < ways.size(); ++i) {
        TfrmHelp d(nullptr);
        QVERIFY2(ClosesOn(d, ways[i]), qPrintable(QString::number(i)));
    }
}

void TestDialogs::helpMenuOpensAndDestroysTheDialogs() {
    TfrmVelmor w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(OpensOwnedDialog<TfrmAbout>(w, w.ui()->actAbout));
    QVERIFY(OpensOwnedDialog<TfrmHelp>(w, w.ui()->actHelp));
    QCOMPARE(w.ui()->mnuHelp->actions(), (QList<QAction*>{w.ui()->actHelp, w.ui()->actAbout}));
}

void TestDialogs::windowsCarryTheIcon() {
    const QIcon icon = AppIcon();
    QVERIFY(!icon.isNull());
    for (int size : {16, 32, 48, 256})
        QCOMPARE(icon.pixmap(size).size(), QSize(size, size));
    // Drawn, not empty: the blue face of the icon is there.
    const QImage big = icon.pixmap(64).toImage();
    QCOMPARE(QColor(big.pixel(32, 10)), QColor(0x17, 0x69, 0xaa));
    TfrmVelmor w;
    QVERIFY(!w.windowIcon().isNull());
    QCOMPARE(w.windowIcon().pixmap(32).toImage(), icon.pixmap(32).toImage());
}

// Writes the README's pictures when LUMARO_SCREENSHOT_DIR names a folder.
void TestDialogs::saveScreenshots() {
    const QString dir = qEnvironmentVariable("LUMARO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        QSKIP("LUMARO_SCREENSHOT_DIR not set");
    TfrmAbout about(nullptr);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QVERIFY(about.grab().save(dir + "/about.png"));
    TfrmHelp help(nullptr);
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    QVERIFY(help.grab().save(dir + "/help.png"));
}

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
