// The hijack check against loopback responders: each kind of answer to a name that cannot exist,
// the names asked, what the check costs, and that a server caught lying is never ranked.
#include "speedtest/RowText.h"
#include "speedtest/DNSSpending.h"
#include "speedtest/TestSchedule.h"

#include "support/LoopbackBed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

using testbed::TBehaviour;
using testbed::TOtherNames;
using testbed::TResponderPlan;

namespace {

struct TProbeCase {
    const char* Name;
    TResponderPlan Plan; // Address filled in by the test
    THijack Verdict;
};

TResponderPlan Plan(TOtherNames others, int othersDelayMs = -1) {
    TResponderPlan p;
    p.DelayMs = 2;
    p.OtherNames = others;
    p.OtherNamesDelayMs = othersDelayMs;
    return p;
}

TResponderPlan Hijacks(std::string tld, bool www = false, std::uint16_t type = 0,
                       TOtherNames others = TOtherNames::NxDomain) {
    TResponderPlan p = Plan(others);
    p.HijackTld = std::move(tld);
    p.HijackWww = www;
    p.HijackType = type;
    return p;
}

TResponderPlan HonestAbout(std::string tld, TOtherNames others) {
    TResponderPlan p = Plan(others);
    p.HonestTld = std::move(tld);
    return p;
}

// The attempts' timeout of the table; the slow hijacker answers made-up names after more.
constexpr int kTimeoutMs = 300;

const TProbeCase kCases[] = {
    {"HonestNxDomain", Plan(TOtherNames::NxDomain), THijack::Honest},
    {"HonestNxDomainWithSoa", Plan(TOtherNames::NxDomainWithSoa), THijack::Honest},
    {"NoDataIsNoHijack", Plan(TOtherNames::NoData), THijack::Honest},
    {"AnswersEveryName", Plan(TOtherNames::Answer), THijack::Hijacking},
    {"AnswersWithACnameOnly", Plan(TOtherNames::Cname), THijack::Hijacking},
    {"HijacksOnlyCom", Hijacks("com"), THijack::Hijacking},
    {"HijacksOnlyNet", Hijacks("net"), THijack::Hijacking},
    {"HijacksOnlyCn", Hijacks("cn"), THijack::Hijacking},
    {"HijacksOnlyWwwNames", Hijacks({}, true), THijack::Hijacking},
    {"HijacksOnlyAaaa", Hijacks({}, false, rtAAAA), THijack::Hijacking},
    // One lie outweighs answers that prove nothing.
    {"HijacksWwwRefusesTheRest", Hijacks({}, true, 0, TOtherNames::Refused), THijack::Hijacking},
    // It has to ask upstream (or pretend to), slower than the attempts' timeout: its uncached
    // time is the check's, not the attempts'.
    {"SlowHijacker", Plan(TOtherNames::Answer, 400), THijack::Hijacking},
    {"ServFailTellsNothing", Plan(TOtherNames::ServFail), THijack::Unknown},
    {"RefusedTellsNothing", Plan(TOtherNames::Refused), THijack::Unknown},
    {"TruncatedWithoutRecords", Plan(TOtherNames::Truncated), THijack::Unknown},
    {"EchoOfTheQuery", Plan(TOtherNames::Echo), THijack::Unknown},
    {"NxDomainWithRecords", Plan(TOtherNames::NxDomainWithRecords), THijack::Unknown},
    {"SilentOnTheProbe", Plan(TOtherNames::Silent), THijack::Unknown},
    // Honest about one domain, refusing the others: it would resolve little for the user.
    {"HonestAboutComOnly", HonestAbout("com", TOtherNames::Refused), THijack::Unknown},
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
    settings.ThreadCount = 30;
    settings.TimeOut = kTimeoutMs;
    settings.TestCount = 2;
    return settings;
}

// The top-level domain and whether the name begins with "www.", of a probe name.
std::pair<std::string, bool> ProbeShape(const std::string& name) {
    return {name.substr(name.rfind('.') + 1), name.rfind("www.", 0) == 0};
}

} // namespace

TEST(HijackCheck, VerdictForEachKindOfServer) {
    std::vector<TResponderPlan> plans;
    const auto addresses = testbed::LoopbackAddresses(0, 60, std::size(kCases) + 1);
    for (size_t i = 0; i < std::size(kCases); ++i) {
        plans.push_back(kCases[i].Plan);
        plans.back().Address = addresses[i];
    }
    // Silent to everything: it is not asked at all, so the check costs it no further wait.
    TResponderPlan silent;
    silent.Address = addresses.back();
    silent.Behaviour = TBehaviour::Silent;
    plans.push_back(silent);
    testbed::TLoopbackBed bed(plans);
    std::vector<TDNSItem> items = CandidatesOf(plans);

    const auto fastest = RunSpeedTest(items, Settings(), bed.Port(), {}, 30, true);

    std::set<std::string> labels;
    size_t probeCount = 0;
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
        // Only a server proved honest is among those one-click would write.
        EXPECT_EQ(std::count(fastest.begin(), fastest.end(), item.Address), c.Verdict == THijack::Honest ? 1 : 0);

        // Two attempts for the speed test's name, then a few made-up names at once.
        const std::vector<std::string> names = bed.Names(i);
        const std::vector<std::uint16_t> types = bed.Types(i);
        ASSERT_GE(names.size(), 2u + 4u);
        ASSERT_EQ(types.size(), names.size());
        EXPECT_EQ(names[0], QueryHostName);
        EXPECT_EQ(names[1], QueryHostName);
        EXPECT_EQ(types[0], rtA);
        EXPECT_EQ(types[1], rtA);
        if (i == 0)
            probeCount = names.size() - 2;
        EXPECT_EQ(names.size() - 2, probeCount); // the same small number for every server
        EXPECT_LE(probeCount, 8u);
        // Every pair of (top-level domain, "www." or not, A or AAAA) is asked, so a hijacker of
        // any one domain, of "www." names or of one type, or of any two of them, is caught.
        std::set<std::pair<std::string, bool>> domainAndWww;
        std::set<std::pair<std::string, std::uint16_t>> domainAndType;
        std::set<std::pair<bool, std::uint16_t>> wwwAndType;
        for (size_t k = 2; k < names.size(); ++k) {
            const auto [tld, www] = ProbeShape(names[k]);
            domainAndWww.insert({tld, www});
            domainAndType.insert({tld, types[k]});
            wwwAndType.insert({www, types[k]});
            std::string label = names[k].substr(www ? 4 : 0);
            label = label.substr(0, label.size() - tld.size() - 1);
            EXPECT_GE(label.size(), 20u) << names[k];
            EXPECT_EQ(label.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << label;
            labels.insert(label);
        }
        for (const char* tld : {"com", "net", "cn"}) {
            for (bool www : {false, true})
                EXPECT_EQ(domainAndWww.count({tld, www}), 1u) << tld << " www " << www;
            for (std::uint16_t type : {rtA, rtAAAA})
                EXPECT_EQ(domainAndType.count({tld, type}), 1u) << tld << " type " << type;
        }
        for (bool www : {false, true})
            for (std::uint16_t type : {rtA, rtAAAA})
                EXPECT_EQ(wwwAndType.count({www, type}), 1u) << "www " << www << " type " << type;
    }
    EXPECT_EQ(labels.size(), std::size(kCases) * probeCount); // a new name for every question

    const TDNSItem& slow = items[11];
    ASSERT_STREQ(kCases[11].Name, "SlowHijacker");
    EXPECT_GE(slow.UncachedTime, 400.0);
    EXPECT_LT(slow.AvgTime, kTimeoutMs);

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

TEST(HijackCheck, ProbeLabelsAreFresh) {
    std::set<std::string> labels;
    for (int i = 0; i < 1000; ++i) {
        const std::string label = HijackProbeLabel();
        EXPECT_GE(label[0], 'a');
        EXPECT_LE(label[0], 'z');
        labels.insert(label);
    }
    EXPECT_EQ(labels.size(), 1000u);
}
