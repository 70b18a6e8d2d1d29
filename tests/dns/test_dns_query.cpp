// The query message: the header model, the name encoders, the identifiers, and the bytes one
// speed-test attempt sends, compared with the fixture and with tshark's reading of them.
#include "ReplyFixtures.h"
#include "support/Responder.h"
#include "speedtest/DNSSpending.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

using namespace dnstest;
using namespace std::literals;

namespace {

std::string ErrorOf(TIdDNSResolver& r) {
    try {
        r.BuildQuery();
    } catch (const EIdDnsResolverError& e) {
        return e.what();
    }
    return "";
}

TIdBytes NameBytes(const std::string& encoded) {
    return TIdBytes(encoded.begin(), encoded.end());
}

} // namespace

TEST(DnsQuery, SpeedTestQueryIsTheFixtureByteForByte) {
    TIdDNSResolver r;
    r.PrepareQuery(kFixtureName);
    r.BuildQuery();
    ASSERT_EQ(r.QueryLength, 35);
    ASSERT_EQ(r.QueryPacket.size(), 35u);
    TIdBytes expected = kQuery;
    expected[0] = static_cast<std::uint8_t>(r.Header.ID >> 8); // the identifier is drawn afresh
    expected[1] = static_cast<std::uint8_t>(r.Header.ID & 0xFF);
    EXPECT_EQ(r.QueryPacket, expected);
    EXPECT_EQ(r.Header.QDCount, 1);
}

TEST(DnsQuery, QueryOfTheBuiltInHostNameIsItsLengthPlus18) {
    TIdDNSResolver r;
    r.PrepareQuery(QueryHostName);
    r.BuildQuery();
    EXPECT_EQ(r.QueryLength, static_cast<std::int32_t>(std::string(QueryHostName).size() + 18));
}

TEST(DnsQuery, CountsOtherThanQuestionsAreSentAsZero) {
    TIdDNSResolver r;
    r.PrepareQuery(kFixtureName);
    r.Header.ANCount = 5;
    r.Header.NSCount = 6;
    r.Header.ARCount = 7;
    r.Header.SetOpcode(2);
    r.BuildQuery();
    EXPECT_EQ(TIdBytes(r.QueryPacket.begin() + 2, r.QueryPacket.begin() + 12),
              (TIdBytes{0x11, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0}));
}

TEST(DnsQuery, HeaderAccessorsWorkOnTheirBitsOnly) {
    TIdDNSHeader h;
    h.Flags = 0x0000;
    h.SetQR(true);
    EXPECT_EQ(h.Flags, 0x8000);
    h.SetOpcode(0x1F); // only four bits fit
    EXPECT_EQ(h.Flags, 0xF800);
    EXPECT_EQ(h.Opcode(), 15);
    h.SetRD(true);
    EXPECT_EQ(h.Flags, 0xF900);
    h.SetOpcode(0);
    h.SetQR(false);
    EXPECT_EQ(h.Flags, 0x0100);
    EXPECT_TRUE(h.RD());
    h.SetRD(false);
    EXPECT_EQ(h.Flags, 0x0000);
    h.Flags = 0xFFFF;
    EXPECT_EQ(h.RCode(), 15);
    h.SetOpcode(0);
    EXPECT_EQ(h.Flags, 0x87FF);

    h.ID = 777;
    h.QDCount = h.ANCount = h.NSCount = h.ARCount = 3;
    h.Clear();
    EXPECT_EQ(h.Flags, 0);
    EXPECT_EQ(h.QDCount + h.ANCount + h.NSCount + h.ARCount, 0);
    EXPECT_EQ(h.ID, 777);
}

TEST(DnsQuery, EncodeNameSplitsAtDots) {
    EXPECT_EQ(TIdDNSResolver::EncodeName("www.lumarodns.org"), TIdDNSResolver::EncodeName("www.lumarodns.org."));
    EXPECT_EQ(TIdDNSResolver::EncodeName("a.bc"), std::string("\1a\2bc"));
    EXPECT_EQ(TIdDNSResolver::EncodeName("a..b"), std::string("\1a\0\1b"sv));
    EXPECT_EQ(TIdDNSResolver::EncodeName(".a"), std::string("\0\1a"sv));
    EXPECT_EQ(TIdDNSResolver::EncodeName(""), "");
    // No length limit is enforced on the way out.
    EXPECT_EQ(TIdDNSResolver::EncodeName(std::string(70, 'x')), std::string(1, 70) + std::string(70, 'x'));
}

TEST(DnsQuery, PointerQueryNamesTheReverseDomain) {
    TIdDNSResolver r;
    r.Questions.Add() = {1, "192.0.2.1", 12};
    r.BuildQuery();
    const TIdBytes name(r.QueryPacket.begin() + 12, r.QueryPacket.end() - 4);
    EXPECT_EQ(name, NameBytes(std::string("\0011\0012\0010\003192\007in-addr\004arpa\0"sv)));
}

TEST(DnsQuery, NameDependsOnTheQueryType) {
    const std::string labels = TIdDNSResolver::EncodeName(kFixtureName);
    for (int type : {1, 2, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 252, 253, 255, 0, 17, 28, 33, 251, 256, 65535}) {
        TIdDNSResolver r;
        r.Questions.Add() = {1, kFixtureName, static_cast<std::uint16_t>(type)};
        r.BuildQuery();
        const bool named = (type >= 1 && type <= 16 && type != 3 && type != 4 && type != 12) || type == 252 ||
                           type == 253 || type == 255;
        const TIdBytes name(r.QueryPacket.begin() + 12, r.QueryPacket.end() - 4);
        EXPECT_EQ(name, NameBytes(named ? labels + '\0' : std::string(1, '\0'))) << type;
        EXPECT_EQ(r.QueryPacket.back(), 1) << type; // QCLASS follows QTYPE
        EXPECT_EQ(r.QueryPacket[r.QueryPacket.size() - 3], type & 0xFF) << type;
    }
}

TEST(DnsQuery, RefusedQuestionsRaiseTheirMessages) {
    const struct {
        std::uint16_t Type;
        const char* Message;
    } cases[] = {{3, "MD is an Obsolete Command. Use MX."},
                 {4, "MF is an Obsolete Command. USE MX."},
                 {254, "MailA is an Obsolete Command. USE MX."}};
    for (const auto& c : cases) {
        TIdDNSResolver r;
        r.Questions.Add() = {1, "a.example", 1};
        r.Questions.Add() = {1, "b.example", c.Type};
        EXPECT_EQ(ErrorOf(r), c.Message);
    }
    TIdDNSResolver empty;
    empty.Header.QDCount = 4;
    EXPECT_EQ(ErrorOf(empty), "Invaild Query Count 1");
    EXPECT_EQ(empty.Header.QDCount, 0);
    EXPECT_TRUE(empty.QueryPacket.empty());
}

TEST(DnsQuery, IdentifiersSpreadOverTheirRangeAndChangePerQuery) {
    std::set<std::uint16_t> seen;
    std::uint16_t low = 65535, high = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::uint16_t id = DrawQueryID();
        ASSERT_LE(id, 61999);
        seen.insert(id);
        low = std::min(low, id);
        high = std::max(high, id);
    }
    EXPECT_LT(low, 1000);
    EXPECT_GT(high, 61000);
    EXPECT_GT(seen.size(), 15000u); // about 17100 distinct values expected from 20000 draws

    TIdDNSResolver r;
    r.PrepareQuery(kFixtureName);
    std::set<std::uint16_t> perQuery;
    for (int i = 0; i < 50; ++i) {
        r.BuildQuery();
        perQuery.insert(r.Header.ID);
        EXPECT_EQ(r.Header.ID, r.QueryPacket[0] << 8 | r.QueryPacket[1]);
    }
    EXPECT_GT(perQuery.size(), 40u);
}

TEST(DnsQuery, ThreadsDrawingAtOnceGetDifferentIdentifiers) {
    // Exchange objects made at the same moment on different threads must not repeat each
    // other's identifiers, as a generator seeded per object from the clock would.
    constexpr int kThreads = 8, kDraws = 4000;
    std::vector<std::vector<std::uint16_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            TIdDNSResolver r;
            r.PrepareQuery(kFixtureName);
            for (int i = 0; i < kDraws; ++i) {
                r.BuildQuery();
                drawn[t].push_back(r.Header.ID);
            }
        });
    for (std::thread& t : threads)
        t.join();
    std::set<std::vector<std::uint16_t>> distinct(drawn.begin(), drawn.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
    for (const auto& d : drawn)
        for (std::uint16_t id : d)
            ASSERT_LE(id, 61999);
}

// --- tshark's reading of what actually went over the loopback ---

namespace {

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string full = dir + "/" + name;
        if (access(full.c_str(), X_OK) == 0)
            return full;
    }
    return "";
}

void PutLE32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

void PutBE16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

// One IPv4/UDP packet around a datagram, as the capture of a raw-IP link would hold it.
std::string IpPacket(std::uint32_t src, std::uint16_t sport, std::uint32_t dst, std::uint16_t dport,
                     const TIdBytes& payload) {
    std::string ip;
    const std::uint16_t total = static_cast<std::uint16_t>(20 + 8 + payload.size());
    PutBE16(ip, 0x4500);
    PutBE16(ip, total);
    PutBE16(ip, 0);      // identification
    PutBE16(ip, 0x4000); // don't fragment
    PutBE16(ip, 0x4011); // TTL 64, UDP
    PutBE16(ip, 0);      // checksum, below
    PutBE16(ip, static_cast<std::uint16_t>(src >> 16));
    PutBE16(ip, static_cast<std::uint16_t>(src));
    PutBE16(ip, static_cast<std::uint16_t>(dst >> 16));
    PutBE16(ip, static_cast<std::uint16_t>(dst));
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
        sum += static_cast<std::uint8_t>(ip[i]) << 8 | static_cast<std::uint8_t>(ip[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<char>(~sum >> 8);
    ip[11] = static_cast<char>(~sum & 0xFF);
    PutBE16(ip, sport);
    PutBE16(ip, dport);
    PutBE16(ip, static_cast<std::uint16_t>(8 + payload.size()));
    PutBE16(ip, 0); // no UDP checksum
    ip.append(payload.begin(), payload.end());
    return ip;
}

// A classic pcap file of raw-IP packets (link type 101).
std::string Pcap(const std::vector<std::string>& packets) {
    std::string out;
    PutLE32(out, 0xA1B2C3D4);
    PutLE32(out, 0x00040002); // version 2.4
    PutLE32(out, 0);          // time zone
    PutLE32(out, 0);          // accuracy
    PutLE32(out, 65535);      // snap length
    PutLE32(out, 101);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        PutLE32(out, static_cast<std::uint32_t>(1700000000 + i));
        PutLE32(out, 0);
        PutLE32(out, static_cast<std::uint32_t>(packets[i].size()));
        PutLE32(out, static_cast<std::uint32_t>(packets[i].size()));
        out += packets[i];
    }
    return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, '\t');)
        fields.push_back(f);
    return fields;
}

} // namespace

TEST(DnsQuery, TsharkReadsOurExchangeAsAStandardQueryAndItsReply) {
    const std::string tshark = FindProgram("tshark");
    if (tshark.empty())
        GTEST_SKIP() << "tshark is not installed";

    TResponder server("127.0.1.21",
                      [](const TQuery& q, TResponder& self) { self.Reply(q, MakeReply(q, ARecord(192, 0, 2, 1), 1)); });
    TIdDNSResolver r;
    r.Host = server.Address();
    r.Port = server.Port();
    r.PrepareQuery(kFixtureName);
    r.Resolve();
    const std::vector<TQuery> queries = server.WaitForQueries(1);
    ASSERT_EQ(queries.size(), 1u);
    ASSERT_EQ(queries[0].Bytes, r.QueryPacket); // what went over the wire is what was built

    const std::uint32_t serverAddress = Ipv4(server.Address());
    const std::string path = testing::TempDir() + "dns_query_" + std::to_string(getpid()) + ".pcap";
    std::ofstream(path, std::ios::binary)
        << Pcap({IpPacket(queries[0].FromAddress, queries[0].FromPort, serverAddress, server.Port(), queries[0].Bytes),
                 IpPacket(serverAddress, server.Port(), queries[0].FromAddress, queries[0].FromPort, r.ReplyPacket)});
    const auto result = testsupport::RunProcess({tshark, "-n",
                                                 "-r",   path,
                                                 "-d",   "udp.port==" + std::to_string(server.Port()) + ",dns",
                                                 "-T",   "fields",
                                                 "-E",   "separator=/t",
                                                 "-e",   "dns.id",
                                                 "-e",   "dns.flags.response",
                                                 "-e",   "dns.flags.opcode",
                                                 "-e",   "dns.flags.truncated",
                                                 "-e",   "dns.flags.recdesired",
                                                 "-e",   "dns.flags.z",
                                                 "-e",   "dns.count.queries",
                                                 "-e",   "dns.count.answers",
                                                 "-e",   "dns.count.auth_rr",
                                                 "-e",   "dns.count.add_rr",
                                                 "-e",   "dns.qry.name",
                                                 "-e",   "dns.count.labels",
                                                 "-e",   "dns.qry.type",
                                                 "-e",   "dns.qry.class",
                                                 "-e",   "dns.a",
                                                 "-e",   "_ws.malformed"},
                                                {"HOME=" + testing::TempDir()});
    std::remove(path.c_str());
    ASSERT_EQ(result.ExitCode, 0) << result.Err;

    std::vector<std::string> lines;
    std::stringstream out(result.Out);
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << result.Out;
    char id[8];
    std::snprintf(id, sizeof id, "0x%04x", r.Header.ID);
    std::vector<std::string> query = SplitTabs(lines[0]);
    query.resize(16); // empty trailing fields: no address, not malformed
    const std::vector<std::string> expectedQuery = {id,  "0", "0",          "0", "1", "0",      "1", "0",
                                                    "0", "0", kFixtureName, "3", "1", "0x0001", "",  ""};
    EXPECT_EQ(query, expectedQuery) << lines[0];
    const std::vector<std::string> reply = SplitTabs(lines[1]);
    ASSERT_GE(reply.size(), 15u) << lines[1];
    EXPECT_EQ(reply[0], id);
    EXPECT_EQ(reply[1], "1");
    EXPECT_EQ(reply[7], "1");
    EXPECT_EQ(reply[14], "192.0.2.1");
    EXPECT_EQ(r.Answers[0].RData.IPAddress, "192.0.2.1");
}
