// Measuring one DNS server: the host name every attempt asks for.
#pragma once

namespace wylib {

// A large public site that every recursive server, in China and abroad, resolves.
inline constexpr const char* QueryHostName = "www.baidu.com";

} // namespace wylib
