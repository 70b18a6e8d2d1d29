// Stands in for netsh in tests (Wine's netsh does nothing). Found beside the test program, as
// the command templates look there first. Each run appends its words to the file named by
// LUMARO_FAKE_NETSH_LOG (each word closed by 0x1F, each run by 0x1E). A word equal to
// LUMARO_FAKE_NETSH_FAIL makes it print a message in the console code page and exit 1.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string Encode(UINT codePage, const std::wstring& w) {
    if (w.empty())
        return {};
    const int n = WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring Env(const wchar_t* name) {
    wchar_t value[4096];
    const DWORD n = GetEnvironmentVariableW(name, value, 4096);
    return n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring();
}

} // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string record;
    bool fail = false;
    const std::wstring failWord = Env(L"LUMARO_FAKE_NETSH_FAIL");
    for (int i = 1; i < argc; ++i) {
        record += Encode(CP_UTF8, argv[i]) + '\x1f';
        fail = fail || (!failWord.empty() && failWord == argv[i]);
    }
    record += '\x1e';
    const std::wstring log = Env(L"LUMARO_FAKE_NETSH_LOG");
    if (!log.empty()) {
        HANDLE f = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return 3;
        DWORD n = 0;
        WriteFile(f, record.data(), static_cast<DWORD>(record.size()), &n, nullptr);
        CloseHandle(f);
    }
    if (fail) {
        // Like netsh: the reason on standard output, in the console's code page.
        const std::string text = Encode(GetConsoleOutputCP() ? GetConsoleOutputCP() : GetOEMCP(),
                                        L"The interface is unknown.\r\n");
        DWORD n = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
        return 1;
    }
    return 0;
}
