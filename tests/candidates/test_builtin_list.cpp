// The built-in list itself: enough real public servers, each with a place.
#include "candidates/CandidateList.h"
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

} // namespace

TEST(BuiltinList, AtLeast200PublicServersWithPlaces) {
    std::vector<TDNSItem> items;
    ParseCandidates(CandidateListText(), items);
    EXPECT_GE(items.size(), 200u);
    std::set<std::string> seen;
    for (const TDNSItem& item : items) {
        const std::uint32_t a = wylib::InetAddr(item.Address);
        EXPECT_TRUE(IsPublic(a)) << item.Address;
        EXPECT_EQ(item.Address.find_first_not_of("0123456789."), std::string::npos) << item.Address;
        EXPECT_FALSE(wylib::TrimControl(item.Location).empty()) << item.Address;
        EXPECT_TRUE(seen.insert(item.Address).second) << "duplicate " << item.Address;
    }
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
