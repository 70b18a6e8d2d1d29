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
