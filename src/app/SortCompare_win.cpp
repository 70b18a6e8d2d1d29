// UTF-8 to GB18030 through the Windows code page 54936.
#include "SortCompare.h"

#include <windows.h>

std::string ToGb18030(const std::string& utf8) {
    bool ascii = true;
    for (unsigned char c : utf8)
        ascii = ascii && c < 0x80;
    if (ascii)
        return utf8;
    const int wide = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (wide <= 0)
        return utf8;
    std::wstring w(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), wide);
    const int bytes = WideCharToMultiByte(54936, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return utf8;
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(54936, 0, w.data(), wide, out.data(), bytes, nullptr, nullptr);
    return out;
}
