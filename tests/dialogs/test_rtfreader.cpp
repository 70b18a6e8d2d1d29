// The RTF reader on the help text's kind of RTF: groups, the font table, code pages and byte
// escapes, bold runs, paragraphs; and on what it must pass over without harm.
#include "qt/RtfReader.h"

#include <QFile>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

namespace {

struct TRun {
    QString Text;
    bool Bold;
    bool operator==(const TRun& o) const { return Text == o.Text && Bold == o.Bold; }
};

// The document's runs in order, neighbours of the same weight joined, paragraphs ended by "|".
QList<TRun> Runs(const QTextDocument& doc) {
    QList<TRun> runs;
    auto add = [&runs](const QString& text, bool bold) {
        if (!runs.isEmpty() && runs.last().Bold == bold)
            runs.last().Text += text;
        else
            runs.append({text, bold});
    };
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it)
            add(it.fragment().text(), it.fragment().charFormat().fontWeight() >= QFont::Bold);
        if (b.next().isValid())
            add("|", runs.isEmpty() ? false : runs.last().Bold);
    }
    return runs;
}

QString Read(const QByteArray& rtf) {
    QTextDocument doc;
    if (!ReadRtf(rtf, doc))
        return "<not rtf>";
    QStringList blocks;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        blocks << b.text();
    return blocks.join('|');
}

} // namespace

namespace QTest {
template <> char* toString(const TRun& r) { return qstrdup(qPrintable(QString("[%1%2]").arg(r.Bold ? "b:" : "", r.Text))); }
} // namespace QTest

class TestRtfReader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(dialogs); }
    void readsText_data();
    void readsText();
    void boldRunsAndTheirEnds();
    void fontTableSizesAndCodePages();
    void truncatedInputGivesAPrefix();
};

void TestRtfReader::readsText_data() {
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("text");
    QTest::newRow("paragraphs, empty ones kept")
        << QByteArray("{\\rtf1\\ansi a\\par\\par\r\n  b\\par}") << QString("a||  b");
    QTest::newRow("a last paragraph without a mark") << QByteArray("{\\rtf1 a\\par b}") << QString("a|b");
    QTest::newRow("an empty first paragraph") << QByteArray("{\\rtf1\\par x\\par}") << QString("|x");
    QTest::newRow("GBK escapes of the document code page")
        << QByteArray("{\\rtf1\\ansi\\ansicpg936 \\'b1\\'be\\'c8\\'ed\\'bc\\'fe10\\'b8\\'f6}") << QString("本软件10个");
    QTest::newRow("characters in and out of groups") << QByteArray("{\\rtf1\\ansicpg936 \\'b1\\'be{\\'b1\\'be}}")
                                                                    << QString("本本");
    QTest::newRow("western code page") << QByteArray("{\\rtf1\\ansi\\ansicpg1252 caf\\'e9}") << QString("café");
    QTest::newRow("unicode escapes skip their stand-ins")
        << QByteArray("{\\rtf1\\uc1 \\u26412?\\u-25896?{\\uc2 \\u26412\\'3f\\'3fz}}") << QString("本高本z");
    QTest::newRow("escaped braces and backslash, line and tab")
        << QByteArray("{\\rtf1 x\\{y\\}\\\\z\\line w\\tab v}") << (QString("x{y}\\z") + QChar::LineSeparator + "w\tv");
    QTest::newRow("destinations not shown")
        << QByteArray("{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}{\\*\\generator Riched20 10.0;}{\\info{\\title T}}"
                      "{\\stylesheet{\\s0 Normal;}}\\viewkind4\\lang2052 shown\\par}")
        << QString("shown");
    QTest::newRow("unknown words pass, their space too") << QByteArray("{\\rtf1\\foo12 a\\barbaz b}") << QString("ab");
    QTest::newRow("too many closing braces") << QByteArray("{\\rtf1 a}}}b") << QString("ab");
    QTest::newRow("unclosed") << QByteArray("{\\rtf1 {\\b a") << QString("a");
    QTest::newRow("a cut escape") << QByteArray("{\\rtf1 a\\'") << QString("a");
    QTest::newRow("an escape with one digit") << QByteArray("{\\rtf1 a\\'4x}") << QString("ax");
    QTest::newRow("no RTF") << QByteArray("plain text") << QString("<not rtf>");
}

void TestRtfReader::readsText() {
    QFETCH(QByteArray, rtf);
    QFETCH(QString, text);
    QCOMPARE(Read(rtf), text);
}

void TestRtfReader::boldRunsAndTheirEnds() {
    QTextDocument doc;
    QVERIFY(ReadRtf("{\\rtf1 plain {\\b group} after\\b on\\b0 off \\b x\\plain y\\par\\b h\\b0\\par z}", doc));
    const QList<TRun> expected{{"plain ", false}, {"group", true}, {" after", false}, {"on", true},
                               {"off ", false},   {"x", true},     {"y|", false},    {"h|", true},
                               {"z", false}};
    QCOMPARE(Runs(doc), expected);
}

void TestRtfReader::fontTableSizesAndCodePages() {
    // Font 1 is a GB2312 font in a western document: its escapes are GBK all the same.
    QTextDocument doc;
    QVERIFY(ReadRtf("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
                    "{\\f1\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}\\f0\\fs18 caf\\'e9 \\f1\\fs24 \\'b1\\'be}",
                    doc));
    QCOMPARE(doc.toPlainText(), QStringLiteral("café 本"));
    const QTextBlock b = doc.begin();
    QTextBlock::iterator it = b.begin();
    const QTextCharFormat western = it.fragment().charFormat();
    ++it;
    const QTextCharFormat chinese = it.fragment().charFormat();
    QCOMPARE(western.fontFamilies().toStringList().value(0), QStringLiteral("Arial"));
    QCOMPARE(western.fontPointSize(), 9.0);
    QCOMPARE(chinese.fontFamilies().toStringList().value(0), QStringLiteral("宋体"));
    // The Song face is not on a Linux desktop: its stand-ins follow it.
    QVERIFY(chinese.fontFamilies().toStringList().size() > 1);
    QCOMPARE(chinese.fontPointSize(), 12.0);
}

void TestRtfReader::truncatedInputGivesAPrefix() {
    // The reader streams: whatever the cut, it shows the start of the text and no more (a cut
    // inside a two-byte character may leave one replacement character).
    QFile file(":/help/help.rtf");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray full = file.readAll();
    QTextDocument doc;
    QVERIFY(ReadRtf(full, doc));
    const QString text = doc.toPlainText();
    QVERIFY(text.size() > 200);
    for (qsizetype cut = 5; cut < full.size(); cut += 7) {
        QTextDocument part;
        QVERIFY(ReadRtf(full.left(cut), part));
        QString shown = part.toPlainText();
        if (shown.endsWith(QChar::ReplacementCharacter))
            shown.chop(1);
        QVERIFY2(text.startsWith(shown), qPrintable(QString::number(cut) + ": " + shown));
    }
}

QTEST_MAIN(TestRtfReader)
#include "test_rtfreader.moc"
