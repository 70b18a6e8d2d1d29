// The backup's NetworkManager side: what a profile holds before we change it, and putting that
// back. Profiles are found and reapplied the way clearing and adding do it (ConnectionDNS_linux).
#include "DnsBackup.h"

#include "Nmcli_linux.h"
#include "wylib/Wystring.h"

namespace {

// nmcli's answer to a one-field query, or false with its message.
bool QueryField(const std::string& uuid, const std::string& field, std::string& value, std::string& error) {
    const nmcli::TResult r = nmcli::Run({"-g", field, "connection", "show", "uuid", uuid});
    if (!r.Ok()) {
        error = nmcli::ErrorText(r);
        return false;
    }
    value = wylib::TrimControl(r.Output);
    return true;
}

// A server as nmcli lists it: no blanks or control characters, so a warning nmcli mixed into its
// output is never taken for one.
bool IsServerText(const std::string& text) {
    if (text.empty())
        return false;
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7F || c == ',')
            return false;
    }
    return true;
}


} // namespace

bool ReadDnsSettings(const std::string& connection, const std::string& uuid, TDnsBackupEntry& entry,
                     std::string& error) {
    entry = TDnsBackupEntry{connection, uuid, {}, false};
    std::string dns;
    std::string ignore;
    if (!QueryField(uuid, "ipv4.dns", dns, error) || !QueryField(uuid, "ipv4.ignore-auto-dns", ignore, error))
        return false;
    if (!dns.empty()) {
        std::vector<std::string> fields;
        wylib::SplitText(dns, {","}, fields);
        for (const std::string& f : fields) {
            const std::string server = wylib::TrimControl(f);
            if (!IsServerText(server)) {
                error = "无法识别nmcli给出的DNS服务器列表: " + dns;
                return false;
            }
            entry.Dns.push_back(server);
        }
    }
    if (ignore != "yes" && ignore != "no") {
        error = "无法识别nmcli给出的 ipv4.ignore-auto-dns: " + ignore;
        return false;
    }
    entry.IgnoreAutoDns = ignore == "yes";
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
    std::vector<std::string> uuids;
    if (!nmcli::ProfileUuids(connection, uuids, error))
        return false; // the change itself would fail the same way; nothing to keep
    for (const std::string& uuid : uuids) {
        if (backup.Find(uuid))
            continue;
        TDnsBackupEntry entry;
        if (!ReadDnsSettings(connection, uuid, entry, detail) || !backup.Keep(entry, detail)) {
            error = refused + detail;
            return false;
        }
    }
    return true;
}

bool RestoreDnsSettings(const TDnsBackupEntry& entry, std::string& error) {
    const nmcli::TResult r = nmcli::Run({"connection", "modify", "uuid", entry.Uuid, "ipv4.dns", nmcli::JoinList(entry.Dns),
                                         "ipv4.ignore-auto-dns", entry.IgnoreAutoDns ? "yes" : "no"});
    if (!r.Ok()) {
        error = nmcli::ErrorText(r);
        return false;
    }
    return nmcli::ReapplyProfiles({entry.Uuid}, error);
}
