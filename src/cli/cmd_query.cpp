// lumarodns-cli query: one exchange with one server, exactly as one attempt of the speed test
// makes it, with the decoded reply printed.
#include "Cli.h"

#include "dns/IdDNSResolver.h"
#include "dns/Idna.h"
#include "dns/UdpSocket.h"
#include "speedtest/DNSSpending.h"
#include "speedtest/TestSettings.h"
#include "wylib/Wynet.h"
#include "wylib/Wystring.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <string>

namespace cli {

namespace {

struct TMnemonic {
    std::uint16_t Code;
    const char* Name;
};

const TMnemonic kClasses[] = {{1, "IN"}, {3, "CH"}, {4, "HS"}, {255, "ANY"}};

// The usual mnemonic, or the generic form of RFC 3597 (TYPE99, CLASS7).
template <std::size_t N> std::string Mnemonic(const TMnemonic (&table)[N], std::uint16_t code, const char* generic) {
    for (const TMnemonic& m : table)
        if (m.Code == code)
            return m.Name;
    return generic + std::to_string(code);
}

std::string TypeMnemonic(std::uint16_t type) {
    const char* name = RecordTypeName(type);
    return name ? name : "TYPE" + std::to_string(type);
}

std::string Hex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

// Everything a server sent is printed through these: a name or a string in a reply may hold
// any byte, and an escape sequence must not reach the terminal.
std::string Esc(const std::string& text) {
    return wylib::EscapeControl(text);
}

// A character-string in quotes, a quote inside escaped.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char ch : Esc(text)) {
        if (ch == '"')
            out += '\\';
        out += ch;
    }
    return out + '"';
}

// TXT data as its quoted character-strings; anything that does not parse stays hex.
std::string TxtText(const TIdBytes& raw) {
    std::string out;
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t length = raw[i];
        if (i + 1 + length > raw.size())
            return Hex(raw.data(), raw.size());
        if (!out.empty())
            out += ' ';
        out += Quoted(std::string(reinterpret_cast<const char*>(raw.data()) + i + 1, length));
        i += 1 + length;
    }
    return out;
}

std::string DataText(const TIdDNSResourceItem& r) {
    const TRdata& d = r.RData;
    switch (RecordDataKind(r.RType)) {
    case TRDataKind::Address:
        return d.IPAddress;
    case TRDataKind::DomainName:
        return Esc(d.DomainName);
    case TRDataKind::SOA:
        return Esc(d.MName) + " " + Esc(d.RName) + " " + std::to_string(d.Serial) + " " + std::to_string(d.Refresh) +
               " " + std::to_string(d.Retry) + " " + std::to_string(d.Expire) + " " + std::to_string(d.Minimum);
    case TRDataKind::Raw:
        return r.RType == rtTXT ? TxtText(r.RawData) : Hex(r.RawData.data(), r.RawData.size());
    case TRDataKind::WKS:
        return udp::FormatIPv4(d.WKSAddress) + " " + std::to_string(d.Protocol) + " " + Hex(d.BitMap, sizeof d.BitMap);
    case TRDataKind::HINFO:
        return Quoted(d.CPU) + " " + Quoted(d.OS);
    case TRDataKind::MINFO:
        return Esc(d.RMailBox) + " " + Esc(d.EMailBox);
    case TRDataKind::MX:
        return std::to_string(d.Preference) + " " + Esc(d.Exchange);
    default:
        return "(未解码, " + std::to_string(r.RDLength) + " 字节)";
    }
}

std::string FlagsText(const TIdDNSHeader& h) {
    std::string out = "flags:";
    const struct {
        std::uint16_t Bit;
        const char* Name;
    } bits[] = {{0x8000, "qr"}, {0x0400, "aa"}, {0x0200, "tc"}, {0x0100, "rd"}, {0x0080, "ra"}};
    for (const auto& b : bits)
        if (h.Flags & b.Bit)
            (out += ' ') += b.Name;
    if (h.Opcode() != 0)
        out += " opcode " + std::to_string(h.Opcode());
    return out;
}

void PrintSection(const TIdDNSResourceList& list) {
    for (std::size_t i = 0; i < list.Count(); ++i) {
        const TIdDNSResourceItem& r = list[i];
        std::printf("%s\t%u\t%s\t%s\t%s\n", r.Name.empty() ? "." : Esc(r.Name).c_str(), static_cast<unsigned>(r.TTL),
                    Mnemonic(kClasses, r.RClass, "CLASS").c_str(), TypeMnemonic(r.RType).c_str(), DataText(r).c_str());
    }
}

// The name must be one a server can be asked for: labels of 1 to 63 characters, at most 253
// characters in all; the query encoder itself writes whatever it is given.
bool ValidQueryName(std::string name) {
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty() || name.size() > 253)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        const std::size_t length = (dot == std::string::npos ? name.size() : dot) - start;
        if (length == 0 || length > 63)
            return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

// A text whose last label is a number is meant as an IPv4 address (the rule browsers apply to
// hosts): one that is no address is a typing error, never a host name for the system resolver.
bool LooksLikeIPv4(std::string text) {
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    const std::string last = text.substr(text.rfind('.') + 1);
    if (last.empty())
        return false;
    const bool hex = last.size() > 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
    for (std::size_t i = hex ? 2 : 0; i < last.size(); ++i) {
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(last[i]))
                  : std::isdigit(static_cast<unsigned char>(last[i]))))
            return false;
    }
    return true;
}

} // namespace

int CmdQuery(const TParsedArgs& parsed) {
    std::string error;
    int port = 53;
    int timeout = TTestSettings::kTimeOut.Default;
    if (!IntOption(parsed, "--port", 1, 65535, port, error) ||
        !IntOption(parsed, "--timeout", TTestSettings::kTimeOut.Min, TTestSettings::kTimeOut.Max, timeout, error))
        return UsageError(error);
    const std::string given = parsed.Value("--name", wylib::QueryHostName);
    std::string name;
    if (!dns::ToAsciiName(given, name, error))
        return UsageError("--name 不是有效的主机名: " + Esc(given) + " (" + error + ")");
    if (!ValidQueryName(name))
        return UsageError("--name 不是有效的主机名: " + Esc(given));
    std::uint32_t parsedAddress = 0;
    if (LooksLikeIPv4(parsed.Positional[0]) && !wylib::ParseIPv4(parsed.Positional[0], parsedAddress))
        return UsageError("不是有效的IPv4地址: " + Esc(parsed.Positional[0]));

    // A server text that names no address is reported as such, not hidden behind the empty
    // reply the exchange would then check.
    std::uint32_t address = 0;
    try {
        address = udp::ResolveHostIPv4(parsed.Positional[0]);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return kExitFailure;
    }

    TIdDNSResolver r;
    r.Host = udp::FormatIPv4(address);
    r.Port = port;
    r.ReceiveTimeout = timeout;
    r.PrepareQuery(name);
    try {
        // Not Resolve: after a failed exchange its check of the empty reply would replace the
        // exchange's own error (a socket error, an oversized or empty datagram) with "Less than
        // 4 bytes"; the user needs the real one. A wait that ends without a reply still reads so.
        r.Exchange();
        r.ParseReply();
    } catch (const std::exception& e) {
        std::printf("%s\n", Esc(e.what()).c_str());
        std::fflush(stdout);
        return kExitFailure;
    }
    std::printf("%s\n", FlagsText(r.Header).c_str());
    PrintSection(r.Answers);
    PrintSection(r.Authority);
    PrintSection(r.Additional);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

} // namespace cli
