#include "CandidateList.h"

#include "Endpoint.h"

#include "wylib/Wyerror.h"
#include "wylib/Wyfile.h"
#include "wylib/Wynet.h"
#include "wylib/Wystring.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace {

// An attribute meant as an address: it begins with a digit or holds a ':', so a mistyped one
// ("1.2.3.256") is told as a bad address, not as an unknown word.
bool LooksLikeAddress(const std::string& text) {
    return (!text.empty() && text[0] >= '0' && text[0] <= '9') || text.find(':') != std::string::npos;
}

bool IsFilterWord(const std::string& text) {
    if (text.size() != 6)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (static_cast<char>(text[i] | 0x20) != "filter"[i])
            return false;
    return true;
}

// The attributes after the place, into item; what is ignored is told in notes.
void ReadAttributes(const std::vector<std::string>& fields, int number, const std::string& line, TDNSItem& item,
                    std::vector<TListLine>* notes) {
    const auto note = [&](const std::string& reason) {
        if (notes)
            notes->push_back({number, line, item.Address, wylib::FamilyOfText(item.Address), reason});
    };
    for (std::size_t i = 2; i < fields.size(); ++i) {
        const std::string attribute = wylib::TrimControl(fields[i]);
        const std::string shown = "\"" + wylib::EscapeControl(attribute) + "\"";
        if (attribute.empty())
            continue;
        if (IsFilterWord(attribute)) {
            item.Filtering = true;
            continue;
        }
        if (!LooksLikeAddress(attribute)) {
            note("不认识的属性 " + shown + "，已忽略 (可写 filter；加密DNS服务器之后还可写连接它的IP地址)");
            continue;
        }
        if (item.Protocol == TDnsProtocol::Udp) {
            note("地址属性 " + shown + " 只用于加密DNS服务器 (tls://、https://)，已忽略");
            continue;
        }
        wylib::TIpAddress address;
        std::string error;
        if (!wylib::ReadAddress(attribute, address, error)) {
            note("连接地址" + error + "，已忽略");
            continue;
        }
        const std::string canonical = wylib::FormatAddress(address);
        if (!item.ReachAddress.empty()) {
            note("已有连接地址 " + item.ReachAddress + "，又一个地址 " + shown + " 已忽略");
            continue;
        }
        item.ReachAddress = canonical;
    }
}

} // namespace

void ParseCandidates(const std::string& text, std::vector<TDNSItem>& items, std::vector<TSkippedLine>* skipped,
                     std::vector<TListLine>* otherForms, std::vector<TListLine>* attributeNotes) {
    items.clear();
    if (skipped)
        skipped->clear();
    if (otherForms)
        otherForms->clear();
    if (attributeNotes)
        attributeNotes->clear();
    const std::string whole = text.substr(0, text.find('\0'));
    std::vector<std::string> lines;
    wylib::SplitText(whole, {"\r\n", "\r", "\n"}, lines);
    int number = 0;
    for (const std::string& line : lines) {
        ++number;
        std::vector<std::string> fields;
        wylib::SplitText(line, {","}, fields);
        TDNSItem item;
        item.Address = wylib::TrimControl(fields[0]);
        item.Location = fields.size() > 1 ? fields[1] : std::string();
        item.AvgTime = 0.0;
        item.State = wylib::tsWaiting;
        item.FailCount = 0;
        const std::string trimmed = wylib::TrimControl(line);
        const bool told = skipped && !trimmed.empty() && trimmed[0] != '#';
        if (item.Address.find("://") != std::string::npos) {
            std::string reason;
            if (!ParseEndpoint(item.Address, item, &reason)) {
                if (told)
                    skipped->push_back({number, line, {}, wylib::TAddressFamily::IPv4, reason});
                continue;
            }
        } else {
            // 255.255.255.255 stays out as the classic reading left it: no resolver has that address.
            wylib::TIpAddress address;
            if (!wylib::ParseAddress(item.Address, address) ||
                (!address.IsIPv6() && address.IPv4() == wylib::kInAddrNone)) {
                if (told)
                    skipped->push_back({number, line, {}, wylib::FamilyOfText(item.Address)});
                continue;
            }
            // Rows, queries and the written settings all show and use this one text, whatever form
            // the list wrote the address in.
            const std::string canonical = wylib::FormatAddress(address);
            // An IPv6 text reads one way only, so its other spellings (upper case, leading zeros)
            // are no news to its writer.
            if (otherForms && !address.IsIPv6() && item.Address != canonical)
                otherForms->push_back({number, line, canonical});
            item.Address = canonical;
        }
        ReadAttributes(fields, number, line, item, attributeNotes);
        items.push_back(std::move(item));
    }
}

bool LoadCandidateFile(const std::string& path, std::vector<TDNSItem>& items, std::string& error,
                       std::vector<TSkippedLine>* skipped, std::vector<TListLine>* otherForms,
                       std::vector<TListLine>* attributeNotes) {
    const std::filesystem::path file = wylib::Utf8Path(path);
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) {
        error = "无法读取备选DNS列表文件 " + path + ": 这是一个目录";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "无法读取备选DNS列表文件 " + path + ": " + wylib::ErrnoText(errno);
        return false;
    }
    // One byte past the bound tells a file of exactly the bound from a larger one.
    std::string bytes(kCandidateFileMaxBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) {
        error = "无法读取备选DNS列表文件 " + path;
        return false;
    }
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() > kCandidateFileMaxBytes) {
        error = "备选DNS列表文件 " + path + " 超过 " + std::to_string(kCandidateFileMaxBytes >> 20) + " MiB，不予读取";
        return false;
    }
    ParseCandidates(wylib::TextFileToUtf8(bytes), items, skipped, otherForms, attributeNotes);
    return true;
}
