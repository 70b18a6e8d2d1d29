// Byte-exact DNS messages the tests start from. Malformed cases change one byte of these or
// cut them at a length, so every fixture carries the offset of each field.
#pragma once

#include "dns/IdDNSResolver.h"

#include <cstdint>

namespace dnstest {

// The speed test's host name of the fixtures: three labels, 17 characters.
inline constexpr const char* kFixtureName = "www.lumarodns.org";
inline constexpr std::uint16_t kFixtureID = 0x1234;

// One field per line with its offset; kept out of the formatter.
// clang-format off
// The query for kFixtureName as one speed-test attempt sends it (35 bytes).
inline const TIdBytes kQuery = {
    0x12, 0x34,                               //  0 ID
    0x01, 0x00,                               //  2 flags: RD only (QR 0, opcode 0)
    0x00, 0x01,                               //  4 QDCOUNT 1
    0x00, 0x00,                               //  6 ANCOUNT 0
    0x00, 0x00,                               //  8 NSCOUNT 0
    0x00, 0x00,                               // 10 ARCOUNT 0
    0x03, 'w', 'w', 'w',                      // 12 label "www"
    0x09, 'l', 'u', 'm', 'a', 'r', 'o', 'd', 'n', 's', // 16 label "lumarodns"
    0x03, 'o', 'r', 'g',                      // 26 label "org"
    0x00,                                     // 30 end of name
    0x00, 0x01,                               // 31 QTYPE A
    0x00, 0x01,                               // 33 QCLASS IN
};                                            // 35 end

// A typical reply to kQuery: a CNAME to a name compressed against the question, and two A
// records owned by that name through a pointer into the CNAME's data (86 bytes).
inline const TIdBytes kGoodReply = {
    0x12, 0x34,                               //  0 ID
    0x81, 0x80,                               //  2 flags: QR RD RA, RCODE 0
    0x00, 0x01,                               //  4 QDCOUNT 1
    0x00, 0x03,                               //  6 ANCOUNT 3
    0x00, 0x00,                               //  8 NSCOUNT 0
    0x00, 0x00,                               // 10 ARCOUNT 0
    0x03, 'w', 'w', 'w',                      // 12 question name "www.
    0x09, 'l', 'u', 'm', 'a', 'r', 'o', 'd', 'n', 's', // 16   lumarodns.
    0x03, 'o', 'r', 'g', 0x00,                // 26   org" and its end at 30
    0x00, 0x01, 0x00, 0x01,                   // 31 QTYPE A, 33 QCLASS IN
    // answer 1
    0xC0, 0x0C,                               // 35 owner: pointer to 12
    0x00, 0x05, 0x00, 0x01,                   // 37 CNAME, 39 IN
    0x00, 0x00, 0x0E, 0x10,                   // 41 TTL 3600
    0x00, 0x07,                               // 45 RDLENGTH 7
    0x04, 'e', 'd', 'g', 'e', 0xC0, 0x10,     // 47 "edge." + pointer to 16 ("lumarodns.org")
    // answer 2
    0xC0, 0x2F,                               // 54 owner: pointer to 47 ("edge.lumarodns.org")
    0x00, 0x01, 0x00, 0x01,                   // 56 A, 58 IN
    0x00, 0x00, 0x00, 0x3C,                   // 60 TTL 60
    0x00, 0x04,                               // 64 RDLENGTH 4
    0xC0, 0x00, 0x02, 0x0A,                   // 66 192.0.2.10
    // answer 3
    0xC0, 0x2F,                               // 70 owner: pointer to 47
    0x00, 0x01, 0x00, 0x01,                   // 72 A, 74 IN
    0x00, 0x00, 0x00, 0x3C,                   // 76 TTL 60
    0x00, 0x04,                               // 80 RDLENGTH 4
    0xC0, 0x00, 0x02, 0x0B,                   // 82 192.0.2.11
};                                            // 86 end

// A deep CNAME chain as nsd compresses it (179 bytes): each CNAME's owner points at the previous
// target, and each target is one label and a pointer to its own owner, so the A record's owner
// "h.g.f.e.d.c.b.a.www.lumarodns.org" takes 17 backward jumps: 163 -> 159 -> 147 -> 143 -> ...
// -> 47 -> 35 -> 12. Every record: owner at +0, TYPE +2, CLASS IN +4, TTL 60 +6, RDLENGTH +10,
// data +12.
inline const TIdBytes kDeepCnameReply = {
    0x12, 0x34, 0x81, 0x80,                   //   0 ID, flags: QR RD RA, RCODE 0
    0x00, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, //   4 QDCOUNT 1, ANCOUNT 9 (8 CNAME + A), NSCOUNT 0, ARCOUNT 0
    0x03, 'w', 'w', 'w',                      //  12 question name "www.
    0x09, 'l', 'u', 'm', 'a', 'r', 'o', 'd', 'n', 's', //  16   lumarodns.
    0x03, 'o', 'r', 'g', 0x00,                //  26   org" and its end at 30
    0x00, 0x01, 0x00, 0x01,                   //  31 QTYPE A, 33 QCLASS IN
    0xC0, 0x0C, 0x00, 0x05, 0x00, 0x01, 0, 0, 0, 60, 0x00, 0x04, //  35 CNAME 1: owner -> 12 (the question name)
    0x01, 'a', 0xC0, 0x23,                                      //  47   target "a." -> 35 (its own owner)
    0xC0, 0x2F, 0x00, 0x05, 0x00, 0x01, 0, 0, 0, 60, 0x00, 0x04, //  51 CNAME 2: owner -> 47 (CNAME 1's target)
    0x01, 'b', 0xC0, 0x33,                                      //  63   target "b." -> 51 (its own owner)
    0xC0, 0x3F, 0x00, 0x05, 0x00, 0x01, 0, 0, 0, 60, 0x00, 0x04, //  67 CNAME 3: owner -> 63 (CNAME 2's target)
    0x01, 'c', 0xC0, 0x43,                                      //  79   target "c." -> 67 (its own owner)
    0xC0, 0x4F, 0x00, 0x05, 0x00, 0x01, 0, 0, 0, 60, 0x00, 0x04, //  83 CNAME 4: owner -> 79 (CNAME 3's target)
    0x01, 'd', 0xC0, 0x53,                                      //  95   target "d." -> 83 (its own owner)
    0xC0, 0x5F, 0x00, 0x05, 0x00, 0x01, 0, 0, 0, 60, 0x00, 0x04, //  99 CNAME 5: owner -> 95 (CNAME 4's target)
    0x01, 'e', 0xC0, 0x63,                                      // 111   target "e." -> 99 (its own owner)
    0xC0, 0x6F, 0x00, 0x05, 0x00, 0x01, 0, 0, 0, 60, 0x00, 0x04, // 115 CNAME 6: owner -> 111 (CNAME 5's target)
    0x01, 'f', 0xC0, 0x73,                                      // 127   target "f." -> 115 (its own owner)
    0xC0, 0x7F, 0x00, 0x05, 0x00, 0x01, 0, 0, 0, 60, 0x00, 0x04, // 131 CNAME 7: owner -> 127 (CNAME 6's target)
    0x01, 'g', 0xC0, 0x83,                                      // 143   target "g." -> 131 (its own owner)
    0xC0, 0x8F, 0x00, 0x05, 0x00, 0x01, 0, 0, 0, 60, 0x00, 0x04, // 147 CNAME 8: owner -> 143 (CNAME 7's target)
    0x01, 'h', 0xC0, 0x93,                                      // 159   target "h." -> 147 (its own owner)
    0xC0, 0x9F, 0x00, 0x01, 0x00, 0x01, 0, 0, 0, 60, 0x00, 0x04, // 163 A: owner -> 159 (CNAME 8's target)
    0xC0, 0x00, 0x02, 0x11,                   // 175   192.0.2.17
};                                           // 179 end
inline constexpr const char* kDeepCnameOwner = "h.g.f.e.d.c.b.a.www.lumarodns.org";

// kGoodReply with an empty OPT record as its last, additional record, as a forwarder that adds
// EDNS sends it (97 bytes): the record's 10 fixed bytes end exactly at the end of the reply.
inline TIdBytes GoodReplyWithEmptyOpt() {
    TIdBytes r = kGoodReply;
    r[11] = 1;                                // 10 ARCOUNT 1
    const TIdBytes opt = {
        0x00,                                 // 86 owner: the root
        0x00, 0x29,                           // 87 TYPE OPT (41)
        0x10, 0x00,                           // 89 CLASS: UDP payload size 4096
        0x00, 0x00, 0x00, 0x00,               // 91 TTL: extended RCODE 0, version 0, flags 0
        0x00, 0x00,                           // 95 RDLENGTH 0
    };                                       // 97 end
    r.insert(r.end(), opt.begin(), opt.end());
    return r;
}
// clang-format on

// Offsets into kGoodReply used by the malformed cases.
namespace good {
inline constexpr std::size_t kFlagsLow = 3, kANCount = 7, kNSCount = 9, kARCount = 11;
inline constexpr std::size_t kQuestionEnd = 35, kAnswer1 = 35, kAnswer1RDLength = 46, kAnswer1Data = 47;
inline constexpr std::size_t kAnswer2 = 54, kAnswer2Type = 57, kAnswer3 = 70, kAnswer3Type = 73;
inline constexpr std::size_t kAnswer3RDLength = 81, kEnd = 86;
} // namespace good

// Header and question of kGoodReply with one answer, for records built by a test: owner
// pointer to 12 at offset 35, then TYPE at 37, CLASS IN, TTL 300, RDLENGTH at 45, data at 47.
inline TIdBytes OneRecordReply(std::uint16_t type, const TIdBytes& data, int rdlength = -1) {
    TIdBytes r(kGoodReply.begin(), kGoodReply.begin() + 35);
    r[7] = 1; // ANCOUNT 1
    const std::uint16_t length = static_cast<std::uint16_t>(rdlength < 0 ? data.size() : rdlength);
    const TIdBytes head = {
        0xC0, 0x0C, static_cast<std::uint8_t>(type >> 8),   static_cast<std::uint8_t>(type),  0x00, 0x01, 0x00, 0x00,
        0x01, 0x2C, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    r.insert(r.end(), head.begin(), head.end());
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

} // namespace dnstest
