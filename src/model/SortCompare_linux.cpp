// UTF-8 to GB18030 through glibc's iconv.
#include "SortCompare.h"

#include <iconv.h>

#include <cerrno>

namespace {

// An iconv descriptor is not safe for concurrent use; each thread keeps its own, opened once.
class TGbConverter {
public:
    TGbConverter() : FHandle(iconv_open("GB18030", "UTF-8")) {}
    ~TGbConverter() {
        if (Valid())
            iconv_close(FHandle);
    }
    TGbConverter(const TGbConverter&) = delete;
    TGbConverter& operator=(const TGbConverter&) = delete;

    bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }

    std::string Convert(const std::string& text) {
        iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        // A GB18030 character takes at most four bytes, as does its UTF-8 form.
        out.resize(text.size() + 4);
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        size_t done = 0;
        while (inLeft > 0) {
            char* dst = out.data() + done;
            size_t dstLeft = out.size() - done;
            const size_t rc = iconv(FHandle, &in, &inLeft, &dst, &dstLeft);
            done = out.size() - dstLeft;
            if (rc != static_cast<size_t>(-1))
                break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2 + 8);
            } else {
                // EILSEQ or a cut sequence at the end: keep the byte itself and go on.
                if (out.size() - done < 1)
                    out.resize(out.size() * 2 + 8);
                out[done++] = *in++;
                --inLeft;
                iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
            }
        }
        out.resize(done);
        return out;
    }

private:
    iconv_t FHandle;
};

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

std::string ToGb18030(const std::string& utf8) {
    if (IsAscii(utf8))
        return utf8;
    thread_local TGbConverter converter;
    if (!converter.Valid())
        return utf8;
    return converter.Convert(utf8);
}
