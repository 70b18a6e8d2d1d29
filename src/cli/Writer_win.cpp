// Windows: the window runs as administrator (its manifest asks for it) and runs netsh itself.
#include "Writer.h"

#include "netconfig/DnsBackup.h"
#include "netconfig/RunJournal_win.h"

#include <cstdio>
#include <memory>

namespace cli {

namespace {

std::unique_ptr<TNetshRun> gRestore;

} // namespace

void NoteStarter() {}

bool RunElevated(const std::vector<std::string>&, int&) {
    return false;
}

// Here, in this process: it runs netsh itself, with the rights it was started with.
bool PutRightInterruptedRun(const std::vector<std::string>&, int&) {
    if (!RunJournalPresent())
        return false;
    std::vector<std::string> told;
    std::string error;
    const bool done = RecoverInterruptedRun(told, error);
    for (const std::string& line : told)
        std::fprintf(stderr, "%s\n", line.c_str());
    if (!done)
        std::fprintf(stderr, "%s\n上次中断的设置还没有恢复, 下次运行时再试。\n", error.c_str());
    return false;
}

bool BeginRestoreRun(std::vector<std::string>& told, std::string& error) {
    gRestore = std::make_unique<TNetshRun>();
    if (gRestore->Begin(told, error))
        return true;
    gRestore.reset();
    return false;
}

TRestoreResult RestoreInRun(const TDnsBackupEntry& entry, std::string& error) {
    if (gRestore && !gRestore->OpenRestore(entry, error))
        return TRestoreResult::Failed;
    const TRestoreResult result = RestoreDnsSettings(entry, error);
    // Failed half-way, the record stays open and the next command puts the adapter right; a
    // restore netsh refused at once changed nothing.
    if (gRestore)
        gRestore->CloseAdapter(entry.Uuid, result == TRestoreResult::Failed);
    return result;
}

void EndRestoreRun() {
    if (gRestore)
        gRestore->End();
    gRestore.reset();
}

void WatchStopLine() {}

bool BeginWriting(std::string&) {
    return true;
}

void CatchStopSignals() {}

bool StopWanted() {
    return false;
}

const std::atomic<bool>& StopRequest() {
    static const std::atomic<bool> never{false};
    return never;
}

} // namespace cli
