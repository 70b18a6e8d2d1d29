// What one-click may pick (filtering resolvers, encrypted endpoints, servers in use that the list
// lacks, the hijack check), what it then writes, and how the fastest compares with the servers
// in use.
#include "speedtest/Ranking.h"

#include <gtest/gtest.h>

namespace {

TDNSItem Measured(const std::string& address, double ms) {
    TDNSItem item;
    item.Address = address;
    item.State = wylib::tsDone;
    item.AvgTime = ms;
    return item;
}

TDNSItem Silent(const std::string& address) {
    TDNSItem item;
    item.Address = address;
    item.State = wylib::tsNoResponse;
    return item;
}

TPickOptions Options(bool hijack, bool filtering, bool encrypted) {
    TPickOptions options;
    options.HijackChecked = hijack;
    options.IncludeFiltering = filtering;
    options.IncludeEncrypted = encrypted;
    return options;
}

} // namespace

TEST(Pick, EachKindOfServerOnlyWhenTheUserLetsIt) {
    struct TCase {
        const char* Name;
        bool Filtering, Encrypted, Listed;
        THijack Hijack;
        TPickOptions Options;
        bool Pickable;
    };
    const TCase cases[] = {
        {"plain", false, false, true, THijack::Unchecked, Options(false, false, false), true},
        {"filtering by default", true, false, true, THijack::Unchecked, Options(false, false, false), false},
        {"filtering asked for", true, false, true, THijack::Unchecked, Options(false, true, false), true},
        {"encrypted by default", false, true, true, THijack::Unchecked, Options(false, false, false), false},
        {"encrypted asked for", false, true, true, THijack::Unchecked, Options(false, false, true), true},
        {"filtering asked, encrypted not", true, true, true, THijack::Unchecked, Options(false, true, false), false},
        {"both asked for", true, true, true, THijack::Unchecked, Options(false, true, true), true},
        {"in use, not listed", false, false, false, THijack::Unchecked, Options(false, true, true), false},
        {"filtering, proved honest", true, false, true, THijack::Honest, Options(true, true, false), true},
        {"filtering asked, hijack unknown", true, false, true, THijack::Unknown, Options(true, true, false), false},
        {"caught without the option", false, false, true, THijack::Hijacking, Options(false, false, false), false},
        {"in use, not listed, honest", false, false, false, THijack::Honest, Options(true, true, true), false},
    };
    for (const TCase& c : cases) {
        TDNSItem item = Measured(c.Encrypted ? "tls://dns.example" : "10.0.0.1", 5);
        item.Protocol = c.Encrypted ? TDnsProtocol::Tls : TDnsProtocol::Udp;
        item.Filtering = c.Filtering;
        item.Listed = c.Listed;
        item.Current = !c.Listed;
        item.Hijack = c.Hijack;
        EXPECT_EQ(Pickable(item, c.Options), c.Pickable) << c.Name;
    }
}

TEST(Pick, OneClickRanksOnlyWhatItMayWriteAndWritesEndpointsWithTheirAddress) {
    std::vector<TDNSItem> items = {Measured("10.0.0.1", 30), Measured("10.0.0.2", 1), Measured("10.0.0.3", 20),
                                   Measured("tls://dns.example", 2), Measured("10.0.0.9", 0.5)};
    items[1].Filtering = true; // the fastest of the list
    items[3].Protocol = TDnsProtocol::Tls;
    items[3].ReachAddress = "10.0.0.4";
    items[4].Current = true; // in use, faster than all, not in the list
    items[4].Listed = false;
    EXPECT_EQ(RankPickable(items, Options(false, false, false), 10),
              (std::vector<std::string>{"10.0.0.3", "10.0.0.1"}));
    EXPECT_EQ(RankPickable(items, Options(false, true, false), 10),
              (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "10.0.0.1"}));
    EXPECT_EQ(RankPickable(items, Options(false, true, true), 2),
              (std::vector<std::string>{"10.0.0.2", "10.0.0.4#tls://dns.example"}));
    // The window's rows carry the shown address texts: PickableRows turns them into write targets.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"tls://dns.example", "   2.00"}, {" 10.0.0.2 ", "   1.00"}, {"10.0.0.9", "   0.50"}, {"10.0.0.1", "  30.00"}};
    EXPECT_EQ(PickableRows(items, rows, Options(false, false, true)),
              (std::vector<std::pair<std::string, std::string>>{{"10.0.0.4#tls://dns.example", "   2.00"},
                                                                {"10.0.0.1", "  30.00"}}));
    // An endpoint whose address is not known yet is written as the endpoint alone.
    items[3].ReachAddress.clear();
    EXPECT_EQ(RankPickable(items, Options(false, false, true), 1), (std::vector<std::string>{"tls://dns.example"}));
}

TEST(Pick, NothingToWriteSaysWhenOnlyLeftOutServersAnswered) {
    std::vector<TDNSItem> items = {Silent("10.0.0.1"), Measured("10.0.0.2", 3), Measured("10.0.0.9", 1)};
    items[1].Filtering = true;
    items[2].Current = true;
    items[2].Listed = false;
    EXPECT_EQ(NothingToWriteText(items, Options(false, false, false)), kTextOnlyLeftOut);
    EXPECT_EQ(NothingToWriteText({Silent("10.0.0.1")}, Options(false, false, false)), kTextNothingAnswered);
    items[1].Filtering = false;
    items[1].Hijack = THijack::Hijacking;
    EXPECT_EQ(NothingToWriteText(items, Options(true, false, false)), kTextNoneProvedHonest);
    EXPECT_EQ(NothingToWriteText(items, true), kTextNoneProvedHonest);
}

TEST(Baseline, SaysHowTheFastestComparesWithTheServersInUse) {
    const auto current = [](TDNSItem item, bool listed = false) {
        item.Current = true;
        item.Listed = listed;
        return item;
    };
    struct TCase {
        const char* Name;
        std::vector<TDNSItem> Items;
        std::vector<std::string> Fastest;
        std::string Text;
    };
    const TCase cases[] = {
        {"no server in use measured", {Measured("10.0.0.1", 5)}, {"10.0.0.1"}, ""},
        {"nothing picked", {current(Measured("10.0.0.9", 5))}, {}, ""},
        {"slower servers in use",
         {Measured("10.0.0.1", 4.5), Measured("10.0.0.2", 9), current(Measured("10.0.0.9", 30.25)),
          current(Measured("10.0.0.8", 19.75))},
         {"10.0.0.1", "10.0.0.2"},
         "最快的DNS服务器 10.0.0.1 (4.50 毫秒) 比当前使用的最快的 10.0.0.8 (19.75 毫秒) 快 15.25 毫秒。"},
        {"one in use as fast as a picked one",
         {Measured("10.0.0.1", 4.5), Measured("10.0.0.2", 9), current(Measured("10.0.0.9", 8))},
         {"10.0.0.1", "10.0.0.2"},
         "当前使用的DNS服务器已在最快之列: 10.0.0.9 (8.00 毫秒)。"},
        {"one in use is listed and picked",
         {current(Measured("10.0.0.1", 4.5), true), Measured("10.0.0.2", 9)},
         {"10.0.0.1", "10.0.0.2"},
         "当前使用的DNS服务器已在最快之列: 10.0.0.1 (4.50 毫秒)。"},
        {"none in use answered",
         {Measured("10.0.0.1", 4.5), current(Silent("10.0.0.9"))},
         {"10.0.0.1"},
         kTextCurrentSilent},
        {"the one in use hijacks",
         {Measured("10.0.0.1", 4.5),
          [&] {
              TDNSItem item = current(Measured("10.0.0.9", 1));
              item.Hijack = THijack::Hijacking;
              return item;
          }()},
         {"10.0.0.1"},
         kTextCurrentHijacking},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(BaselineComparisonText(c.Items, c.Fastest), c.Text) << c.Name;
}
