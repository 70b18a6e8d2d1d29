// Talking to NetworkManager through its command-line client: every call is an argument vector
// run without a shell and within a time limit, terse output is read back with nmcli's own
// escaping undone, and a change to a profile is put into effect and waited for until the
// device shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nmcli {

// A question to NetworkManager answers in milliseconds; one that takes seconds means it hangs
// (D-Bus itself would wait 25 s per call).
inline constexpr int kQueryMs = 4000;

struct TResult {
    bool Started = false;
    bool TimedOut = false;
    std::uint32_t ExitCode = 0xFFFFFFFFu;
    std::string Output; // stdout and stderr together, as printed
    std::string Call;   // the words after "nmcli", for messages
    bool Ok() const { return Started && !TimedOut && ExitCode == 0; }
};

// Runs "nmcli ARGS..." (nmcli found on PATH), killed after timeoutMs.
TResult Run(const std::vector<std::string>& args, int timeoutMs = kQueryMs);

// A readable text for a failed call: nmcli's own message, or ours when it could not be run or
// did not answer in time.
std::string ErrorText(const TResult& result);

// Splits one line of "-t" output into its fields: ':' separates, "\:" and "\\" stand for ':' and
// '\' inside a field.
std::vector<std::string> SplitTerse(const std::string& line);

// The value of a single "-e no -g FIELD" query: the output without its one final line end, so a
// value that holds line ends itself comes back whole.
std::string SingleValue(const std::string& output);

// A list setting's value as nmcli takes it: the items joined by ','.
std::string JoinList(const std::vector<std::string>& items);

// The items of a list as nmcli prints it: split at separator, blanks around items removed,
// empty items dropped (",": profile settings; "|": what a device shows).
std::vector<std::string> SplitList(const std::string& text, char separator);

// The non-empty lines of an output, blanks around them removed.
std::vector<std::string> ValueLines(const std::string& output);

struct TDevice {
    std::string Name;
    std::string Type;
    std::string State;          // "connected", "connected (externally)", "unmanaged", ...
    std::string ConnectionUuid; // the profile active on it; empty when none
};

// Every device, in nmcli's order. False with a message when NetworkManager cannot be asked.
bool ListDevices(std::vector<TDevice>& devices, std::string& error);

// A connection of the machine: the profile NetworkManager runs on a device it manages.
struct TActiveProfile {
    std::string Name; // connection.id, what the window shows and the commands take
    std::string Uuid;
    std::string Device;
};

// In device order, the profile active on each device that NetworkManager manages and that can
// hold IP settings: not the loopback, not a device another program configured ("connected
// (externally)"), not a port of a bridge, bond or team. False with a message when
// NetworkManager cannot be asked.
bool ActiveProfiles(std::vector<TActiveProfile>& profiles, std::string& error);

// The connections named name (normally one; several devices may run profiles of one name).
// An inactive profile of that name is never among them. False with a message when there is none.
bool FindActive(const std::string& name, std::vector<TActiveProfile>& found, std::string& error);

// What a profile holds of its DNS.
struct TDnsSettings {
    std::string Method4;           // ipv4.method: "auto", "manual", "disabled", ...
    std::vector<std::string> Dns4; // ipv4.dns, in order
    bool IgnoreAuto4 = false;      // ipv4.ignore-auto-dns
    std::string Method6;
    std::vector<std::string> Dns6;
    bool IgnoreAuto6 = false;
    // connection.dns-over-tls as nmcli gives it in terse form: "-1" (the global default), "0",
    // "1" (opportunistic) or "2" (yes: every server of the profile only over TLS, its
    // certificate checked). Empty when nmcli gave none.
    std::string DnsOverTls;
};

bool ReadDnsSettings(const std::string& uuid, TDnsSettings& settings, std::string& error);

// Whether the profile's IPv4 (not disabled) or IPv6 (neither disabled nor ignored) can take DNS
// settings at all.
bool HasIpv4(const TDnsSettings& settings);
bool HasIpv6(const TDnsSettings& settings);

// The nmcli words that store settings in a profile (ipv4.dns ... ipv6.ignore-auto-dns), of the
// families asked for; NetworkManager refuses DNS settings for a family that is off.
std::vector<std::string> SettingWords(const TDnsSettings& settings, bool withIpv4, bool withIpv6);

// The DNS servers the device shows now (IP4.DNS, IP6.DNS), in its order, as nmcli prints them.
bool DeviceDns(const std::string& device, std::vector<std::string>& dns4, std::vector<std::string>& dns6,
               std::string& error);

// Whether NetworkManager hands its DNS to systemd-resolved (its DNS manager's mode, asked on the
// bus with busctl, is "systemd-resolved") and systemd-resolved answers on the bus: only then
// does connection.dns-over-tls mean anything. In any other mode NetworkManager writes the servers
// into resolv.conf and the system asks them in plain DNS. False with a message when the answer
// cannot be had; yes false with why (for the user) when resolved is not in use.
bool UsesResolved(bool& yes, std::string& why, std::string& error);

// Stores after's settings in the profile in one modify (the DNS lists of the families before
// has on, and connection.dns-over-tls when after names one other than before's), puts it into
// effect on its device and waits until the device's DNS is what the profile now says, in order.
// If that cannot be reached, the profile gets back what it held before (before) and the result
// is false with the reason.
bool ChangeAndApply(const TActiveProfile& profile, const TDnsSettings& before, const TDnsSettings& after,
                    std::string& error);

// Puts the stored profile into effect on its device, if it is active somewhere, and waits as
// ChangeAndApply does. A profile active nowhere takes its settings when it is next activated.
bool ApplyStored(const std::string& uuid, const TDnsSettings& settings, std::string& error);

} // namespace nmcli
