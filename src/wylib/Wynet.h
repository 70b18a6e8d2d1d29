// IPv4 text conversion with the rules of the classic inet_addr, the same on every platform. The
// one reader of address texts: the candidate list, the server a query goes to and the commands
// that write DNS settings all read through it, so a text names the same server everywhere.
#pragma once

#include <cstdint>
#include <string>

namespace wylib {

inline constexpr std::uint32_t kInAddrNone = 0xFFFFFFFFu;

// Dotted text to a number whose most significant byte is the first octet. Accepts one to
// four parts, each decimal, octal (leading 0) or hexadecimal (0x); the last part fills the
// remaining bytes ("127.0.0.010" is 127.0.0.8, "10.1" is 10.0.0.1). False for anything else.
bool ParseIPv4(const std::string& text, std::uint32_t& address);

// ParseIPv4's address, or kInAddrNone for a text it refuses; like inet_addr, 255.255.255.255
// cannot be told from a refusal.
std::uint32_t InetAddr(const std::string& text);

// The canonical text of an address: four decimal parts without leading zeros.
std::string FormatIPv4(std::uint32_t address);

// An address as a person types it: exactly four decimal parts of 0 to 255 ("a.b.c.d"), which is
// then the canonical text of the address. A part with a leading zero is refused: the classic
// reading takes "010" as octal eight where a person means ten, so such a text is never guessed
// at. False with a message naming the text (control characters escaped) otherwise.
bool ReadDottedQuad(const std::string& text, std::uint32_t& address, std::string& error);

} // namespace wylib
