// The hijack check against loopback responders: each kind of answer to a name that cannot exist,
// the names asked, what the check costs, and that a server caught lying is never ranked.
#include "speedtest/RowText.h"
#include "speedtest/DNSSpending.h"
#include "speedtest/TestSchedule.h"

#include "support/LoopbackBed.h"

#include <gtest/gtest.h>

#include <set>

using testbed::TBehaviour;
using testbed::TOtherNames;
using testbed::TResponderPlan;
using wylib::THijack;

namespace {

struct TProbeCase {
    const char* Name;
    TResponderPlan Plan; // Address filled in by the test
    THijack Verdict;
};

TResponderPlan Plan(TOtherNames others, std::string hijackTld = {}, int othersDelayMs = -1) {
    TResponderPlan p;
    p.DelayMs = 2;
    p.OtherNames = others;
    p.HijackTld = std::move(hijackTld);
    p.OtherNamesDelayMs = othersDelayMs;
    return p;
}

const TProbeCase kCases[] = {
    {"HonestNxDomain", Plan(TOtherNames::NxDomain), THijack::Honest},
    {"AnswersEveryName", Plan(TOtherNames::Answer), THijack::Hijacking},
    {"HijacksOnlyItsTld", Plan(TOtherNames::NxDomain, wylib::HijackProbeTld), THijack::Hijacking},
    {"NoDataIsNoHijack", Plan(TOtherNames::NoData), THijack::Honest},
    {"ServFailTellsNothing", Plan(TOtherNames::ServFail), THijack::Unknown},
    {"SilentOnTheProbe", Plan(TOtherNames::Silent), THijack::Unknown},
    // It has to ask upstream (or pretend to): its uncached time is the check's, not the attempts'.
    {"SlowHijacker", Plan(TOtherNames::Answer, {}, 150), THijack::Hijacking},
};

std::vector<TDNSItem> CandidatesOf(const std::vector<TResponderPlan>& plans) {
    std::vector<TDNSItem> items;
    for (const TResponderPlan& p : plans) {
        TDNSItem item;
        item.Address = p.Address;
        items.push_back(item);
    }
    return items;
}

TTestSettings Settings() {
    TTestSettings settings;
    settings.ThreadCount = 8;
    settings.TimeOut = 400;
    settings.TestCount = 2;
    return settings;
}

} // namespace

TEST(HijackCheck, VerdictForEachKindOfServer) {
    std::vector<TResponderPlan> plans;
    const auto addresses = testbed::LoopbackAddresses(0, 60, std::size(kCases) + 1);
    for (size_t i = 0; i < std::size(kCases); ++i) {
        plans.push_back(kCases[i].Plan);
        plans.back().Address = addresses[i];
    }
    // Silent to everything: it is not asked at all, so the check costs it no further timeout.
    TResponderPlan silent;
    silent.Address = addresses.back();
    silent.Behaviour = TBehaviour::Silent;
    plans.push_back(silent);
    testbed::TLoopbackBed bed(plans);
    std::vector<TDNSItem> items = CandidatesOf(plans);

    const auto fastest = RunSpeedTest(items, Settings(), bed.Port(), {}, 10, true);

    std::set<std::string> probes;
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const TProbeCase& c = kCases[i];
        const TDNSItem& item = items[i];
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(item.State, wylib::tsDone);
        EXPECT_EQ(item.Hijack, c.Verdict);
        const bool known = c.Verdict != THijack::Unknown;
        // The probe's own time: set exactly when the verdict is known.
        EXPECT_EQ(item.UncachedTime > 0, known) << item.UncachedTime;
        EXPECT_EQ(TimeText(item) == kTextHijack, c.Verdict == THijack::Hijacking);
        EXPECT_EQ(std::count(fastest.begin(), fastest.end(), item.Address), c.Verdict == THijack::Hijacking ? 0 : 1);

        // Two attempts for the speed test's name, then one check for a fresh name.
        const std::vector<std::string> names = bed.Names(i);
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[0], wylib::QueryHostName);
        EXPECT_EQ(names[1], wylib::QueryHostName);
        const std::string& probe = names[2];
        const std::string tail = std::string(".") + wylib::HijackProbeTld;
        ASSERT_GT(probe.size(), tail.size());
        EXPECT_EQ(probe.substr(probe.size() - tail.size()), tail);
        const std::string label = probe.substr(0, probe.size() - tail.size());
        EXPECT_GE(label.size(), 20u);
        EXPECT_EQ(label.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << label;
        probes.insert(probe);
    }
    EXPECT_EQ(probes.size(), std::size(kCases)); // a new name for every server

    const TDNSItem& slow = items[std::size(kCases) - 1];
    EXPECT_GE(slow.UncachedTime, 150.0);
    EXPECT_LT(slow.AvgTime, 150.0);

    EXPECT_EQ(items.back().State, wylib::tsNoResponse);
    EXPECT_EQ(items.back().Hijack, THijack::Unknown);
    EXPECT_EQ(bed.Queries(plans.size() - 1), 2);
}

TEST(HijackCheck, OffByDefaultAsksNothingMore) {
    std::vector<TResponderPlan> plans{Plan(TOtherNames::Answer), Plan(TOtherNames::NxDomain)};
    const auto addresses = testbed::LoopbackAddresses(0, 61, 2);
    plans[0].Address = addresses[0];
    plans[1].Address = addresses[1];
    testbed::TLoopbackBed bed(plans);
    std::vector<TDNSItem> items = CandidatesOf(plans);
    // A check left from an earlier test does not outlive the next one.
    items[0].Hijack = THijack::Hijacking;

    const auto fastest = RunSpeedTest(items, Settings(), bed.Port());

    EXPECT_EQ(fastest.size(), 2u);
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].Hijack, THijack::Unchecked);
        EXPECT_EQ(bed.Queries(i), 2);
        EXPECT_NE(TimeText(items[i]), kTextHijack);
    }
}

TEST(HijackCheck, ProbeNamesAreFresh) {
    std::set<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = wylib::HijackProbeName();
        EXPECT_GE(name[0], 'a');
        EXPECT_LE(name[0], 'z');
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 1000u);
}
