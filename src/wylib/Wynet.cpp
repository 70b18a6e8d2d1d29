#include "Wynet.h"

#include "Wystring.h"

#include <algorithm>
#include <vector>

namespace wylib {

namespace {

bool ParsePart(const std::string& s, std::uint64_t& out) {
    if (s.empty())
        return false;
    unsigned base = 10;
    size_t i = 0;
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
        if (i == s.size())
            return false;
    } else if (s.size() > 1 && s[0] == '0') {
        base = 8;
        i = 1;
    }
    std::uint64_t v = 0;
    for (; i < s.size(); ++i) {
        unsigned d;
        const char c = s[i];
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        if (d >= base)
            return false;
        v = v * base + d;
        if (v > 0xFFFFFFFFull)
            return false;
    }
    out = v;
    return true;
}

} // namespace

bool ParseIPv4(const std::string& text, std::uint32_t& address) {
    std::vector<std::uint64_t> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        std::uint64_t v;
        if (!ParsePart(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start), v))
            return false;
        parts.push_back(v);
        if (dot == std::string::npos)
            break;
        if (parts.size() == 4)
            return false;
        start = dot + 1;
    }
    const size_t n = parts.size();
    for (size_t i = 0; i + 1 < n; ++i)
        if (parts[i] > 0xFF)
            return false;
    const std::uint64_t lastMax = n == 1 ? 0xFFFFFFFFull : n == 2 ? 0xFFFFFFull : n == 3 ? 0xFFFFull : 0xFFull;
    if (parts[n - 1] > lastMax)
        return false;
    std::uint64_t value = parts[n - 1];
    for (size_t i = 0; i + 1 < n; ++i)
        value |= parts[i] << (24 - 8 * i);
    address = static_cast<std::uint32_t>(value);
    return true;
}

std::uint32_t InetAddr(const std::string& text) {
    std::uint32_t address = 0;
    return ParseIPv4(text, address) ? address : kInAddrNone;
}

std::string FormatIPv4(std::uint32_t address) {
    // Written digit by digit: the reply decoder formats every address record with it.
    char text[16];
    std::size_t length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned octet = (address >> shift) & 0xFFu;
        if (shift != 24)
            text[length++] = '.';
        if (octet >= 100)
            text[length++] = static_cast<char>('0' + octet / 100);
        if (octet >= 10)
            text[length++] = static_cast<char>('0' + octet / 10 % 10);
        text[length++] = static_cast<char>('0' + octet % 10);
    }
    return std::string(text, length);
}

bool ReadDottedQuad(const std::string& text, std::uint32_t& address, std::string& error) {
    // The shape first, then each part: "2130706433" is told it lacks its dots, not that it is large.
    bool shaped = true;
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == '.')
            parts.emplace_back();
        else if (c >= '0' && c <= '9')
            parts.back() += c;
        else
            shaped = false;
    }
    shaped = shaped && parts.size() == 4 &&
             std::none_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); });
    const char* why = shaped ? nullptr : "应写成 a.b.c.d: 四段十进制数, 以点隔开";
    std::uint32_t value = 0;
    for (std::size_t i = 0; !why && i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.size() > 1 && part[0] == '0')
            why = "各段不能以0开头, 有的程序把 010 读作八进制的8";
        else if (part.size() > 3 || std::stoi(part) > 255)
            why = "每段应在0到255之间";
        else
            value = value << 8 | static_cast<std::uint32_t>(std::stoi(part));
    }
    if (why) {
        error = "不是有效的IPv4地址: " + EscapeControl(text) + " (" + why + ")";
        return false;
    }
    address = value;
    return true;
}

} // namespace wylib
