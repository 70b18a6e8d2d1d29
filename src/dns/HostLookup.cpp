// The lookup's part that is the same on every platform: literals need no system, and every
// failure is worded one way.
#include "HostLookup.h"

#include "SystemLookup.h"

#include "wylib/Wynet.h"

namespace encrypted {

bool LookUpHost(const std::string& name, std::string& address, std::string& reason) {
    wylib::TIpAddress found;
    if (wylib::ParseAddress(name, found)) {
        address = wylib::FormatAddress(found);
        return true;
    }
    std::string why;
    if (!SystemAddress(name, found, why)) {
        reason = "无法解析 " + name + ": " + (why.empty() ? "这个名字没有地址" : why);
        return false;
    }
    address = wylib::FormatAddress(found);
    return true;
}

} // namespace encrypted
