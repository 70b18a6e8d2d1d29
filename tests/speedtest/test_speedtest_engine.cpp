// The measurement engine without a window: the thread class and its hand-over to the main
// thread, the measurement's arithmetic and pauses, withdrawal of records, the DNS attempt against
// loopback responders, the pull schedule and the CLI's whole-test run.
#include "speedtest/CalcSpendingThread.h"
#include "speedtest/DNSSpending.h"
#include "speedtest/Ranking.h"
#include "speedtest/TestSchedule.h"
#include "wylib/Wythread.h"

#include "support/LoopbackBed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using wylib::TCalcSpendingItem;

namespace {

// Installs a queue executor for one test and drains it until a condition holds (or a generous
// deadline passes, so a fault fails the test instead of hanging it).
class TMainLoop {
public:
    TMainLoop() { FPrevious = wylib::SetMainThreadExecutor(&FExecutor); }
    ~TMainLoop() { wylib::SetMainThreadExecutor(FPrevious); }
    template <class Pred> bool RunUntil(Pred pred, std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            FExecutor.WaitAndProcess(20);
        }
        return true;
    }
    wylib::TQueueExecutor FExecutor;

private:
    wylib::TMainThreadExecutor* FPrevious;
};

// What a scripted measurement saw, kept outside the thread object, which frees itself.
// Read them once the thread has ended; Attempts may be watched while it runs.
struct TTrace {
    std::atomic<int> Attempts{0};
    std::vector<std::int32_t> FailCountAtAttempt;
    std::vector<std::chrono::steady_clock::time_point> AttemptStart;
};

// Attempts answered with the given times in microseconds (nullopt: unanswered).
class TScripted : public TCalcSpendingThread {
public:
    TScripted(TCalcSpendingItem* item, TSpendingCallback cb, std::vector<std::optional<std::int64_t>> script,
              TTrace* trace)
        : TCalcSpendingThread(true, item, std::move(cb), 800, static_cast<std::int32_t>(script.size())),
          FScript(std::move(script)), FTrace(trace) {}
    TScripted(TCalcSpendingItem* item, TSpendingCallback cb, std::int32_t testCount, TTrace* trace)
        : TCalcSpendingThread(true, item, std::move(cb), 800, testCount), FTrace(trace) {}

protected:
    bool DoCalcSpending(std::int64_t& elapsedUs) override {
        FTrace->AttemptStart.push_back(std::chrono::steady_clock::now());
        FTrace->FailCountAtAttempt.push_back(FItem->FailCount);
        const size_t i = FAttempt++;
        ++FTrace->Attempts;
        if (i >= FScript.size() || !FScript[i])
            return false;
        elapsedUs = *FScript[i];
        return true;
    }

private:
    std::vector<std::optional<std::int64_t>> FScript;
    size_t FAttempt = 0;
    TTrace* FTrace;
};

struct TReport {
    int Calls = 0;
    std::thread::id On;
    TCalcSpendingItem Seen;
    int LiveDuringCallback = -1;
};

TSpendingCallback Recorder(TReport& r) {
    return [&r](TCalcSpendingItem* item) {
        ++r.Calls;
        r.On = std::this_thread::get_id();
        r.Seen = *item;
        r.LiveDuringCallback = TCalcSpendingThread::LiveCount();
    };
}

bool WaitNoThreads(TMainLoop& loop) {
    return loop.RunUntil([] { return TCalcSpendingThread::LiveCount() == 0; });
}

} // namespace

TEST(TThread, SynchronizeRunsOnTheMainThreadAndBlocksTheWorker) {
    TMainLoop loop;
    struct TWorker : wylib::TThread {
        TWorker() : TThread(true) {}
        void Execute() override {
            Worker = std::this_thread::get_id();
            Synchronize([this] {
                RanOn = std::this_thread::get_id();
                AfterWhileInside = After.load();
            });
            After = true;
            try {
                Synchronize([] { throw std::runtime_error("from the main thread"); });
            } catch (const std::runtime_error& e) {
                Rethrown = e.what();
            }
            Finished = true;
            throw std::logic_error("escapes Execute");
        }
        std::thread::id Worker, RanOn;
        std::atomic<bool> After{false}, Finished{false};
        bool AfterWhileInside = true;
        std::string Rethrown;
    } t;
    EXPECT_TRUE(t.Suspended());
    t.Resume();
    ASSERT_TRUE(loop.RunUntil([&] { return t.Finished.load(); }));
    t.WaitFor();
    EXPECT_NE(t.Worker, std::this_thread::get_id());
    EXPECT_EQ(t.RanOn, std::this_thread::get_id());
    EXPECT_FALSE(t.AfterWhileInside); // the worker waited for the method
    EXPECT_EQ(t.Rethrown, "from the main thread");
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::logic_error);
}

TEST(TThread, FreeOnTerminateDeletesOnItsOwnThread) {
    static std::atomic<bool> destroyed{false};
    static std::thread::id destroyedOn;
    struct TSelf : wylib::TThread {
        TSelf() : TThread(true) {}
        ~TSelf() override {
            destroyedOn = std::this_thread::get_id();
            destroyed = true;
        }
        void Execute() override { FreeOnTerminate = true; }
    };
    TMainLoop loop;
    (new TSelf)->Resume();
    ASSERT_TRUE(loop.RunUntil([] { return destroyed.load(); }));
    EXPECT_NE(destroyedOn, std::this_thread::get_id());
}

struct TMeasureCase {
    const char* Name;
    std::vector<std::optional<std::int64_t>> Script; // microseconds
    std::int32_t FailCount;
    std::uint8_t State;
    double AvgTime; // the preset 123.0 when no attempt answered
};

void PrintTo(const TMeasureCase& c, std::ostream* os) {
    *os << c.Name;
}

class Measurement : public testing::TestWithParam<TMeasureCase> {};

TEST_P(Measurement, WritesTheRecordAndReportsOnceOnTheMainThread) {
    const TMeasureCase& c = GetParam();
    TMainLoop loop;
    TCalcSpendingItem item;
    item.State = wylib::tsTesting;
    item.AvgTime = 123.0;
    item.FailCount = -5;
    TReport report;
    TTrace trace;
    auto* t = new TScripted(&item, Recorder(report), c.Script, &trace);
    t->Resume();
    ASSERT_TRUE(WaitNoThreads(loop));
    EXPECT_EQ(report.Calls, 1);
    EXPECT_EQ(report.On, std::this_thread::get_id());
    EXPECT_EQ(report.Seen.State, c.State); // never tsTesting
    EXPECT_EQ(report.Seen.FailCount, c.FailCount);
    EXPECT_DOUBLE_EQ(report.Seen.AvgTime, c.AvgTime);
    EXPECT_EQ(report.LiveDuringCallback, 1); // the worker still waits in the hand-over
    EXPECT_EQ(item.State, c.State);
    EXPECT_EQ(item.FailCount, c.FailCount);
    EXPECT_DOUBLE_EQ(item.AvgTime, c.AvgTime);
    // The answered attempts' times, in order, as measured.
    std::vector<std::int64_t> answered;
    for (const auto& t : c.Script)
        if (t)
            answered.push_back(*t);
    EXPECT_EQ(item.TimesUs, answered);

    // FailCount starts at the number of attempts and falls with every answered one.
    ASSERT_EQ(trace.FailCountAtAttempt.size(), c.Script.size());
    std::int32_t expected = static_cast<std::int32_t>(c.Script.size());
    for (size_t i = 0; i < c.Script.size(); ++i) {
        EXPECT_EQ(trace.FailCountAtAttempt[i], expected) << "attempt " << i;
        if (c.Script[i])
            --expected;
    }
    // 100 ms after every attempt, answered or not.
    for (size_t i = 1; i < trace.AttemptStart.size(); ++i)
        EXPECT_GE(trace.AttemptStart[i] - trace.AttemptStart[i - 1], 100ms);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Measurement,
    testing::Values(TMeasureCase{"TwoOfThree", {31000, 47000, std::nullopt}, 1, wylib::tsDone, 39.0},
                    TMeasureCase{"Unrounded", {16000, 15000, 16000}, 0, wylib::tsDone, 47.0 / 3.0},
                    // Microseconds are summed as they are, not rounded per attempt.
                    TMeasureCase{"SubMillisecond", {1500, 250, 1251}, 0, wylib::tsDone, 3.001 / 3.0},
                    TMeasureCase{"NoAnswer", {std::nullopt, std::nullopt, std::nullopt}, 3, wylib::tsNoResponse, 123.0},
                    TMeasureCase{"OneAttempt", {7000}, 0, wylib::tsDone, 7.0},
                    TMeasureCase{"LastOnly", {std::nullopt, std::nullopt, 12000}, 2, wylib::tsDone, 12.0}),
    [](const testing::TestParamInfo<TMeasureCase>& i) { return std::string(i.param.Name); });

TEST(Measurement, NoAttemptsEndsWithoutAnswer) {
    TMainLoop loop;
    TCalcSpendingItem item;
    item.AvgTime = 9.5;
    TReport report;
    TTrace trace;
    (new TScripted(&item, Recorder(report), 0, &trace))->Resume();
    ASSERT_TRUE(WaitNoThreads(loop));
    EXPECT_EQ(report.Calls, 1);
    EXPECT_TRUE(trace.AttemptStart.empty());
    EXPECT_EQ(item.State, wylib::tsNoResponse);
    EXPECT_EQ(item.FailCount, 0);
    EXPECT_DOUBLE_EQ(item.AvgTime, 9.5);
}

TEST(Measurement, WithdrawnRecordIsNeverWrittenNorReported) {
    TMainLoop loop;
    // Twenty attempts would keep the thread two seconds in its pauses; the withdrawal cuts that.
    std::vector<std::optional<std::int64_t>> script(20, 5000);
    auto item = std::make_unique<TCalcSpendingItem>();
    TReport report;
    TTrace trace;
    auto guard = std::make_shared<TSpendingGuard>();
    auto* t = new TScripted(item.get(), Recorder(report), script, &trace);
    t->SetGuard(guard);
    t->Resume();
    ASSERT_TRUE(loop.RunUntil([&] { return trace.Attempts.load() > 0; }));
    guard->Cancel();
    item->FailCount = -77; // after Cancel the record is the owner's alone again
    ASSERT_TRUE(WaitNoThreads(loop));
    loop.FExecutor.ProcessPending();
    EXPECT_EQ(report.Calls, 0);
    EXPECT_EQ(item->FailCount, -77);
    EXPECT_EQ(item->State, wylib::tsWaiting);
    EXPECT_LT(trace.AttemptStart.size(), script.size());
}

namespace {

using testbed::TBehaviour;
using testbed::TResponderPlan;

TDNSItem Candidate(const std::string& address) {
    TDNSItem item;
    item.Address = address;
    item.Location = "回环";
    return item;
}

} // namespace

TEST(DNSSpending, MeasuresLoopbackResponders) {
    testbed::TLoopbackBed bed({
        {"127.0.1.1", TBehaviour::Answer, 30},
        {"127.0.1.2", TBehaviour::Silent},
        {"127.0.1.3", TBehaviour::RCode, 5, 0, 3},
        // Its first reply comes after the attempt has given up; the exchange passes it over.
        {"127.0.1.4", TBehaviour::LateFirst, 5, 450},
    });
    TMainLoop loop;
    std::vector<TDNSItem> items;
    for (const TResponderPlan& s : bed.Plans())
        items.push_back(Candidate(s.Address));
    int reports = 0;
    for (TDNSItem& item : items) {
        item.State = wylib::tsTesting;
        auto* t = new TDNSSpending(
            true, &item, [&](TCalcSpendingItem*) { ++reports; }, 300, 3);
        t->Address = item.Address;
        t->Port = bed.Port();
        t->Resume();
    }
    ASSERT_TRUE(WaitNoThreads(loop));
    EXPECT_EQ(reports, 4);
    EXPECT_EQ(items[0].State, wylib::tsDone);
    EXPECT_EQ(items[0].FailCount, 0);
    EXPECT_GE(items[0].AvgTime, 30.0);
    EXPECT_LT(items[0].AvgTime, 300.0);
    for (int i : {1, 2}) {
        EXPECT_EQ(items[i].State, wylib::tsNoResponse) << items[i].Address;
        EXPECT_EQ(items[i].FailCount, 3) << items[i].Address;
    }
    EXPECT_EQ(items[3].State, wylib::tsDone);
    EXPECT_EQ(items[3].FailCount, 1);
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(bed.Queries(i), 3) << items[i].Address; // one datagram per attempt, no retries
}

TEST(DNSSpending, PortZeroFailsEveryAttempt) {
    TMainLoop loop;
    TDNSItem item = Candidate("127.0.1.9");
    int reports = 0;
    auto* t = new TDNSSpending(
        true, &item, [&](TCalcSpendingItem*) { ++reports; }, 100, 2);
    t->Address = item.Address;
    t->Port = 0;
    t->Resume();
    ASSERT_TRUE(WaitNoThreads(loop));
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(item.State, wylib::tsNoResponse);
    EXPECT_EQ(item.FailCount, 2);
}

TEST(Schedule, DispatchTakesWaitingRecordsInTableOrder) {
    std::vector<TDNSItem> items;
    for (int i = 0; i < 5; ++i)
        items.push_back(Candidate("127.0.1." + std::to_string(20 + i)));
    items[0].State = wylib::tsDone;
    items[2].State = wylib::tsTesting;
    std::vector<std::string> shown;
    TMainLoop loop;
    int reports = 0;
    TDispatchContext context;
    context.Callback = [&](TCalcSpendingItem*) { ++reports; };
    context.Settings.TimeOut = 50;
    context.Settings.TestCount = 1;
    context.Port = 0; // every attempt fails at once; only the order matters here
    const int started = DispatchTests(items, 30, context, [&](TDNSItem& r) {
        EXPECT_EQ(r.State, wylib::tsTesting);
        shown.push_back(r.Address);
    });
    EXPECT_EQ(started, 3);
    EXPECT_EQ(shown, (std::vector<std::string>{"127.0.1.21", "127.0.1.23", "127.0.1.24"}));
    EXPECT_EQ(DispatchTests(items, 5, context), 0); // nobody waits any more
    EXPECT_EQ(DispatchTests(items, 0, context), 0);
    ASSERT_TRUE(loop.RunUntil([&] { return reports == 3; }));
    ASSERT_TRUE(WaitNoThreads(loop));
}

TEST(Schedule, RunSpeedTestMeasuresEveryCandidateAndRanks) {
    std::vector<TResponderPlan> plans;
    const auto addresses = testbed::LoopbackAddresses(0, 1, 12);
    const int delays[] = {150, 10, 70, 190, -1, 50, 130, -1, 30, 170, 90, 110}; // -1: silent
    for (int i = 0; i < 12; ++i)
        plans.push_back(delays[i] < 0 ? TResponderPlan{addresses[i], TBehaviour::Silent}
                                      : TResponderPlan{addresses[i], TBehaviour::Answer, delays[i]});
    testbed::TLoopbackBed bed(plans);
    std::vector<TDNSItem> items;
    for (const auto& s : plans)
        items.push_back(Candidate(s.Address));
    TTestSettings settings;
    settings.ThreadCount = 4;
    settings.TimeOut = 500;
    settings.TestCount = 2;
    std::vector<int> progress;
    const auto fastest = RunSpeedTest(
        items, settings, bed.Port(),
        [&](int done, int total) {
            EXPECT_EQ(total, 12);
            progress.push_back(done);
        },
        10);
    ASSERT_EQ(progress.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(progress[i], i + 1);
    // Delays 20 ms apart are far wider than the measurement's error on loopback.
    EXPECT_EQ(fastest,
              (std::vector<std::string>{addresses[1], addresses[8], addresses[5], addresses[2], addresses[10],
                                        addresses[11], addresses[6], addresses[0], addresses[9], addresses[3]}));
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(items[i].State, delays[i] < 0 ? wylib::tsNoResponse : wylib::tsDone) << i;
        EXPECT_EQ(bed.Queries(i), 2) << i;
    }
    EXPECT_EQ(wylib::MainThreadExecutor(), nullptr); // the run's executor is gone again
}

TEST(Schedule, SubMillisecondDifferencesRankInTrueOrder) {
    // Delays 0.9 ms apart, below the millisecond a tick clock counts in, in a table order that
    // is not their speed order. The bed sends each reply on time (precise), and thirty attempts
    // each keep a late wake-up of a busy machine (under 27 ms in all) from reordering them.
    // A loaded machine can still hold one measuring thread back longer than that, so a run out
    // of order is measured again, up to three runs. The faults still show: a ranking that does
    // not follow the kept times is out of order in every run, and a clock of whole milliseconds
    // (or a coarser tick) keeps no fraction, which the check on the kept times finds in every run.
    const int delaysUs[] = {2200, 400, 4000, 1300, 3100};
    constexpr int kAttempts = 30;
    constexpr int kRuns = 3;
    const auto addresses = testbed::LoopbackAddresses(0, 50, 5);
    std::vector<TResponderPlan> plans;
    for (int i = 0; i < 5; ++i) {
        TResponderPlan p;
        p.Address = addresses[i];
        p.DelayUs = delaysUs[i];
        plans.push_back(p);
    }
    testbed::TLoopbackBed bed(plans, 0, true);
    TTestSettings settings;
    settings.ThreadCount = 5;
    settings.TimeOut = 800;
    settings.TestCount = kAttempts;
    const std::vector<std::string> trueOrder{addresses[1], addresses[3], addresses[0], addresses[4], addresses[2]};
    std::string measured; // what a failure shows
    bool inOrder = false;
    for (int run = 1; run <= kRuns && !inOrder; ++run) {
        std::vector<TDNSItem> items;
        for (const auto& p : plans)
            items.push_back(Candidate(p.Address));
        const auto fastest = RunSpeedTest(items, settings, bed.Port());
        inOrder = fastest == trueOrder;
        measured += "\nrun " + std::to_string(run) + ", microseconds:";
        for (const TDNSItem& item : items) {
            measured += "\n" + item.Address + ":";
            for (std::int64_t t : item.TimesUs)
                measured += " " + std::to_string(t);
        }
        // A clock of whole milliseconds would keep nothing but multiples of 1000 here.
        int finerThanMs = 0;
        for (const TDNSItem& item : items) {
            finerThanMs += static_cast<int>(
                std::count_if(item.TimesUs.begin(), item.TimesUs.end(), [](std::int64_t t) { return t % 1000 != 0; }));
            EXPECT_EQ(item.TimesUs.size(), static_cast<size_t>(kAttempts)) << item.Address;
            std::int64_t sum = 0;
            for (std::int64_t t : item.TimesUs)
                sum += t;
            EXPECT_DOUBLE_EQ(item.AvgTime, static_cast<double>(sum) / kAttempts / 1000)
                << item.Address; // the mean of the kept times
        }
        EXPECT_GT(finerThanMs, 0) << "run " << run;
    }
    EXPECT_TRUE(inOrder) << "no run ranked the responders in their true order" << measured;
}

TEST(Ranking, AttemptStatsOfTheAnsweredTimes) {
    struct Case {
        std::vector<std::int64_t> TimesUs;
        TAttemptStats Expected;
    } cases[] = {
        {{7000}, {7, 7, 7, 0}},
        {{3000, 1000, 2000}, {1, 2, 3, std::sqrt(2.0 / 3.0)}},
        {{1500, 250, 1250, 4000}, {0.25, 1.375, 4, std::sqrt(7.625 / 4.0)}},
        {{10, 10}, {0.01, 0.01, 0.01, 0}},
    };
    for (const Case& c : cases) {
        TAttemptStats s;
        ASSERT_TRUE(AttemptStats(c.TimesUs, s));
        EXPECT_DOUBLE_EQ(s.Min, c.Expected.Min);
        EXPECT_DOUBLE_EQ(s.Median, c.Expected.Median);
        EXPECT_DOUBLE_EQ(s.Max, c.Expected.Max);
        EXPECT_NEAR(s.Stdev, c.Expected.Stdev, 1e-12);
    }
    TAttemptStats none;
    EXPECT_FALSE(AttemptStats({}, none));
}

TEST(Schedule, RunSpeedTestTakesAtLeastOneThreadAttemptAndMillisecond) {
    testbed::TLoopbackBed bed({{"127.0.1.40", TBehaviour::Answer, 1}, {"127.0.1.41", TBehaviour::Answer, 1}});
    std::vector<TDNSItem> items{Candidate("127.0.1.40"), Candidate("127.0.1.41")};
    TTestSettings settings;
    settings.ThreadCount = 0;
    settings.TestCount = -3;
    settings.TimeOut = 0;
    int reports = 0;
    RunSpeedTest(items, settings, bed.Port(), [&](int, int) { ++reports; });
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(bed.Queries(0), 1);
    EXPECT_EQ(bed.Queries(1), 1);
    for (const TDNSItem& item : items)
        EXPECT_TRUE(item.State == wylib::tsDone || item.State == wylib::tsNoResponse);
}

TEST(Schedule, RunSpeedTestWithNoCandidateEndsAtOnce) {
    std::vector<TDNSItem> items;
    EXPECT_TRUE(RunSpeedTest(items, TTestSettings{}, 53).empty());
}

TEST(Ranking, RanksRowsByTheirShownTimes) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {" 10.0.0.1 ", "  20.50"}, {"10.0.0.2", "没响应"},   {"10.0.0.3", "   7.00"},
        {"10.0.0.4", "测速中..."}, {"10.0.0.5", "待测速"},   {"10.0.0.6", "abc"},
        {"10.0.0.7", ""},          {"10.0.0.8", "12345.68"}, {"10.0.0.9", "\t9.25\r"},
    };
    std::vector<std::string> out{"stale"};
    RankFastest(rows, out, 10);
    EXPECT_EQ(out, (std::vector<std::string>{"10.0.0.3", "10.0.0.9", "10.0.0.1", "10.0.0.8"}));
    RankFastest(rows, out, 2);
    EXPECT_EQ(out, (std::vector<std::string>{"10.0.0.3", "10.0.0.9"}));
    RankFastest({{"10.0.0.2", "没响应"}}, out, 10);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(CompareTestRec({"a", 1.0}, {"b", 2.0}));
    EXPECT_FALSE(CompareTestRec({"a", 2.0}, {"b", 2.0}));
}

TEST(Ranking, MeanOverAnsweringRecordsOnly) {
    std::vector<TDNSItem> items(4);
    items[0].State = wylib::tsDone;
    items[0].AvgTime = 10.0;
    items[1].State = wylib::tsDone;
    items[1].AvgTime = 20.5;
    items[2].State = wylib::tsNoResponse;
    items[2].AvgTime = 1000;
    items[3].State = wylib::tsWaiting;
    items[3].AvgTime = 1000;
    EXPECT_EQ(AvgTimeText(items), "15.25");
    items.resize(1);
    items[0].AvgTime = 7;
    EXPECT_EQ(AvgTimeText(items), "7.00");
    items[0].State = wylib::tsNoResponse;
    EXPECT_EQ(AvgTimeText(items), "全无响应");
    EXPECT_EQ(AvgTimeText({}), "全无响应");
}
