// Where the commands run and which program a bare program word means, on Windows.
#include "ApplyDNS.h"
#include "ApplyDNSPlatform.h"

#include "ConnectionDNS.h"
#include "RunJournal_win.h"
#include "wylib/Wytext_win.h"
#include "wylib/Wywindows.h"

#include <windows.h>

#include <memory>
#include <mutex>
#include <vector>

namespace {

std::wstring ExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring ExecutableFolder() {
    const std::wstring exe = ExecutablePath();
    const size_t slash = exe.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash + 1);
}

std::wstring SystemFolder() {
    wchar_t buffer[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
    return n == 0 || n >= MAX_PATH ? std::wstring() : std::wstring(buffer, n) + L"\\";
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

std::string CommandFolder() {
    return wylib::WideToUtf8(ExecutableFolder());
}

// A bare word is looked for beside the running program first (as on Linux), then in the system
// folder, where netsh lives. Naming the file found keeps CreateProcess from trying the current
// folder, which may hold anything.
std::string ResolveCommandProgram(const std::string& word) {
    if (word.empty() || word.find_first_of("\\/:") != std::string::npos)
        return word;
    std::wstring name = wylib::Utf8ToWide(word);
    if (name.find(L'.') == std::wstring::npos)
        name += L".exe";
    for (const std::wstring& folder : {ExecutableFolder(), SystemFolder()}) {
        if (!folder.empty() && IsFile(folder + name))
            return wylib::WideToUtf8(folder + name);
    }
    return word;
}

// The commands are netsh itself, which keeps nothing: what the connection had is saved here
// before its first change, and a connection whose settings cannot be saved is left alone.
bool BeforeConnectionChange(const std::string& connection, std::vector<std::string>* output) {
    std::string error;
    if (BackupBeforeChange(connection, error))
        return true;
    if (output)
        wylib::SplitOutputLines(error, *output);
    return false;
}

// The window runs elevated and netsh writes one server at a time: every run is its commands.
TRunWay RunWay(bool) {
    return TRunWay::Commands;
}

bool BeginWholeLists(std::vector<std::string>&, std::string& error) {
    error = "not on Windows";
    return false;
}

bool WriteWholeList(const std::string&, const std::vector<std::string>&, bool, std::string& error) {
    error = "not on Windows";
    return false;
}

void EndWholeLists() {}

bool RunInWriter(const std::vector<std::string>&, const std::vector<std::string>&, const TApplyObserver&,
                 const std::atomic<bool>&) {
    return true;
}

bool RunRecordPresent() {
    return RunJournalPresent();
}

namespace {

std::mutex gRunMutex;
std::unique_ptr<TNetshRun> gRun;

} // namespace

// Every run is recorded: the window's and the CLI's alike run netsh themselves.
bool BeginCommandRun(std::vector<std::string>& told, std::string& error) {
    std::lock_guard lock(gRunMutex);
    gRun = std::make_unique<TNetshRun>();
    if (gRun->Begin(told, error))
        return true;
    gRun.reset();
    return false;
}

bool OpenCommandRecord(const std::string& connection, const std::vector<std::string>& written, bool withIPv6,
                       std::string& error) {
    std::lock_guard lock(gRunMutex);
    if (!gRun) {
        error = "这次设置没有记录, 不能修改网络连接。";
        return false;
    }
    return gRun->OpenConnection(connection, written, withIPv6, error);
}

void CloseCommandRecord(const std::string& connection, bool onlyAsBefore) {
    std::lock_guard lock(gRunMutex);
    if (gRun)
        gRun->CloseConnection(connection, onlyAsBefore);
}

void EndCommandRun() {
    std::lock_guard lock(gRunMutex);
    if (gRun)
        gRun->End();
    gRun.reset();
}

// What the run recorded is put back in this process: `dns restore` in a process of its own
// would wait for the journal this run holds.
bool RescueConnection(const std::string& connection, std::vector<std::string>& output) {
    std::string error;
    {
        std::lock_guard lock(gRunMutex);
        if (!gRun)
            return RunRestoreCommand(connection, output);
        if (gRun->PutBack(connection, error))
            return true;
    }
    wylib::SplitOutputLines(error, output);
    return false;
}
