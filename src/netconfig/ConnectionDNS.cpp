#include "ConnectionDNS.h"

#include "wylib/Wynet.h"

bool IsDottedIPv4(const std::string& text) {
    // The system's tools refuse other forms or read them otherwise ("010" as ten): only the
    // canonical text of an address goes to them.
    std::uint32_t address = 0;
    return wylib::ParseIPv4(text, address) && wylib::FormatIPv4(address) == text;
}

bool CheckAddArguments(const std::string& address, int index, std::string& error) {
    if (!IsDottedIPv4(address)) {
        error = "不是有效的IPv4地址: " + address;
        return false;
    }
    if (index < 1) {
        error = "位置必须从1开始: " + std::to_string(index);
        return false;
    }
    return true;
}
