// NetworkManager: a connection is the profile active on a device, named by its id. The name is
// resolved to the active profiles once (an inactive namesake is never touched), each change is
// one modify and one reapply, and a command succeeds only once the device shows the result.
// What a profile held before our first change goes into the backup, and comes back from it by
// the profile's UUID.
#include "ConnectionDNS.h"

#include "DnsBackup.h"
#include "Nmcli_linux.h"
#include "Resolved_linux.h"
#include "RunJournal.h"
#include "wylib/Wynet.h"

#include <algorithm>
#include <vector>

namespace {

TDnsBackupEntry BackupEntry(const nmcli::TActiveProfile& p, const nmcli::TDnsSettings& s) {
    TDnsBackupEntry e;
    e.Connection = p.Name;
    e.Uuid = p.Uuid;
    e.Dns = s.Dns4;
    e.IgnoreAutoDns = s.IgnoreAuto4;
    e.HasIpv6 = nmcli::HasIpv6(s);
    if (e.HasIpv6) {
        e.Dns6 = s.Dns6;
        e.IgnoreAutoDns6 = s.IgnoreAuto6;
    }
    e.DnsOverTls = s.DnsOverTls;
    return e;
}

// What the machine's backup holds of the profile (its settings from before our first change);
// false when it holds nothing.
bool KeptEntry(const std::string& uuid, TDnsBackupEntry& entry) {
    std::string error;
    const std::string path = DnsBackupPath(error);
    TDnsBackup backup(path);
    if (path.empty() || !backup.Load(error))
        return false;
    const TDnsBackupEntry* kept = backup.Find(uuid);
    if (kept)
        entry = *kept;
    return kept != nullptr;
}

bool KeepDnsOverTlsInMachineBackup(const nmcli::TActiveProfile& p, const nmcli::TDnsSettings& before,
                                   std::string& error) {
    std::string detail;
    const std::string path = DnsBackupPath(detail);
    TDnsBackup backup(path);
    if (path.empty() || !backup.KeepDnsOverTls(p.Uuid, before.DnsOverTls, detail)) {
        error = KeepRefusedText(p.Name, detail);
        return false;
    }
    return true;
}

// The value connection.dns-over-tls takes in a run: yes for encrypted servers. Plain servers
// under yes would be asked over TLS, which they need not serve: a profile at yes gets back the
// value it had before this program first changed it, unless that was yes already (the user's).
std::string DnsOverTlsFor(const std::string& uuid, const nmcli::TDnsSettings& now, bool overTls) {
    if (overTls)
        return "2";
    TDnsBackupEntry kept;
    if (now.DnsOverTls == "2" && KeptEntry(uuid, kept) && !kept.DnsOverTls.empty())
        return kept.DnsOverTls;
    return now.DnsOverTls;
}

// The settings of one connection, kept in the backup before the first change. Its encryption is
// kept only once a run changes it (KeepDnsOverTlsInMachineBackup), so that the backup of a
// profile whose encryption was never touched reads as it did in the versions before.
bool ReadForChange(const nmcli::TActiveProfile& p, nmcli::TDnsSettings& s, std::string& error) {
    if (!nmcli::ReadDnsSettings(p.Uuid, s, error))
        return false;
    TDnsBackupEntry entry = BackupEntry(p, s);
    entry.DnsOverTls.clear();
    return KeepInMachineBackup(entry, error);
}

bool SameAddress(const std::string& a, const std::string& b) {
    wylib::TIpAddress x;
    wylib::TIpAddress y;
    return a == b || (wylib::ParseAddress(a, x) && wylib::ParseAddress(b, y) && x == y);
}

std::vector<std::string> CanonicalTexts(const std::vector<std::string>& servers) {
    std::vector<std::string> texts;
    for (const std::string& s : servers) {
        wylib::TIpAddress a;
        texts.push_back(wylib::ParseAddress(s, a) ? wylib::FormatAddress(a) : s);
    }
    return texts;
}

// settings with no DNS servers but ours: neither the lease's nor a router's, for IPv4 and IPv6
// alike.
nmcli::TDnsSettings WithoutServers(const nmcli::TDnsSettings& settings) {
    nmcli::TDnsSettings ours = settings;
    ours.Dns4.clear();
    ours.IgnoreAuto4 = true;
    ours.Dns6.clear();
    ours.IgnoreAuto6 = true;
    return ours;
}

// The profile read back after a change holds the encryption asked for: NetworkManager keeps
// connection.dns-over-tls in the profile only (the device does not show it). When it does not,
// the profile gets before back, and the reason is in error.
bool StoredEncryption(const nmcli::TActiveProfile& p, const nmcli::TDnsSettings& before,
                      const nmcli::TDnsSettings& after, std::string& error) {
    if (after.DnsOverTls.empty() || after.DnsOverTls == before.DnsOverTls)
        return true;
    nmcli::TDnsSettings now;
    if (nmcli::ReadDnsSettings(p.Uuid, now, error) && now.DnsOverTls == after.DnsOverTls)
        return true;
    std::string undo;
    nmcli::ChangeAndApply(p, after, before, undo);
    error = "[" + p.Name + "]的DNS over TLS设置没有写入(NetworkManager中仍是 " + now.DnsOverTls + "), 原来的设置" +
            (undo.empty() ? "已放回。" : "未能放回: " + undo);
    return false;
}

} // namespace

bool ReadEncryptedSupport(TEncryptedSupport& support, std::string& error) {
    support = {};
    // systemd-resolved keeps encryption per link and reaches its servers on 853; NetworkManager
    // 1.42 cannot give a server its name (IP#NAME came in later versions), so resolved checks the
    // certificate against the server's address, which the operators' certificates carry for
    // their published addresses.
    support.WholeConnection = true;
    support.WhyNotHttps = "systemd-resolved只支持DNS over TLS, 不支持DNS over HTTPS";
    bool yes = false;
    std::string why;
    if (!nmcli::UsesResolved(yes, why, error))
        return false;
    if (!yes)
        support.WhyNotTls = "加密DNS需要systemd-resolved: " + why;
    return true;
}

bool RegisterEncryptedServers(const std::string&, const std::vector<TDNSItem>&, std::vector<std::string>&,
                              std::string& error) {
    // NetworkManager takes encryption with the list itself (SetConnectionDNS).
    error = "NetworkManager的DNS over TLS只能随DNS列表一起写入";
    return false;
}

bool ReadConnectionFamilies(const std::string& connection, TConnectionFamilies& families, std::string& error) {
    std::vector<nmcli::TActiveProfile> profiles;
    if (!nmcli::FindActive(connection, profiles, error))
        return false;
    // Several profiles of one name are written alike: a family is taken when every one takes it.
    families = {true, true};
    for (const nmcli::TActiveProfile& p : profiles) {
        nmcli::TDnsSettings s;
        if (!nmcli::ReadDnsSettings(p.Uuid, s, error))
            return false;
        families.IPv4 = families.IPv4 && nmcli::HasIpv4(s);
        families.IPv6 = families.IPv6 && nmcli::HasIpv6(s);
    }
    return true;
}

bool ReadDnsInEffect(const std::string& connection, std::vector<std::string>& servers, std::string& error) {
    std::vector<nmcli::TActiveProfile> profiles;
    if (!nmcli::FindActive(connection, profiles, error))
        return false;
    servers.clear();
    for (size_t i = 0; i < profiles.size(); ++i) {
        std::vector<std::string> dns4;
        std::vector<std::string> dns6;
        if (!nmcli::DeviceDns(profiles[i].Device, dns4, dns6, error))
            return false;
        std::vector<std::string> shown = CanonicalTexts(dns4);
        for (std::string& s : CanonicalTexts(dns6))
            shown.push_back(std::move(s));
        if (i == 0) {
            servers = std::move(shown);
        } else if (shown != servers) {
            // One answer for the connection: its devices must agree.
            auto listed = [](const std::vector<std::string>& list) {
                std::string text;
                for (const std::string& s : list)
                    text += (text.empty() ? "" : ", ") + s;
                return "[" + text + "]";
            };
            error = "设备[" + profiles[0].Device + "]使用" + listed(servers) + ", 设备[" + profiles[i].Device +
                    "]使用" + listed(shown);
            return false;
        }
    }
    return true;
}

bool FlushSystemDnsCache(std::string& error) {
    return resolved::FlushCaches(resolved::kSocket, error);
}

bool ClearConnectionDNS(const std::string& connection, std::string& error) {
    std::vector<nmcli::TActiveProfile> profiles;
    if (!nmcli::FindActive(connection, profiles, error))
        return false;
    for (const nmcli::TActiveProfile& p : profiles) {
        nmcli::TDnsSettings before;
        if (!ReadForChange(p, before, error))
            return false;
        // Neither family on: there is no DNS to clear, and NetworkManager takes no DNS settings.
        if (!nmcli::HasIpv4(before) && !nmcli::HasIpv6(before))
            continue;
        if (!nmcli::ChangeAndApply(p, before, WithoutServers(before), error))
            return false;
    }
    return true;
}

bool AddConnectionDNS(const std::string& connection, const std::string& address, int index, std::string& error) {
    if (!CheckAddArguments(address, index, error))
        return false;
    const bool ipv6 = wylib::FamilyOfText(address) == wylib::TAddressFamily::IPv6;
    std::vector<nmcli::TActiveProfile> profiles;
    if (!nmcli::FindActive(connection, profiles, error))
        return false;
    std::vector<nmcli::TDnsSettings> befores(profiles.size());
    for (size_t i = 0; i < profiles.size(); ++i) {
        // Read before the backup: a profile that cannot take the address is not changed at all.
        if (!nmcli::ReadDnsSettings(profiles[i].Uuid, befores[i], error))
            return false;
        if (!(ipv6 ? nmcli::HasIpv6(befores[i]) : nmcli::HasIpv4(befores[i]))) {
            const char* family = ipv6 ? "IPv6" : "IPv4";
            error = "[" + connection + "]没有启用" + family + ", 不能写入" + family + " DNS服务器[" + address + "]。";
            return false;
        }
        const std::vector<std::string>& list = ipv6 ? befores[i].Dns6 : befores[i].Dns4;
        if (std::any_of(list.begin(), list.end(), [&](const std::string& s) { return SameAddress(s, address); })) {
            error = "DNS地址[" + address + "]已在[" + connection + "]的DNS列表中。";
            return false;
        }
    }
    for (size_t i = 0; i < profiles.size(); ++i) {
        TDnsBackupEntry entry = BackupEntry(profiles[i], befores[i]);
        entry.DnsOverTls.clear(); // `dns add` leaves the encryption alone
        if (!KeepInMachineBackup(entry, error))
            return false;
    }
    for (size_t i = 0; i < profiles.size(); ++i) {
        nmcli::TDnsSettings after = befores[i];
        std::vector<std::string>& list = ipv6 ? after.Dns6 : after.Dns4;
        const size_t at = std::min(static_cast<size_t>(index - 1), list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), address);
        if (!nmcli::ChangeAndApply(profiles[i], befores[i], after, error))
            return false;
    }
    return true;
}

bool SetConnectionDNS(const std::string& connection, const std::vector<std::string>& addresses, bool overTls,
                      TRunJournal& journal, std::string& error) {
    for (const std::string& address : addresses) {
        if (!CheckServerAddress(address, error))
            return false;
    }
    std::vector<nmcli::TActiveProfile> profiles;
    if (!nmcli::FindActive(connection, profiles, error))
        return false;
    for (const nmcli::TActiveProfile& p : profiles) {
        nmcli::TDnsSettings before;
        if (!ReadForChange(p, before, error))
            return false;
        if (!nmcli::HasIpv4(before) && !nmcli::HasIpv6(before))
            continue;
        nmcli::TDnsSettings after = WithoutServers(before);
        for (const std::string& address : addresses)
            (wylib::FamilyOfText(address) == wylib::TAddressFamily::IPv6 ? after.Dns6 : after.Dns4).push_back(address);
        if (!nmcli::HasIpv4(before))
            after.Dns4.clear();
        if (!nmcli::HasIpv6(before))
            after.Dns6.clear();
        after.DnsOverTls = DnsOverTlsFor(p.Uuid, before, overTls);
        if (overTls && before.DnsOverTls.empty()) {
            error = "无法读出[" + connection + "]的DNS over TLS设置, 没有修改它。";
            return false;
        }
        if (after.DnsOverTls != before.DnsOverTls && !KeepDnsOverTlsInMachineBackup(p, before, error))
            return false;
        if (!journal.Open(BackupEntry(p, before), BackupEntry(p, after), error))
            return false;
        if (!nmcli::ChangeAndApply(p, before, after, error) || !StoredEncryption(p, before, after, error)) {
            // Taken back whole (said in error): nothing is left for the next start to put right.
            bool back = false;
            std::string ignored;
            if (StoredAndInEffect(BackupEntry(p, before), back, ignored) && back)
                journal.Close(p.Uuid, ignored);
            return false;
        }
        if (!journal.Close(p.Uuid, error))
            return false;
    }
    return true;
}

bool StoredAndInEffect(const TDnsBackupEntry& entry, bool& yes, std::string& error) {
    yes = false;
    nmcli::TDnsSettings now;
    if (!nmcli::ReadDnsSettings(entry.Uuid, now, error))
        return false;
    if (!entry.DnsOverTls.empty() && now.DnsOverTls != entry.DnsOverTls)
        return true;
    auto same = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
        return CanonicalTexts(a) == CanonicalTexts(b);
    };
    const bool v4 = nmcli::HasIpv4(now);
    const bool v6 = nmcli::HasIpv6(now);
    if (v4 && (!same(now.Dns4, entry.Dns) || now.IgnoreAuto4 != entry.IgnoreAutoDns))
        return true;
    if (v6 && entry.HasIpv6 && (!same(now.Dns6, entry.Dns6) || now.IgnoreAuto6 != entry.IgnoreAutoDns6))
        return true;
    std::vector<nmcli::TDevice> devices;
    if (!nmcli::ListDevices(devices, error))
        return false;
    for (const nmcli::TDevice& d : devices) {
        if (d.ConnectionUuid != entry.Uuid)
            continue;
        std::vector<std::string> dns4;
        std::vector<std::string> dns6;
        if (!nmcli::DeviceDns(d.Name, dns4, dns6, error))
            return false;
        // Only our servers, so the device shows exactly the profile's lists.
        if ((v4 && !same(dns4, entry.Dns)) || (v6 && entry.HasIpv6 && !same(dns6, entry.Dns6)))
            return true;
    }
    yes = true;
    return true;
}

TRestoreResult RestoreDnsSettings(const TDnsBackupEntry& entry, std::string& error) {
    nmcli::TDnsSettings now;
    const nmcli::TResult exists = nmcli::Run({"-g", "connection.uuid", "connection", "show", "uuid", entry.Uuid});
    // nmcli's exit code 10: no such profile.
    if (exists.Started && !exists.TimedOut && exists.ExitCode == 10) {
        error = "[" + entry.Connection + "]这个网络连接已不存在(UUID " + entry.Uuid +
                "), 无法恢复它的设置; 用 lumarodns-cli dns forget " + entry.Uuid + " 删去这条记录。";
        return TRestoreResult::Gone;
    }
    if (!nmcli::ReadDnsSettings(entry.Uuid, now, error))
        return TRestoreResult::Failed;
    nmcli::TDnsSettings back = now;
    if (nmcli::HasIpv4(now)) {
        back.Dns4 = entry.Dns;
        back.IgnoreAuto4 = entry.IgnoreAutoDns;
    }
    if (entry.HasIpv6) {
        back.Dns6 = entry.Dns6;
        back.IgnoreAuto6 = entry.IgnoreAutoDns6;
    }
    // A family that is off now takes no DNS settings: there is nothing of it to put back.
    std::vector<std::string> words =
        nmcli::SettingWords(back, nmcli::HasIpv4(now), entry.HasIpv6 && nmcli::HasIpv6(now));
    // An entry of an older file has no encryption value: it stays as it is.
    if (!entry.DnsOverTls.empty() && entry.DnsOverTls != now.DnsOverTls) {
        back.DnsOverTls = entry.DnsOverTls;
        words.insert(words.end(), {"connection.dns-over-tls", entry.DnsOverTls});
    }
    if (words.empty())
        return TRestoreResult::Restored;
    std::vector<std::string> args = {"connection", "modify", "uuid", entry.Uuid};
    args.insert(args.end(), words.begin(), words.end());
    const nmcli::TResult r = nmcli::Run(args);
    if (!r.Ok()) {
        error = nmcli::ErrorText(r);
        return TRestoreResult::Failed;
    }
    return nmcli::ApplyStored(entry.Uuid, back, error) ? TRestoreResult::Restored : TRestoreResult::Failed;
}
