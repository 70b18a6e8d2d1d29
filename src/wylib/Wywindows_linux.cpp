// The command runner on Linux: posix_spawnp without a shell, output drained while the child runs.
#include "Wywindows.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace wylib {

namespace {

// Closes the descriptor it holds on every way out.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : FFd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Reset(); }
    int Get() const { return FFd; }
    void Reset(int fd = -1) {
        if (FFd >= 0)
            ::close(FFd);
        FFd = fd;
    }

private:
    int FFd = -1;
};

// Reads what the pipe holds now; false at end of file or on a hard error.
bool DrainAvailable(int fd, std::string* output) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (output)
                output->append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
}

std::uint32_t ExitCodeOf(int status) {
    if (WIFEXITED(status))
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 255u;
}

long long NowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for the child while reading its output. The child ending is what ends the wait: a
// grandchild that keeps the pipe open (a daemon started by the command) must not hang us, so
// the child's pidfd is polled beside the pipe; kernels without pidfds fall back to a short poll
// timeout and a non-blocking waitpid. Past the deadline (deadlineMs >= 0) the child is killed.
std::uint32_t WaitDraining(pid_t pid, int readFd, std::string* output, long long deadlineMs, bool& timedOut) {
    TFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    bool pipeOpen = true;
    int status = 0;
    timedOut = false;
    for (;;) {
        pollfd fds[2];
        nfds_t count = 0;
        if (pipeOpen)
            fds[count++] = {readFd, POLLIN, 0};
        const int pidIndex = pidFd.Get() >= 0 ? static_cast<int>(count) : -1;
        if (pidFd.Get() >= 0)
            fds[count++] = {pidFd.Get(), POLLIN, 0};
        if (count == 0 && deadlineMs < 0)
            break; // pipe closed and no pidfd: nothing left to read, wait below
        int timeout = pidFd.Get() >= 0 ? -1 : 50;
        if (deadlineMs >= 0) {
            const long long left = deadlineMs - NowMs();
            if (left <= 0) {
                ::kill(pid, SIGKILL);
                timedOut = true;
                break;
            }
            timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
        }
        if (::poll(fds, count, timeout) < 0 && errno != EINTR)
            break;
        if (pipeOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            pipeOpen = DrainAvailable(readFd, output);
        if (pidIndex >= 0 && !(fds[pidIndex].revents & POLLIN))
            continue;
        const pid_t r = ::waitpid(pid, &status, pidFd.Get() >= 0 ? 0 : WNOHANG);
        if (r == pid) {
            if (pipeOpen)
                DrainAvailable(readFd, output);
            return ExitCodeOf(status);
        }
        if (r < 0 && errno != EINTR)
            break;
    }
    // The pipe has ended without a pidfd to watch, poll failed outright, or the child was
    // killed for its time: a plain wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ExitCodeOf(status);
}

bool Spawn(const std::string& folder, const std::vector<std::string>& argv, std::string* output,
           std::uint32_t& exitCode, int timeoutMs, bool& timedOut) {
    timedOut = false;
    if (output)
        output->clear();
    if (argv.empty() || argv[0].empty())
        return false;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    TFd readEnd(pipeFds[0]);
    TFd writeEnd(pipeFds[1]);
    ::fcntl(readEnd.Get(), F_SETFL, ::fcntl(readEnd.Get(), F_GETFL) | O_NONBLOCK);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDERR_FILENO);
    // Descriptors the caller opened without close-on-exec (sockets, files) stay ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The command starts with default signal handling and nothing blocked, whatever this
    // process (a GUI toolkit, a test harness) has set for itself.
    sigset_t empty;
    sigset_t defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // glibc's posix_spawnp reports a failed chdir or exec of the child as its own result, so a
    // missing program is "not started" here and never an exit code of 127.
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return false;

    // Our copy of the write end must go, or the pipe never reports its end.
    writeEnd.Reset();
    const long long deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
    const std::uint32_t code = WaitDraining(pid, readEnd.Get(), output, deadline, timedOut);
    if (!timedOut)
        exitCode = code;
    return true;
}

} // namespace

bool RunCommandRaw(const std::string& folder, const std::vector<std::string>& argv, std::string* output,
                   std::uint32_t& exitCode) {
    bool timedOut = false;
    return Spawn(folder, argv, output, exitCode, -1, timedOut);
}

bool RunCommandRawWithin(const std::string& folder, const std::vector<std::string>& argv, std::string* output,
                         std::uint32_t& exitCode, int timeoutMs, bool& timedOut) {
    return Spawn(folder, argv, output, exitCode, timeoutMs, timedOut);
}

} // namespace wylib
