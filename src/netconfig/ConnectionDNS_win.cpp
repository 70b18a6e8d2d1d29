// On Windows the two system commands are netsh itself (dns_commands_win.txt), so `lumarodns-cli dns
// clear/add` run the same commands the window runs. netsh keeps nothing: what an adapter's
// interfaces hold (the static IPv4 and IPv6 lists in the registry, or none: the servers DHCP or
// the router hand out) is saved before the first change, and put back through netsh. An adapter is identified by its
// GUID; the name netsh takes is looked up afresh, since the user may have renamed the connection.
#include "ConnectionDNS.h"
#include "ConnectionDNS_win.h"

#include "ApplyDNS.h"
#include "DnsBackup.h"
#include "Registry_win.h"
#include "RunJournal_win.h"
#include "command_texts.h"

#include <windows.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {

std::mutex gBuildMutex;
TWindowsBuildReader gBuildReader;

// Windows 11's first build: the first with the system's DNS over HTTPS client in general release.
constexpr unsigned long kWindows11Build = 22000;

unsigned long SystemBuild() {
    using TRtlGetVersion = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto get =
        ntdll ? reinterpret_cast<TRtlGetVersion>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
              : nullptr;
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    return get && get(&info) == 0 ? info.dwBuildNumber : 0;
}

// netsh's printed lines as one message; fallback when it printed nothing.
std::string OutputText(const std::vector<std::string>& output, const std::string& fallback) {
    std::string text;
    for (const std::string& line : output) {
        if (!line.empty())
            text += (text.empty() ? "" : "\n") + line;
    }
    return text.empty() ? fallback : text;
}

// The netsh commands that give the adapter named name one family's saved list back: the first
// server set, the others added after it; or the servers handed out when there was no list.
void AppendRestore(const std::string& name, const std::vector<std::string>& servers, const THiddenBlock& setStatic,
                   const THiddenBlock& setDhcp, const THiddenBlock& add,
                   std::vector<std::vector<std::string>>& commands) {
    if (servers.empty()) {
        commands.push_back(FormatCommand(UnhideText(setDhcp), {name}));
        return;
    }
    commands.push_back(FormatCommand(UnhideText(setStatic), {name, servers[0]}));
    for (size_t i = 1; i < servers.size(); ++i)
        commands.push_back(FormatCommand(UnhideText(add), {name, servers[i], static_cast<long long>(i + 1)}));
}

} // namespace

unsigned long WindowsBuild() {
    TWindowsBuildReader reader;
    {
        std::lock_guard lock(gBuildMutex);
        reader = gBuildReader;
    }
    return reader ? reader() : SystemBuild();
}

TWindowsBuildReader SetWindowsBuildReader(TWindowsBuildReader reader) {
    std::lock_guard lock(gBuildMutex);
    return std::exchange(gBuildReader, std::move(reader));
}

bool ReadEncryptedSupport(TEncryptedSupport& support, std::string&) {
    support = {};
    // DNS over TLS is in Insider builds only; the general release has no client for it.
    support.WhyNotTls = "Windows的正式版没有DNS over TLS客户端";
    const unsigned long build = WindowsBuild();
    if (build < kWindows11Build)
        support.WhyNotHttps =
            "Windows 11才能使用DNS over HTTPS, 这台电脑是更早的Windows(内部版本 " + std::to_string(build) + ")";
    return true;
}

bool RegisterEncryptedServers(const std::string& connection, const std::vector<TDNSItem>& endpoints,
                              std::vector<std::string>& notes, std::string& error) {
    std::vector<std::string> guids;
    std::string detail;
    if (!winreg::AdaptersNamed(connection, guids, detail) || guids.empty()) {
        error = KeepRefusedText(connection, detail.empty() ? "找不到名为[" + connection + "]的网络连接。" : detail);
        return false;
    }
    const std::string path = DnsBackupPath(detail);
    TDnsBackup backup(path);
    if (path.empty() || !backup.Load(detail)) {
        error = KeepRefusedText(connection, detail);
        return false;
    }
    for (const TDNSItem& e : endpoints) {
        std::string templ;
        bool present = false;
        if (!winreg::DohTemplate(e.ReachAddress, templ, present, detail)) {
            error = KeepRefusedText(connection, detail);
            return false;
        }
        // The registration is the system's, not the adapter's: another adapter's entry may hold
        // what the address had before ours already, and what is there now is ours then.
        TDohRecord before{e.ReachAddress, present ? templ : std::string()};
        for (const TDnsBackupEntry& kept : backup.Entries()) {
            for (const TDohRecord& d : kept.Doh) {
                if (d.Server == e.ReachAddress)
                    before = d;
            }
        }
        // What the address had goes into every adapter's entry first, so any of their restores
        // can take ours away again.
        for (const std::string& guid : guids) {
            if (!backup.KeepDoh(guid, before, detail)) {
                error = KeepRefusedText(connection, detail);
                return false;
            }
        }
        std::vector<std::string> output;
        const std::vector<std::string> argv = present ? SetEncryptionCommandLine(e.ReachAddress, e.Address)
                                                      : AddEncryptionCommandLine(e.ReachAddress, e.Address);
        if (!RunCommandLine(argv, &output)) {
            error = "未能为[" + e.ReachAddress + "]登记DNS over HTTPS(" + e.Address +
                    "): " + OutputText(output, "netsh 失败");
            return false;
        }
        notes.push_back("[" + e.ReachAddress + "]只通过DNS over HTTPS使用: " + e.Address);
    }
    return true;
}

bool ClearConnectionDNS(const std::string& connection, std::string& error) {
    // netsh refuses the IPv6 list of an adapter IPv6 is not bound to. Where the table cannot say,
    // the list is cleared all the same and netsh judges.
    TConnectionFamilies families;
    std::string unknown;
    const bool withIPv6 = !ReadConnectionFamilies(connection, families, unknown) || families.IPv6;
    std::vector<std::string> output;
    if (RunClearCommand(connection, output, withIPv6))
        return true;
    error = OutputText(output, "未能清除[" + connection + "]中原有的DNS设置。");
    return false;
}

bool AddConnectionDNS(const std::string& connection, const std::string& address, int index, std::string& error) {
    if (!CheckAddArguments(address, index, error))
        return false;
    if (RunAddCommand(connection, address, index))
        return true;
    error = "未能向[" + connection + "]中写入DNS地址[" + address + "]。";
    return false;
}

bool BackupBeforeChange(const std::string& connection, std::string& error) {
    std::string detail;
    const std::string path = DnsBackupPath(detail);
    TDnsBackup backup(path);
    if (path.empty() || !backup.Load(detail)) {
        error = KeepRefusedText(connection, detail);
        return false;
    }
    std::vector<std::string> guids;
    if (!winreg::AdaptersNamed(connection, guids, detail)) {
        error = KeepRefusedText(connection, detail);
        return false;
    }
    if (guids.empty()) {
        // netsh would refuse the name just the same; saying so here names the real reason.
        error = KeepRefusedText(connection, "找不到名为[" + connection + "]的网络连接。");
        return false;
    }
    for (const std::string& guid : guids) {
        // Already saved: what the adapter has now may be ours, and is not read at all.
        if (backup.Find(guid))
            continue;
        TDnsBackupEntry entry;
        if (!ReadAdapterEntry(connection, guid, entry, detail) || !backup.Keep(entry, detail)) {
            error = KeepRefusedText(connection, detail);
            return false;
        }
    }
    return true;
}

TRestoreResult RestoreDnsSettings(const TDnsBackupEntry& entry, std::string& error) {
    std::string name = winreg::ConnectionName(entry.Uuid);
    if (name.empty())
        name = entry.Connection; // the adapter has no name any more: the saved one
    std::vector<std::vector<std::string>> commands;
    AppendRestore(name, entry.Dns, hidden::RestoreStaticCommand, hidden::RestoreDhcpCommand, hidden::AddDNSCommand,
                  commands);
    // An entry without IPv6 (saved before it was kept, or of an adapter without it) leaves the
    // IPv6 list as it is.
    if (entry.HasIpv6)
        AppendRestore(name, entry.Dns6, hidden::RestoreStatic6Command, hidden::RestoreDhcp6Command,
                      hidden::AddDNS6Command, commands);
    // The registrations after the lists, so that no address is upgraded a moment too long; one
    // another adapter's restore put back already is as it should be.
    for (const TDohRecord& d : entry.Doh) {
        std::string now;
        bool present = false;
        if (!winreg::DohTemplate(d.Server, now, present, error))
            return TRestoreResult::Failed;
        if (d.Template.empty() && present)
            commands.push_back(DeleteEncryptionCommandLine(d.Server));
        else if (!d.Template.empty())
            commands.push_back(FormatCommand(UnhideText(hidden::RestoreEncryptionCommand),
                                             {std::string(present ? "set" : "add"), d.Server, d.Template}));
    }
    for (const std::vector<std::string>& argv : commands) {
        std::vector<std::string> output;
        if (RunCommandLine(argv, &output))
            continue;
        error = OutputText(output, "netsh 未能写回[" + name + "]的DNS设置。");
        return TRestoreResult::Failed;
    }
    return TRestoreResult::Restored;
}
