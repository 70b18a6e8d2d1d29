// The report page of lumarodns-cli test --report in a real browser (Debian's Chromium, headless):
// it draws the chart, its bars fastest first, and asks the network for nothing. A page that does
// ask (a picture and a style sheet from a loopback address) shows that the check sees it. On a
// phone's width the page fits the screen and its wide parts scroll inside their own boxes.
#include "support/ChartPixels.h"
#include "support/LoopbackBed.h"
#include "support/Subprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using testbed::TBehaviour;
using testsupport::FindBars;
using testsupport::RunProcess;

namespace {

struct TBrowserRun {
    int ExitCode = -1;
    QImage Screenshot;
    QStringList PageRequests; // what the page itself asked the network for
    QString Error;
};

// Opens file in a fresh headless Chromium, takes a screenshot and reads its network log. The
// browser's own background traffic (updates, accounts) carries no origin; what a page loads
// carries the page's.
TBrowserRun Browse(const QString& file, const QTemporaryDir& dir, const QString& name) {
    const QString profile = dir.filePath(name + "-profile");
    const QString netLog = dir.filePath(name + "-net.json");
    const QString shot = dir.filePath(name + ".png");
    QDir().mkpath(profile);
    std::vector<std::string> argv = {LUMARO_CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                     // No name is looked up: the browser's own traffic ends
                                     // here, and no DNS query leaves this machine.
                                     "--host-resolver-rules=MAP * ~NOTFOUND", "--hide-scrollbars",
                                     "--force-device-scale-factor=1", "--window-size=1000,1400",
                                     "--user-data-dir=" + profile.toStdString(),
                                     "--log-net-log=" + netLog.toStdString(), "--screenshot=" + shot.toStdString()};
    // Chromium will not start as root inside its sandbox; users run it as themselves.
    if (geteuid() == 0)
        argv.push_back("--no-sandbox");
    argv.push_back(QUrl::fromLocalFile(file).toString().toStdString());
    const auto r = RunProcess(argv);
    TBrowserRun run;
    run.ExitCode = r.ExitCode;
    run.Error = QString::fromStdString(r.Err);
    run.Screenshot = QImage(shot);
    QFile log(netLog);
    if (!log.open(QIODevice::ReadOnly))
        return run;
    const QJsonObject root = QJsonDocument::fromJson(log.readAll()).object();
    const int startJob = root["constants"].toObject()["logEventTypes"].toObject()["URL_REQUEST_START_JOB"].toInt(-1);
    for (const QJsonValue& e : root["events"].toArray()) {
        const QJsonObject event = e.toObject();
        const QJsonObject params = event["params"].toObject();
        // A job's start carries its address; its end carries nothing.
        if (event["type"].toInt() == startJob && params.contains("url") &&
            params["initiator"].toString() != "not an origin")
            run.PageRequests << params["url"].toString();
    }
    return run;
}

// The page's layout at a phone's width as Chromium computes it: a page of the test's own shows
// the report, unchanged, in a frame 360 pixels wide (a window cannot be made that narrow), and
// its script measures the report once loaded and writes what it found, which --dump-dom prints.
// The report itself has no script.
QJsonObject MeasureAtPhoneWidth(const QString& file, const QTemporaryDir& dir) {
    const QString outer = dir.filePath("phone.html");
    QFile out(outer);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.write("<!DOCTYPE html><html><body style=\"margin:0\">"
              "<iframe id=\"f\" style=\"width:360px;height:740px;border:0\" src=\"" +
              QUrl::fromLocalFile(file).toEncoded() +
              "\"></iframe><script>"
              "document.getElementById('f').addEventListener('load', () => {"
              " const d = document.getElementById('f').contentDocument, root = d.documentElement;"
              " const boxes = [...d.querySelectorAll('div.scroll')];"
              " const results = d.querySelector('table.results').parentElement;"
              " results.scrollLeft = 40;"
              " const out = document.createElement('pre'); out.id = 'measure';"
              " out.textContent = JSON.stringify({viewport: root.clientWidth, page: root.scrollWidth,"
              "  boxes: boxes.map(b => ({right: b.getBoundingClientRect().right,"
              "   overflow: d.defaultView.getComputedStyle(b).overflowX})),"
              "  resultsInBox: results.classList.contains('scroll'), resultsScrolled: results.scrollLeft,"
              "  resultsContent: results.scrollWidth, resultsClient: results.clientWidth});"
              " document.body.appendChild(out); });</script></body></html>");
    out.close();
    const QString profile = dir.filePath("phone-profile");
    QDir().mkpath(profile);
    std::vector<std::string> argv = {LUMARO_CHROMIUM, "--headless", "--disable-gpu", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                     "--host-resolver-rules=MAP * ~NOTFOUND", "--hide-scrollbars",
                                     // The test's page may read the report's frame (both are files).
                                     "--allow-file-access-from-files", "--force-device-scale-factor=1",
                                     "--window-size=800,800", "--user-data-dir=" + profile.toStdString(), "--dump-dom"};
    if (geteuid() == 0)
        argv.push_back("--no-sandbox");
    argv.push_back(QUrl::fromLocalFile(outer).toString().toStdString());
    const auto r = RunProcess(argv);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("<pre id=\"measure\">(.*?)</pre>")).match(QString::fromStdString(r.Out));
    if (!m.hasMatch())
        return {{"error", QString::fromStdString(r.Err)}};
    return QJsonDocument::fromJson(m.captured(1).toUtf8()).object();
}

} // namespace

class TestReportBrowser : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void theBrowserDrawsTheChartAndFetchesNothing();
    void aPageThatFetchesIsCaught();
    void onAPhoneOnlyTheBoxesScroll();

private:
    QTemporaryDir FDir;
};

void TestReportBrowser::initTestCase() {
    if (QString(LUMARO_CHROMIUM).isEmpty())
        QSKIP("chromium is missing: scripts/setup.sh --test installs it");
    QVERIFY(FDir.isValid());
}

void TestReportBrowser::theBrowserDrawsTheChartAndFetchesNothing() {
    testbed::TLoopbackBed bed({{"127.0.5.1", TBehaviour::Answer, 45},
                               {"127.0.5.2", TBehaviour::Answer, 5},
                               {"127.0.5.3", TBehaviour::Silent},
                               {"127.0.5.4", TBehaviour::Answer, 20}});
    const QString servers = FDir.filePath("servers.txt");
    QFile file(servers);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("127.0.5.1,慢\n127.0.5.2,快\n127.0.5.3,无声\n127.0.5.4,中\n");
    file.close();
    const QString page = FDir.filePath("report.html");
    const auto cli =
        RunProcess({LUMARO_CLI, "test", "--servers", servers.toStdString(), "--port", std::to_string(bed.Port()),
                    "--threads", "4", "--timeout", "300", "--count", "2", "--report", page.toStdString()},
                   {"LUMARO_CONFIG=" + FDir.filePath("none.ini").toStdString()});
    QCOMPARE(cli.ExitCode, 0);

    const TBrowserRun run = Browse(page, FDir, "report");
    QVERIFY2(run.ExitCode == 0, qPrintable(run.Error));
    QVERIFY(!run.Screenshot.isNull());
    QCOMPARE(run.PageRequests, QStringList());
    const auto bars = FindBars(run.Screenshot.convertToFormat(QImage::Format_RGB32));
    QCOMPARE(bars.size(), size_t(3));
    QVERIFY(bars[0].Length < bars[1].Length && bars[1].Length < bars[2].Length);
    for (const auto& bar : bars)
        QCOMPARE(bar.Color, kChartBarColor);
}

void TestReportBrowser::aPageThatFetchesIsCaught() {
    const QString page = FDir.filePath("fetching.html");
    QFile file(page);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"http://127.0.0.1:9/a.css\"/></head>"
               "<body><img src=\"http://127.0.0.1:9/b.png\"/></body></html>");
    file.close();
    const TBrowserRun run = Browse(page, FDir, "fetching");
    QVERIFY2(run.ExitCode == 0, qPrintable(run.Error));
    QStringList requests = run.PageRequests;
    requests.sort();
    QCOMPARE(requests, (QStringList{"http://127.0.0.1:9/a.css", "http://127.0.0.1:9/b.png"}));
}

void TestReportBrowser::onAPhoneOnlyTheBoxesScroll() {
    testbed::TResponderPlan honest{"127.0.5.11", TBehaviour::Answer, 5};
    honest.OtherNames = testbed::TOtherNames::NxDomain;
    testbed::TLoopbackBed bed({honest, {"127.0.5.12", TBehaviour::Answer, 10}, {"127.0.5.13", TBehaviour::Silent}});
    const QString servers = FDir.filePath("phone-servers.txt");
    QFile file(servers);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("127.0.5.11,浙江杭州 阿里云\n127.0.5.12,北京 电信\n127.0.5.13,广东深圳 腾讯云\n");
    file.close();
    const QString page = FDir.filePath("phone-report.html");
    const auto cli =
        RunProcess({LUMARO_CLI, "test", "--servers", servers.toStdString(), "--port", std::to_string(bed.Port()),
                    "--threads", "3", "--timeout", "200", "--count", "2", "--hijack", "--report", page.toStdString()},
                   {"LUMARO_CONFIG=" + FDir.filePath("none.ini").toStdString()});
    QCOMPARE(cli.ExitCode, 0);

    const QJsonObject m = MeasureAtPhoneWidth(page, FDir);
    QVERIFY2(m.contains("viewport"), qPrintable(QJsonDocument(m).toJson()));
    const QByteArray shown = QJsonDocument(m).toJson(QJsonDocument::Compact);
    const int viewport = m["viewport"].toInt();
    QCOMPARE(viewport, 360);
    // The page itself is no wider than the screen.
    QVERIFY2(m["page"].toInt() <= viewport, shown.constData());
    // The table keeps its rows on one line each, wider than a phone, and scrolls in its own box.
    QVERIFY2(m["resultsInBox"].toBool(), shown.constData());
    QVERIFY2(m["resultsContent"].toInt() > m["resultsClient"].toInt(), shown.constData());
    QVERIFY2(m["resultsScrolled"].toInt() > 0, shown.constData());
    const QJsonArray boxes = m["boxes"].toArray();
    QCOMPARE(boxes.size(), 3); // the parameters, the chart, the results
    for (const QJsonValue& b : boxes) {
        QVERIFY2(b["right"].toDouble() <= viewport, shown.constData());
        QCOMPARE(b["overflow"].toString(), QStringLiteral("auto"));
    }
}

QTEST_MAIN(TestReportBrowser)
#include "test_report_browser.moc"
