#include "Elevation_linux.h"

#include "Nmcli_linux.h"
#include "wylib/Wystring.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <pwd.h>
#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// What writing takes of NetworkManager: changing the stored profile, then applying it to the
// device (reapply, or activation as the last resort). A desktop grants the second to the active
// session's user but may ask for the first; a user who has one without the other cannot write.
const char* const kWriteRights[] = {"org.freedesktop.NetworkManager.settings.modify.system",
                                    "org.freedesktop.NetworkManager.network-control"};

// True when NetworkManager lets this user do all of it without asking; nothing in known when it
// could not be asked.
bool HoldsWriteRights(bool& known) {
    known = false;
    const nmcli::TResult r = nmcli::Run({"-t", "-f", "PERMISSION,VALUE", "general", "permissions"});
    if (!r.Ok())
        return false;
    size_t held = 0;
    size_t seen = 0;
    for (const std::string& line : nmcli::ValueLines(r.Output)) {
        const std::vector<std::string> f = nmcli::SplitTerse(line);
        if (f.size() != 2)
            continue;
        for (const char* right : kWriteRights) {
            if (f[0] == right) {
                ++seen;
                held += f[1] == "yes" ? 1 : 0;
            }
        }
    }
    known = seen == std::size(kWriteRights);
    return held == std::size(kWriteRights);
}

std::string OwnProgram() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// pkexec as the system installs it; LUMARO_PKEXEC names another program that takes its place
// (the tests' stand-in). It runs as the user who set it, so it grants nothing by itself.
std::string PkexecProgram() {
    const char* other = std::getenv("LUMARO_PKEXEC");
    return other && other[0] == '/' ? std::string(other) : std::string("/usr/bin/pkexec");
}

} // namespace

uid_t InvokingUser() {
    const char* text = ::getuid() == 0 ? std::getenv("PKEXEC_UID") : nullptr;
    if (!text || !*text)
        return ::getuid();
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > 0x7FFFFFFFul)
        return ::getuid();
    return static_cast<uid_t>(value);
}

void ActAsInvokingUserForFiles() {
    const uid_t user = InvokingUser();
    if (user == ::getuid())
        return;
    const passwd* pw = ::getpwuid(user);
    ::setfsgid(pw ? pw->pw_gid : static_cast<gid_t>(user));
    ::setfsuid(user);
}

TElevation RunElevatedIfNeeded(const std::vector<std::string>& args, int& exitCode, std::string& error) {
    if (::geteuid() == 0)
        return TElevation::NotNeeded;
    bool known = false;
    if (HoldsWriteRights(known) || !known)
        return TElevation::NotNeeded;
    const std::string pkexec = PkexecProgram();
    const std::string self = OwnProgram();
    if (::access(pkexec.c_str(), X_OK) != 0 || self.empty()) {
        error = "修改网络设置需要管理员授权, 但找不到 " + pkexec + "(请安装 pkexec), 没有修改任何设置。";
        return TElevation::Unavailable;
    }
    std::vector<std::string> argv = {pkexec, self};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (std::string& a : argv)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    // The same terminal and output as ours: pkexec may ask for the password there, and what the
    // command prints is what the caller reads from us.
    pid_t pid = -1;
    if (::posix_spawn(&pid, cargs[0], nullptr, nullptr, cargs.data(), environ) != 0) {
        error = "无法运行 " + pkexec + ", 没有修改任何设置。";
        return TElevation::Unavailable;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // pkexec's own codes: 126 the dialog was dismissed, 127 not authorised (or it failed).
    if (code == 126 || code == 127) {
        error = code == 126 ? "管理员授权已取消, 没有修改任何设置。"
                            : "没有得到修改网络设置的管理员授权, 没有修改任何设置。";
        return TElevation::Refused;
    }
    exitCode = code;
    return TElevation::Done;
}
