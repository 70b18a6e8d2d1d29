#include "Nmcli_linux.h"

#include "wylib/Wynet.h"
#include "wylib/Wystring.h"
#include "wylib/Wywindows.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace nmcli {

namespace {

// Activating a profile waits for the device; nmcli's own --wait bounds that, the watchdog
// bounds nmcli.
constexpr int kUpWaitSeconds = 6;
constexpr int kUpMs = (kUpWaitSeconds + 2) * 1000;
// How long the device may take to show a change, per try (a reapply, another reapply, an
// activation), and how long a DHCP device must keep showing it: NetworkManager 1.42 restarts
// DHCP on every reapply, and a reapply that comes while that is still settling can leave the
// device without DNS until the lease is renewed.
constexpr int kSettleMs = 3000;
constexpr int kDhcpCalmMs = 1000;
constexpr int kPollMs = 100;
// nmcli's exit status when NetworkManager is not running (nmcli(1), "Exit status").
constexpr std::uint32_t kExitNotRunning = 8;

std::string YesNo(bool value) {
    return value ? "yes" : "no";
}

std::string Joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : separator) + item;
    return text;
}

// The output's lines, kept as they are (empty ones too), without the one final line end.
std::vector<std::string> RawLines(const std::string& output) {
    std::vector<std::string> lines;
    std::string text = SingleValue(output);
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

bool IsDnsOverTlsValue(const std::string& text) {
    return text == "-1" || text == "0" || text == "1" || text == "2";
}

// The words of one modify from before to after: connection.dns-over-tls only when after names
// another value, so a profile whose encryption does not change is written as it always was.
std::vector<std::string> ChangeWords(const TDnsSettings& before, const TDnsSettings& after) {
    std::vector<std::string> words = SettingWords(after, HasIpv4(before), HasIpv6(before));
    if (!after.DnsOverTls.empty() && after.DnsOverTls != before.DnsOverTls)
        words.insert(words.end(), {"connection.dns-over-tls", after.DnsOverTls});
    return words;
}

bool ParseYesNo(const std::string& text, bool& value) {
    if (text != "yes" && text != "no")
        return false;
    value = text == "yes";
    return true;
}

// A server as nmcli lists it: no blanks or control characters, so a warning nmcli mixed into
// its output is never taken for one.
bool IsServerText(const std::string& text) {
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7F || c == ',')
            return false;
    }
    return !text.empty();
}

// An empty item is not nmcli's: something else is in its output.
bool ParseServers(const std::string& text, std::vector<std::string>& servers) {
    servers.clear();
    if (wylib::TrimControl(text).empty())
        return true;
    std::vector<std::string> fields;
    wylib::SplitText(text, {","}, fields);
    for (const std::string& f : fields) {
        std::string s = wylib::TrimControl(f);
        if (!IsServerText(s))
            return false;
        servers.push_back(std::move(s));
    }
    return true;
}

// What the device shows now: its IPv4 and IPv6 servers, and those of its DHCP lease.
struct TInEffect {
    std::vector<std::string> Dns4;
    std::vector<std::string> Dns6;
    std::vector<std::string> Lease4;
};

bool ReadInEffect(const std::string& device, bool withLease, TInEffect& now, std::string& error) {
    const TResult r = Run({"-e", "no", "-g", "IP4.DNS,IP6.DNS", "device", "show", device});
    if (!r.Ok()) {
        error = ErrorText(r);
        return false;
    }
    const std::vector<std::string> lines = RawLines(r.Output);
    now.Dns4 = SplitList(lines.empty() ? std::string() : lines[0], '|');
    now.Dns6 = SplitList(lines.size() < 2 ? std::string() : lines[1], '|');
    now.Lease4.clear();
    if (!withLease)
        return true;
    const TResult lease = Run({"-e", "no", "-g", "DHCP4", "device", "show", device});
    if (!lease.Ok()) {
        error = ErrorText(lease);
        return false;
    }
    // One option per line, or all on one line joined by " | ", depending on nmcli's mood.
    std::vector<std::string> options;
    wylib::SplitText(lease.Output, {"\n", "|"}, options);
    const std::string key = "domain_name_servers = ";
    for (const std::string& line : options) {
        const std::string option = wylib::TrimControl(line);
        if (option.compare(0, key.size(), key) != 0)
            continue;
        std::vector<std::string> fields;
        wylib::SplitText(option.substr(key.size()), {" "}, fields);
        for (const std::string& f : fields) {
            if (!f.empty())
                now.Lease4.push_back(f);
        }
    }
    return true;
}

bool StartsWith(const std::vector<std::string>& list, const std::vector<std::string>& head) {
    return list.size() >= head.size() && std::equal(head.begin(), head.end(), list.begin());
}

// One text per address, whichever form nmcli or the profile gave it in.
std::vector<std::string> Canonical(const std::vector<std::string>& servers) {
    std::vector<std::string> texts;
    for (const std::string& s : servers) {
        wylib::TIpAddress a;
        texts.push_back(wylib::ParseAddress(s, a) ? wylib::FormatAddress(a) : s);
    }
    return texts;
}

// Whether what the device shows is what the profile says; the reason when not.
bool Matches(const TDnsSettings& s, const TInEffect& shown, std::string& reason) {
    TInEffect now = shown;
    now.Dns6 = Canonical(now.Dns6);
    const std::vector<std::string> want6 = Canonical(s.Dns6);
    std::vector<std::string> want4 = s.Dns4;
    // Automatic DNS on: the profile's own servers come first, then the lease's.
    if (!s.IgnoreAuto4 && s.Method4 == "auto") {
        for (const std::string& a : now.Lease4) {
            if (std::find(want4.begin(), want4.end(), a) == want4.end())
                want4.push_back(a);
        }
    }
    if (now.Dns4 != want4) {
        reason = "IPv4 DNS是[" + Joined(now.Dns4, ", ") + "], 应为[" + Joined(want4, ", ") + "]";
        return false;
    }
    if (!HasIpv6(s))
        return true;
    // Router advertisements may add servers at any time; only what we asked for is checked.
    const bool ok6 = s.IgnoreAuto6 ? now.Dns6 == want6 : StartsWith(now.Dns6, want6);
    if (!ok6) {
        reason = "IPv6 DNS是[" + Joined(now.Dns6, ", ") + "], 应为[" + Joined(want6, ", ") +
                 (s.IgnoreAuto6 ? "]" : ", ...]");
        return false;
    }
    return true;
}

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

enum class TSettle { Done, NotYet, Failed };

// Polls the device until it shows s (and, on DHCP, keeps showing it for a calm period).
TSettle WaitForDevice(const std::string& device, const TDnsSettings& s, std::string& reason) {
    const bool dhcp = s.Method4 == "auto";
    const long long deadline = NowMs() + kSettleMs;
    long long matchingSince = -1;
    for (;;) {
        TInEffect now;
        if (!ReadInEffect(device, dhcp && !s.IgnoreAuto4, now, reason))
            return TSettle::Failed;
        const long long t = NowMs();
        if (Matches(s, now, reason)) {
            if (matchingSince < 0)
                matchingSince = t;
            if (!dhcp || t - matchingSince >= kDhcpCalmMs)
                return TSettle::Done;
        } else {
            matchingSince = -1;
        }
        // A DHCP device that shows the list already may finish its calm period past the deadline.
        if (t >= deadline && (matchingSince < 0 || t >= deadline + kDhcpCalmMs))
            return TSettle::NotYet;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

// Puts the stored profile into effect on device and waits for it: a reapply (no link drop), once
// more if the device does not show it, and as the last resort an activation of the profile.
// hung: NetworkManager stopped answering, so nothing more should be asked of it.
bool ApplyOnDevice(const std::string& uuid, const std::string& device, const TDnsSettings& s, std::string& error,
                   bool& hung) {
    hung = false;
    std::string reason;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const TResult r =
            attempt < 2 ? Run({"--wait", "3", "device", "reapply", device})
                        : Run({"--wait", std::to_string(kUpWaitSeconds), "connection", "up", "uuid", uuid}, kUpMs);
        if (r.TimedOut) {
            hung = true;
            error = ErrorText(r);
            return false;
        }
        if (!r.Ok()) {
            reason = ErrorText(r);
            if (attempt < 2) {
                attempt = 1; // reapply refused: activating the profile again always takes it
                continue;
            }
            break;
        }
        const TSettle settled = WaitForDevice(device, s, reason);
        if (settled == TSettle::Done)
            return true;
        if (settled == TSettle::Failed) {
            hung = true;
            error = reason;
            return false;
        }
    }
    error = "设备[" + device + "]上的DNS没有生效: " + reason;
    return false;
}

bool Modify(const std::string& uuid, const std::vector<std::string>& words, std::string& error) {
    std::vector<std::string> args = {"connection", "modify", "uuid", uuid};
    args.insert(args.end(), words.begin(), words.end());
    const TResult r = Run(args);
    if (!r.Ok())
        error = ErrorText(r);
    return r.Ok();
}

} // namespace

TResult Run(const std::vector<std::string>& args, int timeoutMs) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back("nmcli");
    argv.insert(argv.end(), args.begin(), args.end());
    TResult r;
    r.Call = Joined(args, " ");
    r.Started = wylib::RunCommandRawWithin({}, argv, &r.Output, r.ExitCode, timeoutMs, r.TimedOut);
    return r;
}

std::string ErrorText(const TResult& result) {
    if (!result.Started)
        return "无法运行nmcli: 没有安装NetworkManager?";
    if (result.TimedOut)
        return "NetworkManager没有回应(nmcli " + result.Call + " 超时), 它可能已经停止响应。";
    // nmcli's own exit status for it, whatever language its message is in.
    if (result.ExitCode == kExitNotRunning)
        return "NetworkManager没有运行。";
    std::string text = wylib::TrimControl(result.Output);
    if (text.empty())
        text = "nmcli 失败, 退出码 " + std::to_string(result.ExitCode);
    return text;
}

std::vector<std::string> SplitTerse(const std::string& line) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            fields.back() += line[++i];
        } else if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string SingleValue(const std::string& output) {
    if (!output.empty() && output.back() == '\n')
        return output.substr(0, output.size() - 1);
    return output;
}

std::string JoinList(const std::vector<std::string>& items) {
    return Joined(items, ",");
}

std::vector<std::string> SplitList(const std::string& text, char separator) {
    std::vector<std::string> fields;
    wylib::SplitText(text, {std::string(1, separator)}, fields);
    std::vector<std::string> items;
    for (const std::string& f : fields) {
        std::string item = wylib::TrimControl(f);
        if (!item.empty())
            items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::string> ValueLines(const std::string& output) {
    std::vector<std::string> lines;
    wylib::SplitOutputLines(output, lines);
    std::vector<std::string> values;
    for (const std::string& line : lines) {
        std::string v = wylib::TrimControl(line);
        if (!v.empty())
            values.push_back(std::move(v));
    }
    return values;
}

bool ListDevices(std::vector<TDevice>& devices, std::string& error) {
    devices.clear();
    // Device names, states and UUIDs hold neither ':' nor line ends; profile names may hold
    // both, so they are asked for one by one.
    const TResult r = Run({"-t", "-f", "DEVICE,TYPE,STATE,CON-UUID", "device", "status"});
    if (!r.Ok()) {
        error = ErrorText(r);
        return false;
    }
    std::vector<std::string> lines;
    wylib::SplitOutputLines(r.Output, lines);
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        const std::vector<std::string> f = SplitTerse(line);
        if (f.size() != 4)
            continue;
        devices.push_back({f[0], f[1], f[2], f[3]});
    }
    return true;
}

bool ActiveProfiles(std::vector<TActiveProfile>& profiles, std::string& error) {
    profiles.clear();
    std::vector<TDevice> devices;
    if (!ListDevices(devices, error))
        return false;
    for (const TDevice& d : devices) {
        // "connected (externally)" is a device another program set up: writing to it would make
        // NetworkManager take it over.
        if (d.Type == "loopback" || d.State != "connected" || d.ConnectionUuid.empty())
            continue;
        // The master first: it never holds a line end, so whatever follows is the name, whole.
        const TResult r =
            Run({"-e", "no", "-g", "connection.master,connection.id", "connection", "show", "uuid", d.ConnectionUuid});
        if (!r.Ok())
            continue; // the profile went away since the device list was read
        const std::string value = SingleValue(r.Output);
        const size_t end = value.find('\n');
        if (end == std::string::npos)
            continue;
        if (!wylib::TrimControl(value.substr(0, end)).empty())
            continue; // a port: its IP settings are its master's
        profiles.push_back({value.substr(end + 1), d.ConnectionUuid, d.Name});
    }
    return true;
}

bool FindActive(const std::string& name, std::vector<TActiveProfile>& found, std::string& error) {
    found.clear();
    std::vector<TActiveProfile> all;
    if (!ActiveProfiles(all, error))
        return false;
    for (const TActiveProfile& p : all) {
        if (p.Name == name)
            found.push_back(p);
    }
    if (found.empty())
        error = "没有正在使用的网络连接[" + name +
                "](它不存在, 没有启用, 或是由别的程序配置、不归NetworkManager管理的设备), 没有修改任何设置。";
    return !found.empty();
}

bool ReadDnsSettings(const std::string& uuid, TDnsSettings& s, std::string& error) {
    const TResult r = Run({"-e", "no", "-g",
                           "ipv4.method,ipv4.dns,ipv4.ignore-auto-dns,ipv6.method,ipv6.dns,ipv6.ignore-auto-dns,"
                           "connection.dns-over-tls",
                           "connection", "show", "uuid", uuid});
    if (!r.Ok()) {
        error = ErrorText(r);
        return false;
    }
    const std::vector<std::string> lines = RawLines(r.Output);
    const std::string overTls = lines.size() == 7 ? wylib::TrimControl(lines[6]) : std::string();
    if (lines.size() != 7 || (!overTls.empty() && !IsDnsOverTlsValue(overTls)) || !ParseServers(lines[1], s.Dns4) ||
        !ParseYesNo(lines[2], s.IgnoreAuto4) || !ParseServers(lines[4], s.Dns6) ||
        !ParseYesNo(lines[5], s.IgnoreAuto6)) {
        error = "无法识别nmcli给出的DNS设置: " + wylib::TrimControl(r.Output);
        return false;
    }
    s.Method4 = lines[0];
    s.Method6 = lines[3];
    s.DnsOverTls = overTls;
    return true;
}

bool HasIpv4(const TDnsSettings& s) {
    return s.Method4 != "disabled";
}

bool HasIpv6(const TDnsSettings& s) {
    return s.Method6 != "disabled" && s.Method6 != "ignore";
}

std::vector<std::string> SettingWords(const TDnsSettings& s, bool withIpv4, bool withIpv6) {
    std::vector<std::string> words;
    if (withIpv4)
        words = {"ipv4.dns", JoinList(s.Dns4), "ipv4.ignore-auto-dns", YesNo(s.IgnoreAuto4)};
    if (withIpv6) {
        words.insert(words.end(), {"ipv6.dns", JoinList(s.Dns6), "ipv6.ignore-auto-dns", YesNo(s.IgnoreAuto6)});
    }
    return words;
}

bool DeviceDns(const std::string& device, std::vector<std::string>& dns4, std::vector<std::string>& dns6,
               std::string& error) {
    TInEffect now;
    if (!ReadInEffect(device, false, now, error))
        return false;
    dns4 = std::move(now.Dns4);
    dns6 = std::move(now.Dns6);
    return true;
}

bool ChangeAndApply(const TActiveProfile& profile, const TDnsSettings& before, const TDnsSettings& after,
                    std::string& error) {
    if (!Modify(profile.Uuid, ChangeWords(before, after), error))
        return false;
    bool hung = false;
    if (ApplyOnDevice(profile.Uuid, profile.Device, after, error, hung))
        return true;
    // Not in effect: what the profile had goes back, so it never keeps a list the device does
    // not show. A NetworkManager that stopped answering cannot be asked for that either.
    if (hung)
        return false;
    std::string undo;
    if (Modify(profile.Uuid, ChangeWords(after, before), undo))
        Run({"--wait", "3", "device", "reapply", profile.Device});
    error += "\n[" + profile.Name + "]原来的设置" + (undo.empty() ? "已放回。" : "未能放回: " + undo);
    return false;
}

namespace {

// A property read from the system bus with busctl: its value when it is a text ('s "VALUE"').
// missing: nobody owns that name on the bus (the service does not run).
bool BusText(const std::vector<std::string>& what, std::string& value, bool& missing, std::string& error) {
    // Never started for the question: a service that does not run is no service in use.
    std::vector<std::string> argv = {"busctl", "--system", "--auto-start=no", "get-property"};
    argv.insert(argv.end(), what.begin(), what.end());
    std::string output;
    std::uint32_t exitCode = 0xFFFFFFFFu;
    bool timedOut = false;
    missing = false;
    if (!wylib::RunCommandRawWithin({}, argv, &output, exitCode, kQueryMs, timedOut)) {
        error = "无法运行busctl, 不知道系统是否在用systemd-resolved";
        return false;
    }
    if (timedOut) {
        error = "系统总线没有回应(busctl get-property " + what[0] + " 超时)";
        return false;
    }
    const std::string text = wylib::TrimControl(output);
    if (exitCode != 0) {
        // sd-bus's own words for a name nobody owns, whatever the locale (they are not translated).
        missing = text.find("not activatable") != std::string::npos ||
                  text.find("was not provided by any .service") != std::string::npos ||
                  text.find("ServiceUnknown") != std::string::npos || text.find("not found") != std::string::npos ||
                  text.find("NameHasNoOwner") != std::string::npos || text.find("no such name") != std::string::npos ||
                  text.find("Could not activate") != std::string::npos;
        if (!missing)
            error = text.empty() ? "busctl 失败, 退出码 " + std::to_string(exitCode) : text;
        return missing;
    }
    if (text.size() < 4 || text.compare(0, 3, "s \"") != 0 || text.back() != '"') {
        error = "无法识别busctl给出的值: " + text;
        return false;
    }
    value = text.substr(3, text.size() - 4);
    return true;
}

} // namespace

bool UsesResolved(bool& yes, std::string& why, std::string& error) {
    yes = false;
    std::string mode;
    bool missing = false;
    if (!BusText({"org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager/DnsManager",
                  "org.freedesktop.NetworkManager.DnsManager", "Mode"},
                 mode, missing, error))
        return false;
    if (missing) {
        error = "NetworkManager没有运行。";
        return false;
    }
    if (mode != "systemd-resolved") {
        why = "NetworkManager没有把DNS交给systemd-resolved(它的DNS处理方式是 " + mode + ")";
        return true;
    }
    std::string overTls;
    if (!BusText(
            {"org.freedesktop.resolve1", "/org/freedesktop/resolve1", "org.freedesktop.resolve1.Manager", "DNSOverTLS"},
            overTls, missing, error))
        return false;
    if (missing) {
        why = "NetworkManager要把DNS交给systemd-resolved, 但systemd-resolved没有运行";
        return true;
    }
    yes = true;
    return true;
}

bool ApplyStored(const std::string& uuid, const TDnsSettings& settings, std::string& error) {
    std::vector<TDevice> devices;
    if (!ListDevices(devices, error))
        return false;
    for (const TDevice& d : devices) {
        if (d.ConnectionUuid == uuid && d.State == "connected") {
            bool hung = false;
            return ApplyOnDevice(uuid, d.Name, settings, error, hung);
        }
    }
    return true;
}

} // namespace nmcli
