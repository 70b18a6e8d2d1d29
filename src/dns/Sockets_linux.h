// Addresses between wylib's form and the socket structures the system takes, for the sockets and
// the name lookup of this folder.
#pragma once

#include "wylib/Wynet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace sockets {

// The address as the system takes it; length is the size of the filled structure.
inline void ToSockaddr(const wylib::TIpAddress& address, std::uint16_t port, sockaddr_storage& to, socklen_t& length) {
    std::memset(&to, 0, sizeof to);
    if (address.IsIPv6()) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(to);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        std::memcpy(in6.sin6_addr.s6_addr, address.Bytes.data(), 16);
        length = sizeof in6;
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(to);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        std::memcpy(&in.sin_addr.s_addr, address.Bytes.data(), 4);
        length = sizeof in;
    }
}

// An IPv4 or IPv6 socket address back to wylib's form; false, with nothing set, for any other
// family.
inline bool FromSockaddr(const sockaddr& from, wylib::TIpAddress& address, std::uint16_t& port) {
    if (from.sa_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), in6.sin6_addr.s6_addr, 16);
        address = wylib::TIpAddress::FromIPv6(bytes);
        port = ntohs(in6.sin6_port);
        return true;
    }
    if (from.sa_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(from);
        address = wylib::TIpAddress::FromIPv4(ntohl(in.sin_addr.s_addr));
        port = ntohs(in.sin_port);
        return true;
    }
    return false;
}

} // namespace sockets
