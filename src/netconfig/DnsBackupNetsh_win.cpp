// The backup's Windows side: what an adapter's interface holds before we change it (its static
// list of DNS servers in the registry, or none: the servers come from DHCP), and putting that
// back through netsh, as the writing commands do. An adapter is identified by its GUID; the name
// netsh takes is looked up afresh, since the user may have renamed the connection.
#include "DnsBackup.h"

#include "ApplyDNS.h"
#include "ConnectionDNS.h"
#include "Registry_win.h"
#include "command_texts.h"
#include "wylib/Wystring.h"
#include "wylib/Wytext_win.h"

namespace {

// The GUID of a registry key name "{...}", without its braces; empty for another name.
std::string GuidOf(const std::wstring& keyName) {
    if (keyName.size() < 3 || keyName.front() != L'{' || keyName.back() != L'}')
        return {};
    return wylib::WideToUtf8(keyName.substr(1, keyName.size() - 2));
}

std::wstring KeyName(const std::string& guid) {
    return L"{" + wylib::Utf8ToWide(guid) + L"}";
}

// Every adapter whose connection carries this name, by GUID. Names are unique on a Windows
// system, but nothing here relies on it.
bool AdaptersNamed(const std::string& connection, std::vector<std::string>& guids, std::string& error) {
    guids.clear();
    std::vector<std::wstring> keys;
    if (!winreg::Subkeys(winreg::kNetworkKey, keys, error))
        return false;
    for (const std::wstring& key : keys) {
        const std::string guid = GuidOf(key);
        std::string name;
        std::string ignored;
        if (!guid.empty() &&
            winreg::ReadText(winreg::kNetworkKey + key + L"\\Connection", L"Name", name, ignored) ==
                winreg::TRead::Ok &&
            name == connection)
            guids.push_back(guid);
    }
    return true;
}

// The connection's current name, or the saved one when the adapter has none any more.
std::string CurrentName(const TDnsBackupEntry& entry) {
    std::string name;
    std::string ignored;
    if (winreg::ReadText(winreg::kNetworkKey + KeyName(entry.Uuid) + L"\\Connection", L"Name", name, ignored) ==
            winreg::TRead::Ok &&
        !name.empty())
        return name;
    return entry.Connection;
}

} // namespace

bool ReadDnsSettings(const std::string& connection, const std::string& uuid, TDnsBackupEntry& entry,
                     std::string& error) {
    entry = TDnsBackupEntry{connection, uuid, {}, false};
    const std::wstring path = winreg::kInterfacesKey + KeyName(uuid);
    std::string servers;
    switch (winreg::ReadText(path, L"NameServer", servers, error)) {
    case winreg::TRead::Failed:
        return false;
    case winreg::TRead::Missing: {
        // Without its own interface key the adapter has no IPv4 settings to save or restore.
        std::vector<std::wstring> keys;
        std::string detail;
        if (!winreg::Subkeys(path, keys, detail)) {
            error = "找不到[" + connection + "]的IPv4设置: " + detail;
            return false;
        }
        return true; // the key is there without a static list: the servers come from DHCP
    }
    case winreg::TRead::Ok:
        break;
    }
    // The list is separated by commas (blanks in older systems).
    std::vector<std::string> fields;
    wylib::SplitText(servers, {",", " "}, fields);
    for (const std::string& field : fields) {
        const std::string server = wylib::TrimControl(field);
        if (server.empty())
            continue;
        if (!IsDottedIPv4(server)) {
            error = "无法识别注册表中[" + connection + "]的DNS服务器列表: " + servers;
            return false;
        }
        entry.Dns.push_back(server);
    }
    // A static list makes Windows ignore the servers DHCP hands out; an empty one uses them.
    entry.IgnoreAutoDns = !entry.Dns.empty();
    return true;
}

bool BackupBeforeChange(const std::string& connection, std::string& error) {
    const std::string refused = "未能保存[" + connection + "]原有的DNS设置, 为免丢失, 没有修改它。\n";
    std::string detail;
    const std::string path = DnsBackupPath(detail);
    TDnsBackup backup(path);
    if (path.empty() || !backup.Load(detail)) {
        error = refused + detail;
        return false;
    }
    std::vector<std::string> guids;
    if (!AdaptersNamed(connection, guids, detail)) {
        error = refused + detail;
        return false;
    }
    if (guids.empty()) {
        // netsh would refuse the name just the same; saying so here names the real reason.
        error = refused + "找不到名为[" + connection + "]的网络连接。";
        return false;
    }
    for (const std::string& guid : guids) {
        if (backup.Find(guid))
            continue;
        TDnsBackupEntry entry;
        if (!ReadDnsSettings(connection, guid, entry, detail) || !backup.Keep(entry, detail)) {
            error = refused + detail;
            return false;
        }
    }
    return true;
}

TRestoreResult RestoreDnsSettings(const TDnsBackupEntry& entry, std::string& error) {
    const std::string name = CurrentName(entry);
    std::vector<std::vector<std::string>> commands;
    if (entry.Dns.empty()) {
        commands.push_back(FormatCommand(UnhideText(hidden::RestoreDhcpCommand), {name}));
    } else {
        commands.push_back(FormatCommand(UnhideText(hidden::RestoreStaticCommand), {name, entry.Dns[0]}));
        for (size_t i = 1; i < entry.Dns.size(); ++i)
            commands.push_back(
                FormatCommand(UnhideText(hidden::AddDNSCommand), {name, entry.Dns[i], static_cast<long long>(i + 1)}));
    }
    for (const std::vector<std::string>& argv : commands) {
        std::vector<std::string> output;
        if (RunCommandLine(argv, &output))
            continue;
        error.clear();
        for (const std::string& line : output) {
            if (!line.empty())
                error += (error.empty() ? "" : "\n") + line;
        }
        if (error.empty())
            error = "netsh 未能写回[" + name + "]的DNS设置。";
        return TRestoreResult::Failed;
    }
    return TRestoreResult::Restored;
}
