// Where the backup file lives and how it is replaced on Windows: in the user's local application
// data folder, written to a temporary file beside it, flushed, and moved over the old one in one
// step; a lock on a file beside it serialises the read-modify-write of two commands run at once.
#include "DnsBackup.h"

#include "Registry_win.h"
#include "wylib/Wytext_win.h"

#include <windows.h>

#include <shlobj.h>


namespace {

const wchar_t kFileName[] = L"dns-backup";
// Far above any real backup; a larger file is not ours.
const LONGLONG kMaxFileSize = 16 * 1024 * 1024;

// The error code the test seam injects for this step, or 0.
DWORD Fault(TBackupWriteStep step) {
    return static_cast<DWORD>(InjectedBackupFault(step));
}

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

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ReadError(const std::string& path, DWORD error) {
    return "无法读取DNS设置备份文件 " + path + ": " + winreg::ErrorText(error);
}

std::string WriteError(const std::string& path, DWORD error) {
    return "无法写入DNS设置备份文件 " + path + ": " + winreg::ErrorText(error);
}

bool MakeFolder(const std::string& folder, std::string& error) {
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

// Holds an exclusive lock on the file beside the backup for its lifetime.
class TBackupLock {
public:
    bool Acquire(const std::string& path, std::string& error) {
        const std::string lockPath = path + ".lock";
        FFile = ::CreateFileW(Wide(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (FFile == INVALID_HANDLE_VALUE) {
            error = "无法打开锁文件 " + lockPath + ": " + winreg::ErrorText(::GetLastError());
            return false;
        }
        OVERLAPPED whole{};
        if (!::LockFileEx(FFile, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
            error = "无法锁定 " + lockPath + ": " + winreg::ErrorText(::GetLastError());
            return false;
        }
        return true;
    }
    ~TBackupLock() {
        if (FFile != INVALID_HANDLE_VALUE)
            ::CloseHandle(FFile); // releases the lock
    }

private:
    HANDLE FFile = INVALID_HANDLE_VALUE;
};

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

std::string DnsBackupPath(std::string& error) {
    const std::string folder = DnsBackupFolder(error);
    return folder.empty() ? std::string() : folder + "\\" + wylib::WideToUtf8(kFileName);
}

bool TDnsBackup::Load(std::string& error) {
    FEntries.clear();
    TFile file(::CreateFileW(Wide(FPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
            return true;
        error = ReadError(FPath, e);
        return false;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size)) {
        error = ReadError(FPath, ::GetLastError());
        return false;
    }
    if (size.QuadPart > kMaxFileSize) {
        error = "DNS设置备份文件 " + FPath + " 已损坏: 文件过大";
        return false;
    }
    std::string text;
    char buffer[16384];
    DWORD n = 0;
    for (;;) {
        if (!::ReadFile(file.Get(), buffer, sizeof buffer, &n, nullptr)) {
            error = ReadError(FPath, ::GetLastError());
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, n);
        if (static_cast<LONGLONG>(text.size()) > kMaxFileSize) {
            error = "DNS设置备份文件 " + FPath + " 已损坏: 文件过大";
            return false;
        }
    }
    std::vector<TDnsBackupEntry> entries;
    std::string reason;
    if (!ParseDnsBackup(text, entries, reason)) {
        error = "DNS设置备份文件 " + FPath + " 已损坏: " + reason;
        return false;
    }
    FEntries = std::move(entries);
    return true;
}

bool TDnsBackup::Write(const std::vector<TDnsBackupEntry>& entries, std::string& error) {
    const std::string text = FormatDnsBackup(entries);
    // Never put a file in place that we could not read back: it would hide every other entry
    // behind a damaged-file error.
    std::vector<TDnsBackupEntry> check;
    std::string reason;
    if (!ParseDnsBackup(text, check, reason) || check != entries) {
        error = "无法写入DNS设置备份文件 " + FPath + ": 设置无法保存(" + reason + ")";
        return false;
    }
    const std::wstring temp = Wide(FPath) + L".new-" + std::to_wstring(::GetCurrentProcessId());
    DWORD e = Fault(TBackupWriteStep::CreateTemp);
    TFile file(
        e ? INVALID_HANDLE_VALUE
          : ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        error = WriteError(FPath, e ? e : ::GetLastError());
        return false;
    }
    // From here every failure leaves the old file as it was and takes the half-made one away.
    auto fail = [&](DWORD code) {
        file.Close();
        ::DeleteFileW(temp.c_str());
        error = WriteError(FPath, code);
        return false;
    };
    for (size_t done = 0; done < text.size();) {
        if ((e = Fault(TBackupWriteStep::Write)))
            return fail(e);
        DWORD n = 0;
        if (!::WriteFile(file.Get(), text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr))
            return fail(::GetLastError());
        if (n == 0)
            return fail(ERROR_WRITE_FAULT);
        done += n;
    }
    if ((e = Fault(TBackupWriteStep::Sync)))
        return fail(e);
    if (!::FlushFileBuffers(file.Get()))
        return fail(::GetLastError());
    if (!file.Close())
        return fail(::GetLastError());
    if ((e = Fault(TBackupWriteStep::Rename)))
        return fail(e);
    // One step that replaces the old file, written through so the move itself is on disk when it
    // returns (what syncing the folder does on Linux).
    if (!::MoveFileExW(temp.c_str(), Wide(FPath).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(::GetLastError());
    return true;
}

bool TDnsBackup::Keep(const TDnsBackupEntry& entry, std::string& error) {
    if (!MakeFolder(FolderOf(FPath), error))
        return false;
    TBackupLock lock;
    if (!lock.Acquire(FPath, error) || !Load(error))
        return false;
    if (Find(entry.Uuid))
        return true;
    std::vector<TDnsBackupEntry> entries = FEntries;
    entries.push_back(entry);
    if (!Write(entries, error))
        return false;
    FEntries = std::move(entries);
    return true;
}

bool TDnsBackup::Remove(const std::string& uuid, std::string& error) {
    if (::GetFileAttributesW(Wide(FolderOf(FPath)).c_str()) == INVALID_FILE_ATTRIBUTES) {
        FEntries.clear();
        return true; // no folder, no backup, nothing to drop
    }
    TBackupLock lock;
    if (!lock.Acquire(FPath, error) || !Load(error))
        return false;
    std::vector<TDnsBackupEntry> entries;
    for (const TDnsBackupEntry& e : FEntries) {
        if (e.Uuid != uuid)
            entries.push_back(e);
    }
    if (entries.size() == FEntries.size())
        return true;
    if (entries.empty()) {
        if (!::DeleteFileW(Wide(FPath).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
            error = WriteError(FPath, ::GetLastError());
            return false;
        }
    } else if (!Write(entries, error)) {
        return false;
    }
    FEntries = std::move(entries);
    return true;
}

bool TDnsBackup::Forget(const std::string& key, size_t& dropped, std::string& error) {
    dropped = 0;
    if (::GetFileAttributesW(Wide(FolderOf(FPath)).c_str()) == INVALID_FILE_ATTRIBUTES) {
        FEntries.clear();
        return true;
    }
    std::vector<std::string> uuids;
    {
        TBackupLock lock;
        if (!lock.Acquire(FPath, error) || !Load(error))
            return false;
        for (const TDnsBackupEntry& e : FEntries) {
            if (e.Uuid == key || e.Connection == key)
                uuids.push_back(e.Uuid);
        }
    }
    for (const std::string& uuid : uuids) {
        if (!Remove(uuid, error))
            return false;
        ++dropped;
    }
    return true;
}
