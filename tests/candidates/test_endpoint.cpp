// Encrypted endpoints and attributes in the list, and the target texts handed to the writer.
#include "candidates/CandidateList.h"
#include "candidates/Endpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(Endpoint, GoodEndpointsGiveTheirPartsAndCanonicalText) {
    const struct {
        const char* Text;
        TDnsProtocol Protocol;
        const char* Host;
        std::uint16_t Port;
        const char* Path;
        const char* Address;
    } cases[] = {
        {"tls://dns.alidns.com", TDnsProtocol::Tls, "dns.alidns.com", 853, "", "tls://dns.alidns.com"},
        {"TLS://DNS.AliDNS.com", TDnsProtocol::Tls, "dns.alidns.com", 853, "", "tls://dns.alidns.com"},
        {"tls://dns.alidns.com:853", TDnsProtocol::Tls, "dns.alidns.com", 853, "", "tls://dns.alidns.com"},
        {"tls://dns.test:8853", TDnsProtocol::Tls, "dns.test", 8853, "", "tls://dns.test:8853"},
        {"tls://localhost:00853", TDnsProtocol::Tls, "localhost", 853, "", "tls://localhost"},
        {"tls://1dot1dot1dot1.cloudflare-dns.com", TDnsProtocol::Tls, "1dot1dot1dot1.cloudflare-dns.com", 853, "",
         "tls://1dot1dot1dot1.cloudflare-dns.com"},
        {"https://dns.alidns.com/dns-query", TDnsProtocol::Https, "dns.alidns.com", 443, "/dns-query",
         "https://dns.alidns.com/dns-query"},
        {"HTTPS://Dns.Google:443/DNS-Query", TDnsProtocol::Https, "dns.google", 443, "/DNS-Query",
         "https://dns.google/DNS-Query"},
        {"https://doh.test:8443/a/b%2Fc", TDnsProtocol::Https, "doh.test", 8443, "/a/b%2Fc",
         "https://doh.test:8443/a/b%2Fc"},
        {"https://xn--fiqs8s.example/q", TDnsProtocol::Https, "xn--fiqs8s.example", 443, "/q",
         "https://xn--fiqs8s.example/q"},
        // A port that is the other scheme's default is no default here.
        {"https://dns.test:853/q", TDnsProtocol::Https, "dns.test", 853, "/q", "https://dns.test:853/q"},
        {"tls://dns.test:443", TDnsProtocol::Tls, "dns.test", 443, "", "tls://dns.test:443"},
    };
    for (const auto& c : cases) {
        TDNSItem item;
        std::string reason;
        ASSERT_TRUE(ParseEndpoint(c.Text, item, &reason)) << c.Text << ": " << reason;
        EXPECT_TRUE(IsEndpointText(c.Text)) << c.Text;
        EXPECT_EQ(item.Protocol, c.Protocol) << c.Text;
        EXPECT_EQ(item.Host, c.Host) << c.Text;
        EXPECT_EQ(item.EndpointPort, c.Port) << c.Text;
        EXPECT_EQ(item.Path, c.Path) << c.Text;
        EXPECT_EQ(item.Address, c.Address) << c.Text;
        // The canonical text reads back as itself.
        TDNSItem again;
        ASSERT_TRUE(ParseEndpoint(item.Address, again)) << item.Address;
        EXPECT_EQ(again.Address, item.Address);
    }
}

TEST(Endpoint, BadEndpointsAreRefusedWithTheirReason) {
    const struct {
        const char* Text;
        const char* ReasonPart;
    } cases[] = {
        {"quic://dns.adguard-dns.com", "不支持的协议 quic://"},
        {"http://dns.google/dns-query", "http:// 不加密"},
        {"sdns://AgcAAAAAAAAA", "不支持的协议 sdns://"},
        {"tls://", "没有名称"},
        {"tls://:853", "没有名称"},
        {"https:///dns-query", "没有名称"},
        {"tls://dns.test:", "冒号之后没有端口"},
        {"tls://dns.test:0", "端口应为1到65535"},
        {"tls://dns.test:65536", "端口应为1到65535"},
        {"tls://dns.test:99999999999999999999", "端口应为1到65535"},
        {"tls://dns.test:-1", "端口应为1到65535"},
        {"tls://dns.test:85a", "端口应为1到65535"},
        {"tls://dns_test.example", "字母、数字和连字符"},
        {"tls://dns test.example", "字母、数字和连字符"},
        {"tls://阿里.com", "xn--"},
        {"tls://-dns.test", "连字符开头或结尾"},
        {"tls://dns-.test", "连字符开头或结尾"},
        {"tls://dns..test", "空的一段"},
        {"tls://dns.test.", "空的一段"},
        {"tls://.dns.test", "空的一段"},
        {"tls://1.1.1.1", "不能是IP地址"},
        {"tls://[2606:4700:4700::1111]", "不能是IP地址"},
        {"tls://2606:4700::1111", "不能是IP地址"},
        {"https://8.8.8.8/dns-query", "不能是IP地址"},
        {"https://dns.google", "须写路径"},
        {"https://dns.google/", "须写路径"},
        {"https://dns.google:443", "须写路径"},
        {"tls://dns.google/dns-query", "不带路径"},
        {"tls://dns.google/", "不带路径"},
        {"https://user:secret@dns.test/q", "不能带用户名或密码"},
        {"https://dns.test/q?dns=AAAB", "查询参数"},
        {"https://dns.test/q{?dns}", "{?dns}"},
        {"https://dns.test/q#top", "片段"},
        {"https://dns.test/a b", "不允许的字符"},
        {"https://dns.test/\x1b[2J", "不允许的字符"},
        {"https://dns.test/%zz", "两位十六进制数"},
        {"https://dns.test/%4", "两位十六进制数"},
        {"dns.google", "应以 tls:// 或 https:// 开头"},
    };
    for (const auto& c : cases) {
        TDNSItem item;
        item.Address = "kept";
        item.Host = "kept.test";
        std::string reason;
        EXPECT_FALSE(ParseEndpoint(c.Text, item, &reason)) << c.Text;
        EXPECT_TRUE(Holds(reason, c.ReasonPart)) << c.Text << ": " << reason;
        EXPECT_TRUE(Holds(reason, "不是有效的加密DNS地址")) << reason;
        // A refusal leaves the record as it was.
        EXPECT_EQ(item.Address, "kept");
        EXPECT_EQ(item.Host, "kept.test");
        EXPECT_EQ(item.Protocol, TDnsProtocol::Udp);
    }
    // The reason may be printed on a terminal: control characters come escaped.
    TDNSItem item;
    std::string reason;
    EXPECT_FALSE(ParseEndpoint("https://dns.test/\x1b[2J", item, &reason));
    EXPECT_FALSE(Holds(reason, "\x1b")) << reason;
    // A name longer than a name may be; 253 characters are still one.
    std::string name;
    while (name.size() < 250)
        name += "abcdefghi.";
    EXPECT_FALSE(ParseEndpoint("tls://" + name + "abcd", item, &reason));
    EXPECT_TRUE(Holds(reason, "253")) << reason;
    EXPECT_TRUE(ParseEndpoint("tls://" + name + "abc", item, &reason)) << reason;
    EXPECT_FALSE(ParseEndpoint("tls://" + std::string(64, 'a') + ".test", item, &reason));
    EXPECT_TRUE(Holds(reason, "63")) << reason;
    EXPECT_TRUE(ParseEndpoint("tls://" + std::string(63, 'a') + ".test", item, &reason)) << reason;
    // Only the two schemes are endpoints at first sight.
    for (const char* text : {"tls:/dns.test", "1.2.3.4", "", "tl", "http://x/y", " tls://dns.test"})
        EXPECT_FALSE(IsEndpointText(text)) << text;
}

TEST(Endpoint, WriteTargetsReadBackAsTheSameRecord) {
    const struct {
        const char* Text;
        const char* Canonical; // what WriteTarget gives for what was read
        TDnsProtocol Protocol;
        const char* Address;
        const char* Reach;
    } cases[] = {
        {"223.5.5.5", "223.5.5.5", TDnsProtocol::Udp, "223.5.5.5", ""},
        {"2400:3200:0::1", "2400:3200::1", TDnsProtocol::Udp, "2400:3200::1", ""},
        {"223.5.5.5#tls://DNS.alidns.com:853", "223.5.5.5#tls://dns.alidns.com", TDnsProtocol::Tls,
         "tls://dns.alidns.com", "223.5.5.5"},
        {"2400:3200::1#https://dns.alidns.com/dns-query", "2400:3200::1#https://dns.alidns.com/dns-query",
         TDnsProtocol::Https, "https://dns.alidns.com/dns-query", "2400:3200::1"},
        {"https://dns.alidns.com:8443/dns-query", "https://dns.alidns.com:8443/dns-query", TDnsProtocol::Https,
         "https://dns.alidns.com:8443/dns-query", ""},
        {"tls://dns.test", "tls://dns.test", TDnsProtocol::Tls, "tls://dns.test", ""},
    };
    for (const auto& c : cases) {
        TDNSItem item;
        item.ReachAddress = "9.9.9.9"; // an old value must not survive
        std::string reason;
        ASSERT_TRUE(ParseWriteTarget(c.Text, item, &reason)) << c.Text << ": " << reason;
        EXPECT_EQ(item.Protocol, c.Protocol) << c.Text;
        EXPECT_EQ(item.Address, c.Address) << c.Text;
        EXPECT_EQ(item.ReachAddress, c.Reach) << c.Text;
        const std::string written = WriteTarget(item);
        EXPECT_EQ(written, c.Canonical) << c.Text;
        TDNSItem again;
        ASSERT_TRUE(ParseWriteTarget(written, again, &reason)) << written << ": " << reason;
        EXPECT_EQ(WriteTarget(again), written);
        EXPECT_EQ(again.Host, item.Host);
        EXPECT_EQ(again.EndpointPort, item.EndpointPort);
        EXPECT_EQ(again.Path, item.Path);
    }
    // A plain target after an endpoint one leaves no endpoint part behind.
    TDNSItem item;
    ASSERT_TRUE(ParseWriteTarget("1.2.3.4#https://dns.test/q", item));
    ASSERT_TRUE(ParseWriteTarget("1.2.3.5", item));
    EXPECT_EQ(item.Protocol, TDnsProtocol::Udp);
    EXPECT_EQ(WriteTarget(item), "1.2.3.5");
    EXPECT_EQ(item.Host, "");
    EXPECT_EQ(item.Path, "");
    EXPECT_EQ(item.EndpointPort, 0);
}

TEST(Endpoint, BadWriteTargetsAreRefused) {
    const struct {
        const char* Text;
        const char* ReasonPart;
    } cases[] = {
        {"", "不是有效的IPv4地址"},
        {"010.0.0.1", "不是有效的IPv4地址"}, // strict: what a person types
        {"10.1", "不是有效的IPv4地址"},
        {"fe80::1%eth0", "接口名"},
        {"dns.google", "不是有效的IPv4地址"},
        {"1.2.3.4#", "\"#\" 之后应是加密DNS地址"},
        {"1.1.1.1#cloudflare-dns.com", "\"#\" 之后应是加密DNS地址"},
        {"1.2.3#tls://dns.test", "不是有效的IPv4地址"},
        {"1.2.3.4#tls://dns.test:0", "端口"},
        {"1.2.3.4#ftp://dns.test", "不支持的协议"},
        {"tls://dns.test#1.2.3.4", "片段"},
        {"https://dns.test", "须写路径"},
    };
    for (const auto& c : cases) {
        TDNSItem item;
        item.Address = "kept";
        std::string reason;
        EXPECT_FALSE(ParseWriteTarget(c.Text, item, &reason)) << c.Text;
        EXPECT_TRUE(Holds(reason, c.ReasonPart)) << c.Text << ": " << reason;
        EXPECT_EQ(item.Address, "kept") << c.Text;
        EXPECT_EQ(item.ReachAddress, "") << c.Text;
    }
}

// Lines of a list with endpoints and attributes: what each gives, and what its writer is told.
TEST(CandidateAttributes, LinesGiveTheirCandidatesAndNameWhatIsOdd) {
    const struct {
        const char* Line;
        bool Kept;
        const char* Address;
        const char* Location;
        TDnsProtocol Protocol;
        const char* Reach;
        bool Filtering;
        const char* Note; // part of the reason told for the line; "" when nothing is told
    } cases[] = {
        // Plain lines read as they always did.
        {"223.5.5.5,浙江杭州 阿里云 AliDNS", true, "223.5.5.5", "浙江杭州 阿里云 AliDNS", TDnsProtocol::Udp, "", false,
         ""},
        {" 8.8.8.8 , 美国 ", true, "8.8.8.8", " 美国 ", TDnsProtocol::Udp, "", false, ""},
        {"1.2.3.4", true, "1.2.3.4", "", TDnsProtocol::Udp, "", false, ""},
        {"1.2.3.4,,", true, "1.2.3.4", "", TDnsProtocol::Udp, "", false, ""},
        // filter on a plain line and on an endpoint line, in any case, trimmed.
        {"1.1.1.3,美国 Cloudflare 家庭版,filter", true, "1.1.1.3", "美国 Cloudflare 家庭版", TDnsProtocol::Udp, "",
         true, ""},
        {"1.1.1.3,家庭版, FILTER \t", true, "1.1.1.3", "家庭版", TDnsProtocol::Udp, "", true, ""},
        {"tls://family.cloudflare-dns.com,家庭版,filter", true, "tls://family.cloudflare-dns.com", "家庭版",
         TDnsProtocol::Tls, "", true, ""},
        // Endpoints, with and without the address to reach them, in either order with filter.
        {"tls://dns.alidns.com,浙江杭州 阿里云 DoT,223.5.5.5", true, "tls://dns.alidns.com", "浙江杭州 阿里云 DoT",
         TDnsProtocol::Tls, "223.5.5.5", false, ""},
        {" HTTPS://DNS.AliDNS.com:443/dns-query ,DoH", true, "https://dns.alidns.com/dns-query", "DoH",
         TDnsProtocol::Https, "", false, ""},
        {"https://dns.test/q,x,filter,2001:DB8::0:1", true, "https://dns.test/q", "x", TDnsProtocol::Https,
         "2001:db8::1", true, ""},
        {"https://dns.test:8443/q,x, 127.0.0.1 ", true, "https://dns.test:8443/q", "x", TDnsProtocol::Https,
         "127.0.0.1", false, ""},
        // Attributes that do not fit are told and ignored; the line keeps its candidate.
        {"1.1.1.1, 澳洲,third", true, "1.1.1.1", " 澳洲", TDnsProtocol::Udp, "", false, "\"third\""},
        {"1.1.1.1,a,filtered", true, "1.1.1.1", "a", TDnsProtocol::Udp, "", false, "不认识的属性 \"filtered\""},
        {"1.1.1.1,a,1.0.0.1", true, "1.1.1.1", "a", TDnsProtocol::Udp, "", false, "只用于加密DNS服务器"},
        {"1.1.1.1,a,::1,filter", true, "1.1.1.1", "a", TDnsProtocol::Udp, "", true, "只用于加密DNS服务器"},
        {"tls://dns.test,x,010.0.0.1", true, "tls://dns.test", "x", TDnsProtocol::Tls, "", false,
         "连接地址不是有效的IPv4地址"},
        {"tls://dns.test,x,1.2.3.256", true, "tls://dns.test", "x", TDnsProtocol::Tls, "", false,
         "连接地址不是有效的IPv4地址"},
        {"tls://dns.test,x,1.2.3.4,1.2.3.5", true, "tls://dns.test", "x", TDnsProtocol::Tls, "1.2.3.4", false,
         "又一个地址 \"1.2.3.5\""},
        {"tls://dns.test,x,dns.test", true, "tls://dns.test", "x", TDnsProtocol::Tls, "", false,
         "不认识的属性 \"dns.test\""},
        // A bad endpoint skips its line with the reason.
        {"tls://dns.test:0,x,1.2.3.4", false, "", "", TDnsProtocol::Udp, "", false, "端口应为1到65535"},
        {"https://dns.google,x", false, "", "", TDnsProtocol::Udp, "", false, "须写路径"},
        {"quic://dns.test,x", false, "", "", TDnsProtocol::Udp, "", false, "不支持的协议 quic://"},
        {"tls://1.1.1.1,x", false, "", "", TDnsProtocol::Udp, "", false, "不能是IP地址"},
        // A comment says nothing, whatever it holds.
        {"# tls://dns.test:0,x,bogus", false, "", "", TDnsProtocol::Udp, "", false, ""},
    };
    for (const auto& c : cases) {
        std::vector<TDNSItem> items;
        std::vector<TSkippedLine> skipped;
        std::vector<TListLine> otherForms;
        std::vector<TListLine> notes{{99, "old"}}; // old content must go
        ParseCandidates(std::string("9.9.9.9,first\n") + c.Line, items, &skipped, &otherForms, &notes);
        ASSERT_EQ(items.size(), c.Kept ? 2u : 1u) << c.Line;
        EXPECT_TRUE(otherForms.empty()) << c.Line;
        const std::vector<TListLine>& told = c.Kept ? notes : skipped;
        EXPECT_TRUE((c.Kept ? skipped : notes).empty()) << c.Line;
        if (*c.Note) {
            ASSERT_EQ(told.size(), 1u) << c.Line;
            EXPECT_EQ(told[0].Line, 2) << c.Line;
            EXPECT_EQ(told[0].Text, c.Line);
            EXPECT_TRUE(Holds(told[0].Reason, c.Note)) << c.Line << ": " << told[0].Reason;
            EXPECT_EQ(told[0].Address, c.Kept ? c.Address : "") << c.Line;
        } else {
            EXPECT_TRUE(told.empty()) << c.Line << ": " << (told.empty() ? "" : told[0].Reason);
        }
        if (!c.Kept)
            continue;
        const TDNSItem& item = items[1];
        EXPECT_EQ(item.Address, c.Address) << c.Line;
        EXPECT_EQ(item.Location, c.Location) << c.Line;
        EXPECT_EQ(item.Protocol, c.Protocol) << c.Line;
        EXPECT_EQ(item.ReachAddress, c.Reach) << c.Line;
        EXPECT_EQ(item.Filtering, c.Filtering) << c.Line;
        EXPECT_EQ(item.State, wylib::tsWaiting);
        EXPECT_FALSE(item.Current);
        EXPECT_FALSE(items[0].Filtering);
    }
}

// A list that marks nothing is all general servers: plain DNS, none filtering.
TEST(CandidateAttributes, AFileWithoutAttributesIsAllGeneral) {
    std::vector<TDNSItem> items;
    std::vector<TListLine> notes;
    ParseCandidates("1.1.1.1,a\n2400:3200::1,b\n10.1,c\n", items, nullptr, nullptr, &notes);
    ASSERT_EQ(items.size(), 3u);
    for (const TDNSItem& item : items) {
        EXPECT_FALSE(item.Filtering) << item.Address;
        EXPECT_EQ(item.Protocol, TDnsProtocol::Udp);
        EXPECT_EQ(item.ReachAddress, "");
    }
    EXPECT_TRUE(notes.empty());
}
