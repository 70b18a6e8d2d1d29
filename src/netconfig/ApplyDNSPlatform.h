// What the run over connections asks of its platform file (ApplyDNS_linux.cpp, ApplyDNS_win.cpp)
// besides its commands: the way this process writes a run, and that way's parts.
#pragma once

#include "ApplyDNS.h"

#include <atomic>
#include <string>
#include <vector>

// Commands: each step is a command (Windows' netsh; a runner the tests installed). WholeLists:
// this process is the machine's writer and each connection takes its whole list in one step.
// Writer: the whole run goes to a writer process that this one starts. replaced: a runner other
// than wylib::RunCommand is installed, whose commands then are the way.
enum class TRunWay { Commands, WholeLists, Writer };
TRunWay RunWay(bool replaced);

// WholeLists: the run's journal taken (told: what an interrupted run left and what was done
// about it), one connection's whole list written in one step, the journal closed. False with
// the message.
bool BeginWholeLists(std::vector<std::string>& told, std::string& error);
// overTls: the addresses are DNS over TLS servers (SetConnectionDNS).
bool WriteWholeList(const std::string& connection, const std::vector<std::string>& addresses, bool overTls,
                    std::string& error);
void EndWholeLists();

// Writer: the whole run in the writer process this one starts, its steps reported as they come;
// returns what ApplyDNSSettings returns.
bool RunInWriter(const std::vector<std::string>& connections, const std::vector<std::string>& addresses,
                 const TApplyObserver& observer, const std::atomic<bool>& stop);

// Whether a record of a run that may have been cut off is there (Linux: the run's journal).
bool RunRecordPresent();
