// The test helper's Windows twin: CreateProcessW, three pipes, a reader thread per output.
#include "Subprocess.h"

#include "wylib/Wytext_win.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <map>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

struct TPipe {
    HANDLE Read = nullptr;
    HANDLE Write = nullptr;
};

TPipe MakePipe(bool childReads) {
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    TPipe p;
    if (!::CreatePipe(&p.Read, &p.Write, &sa, 0))
        throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(childReads ? p.Write : p.Read, HANDLE_FLAG_INHERIT, 0);
    return p;
}

void ReadAll(HANDLE h, std::string& into) {
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0)
        into.append(buf, n);
}

// This process's environment with the extra entries laid over it, as CreateProcessW takes it.
std::wstring EnvironmentBlock(const std::vector<std::string>& extraEnv) {
    // Windows compares variable names without regard to case.
    auto upper = [](std::wstring s) {
        for (wchar_t& c : s)
            c = static_cast<wchar_t>(::towupper(c));
        return s;
    };
    std::map<std::wstring, std::wstring> vars;
    wchar_t* env = ::GetEnvironmentStringsW();
    for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
        const std::wstring entry = e;
        const size_t eq = entry.find(L'=', 1); // "=C:=C:\..." entries start with '='
        vars[upper(entry.substr(0, eq))] = entry;
    }
    ::FreeEnvironmentStringsW(env);
    for (const std::string& extra : extraEnv) {
        const std::wstring entry = wylib::Utf8ToWide(extra);
        vars[upper(entry.substr(0, entry.find(L'=', 1)))] = entry;
    }
    std::wstring block;
    for (const auto& [name, entry] : vars) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

} // namespace

TProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                          const std::string& input) {
    std::wstring commandLine;
    if (!wylib::BuildCommandLine(argv, commandLine))
        throw std::runtime_error("no command line for " + (argv.empty() ? std::string() : argv[0]));
    std::wstring env = EnvironmentBlock(extraEnv);
    TPipe in, out, err;
    PROCESS_INFORMATION pi{};
    BOOL ok = FALSE;
    DWORD error = 0;
    // Wine on a loaded machine now and then loses a new process in its own start-up, before the
    // program's first instruction: CreateProcessW then fails with ERROR_INTERNAL_ERROR. Nothing
    // of the program ran, so starting it again is safe; Windows does not fail this way.
    constexpr int kStartTries = 3;
    for (int attempt = 0; attempt < kStartTries && !ok; ++attempt) {
        in = MakePipe(true);
        out = MakePipe(false);
        err = MakePipe(false);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in.Read;
        si.hStdOutput = out.Write;
        si.hStdError = err.Write;
        ok = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                              CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(), nullptr, &si, &pi);
        error = ok ? 0 : ::GetLastError();
        ::CloseHandle(in.Read);
        ::CloseHandle(out.Write);
        ::CloseHandle(err.Write);
        if (!ok) {
            ::CloseHandle(in.Write);
            ::CloseHandle(out.Read);
            ::CloseHandle(err.Read);
            if (error != ERROR_INTERNAL_ERROR)
                break;
        }
    }
    if (!ok)
        throw std::runtime_error("cannot start " + argv[0] + ": error " + std::to_string(error));
    TProcessResult r;
    std::thread outReader(ReadAll, out.Read, std::ref(r.Out));
    std::thread errReader(ReadAll, err.Read, std::ref(r.Err));
    DWORD written = 0;
    if (!input.empty()) {
        // The program may exit without reading; its output still counts.
        ::WriteFile(in.Write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    }
    ::CloseHandle(in.Write);
    outReader.join();
    errReader.join();
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    r.ExitCode = static_cast<int>(code);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(out.Read);
    ::CloseHandle(err.Read);
    return r;
}

} // namespace testsupport
