#include "Idna.h"

namespace dns {

bool ToAsciiName(const std::string& name, std::string& ascii, std::string& error) {
    bool plain = true;
    for (unsigned char c : name)
        plain = plain && c < 0x80;
    if (plain) {
        ascii = name;
        return true;
    }
    return idna_platform::ToAscii(name, ascii, error);
}

} // namespace dns
