// The platform-neutral half of the socket layer: reading server texts.
#include "UdpSocket.h"

#include <cctype>

namespace udp {

bool ParseDottedIPv4(const std::string& text, std::uint32_t& address) {
    std::uint32_t value = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
        std::size_t digits = 0;
        unsigned number = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
            number = number * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || number > 255)
            return false;
        value = value << 8 | number;
    }
    if (i != text.size())
        return false;
    address = value;
    return true;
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
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

} // namespace udp
