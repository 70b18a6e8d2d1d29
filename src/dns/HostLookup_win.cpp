// The name lookup through Winsock, which asks what the system is set to ask.
#include "HostLookup.h"

#include "wylib/Wynet.h"
#include "wylib/Wytext_win.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <array>
#include <cstring>

namespace encrypted {

namespace {

// The system's own words, in the user's language.
std::string LookupErrorText(int code) {
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", length);
    if (text)
        ::LocalFree(text);
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    const std::string number = "错误 " + std::to_string(code);
    return message.empty() ? number : wylib::WideToUtf8(message) + " (" + number + ")";
}

// Winsock is started once for the process and never stopped, as the socket layer does.
int StartWinsock() {
    static const int startError = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return startError;
}

} // namespace

bool LookUpHost(const std::string& name, std::string& address, std::string& reason) {
    wylib::TIpAddress literal;
    if (wylib::ParseAddress(name, literal)) {
        address = wylib::FormatAddress(literal);
        return true;
    }
    if (const int startError = StartWinsock()) {
        reason = "无法解析 " + name + ": " + LookupErrorText(startError);
        return false;
    }
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Only families this machine can reach.
    hints.ai_flags = AI_ADDRCONFIG;
    ADDRINFOW* found = nullptr;
    const int rc = ::GetAddrInfoW(wylib::Utf8ToWide(name).c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        if (found)
            ::FreeAddrInfoW(found);
        reason = "无法解析 " + name + ": " + LookupErrorText(rc != 0 ? rc : WSAHOST_NOT_FOUND);
        return false;
    }
    bool got = false;
    for (const ADDRINFOW* ai = found; ai && !got; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            address = wylib::FormatAddress(wylib::TIpAddress::FromIPv4(::ntohl(in->sin_addr.s_addr)));
            got = true;
        } else if (ai->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            std::array<std::uint8_t, 16> bytes{};
            std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, 16);
            address = wylib::FormatAddress(wylib::TIpAddress::FromIPv6(bytes));
            got = true;
        }
    }
    ::FreeAddrInfoW(found);
    if (!got)
        reason = "无法解析 " + name + ": 这个名字没有地址";
    return got;
}

} // namespace encrypted
