// The built-in list itself: enough real public servers, each with a place.
#include "candidates/CandidateList.h"
#include "candidates/Endpoint.h"
#include "candidates/Hideinfo.h"
#include "wylib/Wynet.h"
#include "wylib/Wystring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

bool IsPublic(std::uint32_t a) {
    const unsigned o1 = a >> 24, o2 = (a >> 16) & 0xFF, o3 = (a >> 8) & 0xFF;
    if (o1 == 0 || o1 == 10 || o1 == 127 || o1 >= 224)
        return false;
    if (o1 == 100 && (o2 & 0xC0) == 64) // shared address space
        return false;
    if (o1 == 169 && o2 == 254)
        return false;
    if (o1 == 172 && (o2 & 0xF0) == 16)
        return false;
    if (o1 == 192 && o2 == 168)
        return false;
    if (o1 == 192 && o2 == 0 && (o3 == 0 || o3 == 2))
        return false;
    if (o1 == 198 && (o2 == 18 || o2 == 19))
        return false;
    if (o1 == 198 && o2 == 51 && o3 == 100)
        return false;
    if (o1 == 203 && o2 == 0 && o3 == 113)
        return false;
    return true;
}

// A global unicast address (2000::/3) outside the ranges that are no one's server: documentation,
// the 6to4 and Teredo relays, benchmarking.
bool IsPublicIPv6(const wylib::TIpAddress& a) {
    const auto& b = a.Bytes;
    if ((b[0] & 0xE0) != 0x20)
        return false;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) // 2001:db8::/32
        return false;
    if (b[0] == 0x20 && b[1] == 0x02) // 2002::/16
        return false;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) // 2001::/32
        return false;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x02 && b[4] == 0 && b[5] == 0) // 2001:2::/48
        return false;
    return true;
}

} // namespace

TEST(BuiltinList, AtLeast200PublicServersWithPlaces) {
    std::vector<TDNSItem> items;
    ParseCandidates(CandidateListText(), items);
    EXPECT_GE(items.size(), 200u);
    std::set<wylib::TIpAddress> seen;
    std::set<std::string> endpoints;
    for (const TDNSItem& item : items) {
        if (item.Protocol != TDnsProtocol::Udp) {
            // An endpoint as the list writes it is its canonical text, reached (when the list
            // says where) at a public address.
            TDNSItem again;
            ASSERT_TRUE(ParseEndpoint(item.Address, again)) << item.Address;
            EXPECT_EQ(again.Address, item.Address) << "not canonical";
            wylib::TIpAddress reach;
            if (!item.ReachAddress.empty()) {
                ASSERT_TRUE(wylib::ParseAddress(item.ReachAddress, reach)) << item.ReachAddress;
                EXPECT_TRUE(reach.IsIPv6() ? IsPublicIPv6(reach) : IsPublic(reach.IPv4())) << item.ReachAddress;
            }
            EXPECT_FALSE(wylib::TrimControl(item.Location).empty()) << item.Address;
            EXPECT_TRUE(endpoints.insert(item.Address + "#" + item.ReachAddress).second)
                << "duplicate " << item.Address;
            continue;
        }
        wylib::TIpAddress address;
        ASSERT_TRUE(wylib::ParseAddress(item.Address, address)) << item.Address;
        if (address.IsIPv6()) {
            EXPECT_TRUE(IsPublicIPv6(address)) << item.Address;
        } else {
            EXPECT_TRUE(IsPublic(address.IPv4())) << item.Address;
            EXPECT_EQ(item.Address.find_first_not_of("0123456789."), std::string::npos) << item.Address;
        }
        EXPECT_FALSE(wylib::TrimControl(item.Location).empty()) << item.Address;
        // By the address, not its text: two spellings of one server are one server.
        EXPECT_TRUE(seen.insert(address).second) << "duplicate " << item.Address;
    }
}

// The IPv6 addresses of the listed services, as the list itself writes them: the canonical text
// (what rows, queries and the written settings show, so the list reads as the window does), each
// beside the IPv4 addresses of its service under the same place text, after them.
TEST(BuiltinList, IPv6AddressesStandCanonicalAfterTheirServicesIPv4Addresses) {
    std::vector<std::string> lines;
    wylib::SplitText(CandidateListText(), {"\r\n", "\r", "\n"}, lines);
    struct TEntry {
        std::string Text;
        std::string Place;
        wylib::TIpAddress Address;
    };
    std::vector<TEntry> entries;
    for (const std::string& line : lines) {
        const std::string trimmed = wylib::TrimControl(line);
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        TEntry entry{wylib::TrimControl(wylib::GetField(line, 0, ',')), wylib::GetField(line, 1, ','), {}};
        if (IsEndpointText(entry.Text))
            continue;
        ASSERT_TRUE(wylib::ParseAddress(entry.Text, entry.Address)) << line;
        entries.push_back(entry);
    }
    std::size_t ipv6 = 0;
    std::set<std::string> places;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TEntry& entry = entries[i];
        if (!entry.Address.IsIPv6())
            continue;
        ++ipv6;
        places.insert(entry.Place);
        EXPECT_EQ(entry.Text, wylib::FormatAddress(entry.Address)) << "not canonical";
        // Its own service's entries come right before it: IPv4 ones first, then its IPv6 siblings.
        ASSERT_GT(i, 0u) << entry.Text;
        EXPECT_EQ(entries[i - 1].Place, entry.Place) << entry.Text << " is not beside its service";
        std::size_t first = i;
        while (first > 0 && entries[first - 1].Place == entry.Place)
            --first;
        EXPECT_FALSE(entries[first].Address.IsIPv6()) << entry.Text << ": no IPv4 address of its service before it";
        for (std::size_t j = first; j < i; ++j) {
            if (entries[j].Address.IsIPv6()) {
                EXPECT_TRUE(entries[j + 1].Address.IsIPv6()) << entries[j + 1].Text << " after an IPv6 address";
            }
        }
    }
    // The resolvers whose IPv6 addresses their operators document (see the list's header).
    EXPECT_GE(ipv6, 20u);
    for (const char* place :
         {"浙江杭州 阿里云 AliDNS", "美国 Cloudflare", "瑞士 Quad9", "塞浦路斯 AdGuard DNS", "美国 Cisco OpenDNS"})
        EXPECT_EQ(places.count(place), 1u) << place;
}

// Every line of the list that is not a comment gives its candidate as written: no line skipped, no
// address in another form, no attribute ignored.
TEST(BuiltinList, ReadsWithoutAWordToSay) {
    std::vector<TDNSItem> items;
    std::vector<TSkippedLine> skipped;
    std::vector<TListLine> otherForms;
    std::vector<TListLine> notes;
    ParseCandidates(CandidateListText(), items, &skipped, &otherForms, &notes);
    for (const auto* told : {&skipped, &otherForms, &notes})
        for (const TListLine& line : *told)
            ADD_FAILURE() << "line " << line.Line << ": " << line.Text << " " << line.Reason;
}

TEST(BuiltinList, EveryMainlandProvinceHasItsThreeCarriers) {
    std::vector<TDNSItem> items;
    ParseCandidates(CandidateListText(), items);
    const char* provinces[] = {"北京", "上海",   "天津", "重庆", "河北", "山西", "内蒙古", "辽宁",
                               "吉林", "黑龙江", "江苏", "浙江", "安徽", "福建", "江西",   "山东",
                               "河南", "湖北",   "湖南", "广东", "广西", "海南", "四川",   "贵州",
                               "云南", "西藏",   "陕西", "甘肃", "青海", "宁夏", "新疆"};
    for (const char* province : provinces) {
        for (const char* carrier : {" 电信", " 联通", " 移动"}) {
            const bool found = std::any_of(items.begin(), items.end(), [&](const TDNSItem& item) {
                const std::string& place = item.Location;
                return place.rfind(province, 0) == 0 && place.size() >= std::strlen(carrier) &&
                       place.compare(place.size() - std::strlen(carrier), std::string::npos, carrier) == 0;
            });
            EXPECT_TRUE(found) << province << carrier;
        }
    }
}

TEST(BuiltinList, NoResolverThatServesOnlyItsOwnNetwork) {
    std::vector<TDNSItem> items;
    ParseCandidates(CandidateListText(), items);
    std::set<std::string> listed;
    for (const TDNSItem& item : items)
        listed.insert(item.Address);
    const struct {
        const char* Address;
        const char* Why;
    } absent[] = {
        {"101.6.6.6", "campus network only since 2019"},
        {"117.50.22.22", "retired"},
        {"205.171.2.65", "CenturyLink customers only"},
        {"205.171.3.65", "CenturyLink customers only"},
        {"66.28.0.45", "Cogent customers only"},
        {"66.28.0.61", "Cogent customers only"},
        {"129.250.35.250", "NTT customers only"},
        {"129.250.35.251", "NTT customers only"},
        {"168.126.63.1", "KT customers only"},
        {"168.126.63.2", "KT customers only"},
        {"210.220.163.82", "SK Broadband customers only"},
        {"219.250.36.130", "SK Broadband customers only"},
        {"164.124.101.2", "LG U+ customers only"},
        {"203.248.252.2", "LG U+ customers only"},
        {"165.21.83.88", "Singtel customers only"},
        {"165.21.100.88", "Singtel customers only"},
        {"1.9.1.9", "TM customers only"},
    };
    for (const auto& a : absent)
        EXPECT_EQ(listed.count(a.Address), 0u) << a.Address << ": " << a.Why;
}
