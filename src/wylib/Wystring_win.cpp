// GB18030 to UTF-8 through the Windows code pages: 54936 is GB18030; a system without it (Wine
// has none) reads GBK, 936, which holds every GB2312 and GBK character the same way.
#include "Wystring.h"
#include "Wytext_win.h"

#include <windows.h>

namespace wylib {

std::string Gb18030ToUtf8(const std::string& bytes) {
    static const unsigned codePage = ::IsValidCodePage(54936) ? 54936 : 936;
    return CodePageToUtf8(codePage, bytes);
}

} // namespace wylib
