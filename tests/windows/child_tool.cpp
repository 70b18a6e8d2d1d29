// A console program the Windows tests start through the command runner. Its first word picks
// what it does; words arrive through CommandLineToArgvW, so what it records is what Windows
// hands a child.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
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

void WriteAll(HANDLE h, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr))
            std::exit(90);
        done += n;
    }
}

void WriteFileText(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        std::exit(91);
    WriteAll(f, bytes);
    CloseHandle(f);
}

// "\n" and "\r" written as two characters stand for the line ends.
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r')) {
            out += text[++i] == 'n' ? '\n' : '\r';
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace

int main() {
    int argc = 0;
    LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> w(wargv, wargv + argc);
    std::vector<std::string> a;
    for (const std::wstring& s : w)
        a.push_back(Utf8(s));
    const std::string mode = argc > 1 ? a[1] : "";
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);

    if (mode == "print" && argc == 5) { // print OUT ERR CODE
        WriteAll(out, Unescape(a[2]));
        WriteAll(err, Unescape(a[3]));
        return std::atoi(a[4].c_str());
    }
    if (mode == "bytes" && argc == 3) { // bytes HEX: raw bytes on stdout
        WriteAll(out, FromHex(a[2]));
        return 0;
    }
    if (mode == "args" && argc >= 3) { // args FILE WORD...: the words, each closed by a NUL
        std::string record;
        for (int i = 3; i < argc; ++i)
            record += a[i] + '\0';
        WriteFileText(w[2], record);
        return 0;
    }
    if (mode == "bulk" && argc == 3) { // bulk LINES: 100-byte numbered lines, then "done" on stderr
        const int lines = std::atoi(a[2].c_str());
        std::string block;
        for (int i = 0; i < lines; ++i) {
            char line[101];
            std::snprintf(line, sizeof line, "%07d%s\n", i, std::string(92, 'x').c_str());
            block += line;
            if (block.size() >= 65536 || i + 1 == lines) {
                WriteAll(out, block);
                block.clear();
            }
        }
        WriteAll(err, "done\n");
        return 0;
    }
    if (mode == "cwd" && argc == 3) { // cwd FILE: the current folder
        wchar_t folder[4096];
        const DWORD n = GetCurrentDirectoryW(4096, folder);
        WriteFileText(w[2], Utf8(std::wstring(folder, n)));
        return 0;
    }
    if (mode == "startup") { // how we were started: window state and standard input
        STARTUPINFOW si{};
        si.cb = sizeof si;
        GetStartupInfoW(&si);
        const bool hidden = (si.dwFlags & STARTF_USESHOWWINDOW) && si.wShowWindow == SW_HIDE;
        char buffer[16];
        DWORD n = 0;
        const BOOL read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr);
        WriteAll(out, std::string(hidden ? "hidden" : "shown") + "\n" + (read && n == 0 ? "input-ends" : "input-open") +
                          "\n");
        return 0;
    }
    if (mode == "hold" && argc == 3) { // hold PIDFILE: leave a child behind that keeps our output open
        std::wstring line = L"\"" + w[0] + L"\" sleep";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out;
        si.hStdError = err;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
            return 92;
        WriteFileText(w[2], std::to_string(pi.dwProcessId));
        WriteAll(out, "left a child\n");
        return 0;
    }
    if (mode == "sleep") {
        Sleep(120000);
        return 0;
    }
    WriteAll(err, "child_tool: unknown mode\n");
    return 99;
}
