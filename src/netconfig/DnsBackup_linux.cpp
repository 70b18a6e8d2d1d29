// Where the backup file lives and how it is replaced on Linux: a temporary file in the same
// folder, synced, renamed over the old one, the folder synced; a lock file serialises the
// read-modify-write of two commands run at once.
#include "DnsBackup.h"

#include "wylib/Wyhome.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kFileName[] = "dns-backup";
// Far above any real backup; a larger file is not ours.
const off_t kMaxFileSize = 16 * 1024 * 1024;

std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

TBackupFaultHook& Hook() {
    static TBackupFaultHook h;
    return h;
}

// errno injected by the test seam for this step, or 0.
int Fault(TBackupWriteStep step) {
    TBackupFaultHook hook;
    {
        std::lock_guard lock(HookMutex());
        hook = Hook();
    }
    return hook ? hook(step) : 0;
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

// mkdir -p with mode 0700 for what it creates: the backup names the user's servers, which are
// nobody else's business. Folders that exist keep their mode.
bool MakeFolders(const std::string& folder, std::string& error) {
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

} // namespace

TBackupFaultHook SetDnsBackupFaultHook(TBackupFaultHook hook) {
    std::lock_guard lock(HookMutex());
    TBackupFaultHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

std::string DnsBackupFolder(std::string& error) {
    // The XDG base directory rules say a relative XDG_STATE_HOME is to be ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state && state[0] == '/') {
        base = state;
    } else {
        const std::string home = wylib::HomeFolder();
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
    std::string reason;
    if (!ParseDnsBackup(text, entries, reason)) {
        error = "DNS设置备份文件 " + FPath + " 已损坏: " + reason;
        return false;
    }
    FEntries = std::move(entries);
    return true;
}

bool TDnsBackup::Write(const std::vector<TDnsBackupEntry>& entries, std::string& error) {
    const std::string folder = FolderOf(FPath);
    const std::string text = FormatDnsBackup(entries);
    // Never put a file in place that we could not read back (an entry with a UUID that is not
    // one, say): it would hide every other entry behind a damaged-file error.
    std::vector<TDnsBackupEntry> check;
    std::string reason;
    if (!ParseDnsBackup(text, check, reason) || check != entries) {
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
    if (!MakeFolders(FolderOf(FPath), error))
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
    if (entries.empty()) {
        if (::unlink(FPath.c_str()) != 0 && errno != ENOENT) {
            error = WriteError(FPath, errno);
            return false;
        }
        if (!SyncFolder(FolderOf(FPath))) {
            error = WriteError(FPath, errno);
            return false;
        }
    } else if (!Write(entries, error)) {
        return false;
    }
    FEntries = std::move(entries);
    return true;
}
