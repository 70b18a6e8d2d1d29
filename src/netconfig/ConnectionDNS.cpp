#include "ConnectionDNS.h"

#include "wylib/Wynet.h"

bool IsDottedIPv4(const std::string& text) {
    // The system's tools refuse other forms or read them otherwise ("010" as ten): only the
    // canonical text of an address goes to them.
    std::uint32_t address = 0;
    return wylib::ParseIPv4(text, address) && wylib::FormatIPv4(address) == text;
}

bool CheckServerAddress(const std::string& address, std::string& error) {
    if (!IsDottedIPv4(address)) {
        error = "不是有效的IPv4地址: " + address;
        return false;
    }
    const int first = std::stoi(address.substr(0, address.find('.')));
    // 0.0.0.0/8 is "this host" (a source, never a destination), 224/4 multicast, 240/4 reserved
    // and the limited broadcast 255.255.255.255 within it: no server can answer there.
    if (first == 0 || first >= 224) {
        error = "[" + address + "]不可能是DNS服务器的地址(" +
                (first == 0    ? "0.x.x.x 表示本机自己"
                 : first < 240 ? "这是组播地址"
                               : "这是保留或广播地址") +
                ")";
        return false;
    }
    return true;
}

bool CheckAddArguments(const std::string& address, int index, std::string& error) {
    if (!CheckServerAddress(address, error))
        return false;
    if (index < 1) {
        error = "位置必须从1开始: " + std::to_string(index);
        return false;
    }
    return true;
}
