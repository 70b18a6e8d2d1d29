// IDNA through libidn2, non-transitional as current browsers resolve (ß stays ß, not ss).
#include "Idna.h"

#include <idn2.h>

#include <cstdlib>

namespace dns::idna_platform {

bool ToAscii(const std::string& utf8, std::string& ascii, std::string& error) {
    char* out = nullptr;
    const int rc = idn2_to_ascii_8z(utf8.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) {
        error = std::string("没有IDNA形式: ") + idn2_strerror(rc);
        return false;
    }
    ascii = out;
    idn2_free(out);
    return true;
}

} // namespace dns::idna_platform
