#include "ApplyDNS.h"
#include "ApplyDNSPlatform.h"

#include "ConnectionDNS.h"
#include "Elevation_linux.h"
#include "RunJournal.h"
#include "wylib/Wywindows.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string ExecutableFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string exe(path, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

} // namespace

std::string CommandFolder() {
    return ExecutableFolder();
}

// The commands are our own program: a bare word always means the file beside the running
// program, never whatever PATH would find under that name. Missing there, it is not started.
std::string ResolveCommandProgram(const std::string& word) {
    if (word.empty() || word.find('/') != std::string::npos)
        return word;
    const std::string folder = ExecutableFolder();
    return folder.empty() ? word : folder + word;
}

// The commands are lumarodns-cli, which saves what it changes itself.
bool BeforeConnectionChange(const std::string&, std::vector<std::string>*) {
    return true;
}

namespace {

std::mutex gJournalMutex;
std::unique_ptr<TRunJournal> gJournal;

std::string TrimmedLines(const std::string& text) {
    std::vector<std::string> lines;
    wylib::SplitOutputLines(text, lines);
    std::string joined;
    for (const std::string& line : lines) {
        if (!line.empty())
            joined += (joined.empty() ? "" : "\n") + line;
    }
    return joined;
}

bool Send(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

} // namespace

// The machine's writer writes here; everyone else has the writer do the whole run.
TRunWay RunWay(bool replaced) {
    if (replaced)
        return TRunWay::Commands;
    return IsMachineWriter() ? TRunWay::WholeLists : TRunWay::Writer;
}

bool BeginWholeLists(std::vector<std::string>& told, std::string& error) {
    std::lock_guard lock(gJournalMutex);
    gJournal = std::make_unique<TRunJournal>();
    if (gJournal->Begin(told, error))
        return true;
    gJournal.reset();
    return false;
}

bool WriteWholeList(const std::string& connection, const std::vector<std::string>& addresses, bool overTls,
                    std::string& error) {
    std::lock_guard lock(gJournalMutex);
    if (!gJournal) {
        error = "这次设置没有记录, 不能修改网络连接。";
        return false;
    }
    return SetConnectionDNS(connection, addresses, overTls, *gJournal, error);
}

void EndWholeLists() {
    std::lock_guard lock(gJournalMutex);
    if (!gJournal)
        return;
    std::string error;
    gJournal->End(error);
    gJournal.reset();
}

// `lumarodns-cli write`, beside this program, does the run in one process, elevated once; its
// steps come back on its standard output one line each, the stop request goes to its standard
// input. What it prints on standard error is the reason when it ends without its last step (the
// authorisation refused or cancelled, before anything changed).
bool RunInWriter(const std::vector<std::string>& connections, const std::vector<std::string>& addresses,
                 const TApplyObserver& observer, const std::atomic<bool>& stop) {
    std::vector<std::string> argv = {ResolveCommandProgram("lumarodns-cli"), "write"};
    for (const std::string& c : connections)
        argv.push_back("--connection=" + c);
    argv.push_back("--");
    argv.insert(argv.end(), addresses.begin(), addresses.end());
    auto report = [&](const TApplyStep& step) {
        if (observer)
            observer(step);
    };
    auto failed = [&](const std::string& text) {
        TApplyStep step;
        step.Kind = TApplyStep::TKind::Finished;
        step.Stopped = true;
        step.Failed = true;
        step.Text = text;
        report(step);
        return true;
    };
    int out[2];
    int err[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return failed("无法启动" + argv[0] + ", 没有修改任何设置。");
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return failed("无法启动" + argv[0] + ", 没有修改任何设置。");
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        for (int fd : {out[0], out[1], err[0], err[1]})
            ::close(fd);
        return failed("无法启动" + argv[0] + ", 没有修改任何设置。");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> cargs;
    for (std::string& a : argv)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {out[1], err[1], in[1]})
        ::close(fd);
    if (spawned != 0) {
        for (int fd : {out[0], err[0], in[0]})
            ::close(fd);
        return failed("无法启动" + argv[0] + ", 没有修改任何设置。");
    }
    std::string pending;
    std::string printed;
    bool finished = false;
    bool stopped = false;
    bool began = false;
    bool stopSent = false;
    bool outOpen = true;
    bool errOpen = true;
    while (outOpen || errOpen) {
        if (stop && !stopSent)
            stopSent = Send(in[0], std::string(kStopLine) + "\n") || true;
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, 100);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
                continue;
            }
            if (i == 1) {
                if (printed.size() < (1u << 20))
                    printed.append(buffer, static_cast<size_t>(n));
                continue;
            }
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                TApplyStep step;
                if (ParseApplyStep(pending.substr(0, end), step)) {
                    began = true;
                    if (step.Kind == TApplyStep::TKind::Finished) {
                        finished = true;
                        stopped = step.Stopped;
                    }
                    report(step);
                }
                pending.erase(0, end + 1);
            }
        }
    }
    for (int fd : {out[0], err[0], in[0]})
        ::close(fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (finished)
        return stopped;
    const std::string reason = TrimmedLines(printed);
    if (!began)
        return failed(reason.empty() ? "写入DNS设置的程序没能运行, 没有修改任何设置。" : reason);
    return failed("写入DNS设置的程序意外结束, 没写完的网络连接会在下次启动时恢复原状。" +
                  (reason.empty() ? std::string() : "\n" + reason));
}

bool RunRecordPresent() {
    return RunJournalPresent();
}

// The command road is the tests' runner: nothing on the machine to keep a journal of.
bool BeginCommandRun(std::vector<std::string>&, std::string&) {
    return true;
}

bool OpenCommandRecord(const std::string&, const std::vector<std::string>&, bool, std::string&) {
    return true;
}

void CloseCommandRecord(const std::string&, bool) {}

void EndCommandRun() {}

bool RescueConnection(const std::string& connection, std::vector<std::string>& output) {
    return RunRestoreCommand(connection, output);
}
