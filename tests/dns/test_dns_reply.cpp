// The checks and the decoding of a reply, on crafted datagrams: every response code, size
// check and record-length check, the obsolete record types, the compression-pointer rules
// and the attacks on them.
#include "ReplyFixtures.h"

#include <gtest/gtest.h>

#include <string>

using namespace dnstest;

namespace {

TIdBytes Cut(TIdBytes b, std::size_t length) {
    b.resize(length);
    return b;
}

TIdBytes With(TIdBytes b, std::size_t offset, std::uint8_t value) {
    b.at(offset) = value;
    return b;
}

TIdBytes Cat(TIdBytes a, const TIdBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TIdBytes Label(const std::string& text) {
    const std::string bytes = static_cast<char>(text.size()) + text;
    return TIdBytes(bytes.begin(), bytes.end());
}

// Runs the decoder as Resolve does after receiving bytes for the query kFixtureID of
// queryLength bytes; the error message, or "" when the reply is accepted.
std::string Outcome(TIdDNSResolver& r, const TIdBytes& bytes, int queryLength = 35) {
    r.Header.ID = kFixtureID;
    r.QueryLength = queryLength;
    r.ReplyPacket = bytes;
    try {
        r.ParseReply();
    } catch (const EIdDnsResolverError& e) {
        return e.what();
    }
    return "";
}

std::string Outcome(const TIdBytes& bytes, int queryLength = 35) {
    TIdDNSResolver r;
    return Outcome(r, bytes, queryLength);
}

const TIdBytes kGood = kGoodReply;
const TIdBytes kMName = {0x02, 'n', 's', 0xC0, 0x10};           // "ns.lumarodns.org"
const TIdBytes kRName = {0x04, 'h', 'o', 's', 't', 0xC0, 0x10}; // "host.lumarodns.org"
const TIdBytes kSoaNumbers = {0, 0, 0, 1, 0, 0, 0x0E, 0x10, 0, 0, 0x02, 0x58, 0, 0x09, 0x3A, 0x80, 0, 0, 0x01, 0x2C};
const TIdBytes kHinfo = {0x03, 'x', '8', '6', 0x05, 'L', 'i', 'n', 'u', 'x'};
const TIdBytes kMinfo = {0x02, 'r', 'm', 0xC0, 0x10, 0x02, 'e', 'm', 0xC0, 0x10};

TIdBytes SoaData(std::size_t numberBytes) {
    return Cat(Cat(kMName, kRName), TIdBytes(kSoaNumbers.begin(), kSoaNumbers.begin() + numberBytes));
}

} // namespace

TEST(DnsReply, DecodesATypicalReply) {
    TIdDNSResolver r;
    ASSERT_EQ(Outcome(r, kGood), "");
    EXPECT_EQ(r.ReplyLength, 86);
    EXPECT_EQ(r.Header.ID, kFixtureID);
    EXPECT_EQ(r.Header.Flags, 0x8180);
    EXPECT_EQ(r.Header.QDCount, 1);
    EXPECT_EQ(r.Header.ANCount, 3);
    ASSERT_EQ(r.Questions.Count(), 1u);
    EXPECT_EQ(r.Questions[0].QName, kFixtureName);
    EXPECT_EQ(r.Questions[0].QType, 1);
    EXPECT_EQ(r.Questions[0].QClass, 1);
    ASSERT_EQ(r.Answers.Count(), 3u);
    EXPECT_EQ(r.Answers[0].Name, kFixtureName);
    EXPECT_EQ(r.Answers[0].RType, 5);
    EXPECT_EQ(r.Answers[0].RClass, 1);
    EXPECT_EQ(r.Answers[0].TTL, 3600u);
    EXPECT_EQ(r.Answers[0].RDLength, 7);
    EXPECT_EQ(r.Answers[0].RData.DomainName, "edge.lumarodns.org");
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(r.Answers[i].Name, "edge.lumarodns.org");
        EXPECT_EQ(r.Answers[i].RType, 1);
        EXPECT_EQ(r.Answers[i].TTL, 60u);
    }
    EXPECT_EQ(r.Answers[1].RData.IPAddress, "192.0.2.10");
    EXPECT_EQ(r.Answers[2].RData.IPAddress, "192.0.2.11");
    EXPECT_EQ(r.Authority.Count(), 0u);
    EXPECT_EQ(r.Additional.Count(), 0u);
}

TEST(DnsReply, EveryFailingCheckHasItsMessage) {
    const std::string size = "Invalid Packet Size ";
    const std::string small = "Received Packet is too small. ";
    struct Case {
        const char* What;
        TIdBytes Bytes;
        int QueryLength;
        std::string Message;
    } cases[] = {
        // response codes, before any length beyond 4 bytes is looked at
        {"rcode 1", With(kGood, good::kFlagsLow, 0x81), 35, "DNS Server Reports Query Format Error"},
        {"rcode 2", With(kGood, good::kFlagsLow, 0x82), 35, "DNS Server Reports Query Server Error"},
        {"rcode 3", With(kGood, good::kFlagsLow, 0x83), 35, "DNS Server Reports Query Name Error"},
        {"rcode 4", With(kGood, good::kFlagsLow, 0x84), 35, "DNS Server Reports Query Not Implemented Error"},
        {"rcode 5", With(kGood, good::kFlagsLow, 0x85), 35, "DNS Server Reports Query Refused Error"},
        {"rcode 6", With(kGood, good::kFlagsLow, 0x86), 35, "Server Returned Unknown Error"},
        {"rcode 9", With(kGood, good::kFlagsLow, 0x89), 35, "Server Returned Unknown Error"},
        {"rcode 15", With(kGood, good::kFlagsLow, 0x8F), 35, "Server Returned Unknown Error"},
        {"rcode 3 in 11 bytes", Cut(With(kGood, good::kFlagsLow, 0x83), 11), 35, "DNS Server Reports Query Name Error"},
        // identifier and the three sizes of the header
        {"other identifier", With(kGood, 1, 0x35), 35, "Invalid Header Id 4660"},
        {"other identifier in 11 bytes", Cut(With(kGood, 0, 0x99), 11), 35, "Invalid Header Id 4660"},
        {"empty", {}, 35, small + "Less than 4 bytes 28"},
        {"3 bytes", Cut(kGood, 3), 35, small + "Less than 4 bytes 28"},
        {"3 bytes, other identifier", Cut(With(kGood, 0, 0x99), 3), 35, small + "Less than 4 bytes 28"},
        {"4 bytes", Cut(kGood, 4), 35, small + "Less than 12 bytes 29"},
        {"11 bytes", Cut(kGood, 11), 35, small + "Less than 12 bytes 29"},
        {"shorter than the query", Cut(kGood, 34), 35, small + "Less than 12 bytes 30"},
        // the question
        {"question name missing", Cut(kGood, 12), 12, size + "2"},
        {"pointer's second byte missing", Cut(With(kGood, 12, 0xC0), 13), 12, size + "2"},
        {"pointer past the end", With(With(kGood, 12, 0xC0), 13, 0xF0), 12, size + "2"},
        {"label past the end", Cut(kGood, 20), 12, size + "3"},
        {"no QTYPE", Cut(kGood, 31), 12, size + "4"},
        {"half a QTYPE", Cut(kGood, 32), 12, size + "5"},
        {"no QCLASS", Cut(kGood, 33), 12, size + "5"},
        {"half a QCLASS", Cut(kGood, 34), 12, size + "6"},
        // records announced but nothing left
        {"answers announced, none there", Cut(kGood, good::kQuestionEnd), 12, small + "31"},
        {"answers announced, one byte there", Cut(kGood, good::kQuestionEnd + 1), 12, small + "31"},
        {"authority announced after the answers", With(kGood, good::kNSCount, 1), 35, small + "32"},
        {"additional announced after the answers", With(kGood, good::kARCount, 1), 35, small + "32"},
        {"additional announced after the authority",
         With(With(With(kGood, good::kANCount, 2), good::kNSCount, 1), good::kARCount, 1), 35, small + "33"},
        // record headers and lengths
        {"record header cut", Cut(kGood, good::kAnswer1 + 2), 12, size + "23"},
        {"record header ends at the end", Cut(kGood, good::kAnswer1 + 12), 12, size + "23"},
        {"record data past the end", Cut(kGood, good::kAnswer2 - 1), 12, size + "23"},
        {"last record's RDLENGTH cut in half", Cut(With(kGood, good::kAnswer3RDLength, 0), good::kAnswer3 + 11), 35,
         size + "23"},
        {"A of 2 bytes at the end", Cut(With(kGood, good::kAnswer3RDLength, 2), good::kEnd - 2), 35, size + "7"},
        {"CNAME name runs out", Cut(With(With(kGood, good::kANCount, 1), good::kAnswer1RDLength, 5), 52), 35,
         size + "8"},
        // types the decoder refuses
        {"MD", With(kGood, good::kAnswer2Type, 3), 35, "MD is an Obsolete Command. Use MX."},
        {"MF", With(kGood, good::kAnswer2Type, 4), 35, "MF is an Obsolete Command. USE MX."},
        {"MAILB", With(kGood, good::kAnswer2Type, 253), 35, "-Err 501 MailB is not implemented"},
        {"MAILA", With(kGood, good::kAnswer2Type, 254), 35, "MailA is an Obsolete Command. USE MX."},
        {"MAILB in authority", With(With(With(kGood, good::kANCount, 1), good::kNSCount, 2), good::kAnswer3Type, 253),
         35, "-Err 501 MailB is not implemented"},
        {"MAILB in additional", With(With(With(kGood, good::kANCount, 2), good::kARCount, 1), good::kAnswer3Type, 253),
         35, "-Err 501 MailB is not implemented"},
        // SOA
        {"SOA ends after MNAME", OneRecordReply(6, kMName), 35, size + "9"},
        {"SOA without SERIAL", OneRecordReply(6, SoaData(4)), 35, size + "10"},
        {"SOA without REFRESH", OneRecordReply(6, SoaData(8)), 35, size + "11"},
        {"SOA without RETRY", OneRecordReply(6, SoaData(12)), 35, size + "12"},
        {"SOA without EXPIRE", OneRecordReply(6, SoaData(16)), 35, size + "13"},
        {"SOA with 3 bytes of MINIMUM", OneRecordReply(6, SoaData(19)), 35, size + "14"},
        // WKS
        {"WKS of 4 bytes", OneRecordReply(11, {192, 0, 2, 1}), 35, size + "15"},
        {"WKS with 7 bytes of bit map", OneRecordReply(11, {192, 0, 2, 1, 6, 1, 2, 3, 4, 5, 6, 7}), 35, size + "16"},
        // HINFO: each character-string must leave a byte after it
        {"HINFO CPU cut", OneRecordReply(13, {0x03, 'x', '8', '6'}), 35, size + "17"},
        {"HINFO OS at the very end", OneRecordReply(13, kHinfo), 35, size + "18"},
        // MINFO
        {"MINFO ends after RMAILBX", OneRecordReply(14, TIdBytes(kMinfo.begin(), kMinfo.begin() + 5)), 35, size + "19"},
        {"MINFO ends after EMAILBX", OneRecordReply(14, kMinfo), 35, size + "20"},
        // MX
        {"MX of 2 bytes", OneRecordReply(15, {0x00, 0x0A}), 35, size + "21"},
        {"MX with 2 bytes after PREFERENCE", OneRecordReply(15, {0x00, 0x0A, 0xC0, 0x10}), 35, size + "22"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Outcome(c.Bytes, c.QueryLength), c.Message) << c.What;
}

TEST(DnsReply, FlagsOtherThanTheResponseCodeDoNotMatter) {
    EXPECT_EQ(Outcome(With(kGood, 2, 0x83)), "") << "TC set";
    EXPECT_EQ(Outcome(With(kGood, 2, 0x01)), "") << "QR clear";
    EXPECT_EQ(Outcome(With(kGood, 2, 0xFD)), "") << "opcode 15, AA, RD";
}

TEST(DnsReply, EchoedQuestionWithoutAnswersIsAccepted) {
    TIdDNSResolver r;
    EXPECT_EQ(Outcome(r, With(Cut(kGood, good::kQuestionEnd), good::kANCount, 0)), "");
    ASSERT_EQ(r.Questions.Count(), 1u);
    EXPECT_EQ(r.Questions[0].QName, kFixtureName);
    EXPECT_EQ(r.Answers.Count(), 0u);
}

TEST(DnsReply, WithoutQuestionSectionRecordsStartAtOffset12) {
    TIdBytes reply = {0x12, 0x34, 0x81, 0x80, 0, 0, 0, 1, 0, 0, 0, 0}; // QDCOUNT 0, ANCOUNT 1
    reply = Cat(reply, Cat(Cat(Label("www"), Label("lumarodns")), Cat(Label("org"), {0})));
    reply = Cat(reply, {0, 1, 0, 1, 0, 0, 0, 30, 0, 4, 198, 51, 100, 7});
    ASSERT_GE(reply.size(), 35u);
    TIdDNSResolver r;
    ASSERT_EQ(Outcome(r, reply), "");
    EXPECT_EQ(r.Questions.Count(), 0u);
    ASSERT_EQ(r.Answers.Count(), 1u);
    EXPECT_EQ(r.Answers[0].Name, kFixtureName);
    EXPECT_EQ(r.Answers[0].RData.IPAddress, "198.51.100.7");
}

TEST(DnsReply, RecordsGoIntoTheirSections) {
    // The same three records as one answer, one authority and one additional record.
    TIdDNSResolver r;
    TIdBytes reply = With(With(With(kGood, good::kANCount, 1), good::kNSCount, 1), good::kARCount, 1);
    ASSERT_EQ(Outcome(r, reply), "");
    ASSERT_EQ(r.Answers.Count(), 1u);
    ASSERT_EQ(r.Authority.Count(), 1u);
    ASSERT_EQ(r.Additional.Count(), 1u);
    EXPECT_EQ(r.Answers[0].RData.DomainName, "edge.lumarodns.org");
    EXPECT_EQ(r.Authority[0].RData.IPAddress, "192.0.2.10");
    EXPECT_EQ(r.Additional[0].RData.IPAddress, "192.0.2.11");
}

TEST(DnsReply, InflatedAnswerCountStopsAtTheEndOfTheReply) {
    TIdDNSResolver r;
    ASSERT_EQ(Outcome(r, With(With(kGood, good::kANCount - 1, 0xFF), good::kANCount, 0xFF)), "");
    EXPECT_EQ(r.Header.ANCount, 0xFFFF);
    EXPECT_EQ(r.Answers.Count(), 3u);
}

TEST(DnsReply, RejectsInflatedQuestionCount) {
    TIdDNSResolver r;
    // The records are read as questions until the eighth runs out of bytes.
    EXPECT_EQ(Outcome(r, With(With(kGood, 4, 0xFF), 5, 0xFF)), "Invalid Packet Size 4");
    EXPECT_LE(r.Questions.Count(), 10u); // one item per question read, never one per announced
}

TEST(DnsReply, AAAAIsSkippedAndTheRecordsAfterItDecode) {
    const TIdBytes aaaa = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    TIdBytes reply = Cat(With(OneRecordReply(28, aaaa), good::kANCount, 2),
                         {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 1});
    TIdDNSResolver r;
    ASSERT_EQ(Outcome(r, reply), "");
    ASSERT_EQ(r.Answers.Count(), 2u);
    EXPECT_EQ(r.Answers[0].RType, 28);
    EXPECT_EQ(r.Answers[0].RDLength, 16);
    EXPECT_TRUE(r.Answers[0].RawData.empty());
    EXPECT_TRUE(r.Answers[0].RData.IPAddress.empty());
    EXPECT_EQ(r.Answers[1].RData.IPAddress, "192.0.2.1");
}

TEST(DnsReply, RootOwnerNameIsEmpty) {
    TIdBytes reply = OneRecordReply(1, {192, 0, 2, 9});
    reply.erase(reply.begin() + 35);
    reply[35] = 0x00; // owner: the root, one zero byte
    TIdDNSResolver r;
    ASSERT_EQ(Outcome(r, reply), "");
    ASSERT_EQ(r.Answers.Count(), 1u);
    EXPECT_EQ(r.Answers[0].Name, "");
    EXPECT_EQ(r.Answers[0].RData.IPAddress, "192.0.2.9");
}

TEST(DnsReply, DecodesEveryRecordDataType) {
    TIdDNSResolver r;
    for (std::uint16_t type : {2, 5, 7, 8, 9, 12}) {
        ASSERT_EQ(Outcome(r, OneRecordReply(type, kRName)), "") << type;
        EXPECT_EQ(r.Answers[0].RData.DomainName, "host.lumarodns.org") << type;
    }

    ASSERT_EQ(Outcome(r, OneRecordReply(6, SoaData(20))), "");
    const TRdata& soa = r.Answers[0].RData;
    EXPECT_EQ(soa.MName, "ns.lumarodns.org");
    EXPECT_EQ(soa.RName, "host.lumarodns.org");
    EXPECT_EQ(soa.Serial, 1u);
    EXPECT_EQ(soa.Refresh, 3600u);
    EXPECT_EQ(soa.Retry, 600u);
    EXPECT_EQ(soa.Expire, 604800u);
    EXPECT_EQ(soa.Minimum, 300u);

    ASSERT_EQ(Outcome(r, OneRecordReply(11, {192, 0, 2, 1, 6, 1, 2, 3, 4, 5, 6, 7, 8})), "");
    EXPECT_EQ(r.Answers[0].RData.WKSAddress, 0xC0000201u);
    EXPECT_EQ(r.Answers[0].RData.Protocol, 6);
    EXPECT_EQ(std::string(r.Answers[0].RData.BitMap, r.Answers[0].RData.BitMap + 8), "\1\2\3\4\5\6\7\10");

    // HINFO and MINFO need a byte after their data; it lies outside RDLENGTH here.
    ASSERT_EQ(Outcome(r, Cat(OneRecordReply(13, kHinfo), {0})), "");
    EXPECT_EQ(r.Answers[0].RData.CPU, "x86");
    EXPECT_EQ(r.Answers[0].RData.OS, "Linux");
    ASSERT_EQ(Outcome(r, Cat(OneRecordReply(14, kMinfo), {0})), "");
    EXPECT_EQ(r.Answers[0].RData.RMailBox, "rm.lumarodns.org");
    EXPECT_EQ(r.Answers[0].RData.EMailBox, "em.lumarodns.org");

    ASSERT_EQ(Outcome(r, OneRecordReply(15, {0x00, 0x0A, 0x04, 'm', 'a', 'i', 'l', 0xC0, 0x10})), "");
    EXPECT_EQ(r.Answers[0].RData.Preference, 10);
    EXPECT_EQ(r.Answers[0].RData.Exchange, "mail.lumarodns.org");

    const TIdBytes raw = {0x05, 'h', 'e', 'l', 'l', 'o', 0x00, 0xFF};
    for (std::uint16_t type : {10, 16, 252, 255}) {
        ASSERT_EQ(Outcome(r, OneRecordReply(type, raw)), "") << type;
        EXPECT_EQ(r.Answers[0].RawData, raw) << type;
    }
    // Any other type is skipped by its length.
    ASSERT_EQ(Outcome(r, OneRecordReply(99, raw)), "");
    EXPECT_TRUE(r.Answers[0].RawData.empty());
}

TEST(DnsReply, ShortTextsAreCutAt255AndDomainNamesAreNot) {
    TIdBytes longName;
    for (int i = 0; i < 5; ++i)
        longName = Cat(longName, Label(std::string(63, static_cast<char>('a' + i))));
    longName.push_back(0); // 5 * 64 - 1 = 319 characters
    TIdDNSResolver r;
    ASSERT_EQ(Outcome(r, OneRecordReply(6, Cat(Cat(longName, {0}), kSoaNumbers))), "");
    EXPECT_EQ(r.Answers[0].RData.MName.size(), 255u);
    EXPECT_EQ(r.Answers[0].RData.MName.substr(0, 64), std::string(63, 'a') + ".");
    ASSERT_EQ(Outcome(r, OneRecordReply(5, longName)), "");
    EXPECT_EQ(r.Answers[0].RData.DomainName.size(), 319u);
}

TEST(DnsReply, AnyByteFrom64IsAPointerWithItsLowSixBits) {
    TIdDNSResolver r;
    ASSERT_EQ(Outcome(r, With(kGood, good::kAnswer1, 0x40)), ""); // 0x40 0x0C -> 12
    EXPECT_EQ(r.Answers[0].Name, kFixtureName);
    EXPECT_EQ(Outcome(With(kGood, good::kAnswer1, 0x41)), "Invalid Packet Size 2"); // -> 268
}

TEST(DnsReply, ForwardPointerIsFollowed) {
    const TIdBytes reply = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0, 18, // 12 question name: pointer to 18
                            0,    1,    0,    1,                                      // 14 QTYPE, QCLASS
                            0x03, 'w',  'w',  'w',  0};                               // 18 "www"
    TIdDNSResolver r;
    ASSERT_EQ(Outcome(r, reply, 12), "");
    EXPECT_EQ(r.Questions[0].QName, "www");
    EXPECT_EQ(r.Questions[0].QType, 1);
}

TEST(DnsReply, LastRecordWithoutDataEndingAtTheEndIsAccepted) {
    TIdDNSResolver r;
    ASSERT_EQ(Outcome(r, GoodReplyWithEmptyOpt()), "");
    EXPECT_EQ(r.Answers.Count(), 3u);
    ASSERT_EQ(r.Additional.Count(), 1u);
    EXPECT_EQ(r.Additional[0].Name, "");
    EXPECT_EQ(r.Additional[0].RType, rtOPT);
    EXPECT_EQ(r.Additional[0].RClass, 4096);
    EXPECT_EQ(r.Additional[0].RDLength, 0);
    // The same with an empty NULL record as the last answer.
    ASSERT_EQ(
        Outcome(r, Cut(With(With(kGood, good::kAnswer3Type, rtNULL), good::kAnswer3RDLength, 0), good::kAnswer3 + 12)),
        "");
    ASSERT_EQ(r.Answers.Count(), 3u);
    EXPECT_EQ(r.Answers[2].RDLength, 0);
    EXPECT_TRUE(r.Answers[2].RawData.empty());
}

namespace {

// A question name at offset 12 made of `jumps` pointers, each to the next, then the root;
// with `cycle`, the last pointer goes back to the first instead.
TIdBytes PointerChain(int jumps, bool cycle = false) {
    TIdBytes reply = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < jumps; ++i) {
        const std::size_t next = cycle && i == jumps - 1 ? 12 : reply.size() + 2;
        reply.push_back(static_cast<std::uint8_t>(0xC0 | next >> 8));
        reply.push_back(static_cast<std::uint8_t>(next & 0xFF));
    }
    reply.push_back(0);
    return Cat(reply, {0, 1, 0, 1});
}

const std::string kPointerError = "Name Compression Pointers Form a Loop or a Chain Longer Than 16384";

} // namespace

TEST(DnsReply, DeepCnameChainOfSeventeenBackwardJumpsDecodes) {
    TIdDNSResolver r;
    ASSERT_EQ(Outcome(r, kDeepCnameReply), "");
    ASSERT_EQ(r.Answers.Count(), 9u);
    std::string target = kFixtureName;
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(r.Answers[i].Name, target) << i;
        EXPECT_EQ(r.Answers[i].RType, rtCNAME) << i;
        target = std::string(1, static_cast<char>('a' + i)) + "." + target;
        EXPECT_EQ(r.Answers[i].RData.DomainName, target) << i;
    }
    EXPECT_EQ(r.Answers[8].Name, kDeepCnameOwner);
    EXPECT_EQ(r.Answers[8].RData.IPAddress, "192.0.2.17");
}

TEST(DnsReply, AcceptsEveryPointerChainThatEnds) {
    // A chain the size of the largest reply the exchange takes is still no loop.
    for (int jumps : {1, 16, 17, 128, 4000}) {
        TIdDNSResolver r;
        ASSERT_EQ(Outcome(r, PointerChain(jumps), 12), "") << jumps;
        EXPECT_EQ(r.Questions[0].QName, "") << jumps;
    }
}

TEST(DnsReply, RejectsPointerChainThatComesRoundAgain) {
    for (int jumps : {2, 17, 4000})
        EXPECT_EQ(Outcome(PointerChain(jumps, true), 12), kPointerError) << jumps;
}

TEST(DnsReply, RejectsPointerCycle) {
    // a pointer to itself, in the question and in an owner name
    EXPECT_EQ(Outcome(With(With(kGood, 12, 0xC0), 13, 12), 12), kPointerError);
    EXPECT_EQ(Outcome(With(kGood, good::kAnswer1 + 1, good::kAnswer1)), kPointerError);
    // two names pointing at each other
    TIdBytes mutual = With(kGood, good::kAnswer1Data + 6, good::kAnswer2); // edge. -> owner of answer 2
    EXPECT_EQ(Outcome(mutual), kPointerError);
}

TEST(DnsReply, RejectsLabelLoopThroughPointer) {
    // "edge." followed by a pointer back to "edge.": the text would grow without end.
    EXPECT_EQ(Outcome(With(kGood, good::kAnswer1Data + 6, good::kAnswer1Data)), kPointerError);
}

TEST(DnsReply, ClearsTheLastDecodingAndKeepsTheIdentifier) {
    TIdDNSResolver r;
    ASSERT_EQ(Outcome(r, kGood), "");
    EXPECT_EQ(Outcome(r, With(kGood, good::kAnswer2Type, 3)), "MD is an Obsolete Command. Use MX.");
    EXPECT_EQ(r.Answers.Count(), 2u); // what was decoded up to the error
    EXPECT_EQ(Outcome(r, Cut(kGood, 2)), "Received Packet is too small. Less than 4 bytes 28");
    EXPECT_EQ(r.Answers.Count(), 0u);
    EXPECT_EQ(r.Questions.Count(), 0u);
    EXPECT_EQ(r.Header.ID, kFixtureID);
    EXPECT_EQ(r.ReplyLength, 2);
}

TEST(DnsReply, ReadNameMovesTheOffsetPastTheName) {
    TIdDNSResolver r;
    r.ReplyPacket = kGood;
    std::size_t offset = 12;
    EXPECT_EQ(r.ReadName(offset), kFixtureName);
    EXPECT_EQ(offset, 31u); // past the zero byte
    offset = good::kAnswer2;
    EXPECT_EQ(r.ReadName(offset), "edge.lumarodns.org");
    EXPECT_EQ(offset, good::kAnswer2 + 2); // past the first pointer
    offset = good::kEnd;
    EXPECT_THROW(r.ReadName(offset), EIdDnsResolverError);
}
