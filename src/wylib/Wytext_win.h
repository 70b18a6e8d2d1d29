// Texts at the Windows API: the program keeps UTF-8, the wide (W) functions take UTF-16, console
// programs print in their console's code page, and a child's argument vector travels as one
// command line that the child splits again.
#pragma once

#include <string>
#include <vector>

namespace wylib {

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// Bytes in a Windows code page to UTF-8 (a console program prints in its console's code page;
// a console made for a child starts with the OEM one, GetOEMCP).
std::string CodePageToUtf8(unsigned codePage, const std::string& bytes);

// Quotes one argument so that CommandLineToArgvW and the C runtime read it back unchanged:
// blanks and quotes are enclosed, backslashes are doubled only where a quote follows them.
std::wstring QuoteArgument(const std::wstring& argument);

// argv joined into one command line, argv[0] first. False for a vector no command line can
// carry: empty, an empty or quoted program name, or a NUL character inside a word.
bool BuildCommandLine(const std::vector<std::string>& argv, std::wstring& commandLine);

} // namespace wylib
