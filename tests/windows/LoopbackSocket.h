// The Windows network tests' own servers: a socket on the loopback address of either family, on
// a port the system picks.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

namespace wintest {

// A socket of type (SOCK_DGRAM or SOCK_STREAM) bound to 127.0.0.1, or ::1 when ipv6; port is the
// one it got. INVALID_SOCKET, with nothing left open, when any step fails.
inline SOCKET BindLoopback(int type, bool ipv6, std::uint16_t& port) {
    const SOCKET s = socket(ipv6 ? AF_INET6 : AF_INET, type, type == SOCK_DGRAM ? IPPROTO_UDP : IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return s;
    sockaddr_storage at{};
    int length = 0;
    if (ipv6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(at);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        length = sizeof in6;
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(at);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof in;
    }
    if (bind(s, reinterpret_cast<sockaddr*>(&at), length) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(at).sin6_port : reinterpret_cast<sockaddr_in&>(at).sin_port);
    return s;
}

} // namespace wintest
