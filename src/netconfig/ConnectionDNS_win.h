// What the Windows side of ConnectionDNS asks of the system besides netsh and the registry, with
// its test seam.
#pragma once

#include <functional>

// The system's build number (22000 and later: Windows 11), as RtlGetVersion gives it:
// GetVersionEx answers what the program's manifest claims to know, not the system.
unsigned long WindowsBuild();

// Test seam: the build number WindowsBuild answers from now on (an empty reader: the system's
// own). Returns the previous reader.
using TWindowsBuildReader = std::function<unsigned long()>;
TWindowsBuildReader SetWindowsBuildReader(TWindowsBuildReader reader);
