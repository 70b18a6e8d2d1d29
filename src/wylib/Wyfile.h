// File names as the system takes them, and whole files written so that a failure leaves nothing
// half-written behind.
#pragma once

#include <filesystem>
#include <string>

namespace wylib {

// A file name in UTF-8 as the system takes it: Windows opens it as UTF-16, never through the
// ANSI code page, which has no room for most Chinese names. Every user-given name goes through
// this before it is opened.
std::filesystem::path Utf8Path(const std::string& utf8);

// Writes bytes as the file at path (UTF-8): into a new file beside it first, which then replaces
// the old one, so a failed write (a full disk, a folder without rights) leaves the old file as it
// was. False with the system's reason in error.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error);

} // namespace wylib
