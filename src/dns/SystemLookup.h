// The platform's part of LookUpHost: HostLookup_linux.cpp and HostLookup_win.cpp ask the system,
// HostLookup.cpp does the rest the same way on every platform.
#pragma once

#include "wylib/Wynet.h"

#include <string>

namespace encrypted {

// The first address, in the system's own order, the system gives for name (only of a family
// this machine has an address of). False when there is none: why then holds the system's words
// for its failure, or is empty when it answered with no address of either family.
bool SystemAddress(const std::string& name, wylib::TIpAddress& address, std::string& why);

} // namespace encrypted
