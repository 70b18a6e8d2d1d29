// What lumarodns-cli test and auto print besides the table: the CSV file (the window's export
// format), valid JSON from a GBK candidate file, with the run's parameters, date and version and
// a mean that leaves out hijackers, auto --json, and a progress bar on a terminal from the moment
// the test starts. Against loopback responders only.
#include "support/LoopbackBed.h"
#include "support/Subprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

using testbed::TBehaviour;
using testsupport::RunProcess;

extern char** environ;

namespace {

// Runs argv with its standard error on a new terminal and returns what the terminal showed.
std::string RunOnTerminal(const std::vector<std::string>& argv) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return "openpty failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addclose(&actions, slave);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(slave);
    std::string shown;
    if (rc == 0) {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) // EIO once the child and its terminal are gone
                break;
            shown.append(buf, static_cast<size_t>(n));
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(master);
    return shown;
}

} // namespace

class TestCliTestOutput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void csvIsTheTableFastestFirst();
    void csvAndJsonTogetherAreBadUsage();
    void jsonFromAGbkFileIsValid();
    void jsonCarriesTheRunAndAMeanWithoutHijackers();
    void autoTakesJson();
    void progressStandsFromTheStart();

private:
    std::vector<std::string> Test(std::vector<std::string> extra) const {
        std::vector<std::string> argv{
            LUMARO_CLI,  "test", "--servers", FServers, "--port", std::to_string(FBed->Port()),
            "--timeout", "300",  "--count",   "2"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    std::vector<std::string> Env() const { return {"LUMARO_CONFIG=" + FDir.filePath("none.ini").toStdString()}; }

    QTemporaryDir FDir;
    std::string FServers;
    std::unique_ptr<testbed::TLoopbackBed> FBed;
};

void TestCliTestOutput::initTestCase() {
    QVERIFY(FDir.isValid());
    FBed = std::make_unique<testbed::TLoopbackBed>(std::vector<testbed::TResponderPlan>{
        {"127.0.1.81", TBehaviour::Answer, 40},
        {"127.0.1.82", TBehaviour::Silent},
        {"127.0.1.83", TBehaviour::Answer, 2},
    });
    // GBK, as a Chinese Windows editor saves it; a third field, which the list's format ignores.
    FServers = FDir.filePath("servers-gbk.txt").toStdString();
    std::ofstream(FServers, std::ios::binary) << "127.0.1.81,\xB1\xB1\xBE\xA9,\"\xB5\xE7\xD0\xC5\"\r\n" // 北京,"电信"
                                              << "127.0.1.82,\xC9\xCF\xBA\xA3\r\n"                      // 上海
                                              << "127.0.1.83,\xB1\xBE\xBB\xFA\r\n";                     // 本机
}

void TestCliTestOutput::csvIsTheTableFastestFirst() {
    const auto r = RunProcess(Test({"--csv"}), Env());
    QCOMPARE(r.ExitCode, 0);
    const QByteArray out = QByteArray::fromStdString(r.Out);
    QVERIFY2(out.startsWith("\xEF\xBB\xBF"), out.left(8).toHex().constData());
    const QStringList lines = QString::fromUtf8(out.mid(3)).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 5); // header, three rows, nothing after the last line end
    // The failures as two numbers: a spreadsheet reads "2/2" as a date.
    QCOMPARE(lines[0], QStringLiteral("DNS地址,所在地,响应时间(毫秒),失败次数,测速次数"));
    QVERIFY2(QRegularExpression(QStringLiteral("^127\\.0\\.1\\.83,本机,\\d+\\.\\d\\d,0,2$")).match(lines[1]).hasMatch(),
             qPrintable(lines[1]));
    QVERIFY2(QRegularExpression(QStringLiteral("^127\\.0\\.1\\.81,北京,\\d+\\.\\d\\d,0,2$")).match(lines[2]).hasMatch(),
             qPrintable(lines[2]));
    QCOMPARE(lines[3], QStringLiteral("127.0.1.82,上海,没响应,2,2"));
    QCOMPARE(lines[4], QString());
}

void TestCliTestOutput::csvAndJsonTogetherAreBadUsage() {
    const int before = FBed->TotalQueries();
    const auto r = RunProcess(Test({"--csv", "--json"}), Env());
    QCOMPARE(r.ExitCode, 2);
    QCOMPARE(QString::fromStdString(r.Out), QString());
    QVERIFY(r.Err.find("--csv") != std::string::npos);
    QCOMPARE(FBed->TotalQueries(), before);
}

void TestCliTestOutput::jsonFromAGbkFileIsValid() {
    const auto r = RunProcess(Test({"--json"}), Env());
    QCOMPARE(r.ExitCode, 0);
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.Out), &err);
    QCOMPARE(err.error, QJsonParseError::NoError);
    const QJsonArray servers = doc.object()["servers"].toArray();
    QCOMPARE(servers.size(), 3);
    QCOMPARE(servers[0].toObject()["location"].toString(), QStringLiteral("北京"));
    QCOMPARE(servers[1].toObject()["location"].toString(), QStringLiteral("上海"));
    QCOMPARE(servers[2].toObject()["location"].toString(), QStringLiteral("本机"));
}

void TestCliTestOutput::jsonCarriesTheRunAndAMeanWithoutHijackers() {
    auto honest = [](const char* address, int delayMs) {
        testbed::TResponderPlan plan{address, TBehaviour::Answer, delayMs};
        plan.OtherNames = testbed::TOtherNames::NxDomain;
        return plan;
    };
    // The hijacker answers every name, and fastest: counted, it would pull the mean down.
    testbed::TLoopbackBed bed({honest("127.0.1.91", 30),
                               {"127.0.1.92", TBehaviour::Answer, 1},
                               honest("127.0.1.93", 10),
                               {"127.0.1.94", TBehaviour::Silent}});
    const std::string servers = FDir.filePath("hijack.txt").toStdString();
    std::ofstream(servers) << "127.0.1.91,慢\n127.0.1.92,劫持者\n127.0.1.93,快\n127.0.1.94,无声\n";
    struct TCase {
        const char* Command;
        const char* Zone; // a POSIX TZ value: no zone files needed
        const char* Offset;
    };
    const TCase cases[] = {{"test", "CST-8", "+08:00"}, {"auto", "XYZ+5:30", "-05:30"}};
    for (const TCase& c : cases) {
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        // auto finds no NetworkManager on this PATH: it prints its object first all the same.
        const auto r = RunProcess({LUMARO_CLI, c.Command, "--servers", servers, "--port", std::to_string(bed.Port()),
                                   "--threads", "4", "--timeout", "300", "--count", "2", "--hijack", "--json"},
                                  {Env()[0], std::string("TZ=") + c.Zone, "PATH=/nonexistent"});
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
        QJsonParseError err;
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.Out), &err).object();
        QVERIFY2(err.error == QJsonParseError::NoError, r.Out.c_str());

        const QJsonObject p = o["parameters"].toObject();
        QCOMPARE(p["threads"].toInt(-1), 4);
        QCOMPARE(p["timeout"].toInt(-1), 300);
        QCOMPARE(p["count"].toInt(-1), 2);
        QCOMPARE(p["port"].toInt(-1), int(bed.Port()));
        QCOMPARE(p["name"].toString(), QStringLiteral("www.baidu.com"));
        QCOMPARE(p["hijack"].toVariant(), QVariant(true));
        // When the test started, ISO 8601 with the local offset.
        const QString date = o["date"].toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"))
                     .match(date)
                     .hasMatch(),
                 qPrintable(date));
        QVERIFY2(date.endsWith(QString::fromLatin1(c.Offset)), qPrintable(date));
        const QDateTime when = QDateTime::fromString(date, Qt::ISODate);
        QVERIFY2(when.isValid() && when >= before && when <= after, qPrintable(date));
        QCOMPARE(o["version"].toString(), QStringLiteral(LUMARO_VERSION));

        // The mean over the servers that answered and were not caught hijacking.
        double sum = 0;
        int honestCount = 0;
        for (const QJsonValue& v : o["servers"].toArray()) {
            const QJsonObject server = v.toObject();
            if (server["state"].toString() == QStringLiteral("done") &&
                server["hijack"].toVariant() != QVariant(true)) {
                sum += server["avg_ms"].toDouble();
                ++honestCount;
            }
        }
        QCOMPARE(honestCount, 2);
        QVERIFY2(qAbs(o["mean_ms"].toDouble() - sum / honestCount) < 1e-9, r.Out.c_str());
        QCOMPARE(o["servers"].toArray()[1].toObject()["hijack"].toVariant(), QVariant(true));
    }
    // Without the check the parameters say so.
    const auto r = RunProcess(Test({"--json"}), Env());
    QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(r.Out))
                 .object()["parameters"]
                 .toObject()["hijack"]
                 .toVariant(),
             QVariant(false));
}

void TestCliTestOutput::autoTakesJson() {
    // Only the silent server: nothing answers, so auto ends before any connection is touched.
    const std::string silent = FDir.filePath("silent.txt").toStdString();
    std::ofstream(silent) << "127.0.1.82,无声\n";
    const auto r = RunProcess({LUMARO_CLI, "auto", "--servers", silent, "--port", std::to_string(FBed->Port()),
                               "--timeout", "100", "--count", "1", "--json"},
                              {Env()[0], "PATH=/nonexistent"});
    QCOMPARE(r.ExitCode, 0);
    QJsonParseError err;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.Out), &err).object();
    QCOMPARE(err.error, QJsonParseError::NoError);
    QCOMPARE(o["servers"].toArray().size(), 1);
    QCOMPARE(o["servers"].toArray()[0].toObject()["state"].toString(), QStringLiteral("no_response"));
    QCOMPARE(o["servers"].toArray()[0].toObject()["attempts"].toInt(), 1);
    QVERIFY(o["mean_ms"].isNull());
    QCOMPARE(o["fastest"].toArray(), QJsonArray());
    QVERIFY2(r.Err.find("所有的备选DNS都没响应") != std::string::npos, r.Err.c_str());
}

void TestCliTestOutput::progressStandsFromTheStart() {
    // The slowest server alone takes longer than the rest: the bar must not wait for it.
    const std::string shown = RunOnTerminal(Test({"--threads", "1"}));
    const size_t start = shown.find("] 0/3");
    QVERIFY2(start != std::string::npos, shown.c_str());
    for (const char* later : {"] 1/3", "] 2/3", "] 3/3"}) {
        const size_t at = shown.find(later);
        QVERIFY2(at != std::string::npos && at > start, shown.c_str());
    }
}

QTEST_GUILESS_MAIN(TestCliTestOutput)
#include "test_cli_test_output.moc"
