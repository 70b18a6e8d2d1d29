// Where the INI file can live on Windows.
#include "Config.h"

#include "wylib/Wytext_win.h"

#include <windows.h>

#include <io.h>

#include <cstdlib>
#include <string>
#include <vector>

std::string ExecutablePath() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return "lumarodns.exe";
        if (n < buf.size())
            return wylib::WideToUtf8(std::wstring(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

namespace config_platform {

bool FolderWritable(const std::string& folder) {
    return _waccess(wylib::Utf8ToWide(folder.empty() ? "." : folder).c_str(), 2) == 0;
}

std::string UserConfigFolder() {
    const wchar_t* appData = _wgetenv(L"APPDATA");
    return (appData ? wylib::WideToUtf8(appData) : std::string(".")) + "\\lumarodns";
}

std::string SystemPrefix() {
    return {};
}

const char* WindowProgramName() {
    return "lumarodns.exe";
}

} // namespace config_platform
