// The platform-neutral half of the socket layer: reading server texts.
#include "UdpSocket.h"

#include "wylib/Wynet.h"

#include <cctype>

namespace udp {

bool ParseDottedIPv4(const std::string& text, std::uint32_t& address) {
    return wylib::ParseIPv4(text, address);
}

std::uint32_t ResolveHostIPv4(const std::string& host) {
    std::uint32_t address = 0;
    if (ParseDottedIPv4(host, address))
        return address;
    std::string upper = host;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (upper == "LOCALHOST")
        return 0x7F000001u;
    if (host.empty())
        throw EUdpSocketError("No server address given");
    return SystemLookupIPv4(host);
}

std::string FormatIPv4(std::uint32_t address) {
    return wylib::FormatIPv4(address);
}

} // namespace udp
