// Whether the window stays responsive while 100 measurements run at once: a 10 ms timer on the
// main thread records how late each of its ticks comes during a whole test against 300 loopback
// responders (delays 1 to 120 ms, one in ten silent). Prints the figures; asserts nothing.
#include "qt/Main_Velmor.h"
#include "ui_Main_Velmor.h"

#include "support/LoopbackBed.h"
#include "support/WindowBed.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("LUMARO_CONFIG", "/nonexistent-lumaro-bench/lumarodns.ini");
    QApplication app(argc, argv);

    std::mt19937 rng(20240611);
    std::vector<testbed::TResponderPlan> plans;
    for (const std::string& a : testbed::LoopbackAddresses(0, 2, 300)) {
        testbed::TResponderPlan s;
        s.Address = a;
        if (rng() % 10 == 0)
            s.Behaviour = testbed::TBehaviour::Silent;
        else
            s.DelayMs = 1 + static_cast<int>(rng() % 120);
        plans.push_back(s);
    }
    testbed::TLoopbackBed bed(plans);

    TfrmVelmor w;
    w.show();
    testsupport::UseBed(w, bed, 100, 800, 3);

    const int interval = 10;
    std::vector<qint64> lateness;
    QElapsedTimer clock;
    qint64 last = -1;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(interval);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0)
            lateness.push_back(now - last - interval);
        last = now;
    });
    QElapsedTimer testClock;
    QTimer::singleShot(0, [&] {
        clock.start();
        probe.start();
        testClock.start();
        w.ui()->actTestSpending->trigger();
    });
    QTimer finished;
    finished.setInterval(5);
    QObject::connect(&finished, &QTimer::timeout, [&] {
        if (testClock.isValid() && w.ui()->actTestSpending->isEnabled())
            app.quit();
    });
    finished.start();
    app.exec();
    const double seconds = testClock.elapsed() / 1000.0;

    std::sort(lateness.begin(), lateness.end());
    const auto pct = [&](double p) {
        return lateness.empty() ? 0 : lateness[std::min(lateness.size() - 1, size_t(p * lateness.size()))];
    };
    std::printf("window test: 300 servers, 100 threads, %.2f s, %zu ticks of a %d ms timer\n", seconds, lateness.size(),
                interval);
    std::printf("main thread lateness: median %lld ms, p99 %lld ms, max %lld ms (target: max <= 50 ms)\n",
                static_cast<long long>(pct(0.5)), static_cast<long long>(pct(0.99)),
                static_cast<long long>(lateness.empty() ? 0 : lateness.back()));
    std::printf("status: %s, mean %s\n", w.ui()->StatusBar->text().toUtf8().constData(),
                w.ui()->pnlAvgTime->text().toUtf8().constData());
    return 0;
}
