// The system's error texts in the user's words. The C library words errno in English whatever
// the desktop's language (and the CLI runs in the C locale), so the errors a user meets when
// opening files and sending datagrams have their Chinese text here.
#pragma once

#include <string>
#include <system_error>

namespace wylib {

// Chinese for an errno value; for the rare others, the C library's text with the number.
std::string ErrnoText(int error);

// ErrnoText for an errno code (or one the system maps to errno); otherwise the category's own
// text, which on Windows is the system's, already in the user's language.
std::string SystemErrorText(const std::error_code& code);

} // namespace wylib
