// Where the backup file lives and how it is replaced on Linux: in the user's state folder (the
// invoking user's under pkexec), a temporary file in the same folder, synced, renamed over the
// old one, the folder synced; flock on a file beside it.
#include "DnsBackupFile.h"

#include "Elevation_linux.h"
#include "wylib/Wyhome.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backupfile {

const char kPathSeparator[] = "/";

} // namespace backupfile

namespace {

class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Close(); }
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

std::string SystemError(int error) {
    return std::strerror(error);
}

bool SyncFolder(const std::string& folder) {
    if (const int e = backupfile::InjectedFault(TBackupWriteStep::SyncFolder)) {
        errno = e;
        return false;
    }
    TFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Get() >= 0 && ::fsync(fd.Get()) == 0;
}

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

namespace backupfile {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool FolderMissing(const std::string& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) != 0 && errno == ENOENT;
}

TRead ReadWhole(const std::string& path, size_t limit, std::string& text, std::string& reason) {
    text.clear();
    TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT)
            return TRead::Missing;
        reason = SystemError(errno);
        return TRead::Failed;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        reason = SystemError(errno);
        return TRead::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = SystemError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return TRead::Failed;
    }
    if (static_cast<unsigned long long>(st.st_size) > limit)
        return TRead::TooLarge;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reason = SystemError(errno);
            return TRead::Failed;
        }
        if (n == 0)
            return TRead::Ok;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > limit)
            return TRead::TooLarge;
    }
}

bool ReplaceWhole(const std::string& path, const std::string& text, std::string& reason) {
    std::string temp = path + ".XXXXXX";
    int e = InjectedFault(TBackupWriteStep::CreateTemp);
    TFd fd(e ? -1 : ::mkstemp(temp.data()));
    if (fd.Get() < 0) {
        reason = SystemError(e ? e : errno);
        return false;
    }
    // From here every failure leaves the old file as it was and takes the half-made one away.
    auto fail = [&](int code) {
        fd.Close();
        ::unlink(temp.c_str());
        reason = SystemError(code);
        return false;
    };
    if (::fchmod(fd.Get(), 0600) != 0)
        return fail(errno);
    for (size_t done = 0; done < text.size();) {
        if ((e = InjectedFault(TBackupWriteStep::Write)))
            return fail(e);
        const ssize_t n = ::write(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
    if ((e = InjectedFault(TBackupWriteStep::Sync)))
        return fail(e);
    if (::fsync(fd.Get()) != 0)
        return fail(errno);
    if (fd.Close() != 0)
        return fail(errno);
    if ((e = InjectedFault(TBackupWriteStep::Rename)))
        return fail(e);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(errno);
    // The new file is in place; only a synced folder makes the rename itself survive a crash.
    if (!SyncFolder(FolderOf(path))) {
        reason = SystemError(errno);
        return false;
    }
    return true;
}

bool RemoveWhole(const std::string& path, std::string& reason) {
    if ((::unlink(path.c_str()) != 0 && errno != ENOENT) || !SyncFolder(FolderOf(path))) {
        reason = SystemError(errno);
        return false;
    }
    return true;
}

TLock::~TLock() {
    if (FHandle >= 0)
        ::close(static_cast<int>(FHandle)); // releases the lock
}

bool TLock::Acquire(const std::string& path, TStep& failed, std::string& reason) {
    // Read-only is enough for flock, and lets a read-only folder fail where the backup is
    // written, with that file's name in the message.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        failed = TStep::Open;
        reason = SystemError(errno);
        return false;
    }
    FHandle = fd;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            failed = TStep::Lock;
            reason = SystemError(errno);
            return false;
        }
    }
    return true;
}

} // namespace backupfile
