// lumarodns-cli test against loopback responders: the table fastest first with the window's
// texts and the mean line, the JSON object, the INI file's values as defaults, and bad usage.
#include "support/LoopbackBed.h"
#include "support/Subprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

using testbed::TBehaviour;
using testsupport::RunProcess;

namespace {

QStringList Lines(const std::string& text) {
    QStringList lines = QString::fromStdString(text).split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class TestCliTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void tablePutsTheFastestFirst();
    void jsonKeepsListOrder();
    void defaultsComeFromTheIni();
    void hijackMarksExactlyTheHijackers();
    void badUsage_data();
    void badUsage();

private:
    std::string Servers() const { return FDir.filePath("servers.txt").toStdString(); }
    std::vector<std::string> Env() const { return {"LUMARO_CONFIG=" + FDir.filePath("none.ini").toStdString()}; }

    QTemporaryDir FDir;
    std::unique_ptr<testbed::TLoopbackBed> FBed;
};

void TestCliTest::initTestCase() {
    QVERIFY(FDir.isValid());
    FBed = std::make_unique<testbed::TLoopbackBed>(std::vector<testbed::TResponderPlan>{
        {"127.0.1.31", TBehaviour::Answer, 60},
        {"127.0.1.32", TBehaviour::Silent},
        {"127.0.1.33", TBehaviour::Answer, 5},
        {"127.0.1.34", TBehaviour::Answer, 30},
        {"127.0.1.35", TBehaviour::RCode, 1, 0, 5},
    });
    std::ofstream out(Servers());
    out << "127.0.1.31,慢\n127.0.1.32,无声 \"引号\"\n127.0.1.33,快\n127.0.1.34,中\n127.0.1.35,拒绝\n";
}

void TestCliTest::tablePutsTheFastestFirst() {
    const auto r = RunProcess({LUMARO_CLI, "test", "--servers", Servers(), "--port", std::to_string(FBed->Port()),
                               "--threads", "2", "--timeout", "300", "--count", "2"},
                              Env());
    QCOMPARE(r.ExitCode, 0);
    QCOMPARE(QString::fromStdString(r.Err), QString()); // no bar: stderr is no terminal here
    const QStringList lines = Lines(r.Out);
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines[0], QStringLiteral("DNS地址\t所在地\t响应时间(毫秒)\t失败率"));
    const char* order[] = {"127.0.1.33", "127.0.1.34", "127.0.1.31", "127.0.1.32", "127.0.1.35"};
    double sum = 0;
    for (int i = 0; i < 5; ++i) {
        const QStringList f = lines[i + 1].split('\t');
        QCOMPARE(f.size(), 4);
        QCOMPARE(f[0], QString::fromLatin1(order[i]));
        if (i < 3) {
            QVERIFY2(f[2].size() >= 7 && f[2].startsWith(' '), qPrintable(f[2])); // "%7.2f"
            sum += f[2].toDouble();
            QCOMPARE(f[3], QStringLiteral("0/2 "));
        } else {
            QCOMPARE(f[2], QStringLiteral("没响应"));
            QCOMPARE(f[3], QStringLiteral("2/2 "));
        }
    }
    QVERIFY(lines[6].startsWith(QStringLiteral("平均响应时间(毫秒): ")));
    const double mean = lines[6].section(' ', 1).toDouble();
    QVERIFY(qAbs(mean - sum / 3) < 0.01); // the mean of the unrounded times, rows show rounded ones
}

void TestCliTest::jsonKeepsListOrder() {
    const auto r = RunProcess({LUMARO_CLI, "test", "--servers", Servers(), "--port", std::to_string(FBed->Port()),
                               "--timeout", "300", "--count", "3", "--json"},
                              Env());
    QCOMPARE(r.ExitCode, 0);
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.Out), &err);
    QCOMPARE(err.error, QJsonParseError::NoError);
    const QJsonObject o = doc.object();
    QCOMPARE(o.keys(), (QStringList{"date", "fastest", "mean_ms", "parameters", "servers", "version"}));
    const QJsonArray servers = o["servers"].toArray();
    QCOMPARE(servers.size(), 5);
    const char* addresses[] = {"127.0.1.31", "127.0.1.32", "127.0.1.33", "127.0.1.34", "127.0.1.35"};
    const bool answers[] = {true, false, true, true, false};
    const int delays[] = {60, 0, 5, 30, 0};
    double sum = 0;
    for (int i = 0; i < 5; ++i) {
        const QJsonObject s = servers[i].toObject();
        QCOMPARE(s.keys(), (QStringList{"address", "attempts", "avg_ms", "current", "failures", "filtering",
                                        "handshake_ms", "location", "max_ms", "median_ms", "min_ms", "protocol",
                                        "state", "stdev_ms", "times_ms"}));
        // A plain server: asked over UDP, no set-up, and no error even when it kept silent.
        QCOMPARE(s["protocol"].toString(), QStringLiteral("udp"));
        QVERIFY(s["handshake_ms"].isNull());
        QCOMPARE(s["address"].toString(), QString::fromLatin1(addresses[i]));
        QCOMPARE(s["attempts"].toInt(), 3);
        QCOMPARE(s["state"].toString(), answers[i] ? QStringLiteral("done") : QStringLiteral("no_response"));
        QCOMPARE(s["failures"].toInt(), answers[i] ? 0 : 3);
        const QJsonArray times = s["times_ms"].toArray();
        if (answers[i]) {
            QVERIFY(s["avg_ms"].toDouble() >= delays[i]);
            sum += s["avg_ms"].toDouble();
            // The answered attempts themselves, and their spread.
            QCOMPARE(times.size(), 3);
            double timesSum = 0, lo = 1e9, hi = 0;
            for (const QJsonValue& t : times) {
                QVERIFY(t.toDouble() >= delays[i]);
                timesSum += t.toDouble();
                lo = qMin(lo, t.toDouble());
                hi = qMax(hi, t.toDouble());
            }
            QVERIFY(qAbs(timesSum / 3 - s["avg_ms"].toDouble()) < 1e-9);
            QCOMPARE(s["min_ms"].toDouble(), lo);
            QCOMPARE(s["max_ms"].toDouble(), hi);
            QVERIFY(lo <= s["median_ms"].toDouble() && s["median_ms"].toDouble() <= hi);
            QVERIFY(s["stdev_ms"].toDouble() >= 0 && s["stdev_ms"].toDouble() <= hi - lo);
        } else {
            QVERIFY(s["avg_ms"].isNull());
            QCOMPARE(times.size(), 0);
            for (const char* key : {"min_ms", "median_ms", "max_ms", "stdev_ms"})
                QVERIFY2(s[key].isNull(), key);
        }
    }
    QCOMPARE(servers[1].toObject()["location"].toString(), QStringLiteral("无声 \"引号\""));
    QVERIFY(qAbs(o["mean_ms"].toDouble() - sum / 3) < 1e-9);
    QCOMPARE(o["fastest"].toArray(), (QJsonArray{"127.0.1.33", "127.0.1.34", "127.0.1.31"}));
}

void TestCliTest::defaultsComeFromTheIni() {
    // The window's file: one attempt per server, and a value beyond the dialog's range that the
    // CLI takes as it stands because no option overrides it.
    const std::string ini = FDir.filePath("window.ini").toStdString();
    std::ofstream(ini) << "[Config]\nTestCount=1\nThreadCount=500\nTimeOut=0x12C\n";
    const int before = FBed->TotalQueries();
    const auto r =
        RunProcess({LUMARO_CLI, "test", "--servers", Servers(), "--port", std::to_string(FBed->Port()), "--json"},
                   {"LUMARO_CONFIG=" + ini});
    QCOMPARE(r.ExitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.Out)).object();
    for (const QJsonValue& s : o["servers"].toArray())
        QCOMPARE(s.toObject()["attempts"].toInt(), 1);
    QCOMPARE(FBed->TotalQueries() - before, 5);

    // An option wins over the file.
    const auto r2 = RunProcess(
        {LUMARO_CLI, "test", "--servers", Servers(), "--port", std::to_string(FBed->Port()), "--count", "2", "--json"},
        {"LUMARO_CONFIG=" + ini});
    QCOMPARE(r2.ExitCode, 0);
    const QJsonObject o2 = QJsonDocument::fromJson(QByteArray::fromStdString(r2.Out)).object();
    QCOMPARE(o2["servers"].toArray()[0].toObject()["attempts"].toInt(), 2);
}

void TestCliTest::hijackMarksExactlyTheHijackers() {
    using testbed::TOtherNames;
    // Table order is not speed order; the fastest of all is a hijacker.
    struct {
        const char* Address;
        int DelayMs;
        TOtherNames Others;
        const char* Verdict; // "true", "false" or "null"
    } const rows[] = {
        {"127.0.1.51", 60, TOtherNames::NxDomain, "false"}, {"127.0.1.52", 2, TOtherNames::Answer, "true"},
        {"127.0.1.53", 20, TOtherNames::NoData, "false"},   {"127.0.1.54", 40, TOtherNames::Silent, "null"},
        {"127.0.1.55", 5, TOtherNames::Answer, "true"},
    };
    std::vector<testbed::TResponderPlan> plans;
    const std::string servers = FDir.filePath("hijack.txt").toStdString();
    std::ofstream list(servers);
    for (const auto& row : rows) {
        testbed::TResponderPlan p;
        p.Address = row.Address;
        p.DelayMs = row.DelayMs;
        p.OtherNames = row.Others;
        plans.push_back(p);
        list << row.Address << ",测试\n";
    }
    list.close();
    testbed::TLoopbackBed bed(plans);
    const std::vector<std::string> base{LUMARO_CLI,  "test", "--servers", servers, "--port", std::to_string(bed.Port()),
                                        "--timeout", "300",  "--count",   "2"};

    auto argv = base;
    argv.insert(argv.end(), {"--hijack", "--json"});
    const auto r = RunProcess(argv, Env());
    QCOMPARE(r.ExitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.Out)).object();
    const QJsonArray servers_ = o["servers"].toArray();
    QCOMPARE(servers_.size(), 5);
    for (int i = 0; i < 5; ++i) {
        const QJsonObject s = servers_[i].toObject();
        const QString verdict = QString::fromLatin1(rows[i].Verdict);
        QCOMPARE(s["state"].toString(), QStringLiteral("done"));
        QCOMPARE(s["hijack"].isNull() ? QStringLiteral("null") : s["hijack"].toBool() ? "true" : "false", verdict);
        QCOMPARE(s["uncached_ms"].isNull(), verdict == "null");
        if (verdict != "null")
            QVERIFY(s["uncached_ms"].toDouble() >= rows[i].DelayMs);
    }
    // Only those proved honest are among the fastest, as auto would write them: not the
    // hijackers, nor the one whose check proved nothing; still ranked by speed.
    QCOMPARE(o["fastest"].toArray(), (QJsonArray{"127.0.1.53", "127.0.1.51"}));

    // The table: the column of the check; a hijacker's time reads "劫持" as in the window.
    argv = base;
    argv.push_back("--hijack");
    const auto t = RunProcess(argv, Env());
    QCOMPARE(t.ExitCode, 0);
    const QStringList lines = Lines(t.Out);
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines[0], QStringLiteral("DNS地址\t所在地\t响应时间(毫秒)\t失败率\t劫持检测"));
    const QStringList expected[] = {
        {"127.0.1.53", "正常"}, {"127.0.1.54", "未知"}, {"127.0.1.51", "正常"},
        {"127.0.1.52", "劫持"}, {"127.0.1.55", "劫持"},
    };
    for (int i = 0; i < 5; ++i) {
        const QStringList f = lines[i + 1].split('\t');
        QCOMPARE(f.size(), 5);
        QCOMPARE(f[0], expected[i][0]);
        QCOMPARE(f[4], expected[i][1]);
        QCOMPARE(f[2] == QStringLiteral("劫持"), expected[i][1] == QStringLiteral("劫持"));
    }

    // The CSV file has the same column.
    argv = base;
    argv.insert(argv.end(), {"--hijack", "--csv"});
    const auto c = RunProcess(argv, Env());
    QCOMPARE(c.ExitCode, 0);
    const QStringList csv = QString::fromUtf8(QByteArray::fromStdString(c.Out).mid(3)).split(QStringLiteral("\r\n"));
    QCOMPARE(csv.size(), 7);
    QCOMPARE(csv[0], QStringLiteral("DNS地址,所在地,响应时间(毫秒),失败次数,测速次数,劫持检测"));
    for (int i = 0; i < 5; ++i) {
        const QStringList f = csv[i + 1].split(',');
        QCOMPARE(f.size(), 6);
        QCOMPARE(f[0], expected[i][0]);
        QCOMPARE(f[5], expected[i][1]);
    }

    // Without the option: no probe, no field, every server ranked.
    const int before = bed.TotalQueries();
    argv = base;
    argv.push_back("--json");
    const auto plain = RunProcess(argv, Env());
    QCOMPARE(plain.ExitCode, 0);
    QCOMPARE(bed.TotalQueries() - before, 10);
    const QJsonObject p = QJsonDocument::fromJson(QByteArray::fromStdString(plain.Out)).object();
    QVERIFY(!p["servers"].toArray()[0].toObject().contains("hijack"));
    QCOMPARE(p["fastest"].toArray().size(), 5);
}

void TestCliTest::badUsage_data() {
    QTest::addColumn<QStringList>("words");
    QTest::newRow("threads 0") << QStringList{"--threads", "0"};
    QTest::newRow("threads 101") << QStringList{"--threads", "101"};
    QTest::newRow("threads abc") << QStringList{"--threads", "abc"};
    QTest::newRow("timeout 49") << QStringList{"--timeout", "49"};
    QTest::newRow("timeout 10001") << QStringList{"--timeout", "10001"};
    QTest::newRow("count 0") << QStringList{"--count", "0"};
    QTest::newRow("count 21") << QStringList{"--count", "21"};
    QTest::newRow("port 0") << QStringList{"--port", "0"};
    QTest::newRow("port 65536") << QStringList{"--port", "65536"};
    QTest::newRow("missing value") << QStringList{"--count"};
    QTest::newRow("unknown option") << QStringList{"--fast"};
    QTest::newRow("positional") << QStringList{"8.8.8.8"};
    QTest::newRow("missing list") << QStringList{"--servers", "/nonexistent/servers.txt"};
}

void TestCliTest::badUsage() {
    QFETCH(QStringList, words);
    std::vector<std::string> argv{LUMARO_CLI, "test"};
    if (!words.contains("--servers"))
        argv.insert(argv.end(), {"--servers", Servers()});
    for (const QString& w : words)
        argv.push_back(w.toStdString());
    const int before = FBed->TotalQueries();
    const auto r = RunProcess(argv, Env());
    QCOMPARE(r.ExitCode, 2);
    QCOMPARE(QString::fromStdString(r.Out), QString());
    QVERIFY(!r.Err.empty());
    QCOMPARE(FBed->TotalQueries(), before); // nothing was measured
}

QTEST_GUILESS_MAIN(TestCliTest)
#include "test_cli_test.moc"
