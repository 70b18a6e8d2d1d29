// IDNA through the system's IdnToAscii (kernel32 since Windows 8, Wine's too).
#include "Idna.h"

#include "wylib/Wytext_win.h"

#include <windows.h>

namespace dns::idna_platform {

bool ToAscii(const std::string& utf8, std::string& ascii, std::string& error) {
    const std::wstring wide = wylib::Utf8ToWide(utf8);
    wchar_t out[256];
    const int n = ::IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), out, 256);
    if (n <= 0) {
        error = "没有IDNA形式 (错误 " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    ascii = wylib::WideToUtf8(std::wstring(out, static_cast<size_t>(n)));
    return true;
}

} // namespace dns::idna_platform
