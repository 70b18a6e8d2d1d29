// On Windows the C runtime's argv is in the ANSI code page, which cannot hold every connection
// name; the UTF-16 command line can. Output is written as UTF-8 bytes in binary mode, so pipes
// and files get the same bytes as on Linux, and a console is switched to UTF-8 to show them.
#include "Cli.h"
#include "wylib/Wytext_win.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

namespace cli {

namespace {

UINT gConsoleCodePage = 0;

void RestoreConsole() {
    if (gConsoleCodePage != 0)
        ::SetConsoleOutputCP(gConsoleCodePage);
}

} // namespace

std::vector<std::string> StartConsole(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (_isatty(_fileno(stdout)) || _isatty(_fileno(stderr))) {
        // The console belongs to the caller's shell too: give it its code page back at exit.
        gConsoleCodePage = ::GetConsoleOutputCP();
        if (gConsoleCodePage != 0 && gConsoleCodePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
            std::atexit(RestoreConsole);
        else
            gConsoleCodePage = 0;
    }

    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!words)
        return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(wylib::WideToUtf8(words[i]));
    ::LocalFree(words);
    return args;
}

} // namespace cli
