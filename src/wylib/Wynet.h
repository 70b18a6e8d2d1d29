// IPv4 text conversion with the rules of the classic inet_addr, the same on every platform.
#pragma once

#include <cstdint>
#include <string>

namespace wylib {

inline constexpr std::uint32_t kInAddrNone = 0xFFFFFFFFu;

// Dotted text to a number whose most significant byte is the first octet. Accepts one to
// four parts, each decimal, octal (leading 0) or hexadecimal (0x); the last part fills the
// remaining bytes. Anything else, and 255.255.255.255 itself, gives kInAddrNone.
std::uint32_t InetAddr(const std::string& text);

} // namespace wylib
