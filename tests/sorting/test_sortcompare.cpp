// The orders of the table's columns, on the very texts the rows show.
#include "speedtest/RowText.h"
#include "model/SortCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct TPair {
    const char* First;
    const char* Second;
    int Expected;
};

std::string Shown(double ms) {
    TDNSItem item;
    item.State = wylib::tsDone;
    item.AvgTime = ms;
    return TimeText(item);
}

std::string Shown(wylib::TTestState state) {
    TDNSItem item;
    item.State = state;
    return TimeText(item);
}

} // namespace

TEST(CompareAddress, OrdersAddressesAsNumbers) {
    const TPair cases[] = {
        {"10.0.0.2", "10.0.0.10", -1},
        {"9.9.9.9", "10.0.0.1", -1},
        {"1.0.255.255", "1.1.0.1", -1},
        {"223.5.5.5", "8.8.8.8", 1},
        {"114.114.114.114", "114.114.114.114", 0},
        // Other forms inet_addr reads: the last part fills the remaining bytes; hexadecimal.
        {"10.1", "10.0.0.1", 0},
        {"0x0a000002", "10.0.0.1", 1},
        // What is no address stands where 255.255.255.255 would.
        {"abc", "255.255.255.255", 0},
        {"abc", "223.255.255.255", 1},
        {"", "1.2.3.4", 1},
        // Every IPv4 address before every IPv6 one, the mapped form of an IPv4 address included.
        {"255.255.255.254", "::", -1},
        {"8.8.8.8", "2001:4860:4860::8888", -1},
        {"1.2.3.4", "::ffff:1.2.3.4", -1},
        // IPv6 as numbers, where the text would order otherwise (":" sorts after the digits).
        {"2620:fe::9", "2620:fe::10", -1},
        {"2620:fe::fe", "2620:fe::fe:10", -1},
        {"2001:db8::1", "2001:db8:0:1::", -1},
        {"2400:3200::1", "2606:4700:4700::1111", -1},
        {"::1", "::2", -1},
        {"2a10:50c0::ad1:ff", "2400:da00::6666", 1},
        // One address in two spellings is one address.
        {"2001:DB8:0::A", "2001:db8::a", 0},
        // What is no address (a zone id makes it none) stands before the IPv6 addresses.
        {"abc", "::", -1},
        {"fe80::1%eth0", "::1", -1},
        {"fe80::1%eth0", "abc", 0},
    };
    for (const TPair& c : cases) {
        EXPECT_EQ(CompareAddress(c.First, c.Second), c.Expected) << c.First << " vs " << c.Second;
        EXPECT_EQ(CompareAddress(c.Second, c.First), -c.Expected) << c.Second << " vs " << c.First;
    }
}

// An encrypted endpoint's text is no number: it goes after every address of both families and
// after the texts that are none, endpoints among themselves by their text.
TEST(CompareAddress, EndpointsGoAfterEveryAddressByTheirText) {
    const std::vector<std::string> ordered = {"1.2.3.4",
                                              "223.5.5.5",
                                              "abc",
                                              "::1",
                                              "2400:3200::1",
                                              "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                                              "https://dns.alidns.com/dns-query",
                                              "https://dns.google/dns-query",
                                              "tls://1dot1dot1dot1.cloudflare-dns.com",
                                              "tls://dns.alidns.com",
                                              "tls://dns.alidns.com:8853"};
    for (size_t i = 0; i < ordered.size(); ++i)
        for (size_t j = 0; j < ordered.size(); ++j) {
            const int expected = i < j ? -1 : (i == j ? 0 : 1);
            EXPECT_EQ(CompareAddress(ordered[i], ordered[j]), expected) << ordered[i] << " vs " << ordered[j];
            EXPECT_EQ(CompareColumnTexts(TColumnOrder::Address, ordered[i], ordered[j]), expected);
        }
}

TEST(CompareResponseTime, FastestFirstThenTheUnmeasuredByTextAndHijackersLast) {
    const std::string testing = Shown(wylib::tsTesting);
    const std::string waiting = Shown(wylib::tsWaiting);
    const std::string none = Shown(wylib::tsNoResponse);
    TDNSItem caught;
    caught.State = wylib::tsDone;
    caught.Hijack = THijack::Hijacking;
    const std::string hijack = TimeText(caught);
    ASSERT_EQ(testing, "测速中...");
    ASSERT_EQ(waiting, "待测速");
    ASSERT_EQ(none, "没响应");
    // Its GBK bytes (BD D9) would put it before "没响应" (C3 BB): it goes last all the same.
    ASSERT_EQ(hijack, "劫持");
    // Ascending order as a user expects it; wider numbers must not sort as text ("12345.68"
    // would come before "9999.99" by its first byte).
    const std::vector<std::string> ordered = {Shown(0.5),       Shown(3.2), Shown(12.35), Shown(99.99), Shown(9999.99),
                                              Shown(12345.678), testing,    waiting,      none,         hijack};
    for (size_t i = 0; i < ordered.size(); ++i) {
        for (size_t j = 0; j < ordered.size(); ++j) {
            const int expected = i < j ? -1 : (i == j ? 0 : 1);
            EXPECT_EQ(CompareResponseTime(ordered[i], ordered[j]), expected) << ordered[i] << " vs " << ordered[j];
        }
    }
}

TEST(CompareResponseTime, TimesEqualAtTheTwoDecimalsShownCompareEqual) {
    EXPECT_EQ(Shown(12.351), Shown(12.349));
    EXPECT_EQ(CompareResponseTime(Shown(12.351), Shown(12.349)), 0);
    EXPECT_EQ(CompareResponseTime(Shown(12.356), Shown(12.349)), 1);
    // Blanks around the number do not count.
    EXPECT_EQ(CompareResponseTime("12.35", "  12.35 "), 0);
}

TEST(CompareAnsiText, PlacesSortInGb2312Order) {
    // GB2312 orders its common characters by their reading, so this is the order of a
    // Chinese system's own lists. 重庆 stands under "zhong" there (重 = D6D8).
    const std::vector<std::string> expected = {"安徽", "北京", "福建", "广东", "湖南",
                                               "江苏", "上海", "天津", "浙江", "重庆"};
    std::vector<std::string> places = {"上海", "重庆", "北京", "浙江", "安徽", "天津", "湖南", "福建", "江苏", "广东"};
    std::sort(places.begin(), places.end(),
              [](const std::string& a, const std::string& b) { return CompareAnsiText(a, b) < 0; });
    EXPECT_EQ(places, expected);

    // The UTF-8 bytes would give another order (北 E5 8C 97 before 安 E5 AE 89).
    std::vector<std::string> utf8 = expected;
    std::sort(utf8.begin(), utf8.end());
    EXPECT_NE(utf8, expected);
}

TEST(CompareAnsiText, ByteOrderRules) {
    const TPair cases[] = {
        // Failure rates compare as text: "..." first, then by the first differing byte.
        {"...", "0/3 ", -1},
        {"0/3 ", "1/3 ", -1},
        {"2/3 ", "3/3 ", -1},
        {"10/10 ", "2/10 ", -1},
        // The beginning of a text goes before the text; upper case before lower case.
        {"北京", "北京市", -1},
        {"B", "a", -1},
        {"abc", "abc", 0},
        // GBK bytes above 0x80 go after every ASCII byte.
        {"z", "安", -1},
        {"测速中...", "待测速", -1},
        {"待测速", "没响应", -1},
    };
    for (const TPair& c : cases) {
        EXPECT_EQ(CompareAnsiText(c.First, c.Second), c.Expected) << c.First << " vs " << c.Second;
        EXPECT_EQ(CompareAnsiText(c.Second, c.First), -c.Expected) << c.Second << " vs " << c.First;
    }
}

TEST(ToGb18030, EncodesAsTheChineseCodePages) {
    EXPECT_EQ(ToGb18030("安"), "\xB0\xB2");
    EXPECT_EQ(ToGb18030("宋体"), "\xCB\xCE\xCC\xE5");
    EXPECT_EQ(ToGb18030("DNS 1/3 "), "DNS 1/3 ");
    // GB18030 covers what GBK lacks with four-byte codes.
    EXPECT_EQ(ToGb18030("\xF0\x9F\x98\x80"), "\x94\x39\xFC\x36");
    // Bytes that are no UTF-8 are kept, and the text around them is still converted.
    EXPECT_EQ(ToGb18030("a\xFF"
                        "b"),
              "a\xFF"
              "b");
    EXPECT_EQ(ToGb18030("\xFF安"), "\xFF\xB0\xB2");
    EXPECT_EQ(ToGb18030("安\xE5"), "\xB0\xB2\xE5");
}
