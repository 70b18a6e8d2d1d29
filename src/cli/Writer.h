// What a command that changes the system's settings needs of its process, one platform file
// each (Writer_linux.cpp, Writer_win.cpp): running elevated when the user lacks the right, not
// writing for a caller that is gone, not being cut off half-way by a signal, and a run that a
// Ctrl-C or SIGTERM ends between its steps.
#pragma once

#include "netconfig/ConnectionDNS.h"

#include <atomic>
#include <string>
#include <vector>

namespace cli {

// Remembers who started this process; called first thing in main.
void NoteStarter();

// For a writing command (args: every word after the program name): true when the command ran
// elevated in a child and exitCode is its result (or kExitFailure with the message printed,
// when the authentication was refused or cancelled); false to go on in this process.
bool RunElevated(const std::vector<std::string>& args, int& exitCode);

// For a command that lists, writes, restores or shows the backup (args: every word after the
// program name): a run that was cut off is put right first, and the user told on standard
// error. True when that took running the whole command elevated, exitCode then its result;
// false to go on in this process.
bool PutRightInterruptedRun(const std::vector<std::string>& args, int& exitCode);

// dns restore as a run of its own: where a connection's settings go back in several commands
// (Windows' netsh), each entry's record goes into the run's journal before its first command and
// is closed once it is back, so that a restore cut off half-way is put right by the next command.
// On Linux a profile goes back in one step, and nothing is recorded. BeginRestoreRun: false with
// the message (told: what an interrupted run left and what was done about it), and nothing may
// be restored; RestoreInRun: RestoreDnsSettings within the run.
bool BeginRestoreRun(std::vector<std::string>& told, std::string& error);
TRestoreResult RestoreInRun(const TDnsBackupEntry& entry, std::string& error);
void EndRestoreRun();

// The writer process of a run: a line "stop" on standard input is the stop request, as SIGINT is.
void WatchStopLine();

// Called once the command holds its lock and before it changes anything: false (message in
// error) when the program that started it has ended meanwhile, so a change it no longer wants
// (say, after its user restored the old settings) is not made. From then on SIGINT, SIGTERM and
// SIGHUP wait until the process ends: a change is made whole or not at all.
bool BeginWriting(std::string& error);

// For runs over several commands: from now on SIGINT, SIGTERM and SIGHUP only note that the user
// wants to stop, which StopWanted reports.
void CatchStopSignals();
bool StopWanted();
// The same as a flag a run looks at between its steps.
const std::atomic<bool>& StopRequest();

} // namespace cli
