// Where the INI file can live on Windows.
#include "Config.h"

#include <windows.h>

#include <io.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& w) {
    if (w.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring Wide(const std::string& s) {
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

} // namespace

std::string ExecutablePath() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return "lumarodns.exe";
        if (n < buf.size())
            return Utf8(std::wstring(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

namespace config_platform {

bool FolderWritable(const std::string& folder) {
    return _waccess(Wide(folder.empty() ? "." : folder).c_str(), 2) == 0;
}

std::string UserConfigFolder() {
    const wchar_t* appData = _wgetenv(L"APPDATA");
    return (appData ? Utf8(appData) : std::string(".")) + "\\lumarodns";
}

const char* WindowProgramName() {
    return "lumarodns.exe";
}

} // namespace config_platform
