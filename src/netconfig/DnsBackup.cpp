// The backup store, the same on every platform: the file's text and the rules of what is kept.
// The text is a small line format of our own: a versioned first line, one section per
// connection, a closing count so a cut-off file shows itself. Names and addresses are escaped,
// so that any byte a connection name can hold survives the round trip. Where the file lives
// and how it is read and replaced is the platform's (DnsBackupFile.h).
#include "DnsBackup.h"

#include "DnsBackupFile.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

namespace {

const char kMagic[] = "LumaroDNS DNS backup ";
// Version 2 added the IPv6 lines; version 1 files read as entries without them. Version 3 added
// the encrypted DNS lines, written only by a file that holds one, so that a file without them
// stays readable by the versions before.
const int kVersion = 3;
const int kPlainVersion = 2;
const char kUuidKey[] = "uuid=";
const char kDnsKey[] = "ipv4.dns=";
const char kIgnoreKey[] = "ipv4.ignore-auto-dns=";
const char kDns6Key[] = "ipv6.dns=";
const char kIgnore6Key[] = "ipv6.ignore-auto-dns=";
const char kDnsOverTlsKey[] = "connection.dns-over-tls=";
const char kDohKey[] = "doh=";
const char kEnd[] = "end ";

// Bytes that would change how a line reads are written as escapes; every other byte, UTF-8
// included, stays as it is so the file remains readable.
bool NeedsHex(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '[' || c == ']' || c == '=' || c == ',';
}

std::string Escape(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (NeedsHex(c)) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else
            out += static_cast<char>(c);
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The inverse of Escape; refuses what Escape never writes (a literal special byte, an unknown or
// cut-off escape), since that is damage.
bool Unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '\\') {
            if (NeedsHex(c))
                return false;
            out += static_cast<char>(c);
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'x': {
            const int hi = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// The characters of a NetworkManager UUID; nothing in it needs escaping.
bool IsUuidText(const std::string& text) {
    if (text.empty() || text.size() > 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
            return false;
    }
    return true;
}

bool StartsWith(const std::string& text, const char* prefix, std::string& rest) {
    const std::string p(prefix);
    if (text.compare(0, p.size(), p) != 0)
        return false;
    rest = text.substr(p.size());
    return true;
}

// A count as FormatDnsBackup writes it: plain decimal digits, no sign, no leading zero.
bool ParseCount(const std::string& text, size_t& value) {
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0'))
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    return true;
}

std::string LineError(size_t line, const std::string& reason) {
    return "第" + std::to_string(line) + "行: " + reason;
}

} // namespace

namespace {

void AppendList(std::string& out, const char* key, const std::vector<std::string>& items) {
    out += key;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + Escape(items[i]);
    out += "\n";
}

bool ParseList(const std::string& text, std::vector<std::string>& items) {
    items.clear();
    if (text.empty())
        return true;
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        std::string item;
        if (!Unescape(text.substr(start, comma - start), item) || item.empty())
            return false;
        items.push_back(item);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// The lines of a file as editors may leave it: CRLF or LF, with or without a final line end;
// blanks at line ends are no content.
std::vector<std::string> EditorLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool IsBlank(const std::string& line) {
    return line.empty();
}

// One section's lines (name line first, blank lines left out) read into entry; the reason when
// they are not what FormatDnsBackup writes. What could be read of the name and UUID stays in
// damaged either way. The encrypted DNS lines are a version 3 file's.
bool ParseSection(const std::vector<std::string>& lines, size_t version, TDnsBackupEntry& entry,
                  TDamagedBackupEntry& damaged) {
    const std::string& head = lines[0];
    if (head.size() < 3 || head.back() != ']' || !Unescape(head.substr(1, head.size() - 2), entry.Connection) ||
        entry.Connection.empty()) {
        entry.Connection.clear();
        damaged.Reason = "连接名无效";
        return false;
    }
    damaged.Connection = entry.Connection;
    std::string rest;
    if (lines.size() < 2 || !StartsWith(lines[1], kUuidKey, rest) || !IsUuidText(rest)) {
        damaged.Reason = "应为 uuid=";
        return false;
    }
    entry.Uuid = damaged.Uuid = rest;
    if (lines.size() < 4) {
        damaged.Reason = "连接的设置不完整";
        return false;
    }
    if (!StartsWith(lines[2], kDnsKey, rest) || !ParseList(rest, entry.Dns)) {
        damaged.Reason = "ipv4.dns= 一行无效";
        return false;
    }
    if (!StartsWith(lines[3], kIgnoreKey, rest) || (rest != "yes" && rest != "no")) {
        damaged.Reason = "应为 ipv4.ignore-auto-dns=yes 或 no";
        return false;
    }
    entry.IgnoreAutoDns = rest == "yes";
    size_t at = 4;
    if (at < lines.size() && StartsWith(lines[at], kDns6Key, rest)) {
        if (!ParseList(rest, entry.Dns6) || at + 1 >= lines.size()) {
            damaged.Reason = "ipv6.dns= 一行无效, 或有多余的行";
            return false;
        }
        if (!StartsWith(lines[at + 1], kIgnore6Key, rest) || (rest != "yes" && rest != "no")) {
            damaged.Reason = "应为 ipv6.ignore-auto-dns=yes 或 no";
            return false;
        }
        entry.HasIpv6 = true;
        entry.IgnoreAutoDns6 = rest == "yes";
        at += 2;
    }
    for (; at < lines.size(); ++at) {
        if (version >= 3 && StartsWith(lines[at], kDnsOverTlsKey, rest) && entry.DnsOverTls.empty() &&
            (rest == "-1" || rest == "0" || rest == "1" || rest == "2")) {
            entry.DnsOverTls = rest;
            continue;
        }
        std::vector<std::string> parts;
        if (version >= 3 && StartsWith(lines[at], kDohKey, rest) && ParseList(rest, parts) &&
            (parts.size() == 1 || parts.size() == 2) &&
            std::none_of(entry.Doh.begin(), entry.Doh.end(),
                         [&](const TDohRecord& d) { return d.Server == parts[0]; })) {
            entry.Doh.push_back({parts[0], parts.size() == 2 ? parts[1] : std::string()});
            continue;
        }
        damaged.Reason = "有多余的行, 或加密DNS的设置无效";
        return false;
    }
    return true;
}

} // namespace

std::string FormatDnsBackup(const std::vector<TDnsBackupEntry>& entries,
                            const std::vector<TDamagedBackupEntry>& damaged) {
    const bool encrypted = std::any_of(entries.begin(), entries.end(), [](const TDnsBackupEntry& e) {
        return !e.DnsOverTls.empty() || !e.Doh.empty();
    });
    std::string out = kMagic + std::to_string(encrypted ? kVersion : kPlainVersion) + "\n";
    out += "# 每个网络连接在LumaroDNS第一次修改它之前的DNS设置; lumarodns-cli dns restore 把它们放回去。\n";
    for (const TDnsBackupEntry& e : entries) {
        out += "[" + Escape(e.Connection) + "]\n";
        out += kUuidKey + e.Uuid + "\n";
        AppendList(out, kDnsKey, e.Dns);
        out += kIgnoreKey;
        out += e.IgnoreAutoDns ? "yes\n" : "no\n";
        if (e.HasIpv6) {
            AppendList(out, kDns6Key, e.Dns6);
            out += kIgnore6Key;
            out += e.IgnoreAutoDns6 ? "yes\n" : "no\n";
        }
        if (!e.DnsOverTls.empty())
            out += kDnsOverTlsKey + e.DnsOverTls + "\n";
        for (const TDohRecord& d : e.Doh) {
            std::vector<std::string> parts = {d.Server};
            if (!d.Template.empty())
                parts.push_back(d.Template);
            AppendList(out, kDohKey, parts);
        }
    }
    for (const TDamagedBackupEntry& d : damaged)
        out += d.Text;
    out += kEnd + std::to_string(entries.size() + damaged.size()) + "\n";
    return out;
}

bool ParseDnsBackup(const std::string& text, std::vector<TDnsBackupEntry>& entries,
                    std::vector<TDamagedBackupEntry>& damaged, std::string& error) {
    entries.clear();
    damaged.clear();
    std::vector<std::string> lines = EditorLines(text);
    while (!lines.empty() && IsBlank(lines.back()))
        lines.pop_back();
    if (lines.empty()) {
        error = "文件是空的";
        return false;
    }
    std::string rest;
    if (!StartsWith(lines[0], kMagic, rest)) {
        error = "不是LumaroDNS的DNS设置备份文件";
        return false;
    }
    size_t version = 0;
    if (!ParseCount(rest, version)) {
        error = LineError(1, "版本号无效");
        return false;
    }
    if (version < 1 || version > static_cast<size_t>(kVersion)) {
        error = "不支持的版本 " + rest + "(这个程序读的是版本 1 到 " + std::to_string(kVersion) + ")";
        return false;
    }

    std::vector<TDnsBackupEntry> read;
    std::vector<TDamagedBackupEntry> bad;
    std::set<std::string> uuids;
    bool ended = false;
    for (size_t i = 1; i < lines.size();) {
        const std::string& line = lines[i];
        const size_t number = i + 1;
        if (ended) {
            error = LineError(number, "结尾行之后还有内容");
            return false;
        }
        if (IsBlank(line) || line[0] == '#') {
            ++i;
            continue;
        }
        if (StartsWith(line, kEnd, rest)) {
            size_t count = 0;
            if (!ParseCount(rest, count)) {
                error = LineError(number, "结尾行无效");
                return false;
            }
            if (count != read.size() + bad.size()) {
                error = LineError(number, "结尾行记的是 " + rest + " 个连接, 文件里有 " +
                                              std::to_string(read.size() + bad.size()) + " 个");
                return false;
            }
            ended = true;
            ++i;
            continue;
        }
        if (line[0] != '[') {
            error = LineError(number, "应为 [连接名] 或结尾行");
            return false;
        }
        // The section runs to the next name line or the end line.
        std::vector<std::string> section{line};
        TDamagedBackupEntry d;
        d.Line = number;
        d.Text = line + "\n";
        size_t j = i + 1;
        for (; j < lines.size() && (lines[j].empty() || lines[j][0] != '[') && !StartsWith(lines[j], kEnd, rest); ++j) {
            d.Text += lines[j] + "\n";
            if (!IsBlank(lines[j]))
                section.push_back(lines[j]);
        }
        TDnsBackupEntry entry;
        if (ParseSection(section, version, entry, d)) {
            if (uuids.insert(entry.Uuid).second) {
                read.push_back(std::move(entry));
            } else {
                d.Reason = "同一个连接出现了两次";
                bad.push_back(std::move(d));
            }
        } else {
            bad.push_back(std::move(d));
        }
        i = j;
    }
    if (!ended) {
        error = "文件不完整(缺少结尾行)";
        return false;
    }
    entries = std::move(read);
    damaged = std::move(bad);
    return true;
}

bool ParseDnsBackup(const std::string& text, std::vector<TDnsBackupEntry>& entries, std::string& error) {
    std::vector<TDamagedBackupEntry> damaged;
    if (!ParseDnsBackup(text, entries, damaged, error))
        return false;
    if (damaged.empty())
        return true;
    entries.clear();
    error = LineError(damaged.front().Line, damaged.front().Reason);
    return false;
}

// Shown text on one line whatever it holds: line breaks, tabs and backslashes as escapes.
static std::string DisplayText(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

std::string DescribeDnsBackupEntry(const TDnsBackupEntry& entry) {
    std::string dns;
    for (const std::string& a : entry.Dns)
        dns += (dns.empty() ? "" : ", ") + DisplayText(a);
    std::string text = "[" + DisplayText(entry.Connection) +
                       "] DNS服务器: " + (dns.empty() ? std::string("(无)") : dns) +
                       "; 自动获取DNS: " + (entry.IgnoreAutoDns ? "否" : "是");
    if (entry.HasIpv6) {
        std::string dns6;
        for (const std::string& a : entry.Dns6)
            dns6 += (dns6.empty() ? "" : ", ") + DisplayText(a);
        text += "; IPv6 DNS服务器: " + (dns6.empty() ? std::string("(无)") : dns6) +
                "; 自动获取IPv6 DNS: " + (entry.IgnoreAutoDns6 ? "否" : "是");
    }
    // The default is no news; only a value of the profile's own is worth a word.
    static const char* const kDnsOverTls[][2] = {{"0", "否"}, {"1", "尽量使用"}, {"2", "是"}};
    for (const auto& v : kDnsOverTls) {
        if (entry.DnsOverTls == v[0])
            text += std::string("; DNS over TLS: ") + v[1];
    }
    for (const TDohRecord& d : entry.Doh)
        text += "; " + DisplayText(d.Server) +
                " 的DNS over HTTPS: " + (d.Template.empty() ? std::string("(原来没有)") : DisplayText(d.Template));
    return text;
}

std::string DescribeDamagedEntry(const TDamagedBackupEntry& entry, const std::string& path) {
    const std::string who = !entry.Connection.empty() ? "[" + DisplayText(entry.Connection) + "]"
                            : !entry.Uuid.empty()     ? "UUID " + entry.Uuid
                                                      : "一个连接";
    const std::string key = !entry.Uuid.empty() ? entry.Uuid : DisplayText(entry.Connection);
    std::string text = "DNS设置备份文件 " + path + " 中" + who + "的记录已损坏(第" + std::to_string(entry.Line) +
                       "行: " + entry.Reason + ")。";
    text += key.empty() ? "请用文本编辑器修正或删去这一段。"
                        : "请用文本编辑器修正这一段, 或用 lumarodns-cli dns forget " + key + " 删去它。";
    return text + "lumarodns-cli dns backup 列出保存的设置。";
}

bool ChooseForForget(const std::vector<TDnsBackupEntry>& entries, const std::vector<TDamagedBackupEntry>& damaged,
                     const std::string& key, TForgetChoice& choice, std::string& error) {
    choice = {};
    // A UUID names one profile whatever its name, even one a profile is named after.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].Uuid == key)
            choice.Entries.push_back(i);
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
        if (damaged[i].Uuid == key)
            choice.Damaged.push_back(i);
    }
    if (!choice.Entries.empty() || !choice.Damaged.empty())
        return true;
    std::set<std::string> profiles;
    size_t withoutUuid = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].Connection == key) {
            choice.Entries.push_back(i);
            profiles.insert(entries[i].Uuid);
        }
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
        if (damaged[i].Connection == key) {
            choice.Damaged.push_back(i);
            if (damaged[i].Uuid.empty())
                ++withoutUuid; // may be any profile of that name: one of its own
            else
                profiles.insert(damaged[i].Uuid);
        }
    }
    if (profiles.size() + withoutUuid <= 1)
        return true;
    error = "备份中有" + std::to_string(profiles.size() + withoutUuid) + "个名为[" + DisplayText(key) +
            "]的网络连接的记录, 没有删去任何记录。请用UUID指明要删去哪一个:";
    for (size_t i : choice.Entries)
        error += "\nlumarodns-cli dns forget " + entries[i].Uuid + "    " + DescribeDnsBackupEntry(entries[i]);
    for (size_t i : choice.Damaged) {
        const TDamagedBackupEntry& d = damaged[i];
        error += d.Uuid.empty() ? "\n(第" + std::to_string(d.Line) + "行的记录已损坏, 没有可读的UUID)"
                                : "\nlumarodns-cli dns forget " + d.Uuid + "    (第" + std::to_string(d.Line) +
                                      "行的记录已损坏: " + d.Reason + ")";
    }
    choice = {};
    return false;
}

bool TakeInOldEntries(std::vector<TDnsBackupEntry>& entries, std::vector<TDamagedBackupEntry>& damaged,
                      std::set<std::string>& takenIn, const std::vector<TDnsBackupEntry>& oldEntries,
                      const std::vector<TDamagedBackupEntry>& oldDamaged) {
    bool changed = false;
    for (const TDnsBackupEntry& e : oldEntries) {
        auto same =
            std::find_if(entries.begin(), entries.end(), [&](const TDnsBackupEntry& m) { return m.Uuid == e.Uuid; });
        if (same == entries.end()) {
            entries.push_back(e);
            changed = true;
        } else if (takenIn.count(e.Uuid) != 0) {
            continue; // another user's old file had it, just as early, and came first
        } else if (!(*same == e)) {
            *same = e;
            changed = true;
        }
        takenIn.insert(e.Uuid);
    }
    for (const TDamagedBackupEntry& d : oldDamaged) {
        if (std::none_of(damaged.begin(), damaged.end(),
                         [&](const TDamagedBackupEntry& m) { return m.Text == d.Text; })) {
            damaged.push_back(d);
            changed = true;
        }
    }
    return changed;
}

// The store: every change is read-modify-write under the lock beside the file, and a file is
// only ever replaced whole, so whatever fails, the previous backup is still there.

namespace {

// Far above any real backup; a larger file is not ours.
const size_t kMaxFileSize = 16 * 1024 * 1024;

const char kFileName[] = "dns-backup";

// Beside the machine's backup: the users whose old backup was taken in (never read again) and
// the profiles whose entry came from such a file.
const char kTakenInName[] = "taken-in";
const char kTakenInMagic[] = "LumaroDNS taken in 1";
const char kUserKey[] = "user=";

struct TTakenIn {
    std::set<std::string> Users;
    std::set<std::string> Uuids;
};

bool ParseTakenIn(const std::string& text, TTakenIn& taken) {
    const std::vector<std::string> lines = EditorLines(text);
    if (lines.empty() || lines[0] != kTakenInMagic)
        return false;
    std::string rest;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (IsBlank(lines[i]) || lines[i][0] == '#')
            continue;
        if (StartsWith(lines[i], kUserKey, rest) && IsUuidText(rest))
            taken.Users.insert(rest);
        else if (StartsWith(lines[i], kUuidKey, rest) && IsUuidText(rest))
            taken.Uuids.insert(rest);
        else
            return false;
    }
    return true;
}

std::string FormatTakenIn(const TTakenIn& taken) {
    std::string out = std::string(kTakenInMagic) + "\n";
    out += "# 这些用户原先各自保存的DNS设置已并入本机的备份(user=), 这些网络连接的记录由此而来(uuid=)。\n";
    for (const std::string& u : taken.Users)
        out += kUserKey + u + "\n";
    for (const std::string& u : taken.Uuids)
        out += kUuidKey + u + "\n";
    return out;
}

std::string WriteError(const std::string& path, const std::string& reason) {
    return "无法写入DNS设置备份文件 " + path + ": " + reason;
}

std::string UntrustedError(const std::string& path, const std::string& reason) {
    return "不信任DNS设置备份文件 " + path + ": " + reason +
           "。只有管理员才能修改的备份才会被使用, 否则其中的设置可能是别人写的; "
           "没有按它修改任何设置。请检查其中的内容, "
           "再让它只归管理员所有、只有管理员能修改。";
}

// Holds the lock on the file beside the backup at path.
bool LockBackup(backupfile::TLock& lock, const std::string& path, std::string& error) {
    const std::string lockPath = path + ".lock";
    backupfile::TLock::TStep failed = backupfile::TLock::TStep::Open;
    std::string reason;
    if (lock.Acquire(lockPath, failed, reason))
        return true;
    error = (failed == backupfile::TLock::TStep::Open ? "无法打开锁文件 " : "无法锁定 ") + lockPath + ": " + reason;
    return false;
}

} // namespace

std::string DnsBackupPath(std::string& error) {
    const std::string folder = DnsBackupFolder(error);
    return folder.empty() ? std::string() : folder + backupfile::kPathSeparator + kFileName;
}

std::string UserDnsBackupPath(std::string& error) {
    const std::string folder = UserStateFolder(error);
    return folder.empty() ? std::string() : folder + backupfile::kPathSeparator + kFileName;
}

TDnsBackup::TDnsBackup(std::string path) : FPath(std::move(path)) {
    std::string ignored;
    FMachine = !FPath.empty() && FPath == DnsBackupPath(ignored);
}

const TDnsBackupEntry* TDnsBackup::Find(const std::string& uuid) const {
    for (const TDnsBackupEntry& e : FEntries) {
        if (e.Uuid == uuid)
            return &e;
    }
    return nullptr;
}

const TDamagedBackupEntry* TDnsBackup::DamagedFor(const std::string& uuid, const std::string& name) const {
    for (const TDamagedBackupEntry& d : FDamaged) {
        // Without a readable UUID the section may belong to a namesake; without a name to anyone.
        if ((!d.Uuid.empty() && d.Uuid == uuid) || (d.Uuid.empty() && (d.Connection.empty() || d.Connection == name)))
            return &d;
    }
    return nullptr;
}

bool TDnsBackup::Load(std::string& error) {
    return Read(false, error);
}

bool TDnsBackup::Read(bool change, std::string& error) {
    return ReadFile(error) && (!FMachine || ReadOldUserFile(change, error));
}

bool TDnsBackup::ReadFile(std::string& error) {
    FEntries.clear();
    FDamaged.clear();
    std::string text;
    std::string reason;
    switch (backupfile::ReadWhole(FPath, kMaxFileSize, FMachine ? backupfile::TTrust::Writer : backupfile::TTrust::Any,
                                  text, reason)) {
    case backupfile::TRead::Missing:
        return true;
    case backupfile::TRead::Failed:
        error = "无法读取DNS设置备份文件 " + FPath + ": " + reason;
        return false;
    case backupfile::TRead::Untrusted:
        error = UntrustedError(FPath, reason);
        return false;
    case backupfile::TRead::TooLarge:
        error = "DNS设置备份文件 " + FPath + " 已损坏: 文件过大";
        return false;
    case backupfile::TRead::Ok:
        break;
    }
    std::vector<TDnsBackupEntry> entries;
    std::vector<TDamagedBackupEntry> damaged;
    if (!ParseDnsBackup(text, entries, damaged, reason)) {
        error = "DNS设置备份文件 " + FPath + " 已损坏: " + reason +
                "。其中保存的是各网络连接原有的DNS设置: 请用文本编辑器修正它; 确实不再需要时, 可以删除这个文件。";
        return false;
    }
    FEntries = std::move(entries);
    FDamaged = std::move(damaged);
    return true;
}

bool TDnsBackup::ReadOldUserFile(bool change, std::string& error) {
    const std::string key = backupfile::UserKey();
    if (key.empty())
        return true;
    const std::string takenPath = backupfile::FolderOf(FPath) + backupfile::kPathSeparator + kTakenInName;
    TTakenIn taken;
    std::string text;
    std::string reason;
    switch (backupfile::ReadWhole(takenPath, kMaxFileSize, backupfile::TTrust::Writer, text, reason)) {
    case backupfile::TRead::Missing:
        break;
    case backupfile::TRead::Failed:
        error = "无法读取 " + takenPath + ": " + reason;
        return false;
    case backupfile::TRead::Untrusted:
        error = UntrustedError(takenPath, reason);
        return false;
    case backupfile::TRead::TooLarge:
    case backupfile::TRead::Ok:
        if (!ParseTakenIn(text, taken)) {
            error =
                "文件 " + takenPath + " 已损坏。它记着哪些用户原先各自保存的DNS设置已并入本机的备份: 请修正或删除它。";
            return false;
        }
        break;
    }
    if (taken.Users.count(key))
        return true;

    std::string ignored;
    const std::string oldPath = UserDnsBackupPath(ignored); // no folder, no old file
    std::vector<TDnsBackupEntry> oldEntries;
    std::vector<TDamagedBackupEntry> oldDamaged;
    bool found = false;
    if (!oldPath.empty() && oldPath != FPath) {
        const std::string what = "这个用户原先保存的DNS设置备份文件 " + oldPath;
        const std::string advice =
            "。其中可能保存着各网络连接原有的DNS设置, 没有修改任何设置: 请检查它; 确实不再需要时, 可以删除这个文件。";
        switch (backupfile::ReadUserFile(oldPath, kMaxFileSize, text, reason)) {
        case backupfile::TRead::Missing:
            break;
        case backupfile::TRead::Failed:
        case backupfile::TRead::Untrusted:
            error = "无法读取" + what + ": " + reason + advice;
            return false;
        case backupfile::TRead::TooLarge:
            error = what + " 已损坏: 文件过大" + advice;
            return false;
        case backupfile::TRead::Ok:
            if (!ParseDnsBackup(text, oldEntries, oldDamaged, reason)) {
                error = what + " 已损坏: " + reason + advice;
                return false;
            }
            found = true;
            break;
        }
    }
    std::vector<TDnsBackupEntry> entries = FEntries;
    std::vector<TDamagedBackupEntry> damaged = FDamaged;
    const bool changed = TakeInOldEntries(entries, damaged, taken.Uuids, oldEntries, oldDamaged);
    if (!change) {
        FEntries = std::move(entries);
        FDamaged = std::move(damaged);
        return true;
    }
    // For good: the entries first, then the record that this user's file is taken in. Cut off
    // between the two, the next change takes the same entries in again, which changes nothing.
    if (changed) {
        const std::vector<TDamagedBackupEntry> before = std::move(FDamaged);
        FDamaged = damaged;
        if (!MakeFolder(error) || !Write(entries, error)) {
            FDamaged = before;
            return false;
        }
        FEntries = std::move(entries);
    }
    taken.Users.insert(key);
    if (!MakeFolder(error))
        return false;
    if (!backupfile::ReplaceWhole(takenPath, FormatTakenIn(taken), true, reason)) {
        error = "无法写入 " + takenPath + ": " + reason;
        return false;
    }
    // Only tidiness: the record above already keeps the file from being read again.
    if (found)
        backupfile::SetUserFileAside(oldPath, reason);
    return true;
}

bool TDnsBackup::MakeFolder(std::string& error) {
    const std::string folder = backupfile::FolderOf(FPath);
    if (!FMachine)
        return MakePrivateFolders(folder, error);
    return backupfile::MakeMachineFolder(folder, error);
}

bool TDnsBackup::Write(const std::vector<TDnsBackupEntry>& entries, std::string& error) {
    const std::string text = FormatDnsBackup(entries, FDamaged);
    // Never put a file in place that we could not read back (an entry with a UUID that is not
    // one, say): it would hide every other entry behind a damaged-file error.
    std::vector<TDnsBackupEntry> check;
    std::vector<TDamagedBackupEntry> checkDamaged;
    std::string reason;
    if (!ParseDnsBackup(text, check, checkDamaged, reason) || check != entries ||
        checkDamaged.size() != FDamaged.size()) {
        error = WriteError(FPath, "设置无法保存(" + reason + ")");
        return false;
    }
    if (!backupfile::ReplaceWhole(FPath, text, FMachine, reason)) {
        error = WriteError(FPath, reason);
        return false;
    }
    return true;
}

// Writes entries (and what is damaged) in place of the file, or removes it when nothing is left.
bool TDnsBackup::Replace(const std::vector<TDnsBackupEntry>& entries, std::string& error) {
    if (!entries.empty() || !FDamaged.empty())
        return Write(entries, error);
    std::string reason;
    if (!backupfile::RemoveWhole(FPath, reason)) {
        error = WriteError(FPath, reason);
        return false;
    }
    return true;
}

bool TDnsBackup::Keep(const TDnsBackupEntry& entry, std::string& error) {
    if (!MakeFolder(error))
        return false;
    backupfile::TLock lock;
    if (!LockBackup(lock, FPath, error) || !Read(true, error))
        return false;
    if (Find(entry.Uuid))
        return true;
    if (const TDamagedBackupEntry* d = DamagedFor(entry.Uuid, entry.Connection)) {
        error = DescribeDamagedEntry(*d, FPath);
        return false;
    }
    std::vector<TDnsBackupEntry> entries = FEntries;
    entries.push_back(entry);
    if (!Write(entries, error))
        return false;
    FEntries = std::move(entries);
    return true;
}

bool TDnsBackup::Amend(const std::string& uuid, const std::function<bool(TDnsBackupEntry&)>& change,
                       std::string& error) {
    if (!MakeFolder(error))
        return false;
    backupfile::TLock lock;
    if (!LockBackup(lock, FPath, error) || !Read(true, error))
        return false;
    std::vector<TDnsBackupEntry> entries = FEntries;
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const TDnsBackupEntry& e) { return e.Uuid == uuid; });
    if (entry == entries.end()) {
        error = WriteError(FPath, "没有这个网络连接原有设置的记录");
        return false;
    }
    if (!change(*entry))
        return true;
    if (!Write(entries, error))
        return false;
    FEntries = std::move(entries);
    return true;
}

bool TDnsBackup::KeepDoh(const std::string& uuid, const TDohRecord& record, std::string& error) {
    return Amend(
        uuid,
        [&](TDnsBackupEntry& e) {
            if (std::any_of(e.Doh.begin(), e.Doh.end(), [&](const TDohRecord& d) { return d.Server == record.Server; }))
                return false;
            e.Doh.push_back(record);
            return true;
        },
        error);
}

bool TDnsBackup::KeepDnsOverTls(const std::string& uuid, const std::string& value, std::string& error) {
    return Amend(
        uuid,
        [&](TDnsBackupEntry& e) {
            if (!e.DnsOverTls.empty())
                return false;
            e.DnsOverTls = value;
            return true;
        },
        error);
}

bool TDnsBackup::Remove(const std::string& uuid, std::string& error) {
    // Without the machine's folder a user's old file may still hold the entry.
    if (!FMachine && backupfile::FolderMissing(backupfile::FolderOf(FPath))) {
        FEntries.clear();
        return true; // no folder, no backup, nothing to drop
    }
    backupfile::TLock lock;
    if ((FMachine && !MakeFolder(error)) || !LockBackup(lock, FPath, error) || !Read(true, error))
        return false;
    std::vector<TDnsBackupEntry> entries;
    for (const TDnsBackupEntry& e : FEntries) {
        if (e.Uuid != uuid)
            entries.push_back(e);
    }
    if (entries.size() == FEntries.size())
        return true;
    if (!Replace(entries, error))
        return false;
    FEntries = std::move(entries);
    return true;
}

bool TDnsBackup::Forget(const std::string& key, size_t& dropped, std::string& error) {
    dropped = 0;
    if (!FMachine && backupfile::FolderMissing(backupfile::FolderOf(FPath))) {
        FEntries.clear();
        FDamaged.clear();
        return true;
    }
    backupfile::TLock lock;
    if ((FMachine && !MakeFolder(error)) || !LockBackup(lock, FPath, error) || !Read(true, error))
        return false;
    TForgetChoice choice;
    if (!ChooseForForget(FEntries, FDamaged, key, choice, error))
        return false;
    std::vector<TDnsBackupEntry> entries;
    for (size_t i = 0; i < FEntries.size(); ++i) {
        if (std::find(choice.Entries.begin(), choice.Entries.end(), i) == choice.Entries.end())
            entries.push_back(FEntries[i]);
    }
    std::vector<TDamagedBackupEntry> damaged;
    for (size_t i = 0; i < FDamaged.size(); ++i) {
        if (std::find(choice.Damaged.begin(), choice.Damaged.end(), i) == choice.Damaged.end())
            damaged.push_back(FDamaged[i]);
    }
    dropped = choice.Entries.size() + choice.Damaged.size();
    if (dropped == 0)
        return true;
    const std::vector<TDamagedBackupEntry> before = FDamaged;
    FDamaged = damaged;
    if (!Replace(entries, error)) {
        FDamaged = before;
        return false;
    }
    FEntries = std::move(entries);
    return true;
}

std::string KeepRefusedText(const std::string& connection, const std::string& detail) {
    return "未能保存[" + connection + "]原有的DNS设置, 为免丢失, 没有修改它。\n" + detail;
}

bool KeepInMachineBackup(const TDnsBackupEntry& entry, std::string& error) {
    std::string detail;
    const std::string path = DnsBackupPath(detail);
    TDnsBackup backup(path);
    if (path.empty() || !backup.Keep(entry, detail)) {
        error = KeepRefusedText(entry.Connection, detail);
        return false;
    }
    return true;
}

namespace {

std::mutex& FaultHookMutex() {
    static std::mutex m;
    return m;
}

TBackupFaultHook& FaultHook() {
    static TBackupFaultHook h;
    return h;
}

} // namespace

TBackupFaultHook SetDnsBackupFaultHook(TBackupFaultHook hook) {
    std::lock_guard lock(FaultHookMutex());
    TBackupFaultHook previous = std::move(FaultHook());
    FaultHook() = std::move(hook);
    return previous;
}

int backupfile::InjectedFault(TBackupWriteStep step) {
    TBackupFaultHook hook;
    {
        std::lock_guard lock(FaultHookMutex());
        hook = FaultHook();
    }
    return hook ? hook(step) : 0;
}
