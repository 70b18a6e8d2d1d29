// The system's lookup of a server's name, for an encrypted endpoint the list names without the
// address to reach it. One header for every platform: HostLookup_linux.cpp and HostLookup_win.cpp
// implement it.
#pragma once

#include <string>

namespace encrypted {

// The first address the system gives for name, of either family (only of a family this machine
// has an address of), as canonical text; a literal address is taken as it is. False with reason,
// one line in Chinese, when the name has no address or the lookup failed.
bool LookUpHost(const std::string& name, std::string& address, std::string& reason);

} // namespace encrypted
