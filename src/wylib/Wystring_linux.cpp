// GB18030 to UTF-8 through glibc's iconv.
#include "Wystring.h"

#include <iconv.h>

#include <cerrno>

namespace wylib {

std::string Gb18030ToUtf8(const std::string& bytes) {
    const iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No converter (a C library without GB18030): what is ASCII stays, the rest is unreadable.
        std::string ascii;
        for (char c : bytes)
            ascii += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : std::string("\xEF\xBF\xBD");
        return ascii;
    }
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    size_t done = 0;
    while (inLeft > 0) {
        char* dst = out.data() + done;
        size_t dstLeft = out.size() - done;
        const size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        done = out.size() - dstLeft;
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ, or a character cut off at the end: that byte reads as U+FFFD and the next
        // one starts afresh.
        if (out.size() - done < 3)
            out.resize(out.size() * 2);
        out.replace(done, 3, "\xEF\xBF\xBD");
        done += 3;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    out.resize(done);
    return out;
}

} // namespace wylib
