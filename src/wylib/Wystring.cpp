#include "Wystring.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace wylib {

int MatchSeparator(const std::string& text, int pos, const std::vector<std::string>& separators) {
    for (const std::string& sep : separators) {
        if (pos >= 0 && static_cast<size_t>(pos) + sep.size() <= text.size() && text.compare(pos, sep.size(), sep) == 0)
            return static_cast<int>(sep.size());
    }
    return 0;
}

void SplitText(const std::string& text, const std::vector<std::string>& separators, std::vector<std::string>& fields) {
    fields.clear();
    int start = 0;
    int length = 0;
    const int n = static_cast<int>(text.size());
    for (int p = 0; p < n;) {
        int m = MatchSeparator(text, p, separators);
        if (m == 0) {
            ++length;
            ++p;
        } else {
            fields.push_back(text.substr(start, length));
            start = p + m;
            length = 0;
            p += m;
        }
    }
    fields.push_back(text.substr(start, length));
}

int FindNthChar(const std::string& text, int start, int n, char ch) {
    if (n <= 0)
        return start - 1;
    const int len = static_cast<int>(text.size());
    for (int p = start < 0 ? 0 : start; p < len; ++p) {
        if (text[p] == ch && --n == 0)
            return p;
    }
    return len + 1;
}

std::string GetField(const std::string& text, int index, char delimiter) {
    const int b = FindNthChar(text, 0, index, delimiter);
    const int e = FindNthChar(text, b + 1, 1, delimiter);
    int length = e - b - 1;
    if (length < 0)
        length = 0;
    if (b + 1 < static_cast<int>(text.size()))
        return text.substr(b + 1, length);
    return std::string();
}

std::string TrimControl(const std::string& text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32)
        --e;
    return text.substr(b, e - b);
}

std::string FormatFixed(double value, int decimals, int minWidth) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    std::string s(buf, res.ec == std::errc() ? res.ptr : buf);
    if (static_cast<int>(s.size()) < minWidth)
        s.insert(0, static_cast<size_t>(minWidth) - s.size(), ' ');
    return s;
}

namespace {

// The number's characters: blanks and control characters around it dropped, and a leading '+',
// which from_chars does not take. Empty when nothing is left.
std::string_view NumberPart(const std::string& text) {
    const std::string_view t = text;
    size_t b = 0, e = t.size();
    while (b < e && static_cast<unsigned char>(t[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(t[e - 1]) <= 32)
        --e;
    if (b < e && t[b] == '+')
        ++b;
    return t.substr(b, e - b);
}

} // namespace

bool ParseDouble(const std::string& text, double& value) {
    const std::string_view t = NumberPart(text);
    if (t.empty())
        return false;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    double v = 0;
    auto res = std::from_chars(first, last, v);
    if (res.ec != std::errc() || res.ptr != last || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool ParseInt(const std::string& text, long long& value) {
    const std::string_view t = NumberPart(text);
    if (t.empty())
        return false;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    long long v = 0;
    auto res = std::from_chars(first, last, v);
    if (res.ec != std::errc() || res.ptr != last)
        return false;
    value = v;
    return true;
}

size_t Utf8SequenceAt(const std::string& text, size_t i, std::uint32_t& codePoint) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1Fu, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0Fu, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3Fu);
    }
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

namespace {

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

std::string Utf16ToUtf8(const std::string& bytes, size_t start, bool bigEndian) {
    std::string out;
    const auto unit = [&](size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<std::uint32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    size_t i = start;
    for (; i + 1 < bytes.size(); i += 2) {
        const std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
    }
    if (i < bytes.size())
        AppendUtf8(out, kReplacement); // an odd byte at the end
    return out;
}

} // namespace

bool IsValidUtf8(const std::string& text) {
    std::uint32_t cp = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8SequenceAt(text, i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string TextFileToUtf8(const std::string& bytes) {
    const auto startsWith = [&](std::string_view mark) {
        return std::string_view(bytes).substr(0, mark.size()) == mark;
    };
    if (startsWith("\xEF\xBB\xBF")) {
        // The mark says UTF-8; a line that is none anyway was added from elsewhere (a GBK editor)
        // and is read as GB18030 on its own, so the lines around it keep their text.
        std::string out;
        for (size_t start = 3; start < bytes.size();) {
            const size_t end = std::min(bytes.find('\n', start), bytes.size() - 1) + 1;
            const std::string line = bytes.substr(start, end - start);
            out += IsValidUtf8(line) ? line : Gb18030ToUtf8(line);
            start = end;
        }
        return out;
    }
    if (startsWith("\xFF\xFE"))
        return Utf16ToUtf8(bytes, 2, false);
    if (startsWith("\xFE\xFF"))
        return Utf16ToUtf8(bytes, 2, true);
    return IsValidUtf8(bytes) ? bytes : Gb18030ToUtf8(bytes);
}

std::string EscapeControl(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned char byte) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\%03u", static_cast<unsigned>(byte));
        out += buf;
    };
    for (size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        const size_t n = Utf8SequenceAt(text, i, cp);
        if (n == 0) {
            escape(static_cast<unsigned char>(text[i++]));
        } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
            for (size_t k = 0; k < n; ++k)
                escape(static_cast<unsigned char>(text[i + k]));
            i += n;
        } else {
            if (cp == '\\')
                out += '\\';
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

std::string UnescapeControl(const std::string& text) {
    const auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (text[i] == '\\' && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
            const int value = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
            if (value > 255) {
                out += text[i];
                continue;
            }
            out += static_cast<char>(value);
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace wylib
