// What the sockets and the name lookup of this folder share over Winsock: starting it, the
// system's words for a code, and addresses between wylib's form and the socket structures.
#pragma once

#include "wylib/Wynet.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace sockets {

// Winsock is started once for the whole process, before the first socket or lookup, and never
// stopped: a WSACleanup while another thread creates an exchange object would pull the library
// from under it. The system releases it when the process ends. 0, or WSAStartup's error.
inline int StartWinsock() {
    static const int startError = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return startError;
}

// The system's message for code, in the user's own language, without its closing full stop and
// line break; empty when the system has none.
inline std::wstring SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n > 0 && text ? std::wstring(text, n) : std::wstring();
    if (text)
        ::LocalFree(text);
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return message;
}

// The address as the system takes it; length is the size of the filled structure.
inline void ToSockaddr(const wylib::TIpAddress& address, std::uint16_t port, sockaddr_storage& to, int& length) {
    std::memset(&to, 0, sizeof to);
    if (address.IsIPv6()) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(to);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = ::htons(port);
        std::memcpy(in6.sin6_addr.s6_addr, address.Bytes.data(), 16);
        length = sizeof in6;
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(to);
        in.sin_family = AF_INET;
        in.sin_port = ::htons(port);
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
        port = ::ntohs(in6.sin6_port);
        return true;
    }
    if (from.sa_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(from);
        address = wylib::TIpAddress::FromIPv4(::ntohl(in.sin_addr.s_addr));
        port = ::ntohs(in.sin_port);
        return true;
    }
    return false;
}

} // namespace sockets
