// The name lookup through Winsock, which asks what the system is set to ask.
#include "SystemLookup.h"

#include "Sockets_win.h"

#include "wylib/Wytext_win.h"

namespace encrypted {

namespace {

// The system's own words, in the user's language.
std::string LookupErrorText(int code) {
    const std::wstring message = sockets::SystemMessage(static_cast<DWORD>(code));
    const std::string number = "错误 " + std::to_string(code);
    return message.empty() ? number : wylib::WideToUtf8(message) + " (" + number + ")";
}

} // namespace

bool SystemAddress(const std::string& name, wylib::TIpAddress& address, std::string& why) {
    // Winsock is started once for the process and never stopped, as the socket layer does.
    if (const int startError = sockets::StartWinsock()) {
        why = LookupErrorText(startError);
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
        why = LookupErrorText(rc != 0 ? rc : WSAHOST_NOT_FOUND);
        return false;
    }
    bool got = false;
    std::uint16_t port = 0;
    for (const ADDRINFOW* ai = found; ai && !got; ai = ai->ai_next)
        got = ai->ai_addr && sockets::FromSockaddr(*ai->ai_addr, address, port);
    ::FreeAddrInfoW(found);
    return got;
}

} // namespace encrypted
