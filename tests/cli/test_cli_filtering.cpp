// test and auto against loopback responders whose fastest are marked `filter`: never among the
// fastest nor written unless --include-filtering; the servers the (fake) NetworkManager's device
// uses measured beside the list as rows marked current, one row when also listed, never written;
// and the line that says what the fastest gains over them. The responders' delays make the
// order, so nothing here depends on how fast the machine is.
#include "support/FakeNmcli.h"
#include "support/LoopbackBed.h"
#include "support/Subprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

using testbed::TBehaviour;
using testsupport::RunProcess;

namespace {

QStringList Strings(const QJsonArray& array) {
    QStringList out;
    for (const QJsonValue& v : array)
        out << v.toString();
    return out;
}

QJsonObject ServerNamed(const QJsonObject& result, const QString& address) {
    for (const QJsonValue& v : result["servers"].toArray())
        if (v.toObject()["address"].toString() == address)
            return v.toObject();
    return {};
}

} // namespace

class TestCliFiltering : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void testLeavesFilteringOutOfTheFastest_data();
    void testLeavesFilteringOutOfTheFastest();
    void currentServersAreMeasuredBesideTheList();
    void summarySaysWhatTheFastestGains();
    void autoWritesFilteringOnlyWhenAsked_data();
    void autoWritesFilteringOnlyWhenAsked();

private:
    std::vector<std::string> Args(const char* command, std::initializer_list<const char*> more = {}) const {
        std::vector<std::string> argv = {
            LUMARO_CLI,  command, "--servers", Servers(), "--port",  std::to_string(FBed->Port()),
            "--threads", "10",    "--timeout", "600",     "--count", "2"};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }
    std::string Servers() const { return FDir.filePath("servers.txt").toStdString(); }
    std::string Ini() const { return "LUMARO_CONFIG=" + FDir.filePath("none.ini").toStdString(); }
    static QJsonObject Json(const std::string& out) {
        QJsonParseError err;
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(out), &err).object();
        if (err.error != QJsonParseError::NoError)
            qWarning("%s", out.c_str());
        return o;
    }

    QTemporaryDir FDir;
    std::unique_ptr<testbed::TLoopbackBed> FBed;
};

void TestCliFiltering::initTestCase() {
    QVERIFY(FDir.isValid());
    FBed = std::make_unique<testbed::TLoopbackBed>(std::vector<testbed::TResponderPlan>{
        {"127.0.2.41", TBehaviour::Answer, 0},   // filtering, the fastest
        {"127.0.2.42", TBehaviour::Answer, 40},  // general
        {"127.0.2.43", TBehaviour::Answer, 80},  // general
        {"127.0.2.44", TBehaviour::Answer, 20},  // filtering
        {"127.0.2.49", TBehaviour::Answer, 0},   // in use, not listed, as fast as any
        {"127.0.2.50", TBehaviour::Answer, 140}, // in use, not listed, the slowest
    });
    std::ofstream(Servers()) << "127.0.2.41,过滤 甲,filter\n127.0.2.42,普通 乙\n127.0.2.43,普通 丙\n"
                                "127.0.2.44,过滤 丁, filter \n";
}

void TestCliFiltering::testLeavesFilteringOutOfTheFastest_data() {
    QTest::addColumn<bool>("include");
    QTest::addColumn<QStringList>("fastest");
    QTest::newRow("by default") << false << QStringList{"127.0.2.42", "127.0.2.43"};
    QTest::newRow("--include-filtering") << true << QStringList{"127.0.2.41", "127.0.2.44", "127.0.2.42", "127.0.2.43"};
}

void TestCliFiltering::testLeavesFilteringOutOfTheFastest() {
    QFETCH(bool, include);
    QFETCH(QStringList, fastest);
    // No NetworkManager on this PATH: without --current nothing asks for one.
    const auto r = RunProcess(include ? Args("test", {"--json", "--include-filtering"}) : Args("test", {"--json"}),
                              {Ini(), "PATH=/nonexistent"});
    QCOMPARE(r.ExitCode, 0);
    const QJsonObject o = Json(r.Out);
    QCOMPARE(Strings(o["fastest"].toArray()), fastest);
    const QJsonArray servers = o["servers"].toArray();
    QCOMPARE(servers.size(), 4);
    for (const QJsonValue& v : servers) {
        const QJsonObject s = v.toObject();
        const QString address = s["address"].toString();
        QCOMPARE(s["state"].toString(), QStringLiteral("done"));
        QCOMPARE(s["filtering"].toVariant(), QVariant(address == "127.0.2.41" || address == "127.0.2.44"));
        QCOMPARE(s["current"].toVariant(), QVariant(false));
    }
}

void TestCliFiltering::currentServersAreMeasuredBesideTheList() {
    TFakeNmcli nm("有线连接 1");
    nm.SetDns("127.0.2.49,127.0.2.43"); // one not listed, one listed
    const auto r = RunProcess(Args("test", {"--current", "--include-filtering", "--json"}), {Ini()});
    QCOMPARE(r.ExitCode, 0);
    const QJsonObject o = Json(r.Out);
    const QJsonArray servers = o["servers"].toArray();
    QCOMPARE(servers.size(), 5); // the listed one in use is one row
    const QJsonObject added = servers[4].toObject();
    QCOMPARE(added["address"].toString(), QStringLiteral("127.0.2.49"));
    QCOMPARE(added["location"].toString(), QStringLiteral("当前 (有线连接 1)"));
    QCOMPARE(added["current"].toVariant(), QVariant(true));
    QCOMPARE(added["filtering"].toVariant(), QVariant(false));
    QCOMPARE(added["state"].toString(), QStringLiteral("done"));
    QCOMPARE(added["times_ms"].toArray().size(), 2);
    const QJsonObject listed = ServerNamed(o, "127.0.2.43");
    QCOMPARE(listed["location"].toString(), QStringLiteral("普通 丙"));
    QCOMPARE(listed["current"].toVariant(), QVariant(true));
    QCOMPARE(ServerNamed(o, "127.0.2.42")["current"].toVariant(), QVariant(false));
    // As fast as the fastest, yet never among the servers to write: it is not in the list.
    QCOMPARE(Strings(o["fastest"].toArray()), (QStringList{"127.0.2.41", "127.0.2.44", "127.0.2.42", "127.0.2.43"}));
    // Only read: the connection is as it was.
    QCOMPARE(nm.Dns(), std::string("127.0.2.49,127.0.2.43"));

    // The table and the CSV show the mark in a column of its own, as the window does.
    for (const char* format : {"table", "--csv"}) {
        const bool csv = QByteArray(format) == "--csv";
        const auto shown =
            RunProcess(csv ? Args("test", {"--current", "--csv"}) : Args("test", {"--current"}), {Ini()});
        QCOMPARE(shown.ExitCode, 0);
        QString out = QString::fromStdString(shown.Out);
        if (out.startsWith(QChar(0xFEFF)))
            out.remove(0, 1);
        QMap<QString, QStringList> cells; // by the first cell: the header under "DNS地址"
        for (const QString& line : out.split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts)) {
            QStringList row = line.split(csv ? ',' : '\t');
            for (QString& cell : row)
                cell = cell.trimmed();
            cells.insert(row.front(), row);
        }
        const QStringList titles = cells.value(QStringLiteral("DNS地址"));
        const qsizetype current = titles.indexOf(QStringLiteral("当前"));
        QVERIFY2(current > 0, qPrintable(out));
        QCOMPARE(cells.value("127.0.2.49").value(current), QStringLiteral("当前"));
        QCOMPARE(cells.value("127.0.2.43").value(current), QStringLiteral("当前"));
        QCOMPARE(cells.value("127.0.2.42").size(), titles.size());
        QCOMPARE(cells.value("127.0.2.42").value(current), QString());
    }

    // NetworkManager not there: --current is asked for, so the test does not run without it.
    nm.SetStopped(true);
    const auto stopped = RunProcess(Args("test", {"--current", "--json"}), {Ini()});
    QCOMPARE(stopped.ExitCode, 1);
    QCOMPARE(stopped.Out, std::string());
    QVERIFY2(stopped.Err.find("无法读取当前使用的DNS服务器") != std::string::npos, stopped.Err.c_str());
}

void TestCliFiltering::summarySaysWhatTheFastestGains() {
    TFakeNmcli nm("有线连接 1");
    struct TCase {
        const char* Dns;
        QString Pattern;
    };
    const TCase cases[] = {
        {"127.0.2.50",
         QStringLiteral(
             "^最快的DNS服务器 127\\.0\\.2\\.42 \\((\\d+\\.\\d\\d) 毫秒\\) 比当前使用的最快的 127\\.0\\.2\\.50 "
             "\\((\\d+\\.\\d\\d) 毫秒\\) 快 (\\d+\\.\\d\\d) 毫秒。$")},
        {"127.0.2.50,127.0.2.49",
         QStringLiteral("^当前使用的DNS服务器已在最快之列: 127\\.0\\.2\\.49 \\(\\d+\\.\\d\\d 毫秒\\)。$")},
    };
    for (const TCase& c : cases) {
        nm.SetDns(c.Dns);
        const auto r = RunProcess(Args("test", {"--current"}), {Ini()});
        QCOMPARE(r.ExitCode, 0);
        const QStringList lines = QString::fromStdString(r.Out).split('\n', Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        const QRegularExpressionMatch m = QRegularExpression(c.Pattern).match(lines.back());
        QVERIFY2(m.hasMatch(), qPrintable(lines.back()));
        if (m.lastCapturedIndex() == 3) {
            // The difference of the two times the table shows.
            const double gained = m.captured(2).toDouble() - m.captured(1).toDouble();
            QVERIFY2(qAbs(m.captured(3).toDouble() - gained) < 0.006, qPrintable(lines.back()));
            QVERIFY(m.captured(3).toDouble() > 50); // 100 ms apart by design, whatever the load
            QVERIFY(lines
                        .filter(QRegularExpression("^127\\.0\\.2\\.42\t.*\t +" +
                                                   QRegularExpression::escape(m.captured(1)) + "\t"))
                        .size() == 1);
        }
    }
}

void TestCliFiltering::autoWritesFilteringOnlyWhenAsked_data() {
    QTest::addColumn<bool>("include");
    QTest::addColumn<QString>("written");
    QTest::newRow("by default") << false << QStringLiteral("127.0.2.42,127.0.2.43");
    QTest::newRow("--include-filtering") << true << QStringLiteral("127.0.2.41,127.0.2.44,127.0.2.42,127.0.2.43");
}

void TestCliFiltering::autoWritesFilteringOnlyWhenAsked() {
    QFETCH(bool, include);
    QFETCH(QString, written);
    {
        TFakeNmcli nm("有线连接 1");
        // In use now: one faster than every listed server, one slower. Neither is written.
        nm.SetDns("127.0.2.50,127.0.2.49");
        const auto r = RunProcess(include ? Args("auto", {"--include-filtering"}) : Args("auto"), {Ini()});
        QCOMPARE(r.ExitCode, 0);
        QCOMPARE(QString::fromStdString(nm.Dns()), written);
        QCOMPARE(QString::fromStdString(r.Out), QString(written).replace(',', '\n') + '\n');
        // The closing message says how the servers in use compare.
        QVERIFY2(r.Err.find("自动设置完成。\n当前使用的DNS服务器已在最快之列: 127.0.2.49 (") != std::string::npos,
                 r.Err.c_str());
    }

    // Only the slow one in use: the message says what was gained.
    TFakeNmcli slow("有线连接 1");
    slow.SetDns("127.0.2.50");
    const auto gained = RunProcess(include ? Args("auto", {"--include-filtering"}) : Args("auto"), {Ini()});
    QCOMPARE(gained.ExitCode, 0);
    const std::string first = include ? "127.0.2.41" : "127.0.2.42";
    QVERIFY2(gained.Err.find("自动设置完成。\n最快的DNS服务器 " + first + " (") != std::string::npos,
             gained.Err.c_str());
    QVERIFY2(gained.Err.find("比当前使用的最快的 127.0.2.50 (") != std::string::npos, gained.Err.c_str());
}

QTEST_GUILESS_MAIN(TestCliFiltering)
#include "test_cli_filtering.moc"
