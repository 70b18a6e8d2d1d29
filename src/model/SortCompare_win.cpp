// UTF-8 to GB18030 through the Windows code pages, one character at a time so that bytes that
// are no UTF-8 stay in place, as they do on Linux. Code page 54936 is GB18030; a system without
// it (Wine has none) takes GBK, 936, which encodes every GB2312 and GBK character the same way,
// and the four-byte codes of the characters beyond the BMP, which GB18030 assigns by formula.
#include "SortCompare.h"

#include "wylib/Wystring.h"

#include <windows.h>

#include <cstdint>

namespace {

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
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
        const size_t length = wylib::Utf8SequenceAt(utf8, i, codePoint);
        if (length <= 1) { // ASCII, or bytes that are no UTF-8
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
