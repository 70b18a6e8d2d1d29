#include "Wystring.h"

#include <charconv>
#include <cmath>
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

} // namespace wylib
