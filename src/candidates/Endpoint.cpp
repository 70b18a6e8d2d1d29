#include "Endpoint.h"

#include "wylib/Wynet.h"
#include "wylib/Wystring.h"

#include <cstdint>

namespace {

constexpr std::uint16_t kTlsPort = 853;
constexpr std::uint16_t kHttpsPort = 443;
constexpr std::size_t kMaxNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string text) {
    for (char& c : text)
        c = LowerAscii(c);
    return text;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (LowerAscii(text[i]) != prefix[i])
            return false;
    return true;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLdh(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || c == '-';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f');
}

// RFC 3986's pchar and '/'; '%' only as the start of an escape.
bool IsPathChar(char c) {
    static const std::string kOthers = "-._~!$&'()*+,;=:@/";
    return IsDigit(c) || (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'z') || kOthers.find(c) != std::string::npos;
}

bool Refuse(std::string* reason, const std::string& text, const std::string& why) {
    if (reason)
        *reason = "不是有效的加密DNS地址: " + wylib::EscapeControl(text) + " (" + why + ")";
    return false;
}

// The certificate is checked against the name, so the name must be one a certificate can carry:
// an IP address there would be checked against nothing the program knows how to verify.
const char kNoIpName[] = "名称不能是IP地址: 证书要与名称核对, 连接用的地址另行给出";

// Empty when host is a name of LDH labels, else why not.
std::string NameProblem(const std::string& host) {
    if (host.empty())
        return "没有名称";
    if (host.size() > kMaxNameLength)
        return "名称超过253个字符";
    std::size_t start = 0;
    std::string lastLabel;
    while (start <= host.size()) {
        std::size_t end = host.find('.', start);
        if (end == std::string::npos)
            end = host.size();
        const std::string label = host.substr(start, end - start);
        if (label.empty())
            return "名称中有空的一段 (多余的点)";
        if (label.size() > kMaxLabelLength)
            return "名称的每一段最多63个字符";
        for (char c : label)
            if (!IsLdh(c))
                return "名称只能由字母、数字和连字符组成 (国际化域名请写成 xn-- 开头的形式)";
        if (label.front() == '-' || label.back() == '-')
            return "名称的每一段不能以连字符开头或结尾";
        lastLabel = label;
        start = end + 1;
    }
    bool allDigits = true;
    for (char c : lastLabel)
        allDigits = allDigits && IsDigit(c);
    return allDigits ? kNoIpName : "";
}

// Empty when path is a path of RFC 3986 characters and %XX escapes, else why not.
std::string PathProblem(const std::string& path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%') {
            if (i + 2 >= path.size() || !IsHexDigit(path[i + 1]) || !IsHexDigit(path[i + 2]))
                return "路径中的 % 之后应是两位十六进制数";
            i += 2;
        } else if (!IsPathChar(path[i])) {
            return "路径中有不允许的字符 (空白、控制字符和非ASCII字符须写成 %XX)";
        }
    }
    return "";
}

} // namespace

bool IsEndpointText(const std::string& text) {
    return StartsWithNoCase(text, "tls://") || StartsWithNoCase(text, "https://");
}

bool ParseEndpoint(const std::string& text, TDNSItem& item, std::string* reason) {
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos)
        return Refuse(reason, text, "应以 tls:// 或 https:// 开头");
    const std::string scheme = LowerAscii(text.substr(0, schemeEnd));
    TDnsProtocol protocol = TDnsProtocol::Tls;
    std::uint16_t defaultPort = kTlsPort;
    if (scheme == "https") {
        protocol = TDnsProtocol::Https;
        defaultPort = kHttpsPort;
    } else if (scheme == "http") {
        return Refuse(reason, text, "http:// 不加密; DNS over HTTPS 应写 https://");
    } else if (scheme != "tls") {
        return Refuse(reason, text, "不支持的协议 " + wylib::EscapeControl(scheme) + "://, 只支持 tls:// 和 https://");
    }
    const std::string rest = text.substr(schemeEnd + 3);
    // The query goes in the request the program builds; a template, a query or a fragment
    // copied along would name another resource than the one asked.
    if (rest.find('{') != std::string::npos)
        return Refuse(reason, text, "请去掉URI模板部分, 如 {?dns}");
    if (rest.find('?') != std::string::npos)
        return Refuse(reason, text, "不能带查询参数 (?...)");
    if (rest.find('#') != std::string::npos)
        return Refuse(reason, text, "不能带片段 (#...)");
    const std::size_t pathStart = rest.find('/');
    const std::string authority = rest.substr(0, pathStart);
    const std::string path = pathStart == std::string::npos ? std::string() : rest.substr(pathStart);
    if (authority.find('@') != std::string::npos)
        return Refuse(reason, text, "不能带用户名或密码 (...@)");
    if (!authority.empty() && authority.front() == '[')
        return Refuse(reason, text, kNoIpName);
    const std::size_t colon = authority.find(':');
    if (colon != std::string::npos && authority.find(':', colon + 1) != std::string::npos)
        return Refuse(reason, text, kNoIpName);
    std::uint16_t port = defaultPort;
    if (colon != std::string::npos) {
        const std::string portText = authority.substr(colon + 1);
        if (portText.empty())
            return Refuse(reason, text, "冒号之后没有端口");
        unsigned long value = 0;
        for (char c : portText) {
            if (!IsDigit(c) || value > 65535)
                return Refuse(reason, text, "端口应为1到65535之间的数");
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (value < 1 || value > 65535)
            return Refuse(reason, text, "端口应为1到65535之间的数");
        port = static_cast<std::uint16_t>(value);
    }
    const std::string host = LowerAscii(authority.substr(0, colon));
    if (const std::string why = NameProblem(host); !why.empty())
        return Refuse(reason, text, why);
    if (protocol == TDnsProtocol::Tls && !path.empty())
        return Refuse(reason, text, "DNS over TLS 的地址不带路径");
    if (protocol == TDnsProtocol::Https && path.size() <= 1)
        return Refuse(reason, text, "DNS over HTTPS 须写路径, 例如 https://" + host + "/dns-query");
    if (const std::string why = PathProblem(path); !why.empty())
        return Refuse(reason, text, why);

    item.Protocol = protocol;
    item.Host = host;
    item.EndpointPort = port;
    item.Path = path;
    item.Address = scheme + "://" + host + (port != defaultPort ? ":" + std::to_string(port) : "") + path;
    return true;
}

std::string WriteTarget(const TDNSItem& item) {
    if (item.Protocol == TDnsProtocol::Udp || item.ReachAddress.empty())
        return item.Address;
    return item.ReachAddress + "#" + item.Address;
}

bool ParseWriteTarget(const std::string& text, TDNSItem& item, std::string* reason) {
    TDNSItem read = item;
    const std::size_t hash = text.find('#');
    const std::size_t scheme = text.find("://");
    if (scheme != std::string::npos && scheme < hash) {
        if (!ParseEndpoint(text, read, reason))
            return false;
        read.ReachAddress.clear();
    } else {
        wylib::TIpAddress address;
        std::string error;
        if (!wylib::ReadAddress(text.substr(0, hash), address, error)) {
            if (reason)
                *reason = error;
            return false;
        }
        if (hash == std::string::npos) {
            read.Protocol = TDnsProtocol::Udp;
            read.Address = wylib::FormatAddress(address);
            read.Host.clear();
            read.EndpointPort = 0;
            read.Path.clear();
            read.ReachAddress.clear();
        } else {
            const std::string endpoint = text.substr(hash + 1);
            if (endpoint.find("://") == std::string::npos) {
                if (reason)
                    *reason =
                        "\"#\" 之后应是加密DNS地址 (tls://名称 或 https://名称/路径): " + wylib::EscapeControl(text);
                return false;
            }
            if (!ParseEndpoint(endpoint, read, reason))
                return false;
            read.ReachAddress = wylib::FormatAddress(address);
        }
    }
    item = std::move(read);
    return true;
}
