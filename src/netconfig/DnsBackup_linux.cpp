// Where the backup file lives and how it is replaced on Linux: a temporary file in the same
// folder, synced, renamed over the old one, the folder synced; a lock file serialises the
// read-modify-write of two commands run at once.
#include "DnsBackup.h"

#include "Elevation_linux.h"
#include "Nmcli_linux.h"
#include "wylib/Wyhome.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kFileName[] = "dns-backup";
// Far above any real backup; a larger file is not ours.
const off_t kMaxFileSize = 16 * 1024 * 1024;

// errno injected by the test seam for this step, or 0.
int Fault(TBackupWriteStep step) {
    return InjectedBackupFault(step);
}

class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (FFd >= 0)
            ::close(FFd);
    }
    int Get() const { return FFd; }
    // Closes now, so a failing close (data not written after all) can be reported.
    int Close() {
        const int fd = FFd;
        FFd = -1;
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int FFd;
};

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string SystemError(int error) {
    return std::strerror(error);
}

std::string ReadError(const std::string& path, int error) {
    return "无法读取DNS设置备份文件 " + path + ": " + SystemError(error);
}

std::string WriteError(const std::string& path, int error) {
    return "无法写入DNS设置备份文件 " + path + ": " + SystemError(error);
}

} // namespace

// mkdir -p with mode 0700 for what it creates: the backup names the user's servers, which are
// nobody else's business. Folders that exist keep their mode.
bool MakePrivateFolders(const std::string& folder, std::string& error) {
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/')
            continue;
        const std::string part = folder.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) == 0 || errno == EEXIST)
            continue;
        error = "无法建立文件夹 " + part + ": " + SystemError(errno);
        return false;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "无法建立文件夹 " + folder + ": " + SystemError(errno ? errno : ENOTDIR);
        return false;
    }
    return true;
}

namespace {

bool SyncFolder(const std::string& folder) {
    if (const int e = Fault(TBackupWriteStep::SyncFolder)) {
        errno = e;
        return false;
    }
    TFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Get() >= 0 && ::fsync(fd.Get()) == 0;
}

// Holds an exclusive lock on the file beside the backup for its lifetime.
class TBackupLock {
public:
    bool Acquire(const std::string& path, std::string& error) {
        const std::string lockPath = path + ".lock";
        // Read-only is enough for flock, and lets a read-only folder fail where the backup is
        // written, with that file's name in the message.
        FFd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (FFd < 0) {
            error = "无法打开锁文件 " + lockPath + ": " + SystemError(errno);
            return false;
        }
        while (::flock(FFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error = "无法锁定 " + lockPath + ": " + SystemError(errno);
                return false;
            }
        }
        return true;
    }
    ~TBackupLock() {
        if (FFd >= 0)
            ::close(FFd); // releases the lock
    }

private:
    int FFd = -1;
};

// The home of the user whose backup this is: under pkexec the user who asked for the change
// (pkexec runs us as root with an environment of its own), else the user this process runs as.
std::string BackupOwnerHome() {
    if (const uid_t invoking = InvokingUser(); invoking != ::getuid()) {
        const passwd* pw = ::getpwuid(invoking);
        return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? std::string(pw->pw_dir) : std::string();
    }
    return wylib::HomeFolder();
}

} // namespace

std::string DnsBackupFolder(std::string& error) {
    // The XDG base directory rules say a relative XDG_STATE_HOME is to be ignored. Under pkexec
    // the environment is not the user's.
    const char* state = InvokingUser() == ::getuid() ? std::getenv("XDG_STATE_HOME") : nullptr;
    std::string base;
    if (state && state[0] == '/') {
        base = state;
    } else {
        const std::string home = BackupOwnerHome();
        if (home.empty()) {
            error = "找不到用户的主文件夹, 无法保存原有的DNS设置";
            return {};
        }
        base = home + (home.back() == '/' ? "" : "/") + ".local/state";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + (base == "/" ? "" : "/") + "lumarodns";
}

std::string DnsBackupPath(std::string& error) {
    const std::string folder = DnsBackupFolder(error);
    return folder.empty() ? std::string() : folder + "/" + kFileName;
}

bool TDnsBackup::Load(std::string& error) {
    FEntries.clear();
    FDamaged.clear();
    TFd fd(::open(FPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT)
            return true;
        error = ReadError(FPath, errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        error = ReadError(FPath, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = ReadError(FPath, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return false;
    }
    if (st.st_size > kMaxFileSize) {
        error = "DNS设置备份文件 " + FPath + " 已损坏: 文件过大";
        return false;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = ReadError(FPath, errno);
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        if (static_cast<off_t>(text.size()) > kMaxFileSize) {
            error = "DNS设置备份文件 " + FPath + " 已损坏: 文件过大";
            return false;
        }
    }
    std::vector<TDnsBackupEntry> entries;
    std::vector<TDamagedBackupEntry> damaged;
    std::string reason;
    if (!ParseDnsBackup(text, entries, damaged, reason)) {
        error = "DNS设置备份文件 " + FPath + " 已损坏: " + reason +
                "。其中保存的是各网络连接原有的DNS设置: 请用文本编辑器修正它; 确实不再需要时, 可以删除这个文件。";
        return false;
    }
    FEntries = std::move(entries);
    FDamaged = std::move(damaged);
    return true;
}

bool TDnsBackup::Write(const std::vector<TDnsBackupEntry>& entries, std::string& error) {
    const std::string folder = FolderOf(FPath);
    const std::string text = FormatDnsBackup(entries, FDamaged);
    // Never put a file in place that we could not read back (an entry with a UUID that is not
    // one, say): it would hide every other entry behind a damaged-file error.
    std::vector<TDnsBackupEntry> check;
    std::vector<TDamagedBackupEntry> checkDamaged;
    std::string reason;
    if (!ParseDnsBackup(text, check, checkDamaged, reason) || check != entries ||
        checkDamaged.size() != FDamaged.size()) {
        error = "无法写入DNS设置备份文件 " + FPath + ": 设置无法保存(" + reason + ")";
        return false;
    }
    std::string temp = FPath + ".XXXXXX";
    int e = Fault(TBackupWriteStep::CreateTemp);
    TFd fd(e ? -1 : ::mkstemp(temp.data()));
    if (fd.Get() < 0) {
        error = WriteError(FPath, e ? e : errno);
        return false;
    }
    // From here every failure leaves the old file as it was and takes the half-made one away.
    auto fail = [&](int code) {
        fd.Close();
        ::unlink(temp.c_str());
        error = WriteError(FPath, code);
        return false;
    };
    if (::fchmod(fd.Get(), 0600) != 0)
        return fail(errno);
    for (size_t done = 0; done < text.size();) {
        if ((e = Fault(TBackupWriteStep::Write)))
            return fail(e);
        const ssize_t n = ::write(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
    if ((e = Fault(TBackupWriteStep::Sync)))
        return fail(e);
    if (::fsync(fd.Get()) != 0)
        return fail(errno);
    if (fd.Close() != 0)
        return fail(errno);
    if ((e = Fault(TBackupWriteStep::Rename)))
        return fail(e);
    if (::rename(temp.c_str(), FPath.c_str()) != 0)
        return fail(errno);
    // The new file is in place; only a synced folder makes the rename itself survive a crash.
    if (!SyncFolder(folder)) {
        error = WriteError(FPath, errno);
        return false;
    }
    return true;
}

bool TDnsBackup::Keep(const TDnsBackupEntry& entry, std::string& error) {
    if (!MakePrivateFolders(FolderOf(FPath), error))
        return false;
    TBackupLock lock;
    if (!lock.Acquire(FPath, error) || !Load(error))
        return false;
    if (Find(entry.Uuid))
        return true;
    if (const TDamagedBackupEntry* d = DamagedFor(entry.Uuid, entry.Connection)) {
        error = DescribeDamagedEntry(*d, FPath);
        return false;
    }
    std::vector<TDnsBackupEntry> entries = FEntries;
    entries.push_back(entry);
    if (!Write(entries, error))
        return false;
    FEntries = std::move(entries);
    return true;
}

bool TDnsBackup::Remove(const std::string& uuid, std::string& error) {
    struct stat st {};
    if (::stat(FolderOf(FPath).c_str(), &st) != 0 && errno == ENOENT) {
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
    if (!Replace(entries, error))
        return false;
    FEntries = std::move(entries);
    return true;
}

bool TDnsBackup::Forget(const std::string& key, size_t& dropped, std::string& error) {
    dropped = 0;
    struct stat st {};
    if (::stat(FolderOf(FPath).c_str(), &st) != 0 && errno == ENOENT) {
        FEntries.clear();
        FDamaged.clear();
        return true;
    }
    TBackupLock lock;
    if (!lock.Acquire(FPath, error) || !Load(error))
        return false;
    std::vector<TDnsBackupEntry> entries;
    for (const TDnsBackupEntry& e : FEntries) {
        if (e.Uuid != key && e.Connection != key)
            entries.push_back(e);
    }
    std::vector<TDamagedBackupEntry> damaged;
    for (const TDamagedBackupEntry& d : FDamaged) {
        if (d.Uuid != key && d.Connection != key)
            damaged.push_back(d);
    }
    dropped = FEntries.size() - entries.size() + FDamaged.size() - damaged.size();
    if (dropped == 0)
        return true;
    const std::vector<TDamagedBackupEntry> before = FDamaged;
    FDamaged = damaged;
    if (!Replace(entries, error)) {
        FDamaged = before;
        return false;
    }
    FEntries = std::move(entries);
    return true;
}

// Writes entries (and what is damaged) in place of the file, or removes it when nothing is left.
bool TDnsBackup::Replace(const std::vector<TDnsBackupEntry>& entries, std::string& error) {
    if (entries.empty() && FDamaged.empty()) {
        if (::unlink(FPath.c_str()) != 0 && errno != ENOENT) {
            error = WriteError(FPath, errno);
            return false;
        }
        if (!SyncFolder(FolderOf(FPath))) {
            error = WriteError(FPath, errno);
            return false;
        }
        return true;
    }
    return Write(entries, error);
}

// The NetworkManager side: what a profile holds before we change it, and putting that back.

bool ReadDnsSettings(const std::string& connection, const std::string& uuid, TDnsBackupEntry& entry,
                     std::string& error) {
    nmcli::TDnsSettings s;
    if (!nmcli::ReadDnsSettings(uuid, s, error))
        return false;
    entry = TDnsBackupEntry{};
    entry.Connection = connection;
    entry.Uuid = uuid;
    entry.Dns = s.Dns4;
    entry.IgnoreAutoDns = s.IgnoreAuto4;
    entry.HasIpv6 = nmcli::HasIpv6(s);
    if (entry.HasIpv6) {
        entry.Dns6 = s.Dns6;
        entry.IgnoreAutoDns6 = s.IgnoreAuto6;
    }
    return true;
}

bool BackupBeforeChange(const std::string& connection, std::string& error) {
    std::vector<nmcli::TActiveProfile> profiles;
    if (!nmcli::FindActive(connection, profiles, error))
        return false; // the change itself would fail the same way; nothing to keep
    for (const nmcli::TActiveProfile& p : profiles) {
        TDnsBackupEntry entry;
        if (!ReadDnsSettings(p.Name, p.Uuid, entry, error))
            return false;
        if (!KeepInUserBackup(entry, error))
            return false;
    }
    return true;
}

TRestoreResult RestoreDnsSettings(const TDnsBackupEntry& entry, std::string& error) {
    nmcli::TDnsSettings now;
    const nmcli::TResult exists = nmcli::Run({"-g", "connection.uuid", "connection", "show", "uuid", entry.Uuid});
    // nmcli's exit code 10: no such profile.
    if (exists.Started && !exists.TimedOut && exists.ExitCode == 10) {
        error = "[" + entry.Connection + "]这个网络连接已不存在(UUID " + entry.Uuid +
                "), 无法恢复它的设置; 用 lumarodns-cli dns forget " + entry.Uuid + " 删去这条记录。";
        return TRestoreResult::Gone;
    }
    if (!nmcli::ReadDnsSettings(entry.Uuid, now, error))
        return TRestoreResult::Failed;
    nmcli::TDnsSettings back = now;
    back.Dns4 = entry.Dns;
    back.IgnoreAuto4 = entry.IgnoreAutoDns;
    if (entry.HasIpv6) {
        back.Dns6 = entry.Dns6;
        back.IgnoreAuto6 = entry.IgnoreAutoDns6;
    }
    const nmcli::TResult r = nmcli::Run([&] {
        std::vector<std::string> args = {"connection", "modify", "uuid", entry.Uuid};
        for (std::string& w : nmcli::SettingWords(back, entry.HasIpv6 && nmcli::HasIpv6(now)))
            args.push_back(std::move(w));
        return args;
    }());
    if (!r.Ok()) {
        error = nmcli::ErrorText(r);
        return TRestoreResult::Failed;
    }
    return nmcli::ApplyStored(entry.Uuid, back, error) ? TRestoreResult::Restored : TRestoreResult::Failed;
}
