#include "Wytext_win.h"

#include <windows.h>

namespace wylib {

namespace {

std::wstring Decode(UINT codePage, const std::string& bytes) {
    if (bytes.empty())
        return {};
    const int n = ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return wide;
}

} // namespace

std::wstring Utf8ToWide(const std::string& text) { return Decode(CP_UTF8, text); }

std::string WideToUtf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string bytes(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    return bytes;
}

std::string CodePageToUtf8(unsigned codePage, const std::string& bytes) {
    if (codePage == CP_UTF8)
        return bytes;
    return WideToUtf8(Decode(codePage, bytes));
}

std::wstring QuoteArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only in front of a quote: there each one is doubled and
        // the quote itself escaped; elsewhere they stand as they are.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows: trailing backslashes must not escape it.
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

bool BuildCommandLine(const std::vector<std::string>& argv, std::wstring& commandLine) {
    commandLine.clear();
    if (argv.empty() || argv[0].empty())
        return false;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::wstring word = Utf8ToWide(argv[i]);
        if (word.find(L'\0') != std::wstring::npos)
            return false;
        if (i == 0) {
            // The program name is split by other rules (no escapes at all), so it is only
            // enclosed, and a quote in it could not be carried.
            if (word.find(L'"') != std::wstring::npos)
                return false;
            commandLine = word.find_first_of(L" \t") == std::wstring::npos ? word : L"\"" + word + L"\"";
        } else {
            commandLine += L' ';
            commandLine += QuoteArgument(word);
        }
    }
    return true;
}

} // namespace wylib
