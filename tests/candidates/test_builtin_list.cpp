// The built-in list itself: enough real public servers, each with a place.
#include "candidates/CandidateList.h"
#include "candidates/Hideinfo.h"
#include "wylib/Wynet.h"
#include "wylib/Wystring.h"

#include <gtest/gtest.h>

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
