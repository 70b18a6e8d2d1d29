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

// Whether a record of a run that may have been cut off is there (the run's journal).
bool RunRecordPresent();

// Commands: the run's journal, where the platform keeps one for its commands (Windows, whose
// netsh writes a connection in several; none on Linux, whose command road is the tests').
// Begun before the first change (told: what an interrupted run left and what was done about
// it; false with the message, and nothing may change); a connection's record opened before its
// first command (what it holds now; written: the list the run gives it, withIPv6: whether the
// run clears its IPv6 list too; false with the message, nothing changed), closed once it is
// written and checked (onlyAsBefore: only when it still holds what it held, the run having
// stopped at its clear); the journal ended with the run, left behind while a record is open.
bool BeginCommandRun(std::vector<std::string>& told, std::string& error);
bool OpenCommandRecord(const std::string& connection, const std::vector<std::string>& written, bool withIPv6,
                       std::string& error);
void CloseCommandRecord(const std::string& connection, bool onlyAsBefore);
void EndCommandRun();

// Commands: a run stopped after connection was cleared gives it its settings back (where there
// is a journal, those it had before the run, and its record closed; else `dns restore`'s). False
// with the lines saying why in output.
bool RescueConnection(const std::string& connection, std::vector<std::string>& output);
