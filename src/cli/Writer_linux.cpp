#include "Writer.h"

#include "Cli.h"
#include "netconfig/ApplyDNS.h"
#include "netconfig/Elevation_linux.h"
#include "netconfig/RunJournal.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace cli {

namespace {

pid_t gStarter = 0;
// Lock-free, so the signal handler may set it.
std::atomic<bool> gStopWanted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnStopSignal(int) {
    gStopWanted = true;
}

} // namespace

void NoteStarter() {
    gStarter = ::getppid();
    // Under pkexec what we print goes where our caller's does.
    UseCallersErrorOutput();
}

bool RunElevated(const std::vector<std::string>& args, int& exitCode) {
    // This process only waits for the elevated one: when our starter ends, so do we, and the
    // elevated command sees its starter gone (BeginWriting).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != gStarter)
        return false; // BeginWriting reports it
    std::string error;
    switch (RunElevatedIfNeeded(args, exitCode, error)) {
    case TElevation::NotNeeded:
        ::prctl(PR_SET_PDEATHSIG, 0);
        return false;
    case TElevation::Done:
        return true;
    case TElevation::Refused:
    case TElevation::Unavailable:
        std::fprintf(stderr, "%s\n", error.c_str());
        exitCode = kExitFailure;
        return true;
    }
    return false;
}

bool PutRightInterruptedRun(const std::vector<std::string>& args, int& exitCode) {
    if (!RunJournalPresent())
        return false;
    if (!IsMachineWriter()) {
        // Putting it right takes the writer's right: the whole command runs elevated, once.
        std::string error;
        switch (RunElevatedIfNeeded(args, exitCode, error)) {
        case TElevation::Done:
            return true;
        case TElevation::Refused:
        case TElevation::Unavailable:
            std::fprintf(stderr, "%s\n上次中断的设置还没有恢复, 下次运行时再试。\n", error.c_str());
            return false;
        case TElevation::NotNeeded:
            break;
        }
    }
    std::vector<std::string> told;
    std::string error;
    const bool done = RecoverInterruptedRun(told, error);
    for (const std::string& line : told)
        std::fprintf(stderr, "%s\n", line.c_str());
    if (!done)
        std::fprintf(stderr, "%s\n", error.c_str());
    return false;
}

bool BeginRestoreRun(std::vector<std::string>&, std::string&) {
    return true;
}

TRestoreResult RestoreInRun(const TDnsBackupEntry& entry, std::string& error) {
    return RestoreDnsSettings(entry, error);
}

void EndRestoreRun() {}

void WatchStopLine() {
    // A starter gone leaves the run to end as it would; a write to it must not end us.
    ::signal(SIGPIPE, SIG_IGN);
    std::thread([] {
        std::string line;
        for (int c; (c = std::fgetc(stdin)) != EOF;) {
            if (c != '\n') {
                if (line.size() < 64)
                    line += static_cast<char>(c);
                continue;
            }
            if (line == kStopLine)
                gStopWanted = true;
            line.clear();
        }
    }).detach();
}

bool BeginWriting(std::string& error) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    if (::getppid() != gStarter) {
        error = "启动这个命令的程序已经结束, 没有修改任何设置。";
        return false;
    }
    return true;
}

void CatchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

bool StopWanted() {
    return gStopWanted;
}

const std::atomic<bool>& StopRequest() {
    return gStopWanted;
}

} // namespace cli
