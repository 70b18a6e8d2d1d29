// The backup file's text. A small line format of our own: a versioned first line, one section
// per connection, a closing count so a cut-off file shows itself. Names and addresses are
// escaped, so that any byte a connection name can hold survives the round trip.
#include "DnsBackup.h"

#include <cstdio>
#include <set>

namespace {

const char kMagic[] = "LumaroDNS DNS backup ";
const int kVersion = 1;
const char kUuidKey[] = "uuid=";
const char kDnsKey[] = "ipv4.dns=";
const char kIgnoreKey[] = "ipv4.ignore-auto-dns=";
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

std::string FormatDnsBackup(const std::vector<TDnsBackupEntry>& entries) {
    std::string out = kMagic + std::to_string(kVersion) + "\n";
    out += "# 每个网络连接在LumaroDNS第一次修改它之前的DNS设置; lumarodns-cli dns restore 把它们放回去。\n";
    for (const TDnsBackupEntry& e : entries) {
        out += "[" + Escape(e.Connection) + "]\n";
        out += kUuidKey + e.Uuid + "\n";
        out += kDnsKey;
        for (size_t i = 0; i < e.Dns.size(); ++i)
            out += (i ? "," : "") + Escape(e.Dns[i]);
        out += "\n";
        out += kIgnoreKey;
        out += e.IgnoreAutoDns ? "yes\n" : "no\n";
    }
    out += kEnd + std::to_string(entries.size()) + "\n";
    return out;
}

bool ParseDnsBackup(const std::string& text, std::vector<TDnsBackupEntry>& entries, std::string& error) {
    entries.clear();
    if (text.empty()) {
        error = "文件是空的";
        return false;
    }
    if (text.back() != '\n') {
        error = "文件不完整(最后一行没有结束)";
        return false;
    }
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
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
    if (version != static_cast<size_t>(kVersion)) {
        error = "不支持的版本 " + rest + "(这个程序读的是版本 " + std::to_string(kVersion) + ")";
        return false;
    }

    std::vector<TDnsBackupEntry> read;
    std::set<std::string> uuids;
    bool ended = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const size_t number = i + 1;
        if (ended) {
            error = LineError(number, "结尾行之后还有内容");
            return false;
        }
        if (!line.empty() && line[0] == '#')
            continue;
        if (StartsWith(line, kEnd, rest)) {
            size_t count = 0;
            if (!ParseCount(rest, count)) {
                error = LineError(number, "结尾行无效");
                return false;
            }
            if (count != read.size()) {
                error = LineError(number,
                                  "结尾行记的是 " + rest + " 个连接, 文件里有 " + std::to_string(read.size()) + " 个");
                return false;
            }
            ended = true;
            continue;
        }
        if (line.size() < 3 || line.front() != '[' || line.back() != ']') {
            error = LineError(number, "应为 [连接名] 或结尾行");
            return false;
        }
        TDnsBackupEntry entry;
        if (!Unescape(line.substr(1, line.size() - 2), entry.Connection) || entry.Connection.empty()) {
            error = LineError(number, "连接名无效");
            return false;
        }
        if (i + 3 >= lines.size()) {
            error = LineError(number, "连接的设置不完整");
            return false;
        }
        if (!StartsWith(lines[i + 1], kUuidKey, rest) || !IsUuidText(rest)) {
            error = LineError(number + 1, "应为 uuid=");
            return false;
        }
        entry.Uuid = rest;
        if (!uuids.insert(entry.Uuid).second) {
            error = LineError(number + 1, "同一个连接出现了两次");
            return false;
        }
        if (!StartsWith(lines[i + 2], kDnsKey, rest)) {
            error = LineError(number + 2, "应为 ipv4.dns=");
            return false;
        }
        if (!rest.empty()) {
            for (size_t start = 0;;) {
                const size_t comma = rest.find(',', start);
                std::string address;
                if (!Unescape(rest.substr(start, comma - start), address) || address.empty()) {
                    error = LineError(number + 2, "DNS地址无效");
                    return false;
                }
                entry.Dns.push_back(address);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        }
        if (!StartsWith(lines[i + 3], kIgnoreKey, rest) || (rest != "yes" && rest != "no")) {
            error = LineError(number + 3, "应为 ipv4.ignore-auto-dns=yes 或 no");
            return false;
        }
        entry.IgnoreAutoDns = rest == "yes";
        read.push_back(std::move(entry));
        i += 3;
    }
    if (!ended) {
        error = "文件不完整(缺少结尾行)";
        return false;
    }
    entries = std::move(read);
    return true;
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
    return "[" + DisplayText(entry.Connection) + "] DNS服务器: " + (dns.empty() ? std::string("(无)") : dns) +
           "; 自动获取DNS: " + (entry.IgnoreAutoDns ? "否" : "是");
}

const TDnsBackupEntry* TDnsBackup::Find(const std::string& uuid) const {
    for (const TDnsBackupEntry& e : FEntries) {
        if (e.Uuid == uuid)
            return &e;
    }
    return nullptr;
}
