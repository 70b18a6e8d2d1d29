// Shared pieces of the command-line twin: argument parsing and the exit codes.
#pragma once

#include "candidates/DNSItem.h"

#include <map>
#include <string>
#include <vector>

namespace cli {

inline constexpr int kExitOk = 0;      // done (also when no server answered)
inline constexpr int kExitFailure = 1; // the job failed
inline constexpr int kExitUsage = 2;   // bad usage

struct TOptionTable {
    std::vector<std::string> WithValue; // e.g. "--servers": takes the next word (or --opt=value)
    std::vector<std::string> Flags;     // e.g. "--json": no value
};

struct TParsedArgs {
    std::vector<std::string> Positional;
    std::map<std::string, std::vector<std::string>> Options; // every value, in order
    bool Has(const std::string& name) const { return Options.count(name) != 0; }
    // The last value given for name, or fallback.
    std::string Value(const std::string& name, const std::string& fallback = {}) const;
};

// The usage of the command being run, which --help prints.
void SetCommandHelp(std::string text);

// False with a message in error for an unknown option or a missing value. "--" ends options.
// --help where an option may stand (not as an option's value, not after "--") prints the
// command's usage and ends the program with exit code 0.
bool ParseArgs(const std::vector<std::string>& args, const TOptionTable& table, TParsedArgs& out, std::string& error);

// Reads option name as a whole number in [lo, hi]; false with a message otherwise.
bool IntOption(const TParsedArgs& args, const std::string& name, long long lo, long long hi, int& value,
               std::string& error);

// The words after the program name in UTF-8, with stdout and stderr set up to carry UTF-8 text
// with "\n" line ends; Windows hands the words over in UTF-16 and would write "\r\n". One
// platform file implements it (Console_linux.cpp, Console_win.cpp).
std::vector<std::string> StartConsole(int argc, char** argv);

// Prints "lumarodns-cli: <message>" on stderr and returns kExitUsage.
int UsageError(const std::string& message);

// The candidate list of --servers FILE, or the built-in one. Every line of the file that gives no
// candidate is named on stderr. False (message printed) when the file cannot be read or gives
// no candidate at all.
bool LoadCandidatesFor(const TParsedArgs& args, std::vector<TDNSItem>& items);

// Commands: each takes the words after its name and returns the exit code.
int CmdList(const std::vector<std::string>& args);
int CmdQuery(const std::vector<std::string>& args);
int CmdTest(const std::vector<std::string>& args);
int CmdConnections(const std::vector<std::string>& args);
int CmdDns(const std::vector<std::string>& args);
// dns restore [NAME] and dns backup (cmd_backup.cpp): the words after the subcommand.
int DnsRestore(const std::vector<std::string>& words);
int DnsBackupList(const std::vector<std::string>& words);
int DnsForget(const std::vector<std::string>& words);
int CmdApply(const std::vector<std::string>& args);
int CmdAuto(const std::vector<std::string>& args);

// Writes addresses into connections as the progress dialog does, steps and errors on stderr;
// doneMessage when every address went in. The exit code: 1 when there is no connection, a
// clear stopped the run or an address could not be written.
int ApplyToConnections(const std::vector<std::string>& connections, const std::vector<std::string>& addresses,
                       const std::string& doneMessage);

} // namespace cli
