// Whole files written so that a failure leaves nothing half-written behind.
#pragma once

#include <string>

namespace wylib {

// Writes bytes as the file at path (UTF-8): into a new file beside it first, which then replaces
// the old one, so a failed write (a full disk, a folder without rights) leaves the old file as it
// was. False with the system's reason in error.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error);

} // namespace wylib
