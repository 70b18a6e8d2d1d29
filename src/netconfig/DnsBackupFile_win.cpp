// Where the backup file lives and how it is replaced on Windows: in the user's local application
// data folder, written to a temporary file beside it, flushed, and moved over the old one in one
// step; LockFileEx on a file beside it.
#include "DnsBackupFile.h"

#include "Registry_win.h"
#include "wylib/Wytext_win.h"

#include <windows.h>

#include <shlobj.h>

namespace backupfile {

const char kPathSeparator[] = "\\";

} // namespace backupfile

namespace {

class TFile {
public:
    explicit TFile(HANDLE h = INVALID_HANDLE_VALUE) : FHandle(h) {}
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;
    ~TFile() { Close(); }
    HANDLE Get() const { return FHandle; }
    bool Valid() const { return FHandle != INVALID_HANDLE_VALUE; }
    bool Close() {
        const HANDLE h = FHandle;
        FHandle = INVALID_HANDLE_VALUE;
        return h == INVALID_HANDLE_VALUE || ::CloseHandle(h);
    }

private:
    HANDLE FHandle;
};

std::wstring Wide(const std::string& path) {
    return wylib::Utf8ToWide(path);
}

std::string LocalAppData() {
    // The variable first, so a test (or a user) can point it elsewhere; the shell's folder when
    // it is not set to an absolute path.
    wchar_t buffer[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH);
    if (n > 2 && n < MAX_PATH && (buffer[1] == L':' || (buffer[0] == L'\\' && buffer[1] == L'\\')))
        return wylib::WideToUtf8(std::wstring(buffer, n));
    if (::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer) == S_OK)
        return wylib::WideToUtf8(buffer);
    return {};
}

} // namespace

// The folder is the user's own already: the local application data folder is nobody else's.
bool MakePrivateFolders(const std::string& folder, std::string& error) {
    // SHCreateDirectoryExW makes the missing parents too.
    const int rc = ::SHCreateDirectoryExW(nullptr, Wide(folder).c_str(), nullptr);
    if (rc == ERROR_SUCCESS || rc == ERROR_ALREADY_EXISTS || rc == ERROR_FILE_EXISTS) {
        const DWORD attributes = ::GetFileAttributesW(Wide(folder).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return true;
    }
    error = "无法建立文件夹 " + folder + ": " + winreg::ErrorText(rc == ERROR_SUCCESS ? ERROR_DIRECTORY : rc);
    return false;
}

std::string DnsBackupFolder(std::string& error) {
    std::string base = LocalAppData();
    if (base.empty()) {
        error = "找不到用户的本地应用数据文件夹, 无法保存原有的DNS设置";
        return {};
    }
    while (base.size() > 3 && (base.back() == '\\' || base.back() == '/'))
        base.pop_back();
    return base + "\\lumarodns";
}

namespace backupfile {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool FolderMissing(const std::string& folder) {
    return ::GetFileAttributesW(Wide(folder).c_str()) == INVALID_FILE_ATTRIBUTES;
}

TRead ReadWhole(const std::string& path, size_t limit, std::string& text, std::string& reason) {
    text.clear();
    TFile file(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
            return TRead::Missing;
        reason = winreg::ErrorText(e);
        return TRead::Failed;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size)) {
        reason = winreg::ErrorText(::GetLastError());
        return TRead::Failed;
    }
    if (static_cast<unsigned long long>(size.QuadPart) > limit)
        return TRead::TooLarge;
    char buffer[16384];
    DWORD n = 0;
    for (;;) {
        if (!::ReadFile(file.Get(), buffer, sizeof buffer, &n, nullptr)) {
            reason = winreg::ErrorText(::GetLastError());
            return TRead::Failed;
        }
        if (n == 0)
            return TRead::Ok;
        text.append(buffer, n);
        if (text.size() > limit)
            return TRead::TooLarge;
    }
}

bool ReplaceWhole(const std::string& path, const std::string& text, std::string& reason) {
    const std::wstring temp = Wide(path) + L".new-" + std::to_wstring(::GetCurrentProcessId());
    DWORD e = static_cast<DWORD>(InjectedFault(TBackupWriteStep::CreateTemp));
    TFile file(
        e ? INVALID_HANDLE_VALUE
          : ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        reason = winreg::ErrorText(e ? e : ::GetLastError());
        return false;
    }
    // From here every failure leaves the old file as it was and takes the half-made one away.
    auto fail = [&](DWORD code) {
        file.Close();
        ::DeleteFileW(temp.c_str());
        reason = winreg::ErrorText(code);
        return false;
    };
    for (size_t done = 0; done < text.size();) {
        if ((e = static_cast<DWORD>(InjectedFault(TBackupWriteStep::Write))))
            return fail(e);
        DWORD n = 0;
        if (!::WriteFile(file.Get(), text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr))
            return fail(::GetLastError());
        if (n == 0)
            return fail(ERROR_WRITE_FAULT);
        done += n;
    }
    if ((e = static_cast<DWORD>(InjectedFault(TBackupWriteStep::Sync))))
        return fail(e);
    if (!::FlushFileBuffers(file.Get()))
        return fail(::GetLastError());
    if (!file.Close())
        return fail(::GetLastError());
    if ((e = static_cast<DWORD>(InjectedFault(TBackupWriteStep::Rename))))
        return fail(e);
    // One step that replaces the old file, written through so the move itself is on disk when it
    // returns (what syncing the folder does on Linux).
    if (!::MoveFileExW(temp.c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(::GetLastError());
    return true;
}

bool RemoveWhole(const std::string& path, std::string& reason) {
    if (!::DeleteFileW(Wide(path).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        reason = winreg::ErrorText(::GetLastError());
        return false;
    }
    return true;
}

TLock::~TLock() {
    if (FHandle != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(FHandle)); // releases the lock
}

bool TLock::Acquire(const std::string& path, TStep& failed, std::string& reason) {
    const HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failed = TStep::Open;
        reason = winreg::ErrorText(::GetLastError());
        return false;
    }
    FHandle = reinterpret_cast<std::intptr_t>(h);
    OVERLAPPED whole{};
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        failed = TStep::Lock;
        reason = winreg::ErrorText(::GetLastError());
        return false;
    }
    return true;
}

} // namespace backupfile
