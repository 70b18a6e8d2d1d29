// Talking to NetworkManager through its command-line client: every call is an argument vector
// run without a shell, and terse output is read back with nmcli's own escaping undone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nmcli {

struct TResult {
    bool Started = false;
    std::uint32_t ExitCode = 0xFFFFFFFFu;
    std::string Output; // stdout and stderr together, as printed
    bool Ok() const { return Started && ExitCode == 0; }
};

// Runs "nmcli ARGS..." (nmcli found on PATH).
TResult Run(const std::vector<std::string>& args);

// A readable text for a failed call: nmcli's own message, or ours when it could not be run.
std::string ErrorText(const TResult& result);

// Splits one line of "-t" output into its fields: ':' separates, "\:" and "\\" stand for ':' and
// '\' inside a field.
std::vector<std::string> SplitTerse(const std::string& line);

// The value of a single "-e no -g FIELD" query: the output without its one final line end, so a
// value that holds line ends itself comes back whole.
std::string SingleValue(const std::string& output);

// A list setting's value as nmcli takes it: the items joined by ','.
std::string JoinList(const std::vector<std::string>& items);

// The non-empty lines of an output, blanks around them removed.
std::vector<std::string> ValueLines(const std::string& output);

struct TDevice {
    std::string Name;
    std::string Type;
    std::string ConnectionUuid; // the profile active on it; empty when none
};

// Every device, in nmcli's order. False with a message when NetworkManager cannot be asked.
bool ListDevices(std::vector<TDevice>& devices, std::string& error);

// How clearing and adding find and reapply profiles (ConnectionDNS_linux.cpp), for the backup,
// which must reach the same profiles: the UUIDs of the profiles named connection, and putting
// stored profiles into effect on the devices they are active on.
bool ProfileUuids(const std::string& connection, std::vector<std::string>& uuids, std::string& error);
bool ReapplyProfiles(const std::vector<std::string>& uuids, std::string& error);

} // namespace nmcli
