// Host names with letters beyond ASCII (例子.测试) go on the wire in their IDNA form
// (xn--fsqu00a.xn--0zwm56d), as every resolver and browser sends them. One platform file
// implements the conversion: Idna_linux.cpp (libidn2), Idna_win.cpp (the system's IdnToAscii).
#pragma once

#include <string>

namespace dns {

// The name as it is asked for on the wire: an ASCII name unchanged (DNS also holds names such as
// _dmarc.example that IDNA refuses), any other UTF-8 name converted label by label with the
// UTS #46 mapping (lower case, full width dots) of IDNA 2008. False with a message in error when
// the name has no IDNA form.
bool ToAsciiName(const std::string& name, std::string& ascii, std::string& error);

namespace idna_platform {
bool ToAscii(const std::string& utf8, std::string& ascii, std::string& error);
} // namespace idna_platform

} // namespace dns
