// UTF-8 to GB18030 through the Windows code pages, one character at a time so that bytes that
// are no UTF-8 stay in place, as they do on Linux. Code page 54936 is GB18030; a system without
// it (Wine has none) takes GBK, 936, which encodes every GB2312 and GBK character the same way,
// and the four-byte codes of the characters beyond the BMP, which GB18030 assigns by formula.
#include "SortCompare.h"

#include <windows.h>

#include <cstdint>

namespace {

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

// The code point of the UTF-8 sequence at i and its length; false when the bytes there are no
// well-formed sequence (overlong, surrogate, beyond U+10FFFF, cut short).
bool DecodeAt(const std::string& text, size_t i, std::uint32_t& codePoint, size_t& length) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::uint32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1Fu, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0Fu, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07u, min = 0x10000;
    } else {
        return false;
    }
    if (i + length > text.size())
        return false;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return false;
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3Fu);
    }
    return codePoint >= min && codePoint <= 0x10FFFF && !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
}

// GB18030 numbers the planes beyond the BMP linearly from the code 90 30 81 30.
std::string SupplementaryCode(std::uint32_t codePoint) {
    std::uint32_t linear = codePoint - 0x10000 + 189000;
    std::string out(4, '\0');
    out[3] = static_cast<char>(0x30 + linear % 10);
    linear /= 10;
    out[2] = static_cast<char>(0x81 + linear % 126);
    linear /= 126;
    out[1] = static_cast<char>(0x30 + linear % 10);
    linear /= 10;
    out[0] = static_cast<char>(0x81 + linear);
    return out;
}

UINT ChineseCodePage() {
    static const UINT codePage = ::IsValidCodePage(54936) ? 54936 : 936;
    return codePage;
}

} // namespace

std::string ToGb18030(const std::string& utf8) {
    if (IsAscii(utf8))
        return utf8;
    const UINT codePage = ChineseCodePage();
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        std::uint32_t codePoint = 0;
        size_t length = 1;
        if (static_cast<unsigned char>(utf8[i]) < 0x80 || !DecodeAt(utf8, i, codePoint, length)) {
            out += utf8[i++];
            continue;
        }
        if (codePoint >= 0x10000 && codePage != 54936) {
            out += SupplementaryCode(codePoint);
        } else {
            wchar_t wide[2];
            int units = 1;
            if (codePoint >= 0x10000) {
                wide[0] = static_cast<wchar_t>(0xD800 + ((codePoint - 0x10000) >> 10));
                wide[1] = static_cast<wchar_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
                units = 2;
            } else {
                wide[0] = static_cast<wchar_t>(codePoint);
            }
            char bytes[8];
            BOOL lossy = FALSE;
            // 54936 takes no default-character arguments; GBK reports a character it lacks.
            const int n = codePage == 54936
                              ? ::WideCharToMultiByte(codePage, 0, wide, units, bytes, sizeof bytes, nullptr, nullptr)
                              : ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, units, bytes,
                                                      sizeof bytes, nullptr, &lossy);
            if (n > 0 && !lossy)
                out.append(bytes, static_cast<size_t>(n));
            else
                out.append(utf8, i, length); // no code for it here: its own bytes keep it in place
        }
        i += length;
    }
    return out;
}
