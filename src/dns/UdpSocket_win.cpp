// The socket layer over Winsock.
#include "UdpSocket.h"

#include "wylib/Wytext_win.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

#include <windows.h>

namespace udp {

namespace {

constexpr std::uintptr_t kNoSocket = ~std::uintptr_t{0};

std::string ErrorText(int code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0,
                                     nullptr);
    std::wstring message = n > 0 && text ? std::wstring(text, n) : std::wstring();
    if (text)
        ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
                                message.back() == L'.'))
        message.pop_back();
    const std::string number = "error " + std::to_string(code);
    return message.empty() ? number : wylib::WideToUtf8(message) + " (" + number + ")";
}

// Winsock's codes, worded by the system in the user's own language.
class TWinsockCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "winsock"; }
    std::string message(int code) const override { return ErrorText(code); }
};

const std::error_category& WinsockCategory() {
    static const TWinsockCategory category;
    return category;
}

[[noreturn]] void FailWsa(const char* what, int code) {
    throw EUdpSocketError(std::string(what) + ": " + ErrorText(code), TUdpFailure::System,
                          std::error_code(code, WinsockCategory()));
}

// Winsock is started once for the whole process, before the first socket or lookup, and never
// stopped: a WSACleanup while another thread creates an exchange object would pull the library
// from under it. The system releases it when the process ends.
void StartWinsock() {
    static const int startError = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (startError != 0)
        FailWsa("WSAStartup", startError);
}

SOCKET Sock(std::uintptr_t handle) { return static_cast<SOCKET>(handle); }

} // namespace

TUdpSocket::TUdpSocket() : FHandle(kNoSocket) {
    StartWinsock();
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        FailWsa("socket", ::WSAGetLastError());
    FHandle = static_cast<std::uintptr_t>(s);
    // Commands the program starts must not inherit the socket.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    // Receives only take what is already waiting; WaitReadable does the waiting.
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        const int error = ::WSAGetLastError();
        Close();
        FailWsa("ioctlsocket", error);
    }
    // Windows reports an ICMP "port unreachable" for an earlier send as a failed receive on
    // this unconnected socket; like POSIX systems, we want it to be silence, so a dead server
    // does not spoil the next exchange. Systems without the option behave as before.
    BOOL report = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
}

TUdpSocket::~TUdpSocket() { Close(); }

void TUdpSocket::Close() {
    if (FHandle != kNoSocket) {
        ::closesocket(Sock(FHandle));
        FHandle = kNoSocket;
    }
}

void TUdpSocket::SendTo(std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t size) {
    if (FHandle == kNoSocket)
        throw EUdpSocketError("sendto: socket is closed");
    if (size > 0xFFFF)
        FailWsa("sendto", WSAEMSGSIZE);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = ::htons(port);
    to.sin_addr.s_addr = ::htonl(address);
    const int sent = ::sendto(Sock(FHandle), reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
                              reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent == SOCKET_ERROR)
        FailWsa("sendto", ::WSAGetLastError());
    if (static_cast<std::size_t>(sent) != size)
        throw EUdpSocketError("sendto: only " + std::to_string(sent) + " of " + std::to_string(size) + " bytes sent");
}

bool TUdpSocket::WaitReadable(int timeoutMs) {
    if (FHandle == kNoSocket)
        throw EUdpSocketError("select: socket is closed");
    if (timeoutMs < 0)
        timeoutMs = 0;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Sock(FHandle), &readable);
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // The first argument is ignored by Winsock, and select is not cut short by signals.
    const int r = ::select(0, &readable, nullptr, nullptr, &limit);
    if (r == SOCKET_ERROR)
        FailWsa("select", ::WSAGetLastError());
    return r > 0;
}

bool TUdpSocket::ReceiveFrom(std::uint8_t* buffer, std::size_t size, TDatagramInfo& info) {
    if (FHandle == kNoSocket)
        throw EUdpSocketError("recvfrom: socket is closed");
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int capacity = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
    const int got =
        ::recvfrom(Sock(FHandle), reinterpret_cast<char*>(buffer), capacity, 0, reinterpret_cast<sockaddr*>(&from),
                   &fromLength);
    bool truncated = false;
    if (got == SOCKET_ERROR) {
        const int error = ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            return false;
        // A late ICMP report of an earlier send is no datagram (see the constructor).
        if (error == WSAECONNRESET || error == WSAENETRESET)
            return false;
        // Winsock fills the buffer with the datagram's start, drops the rest and says so.
        if (error != WSAEMSGSIZE)
            FailWsa("recvfrom", error);
        truncated = true;
    }
    info.Truncated = truncated;
    info.Size = truncated ? static_cast<std::size_t>(capacity) : static_cast<std::size_t>(got);
    info.FromAddress = from.sin_family == AF_INET ? ::ntohl(from.sin_addr.s_addr) : 0;
    info.FromPort = from.sin_family == AF_INET ? ::ntohs(from.sin_port) : 0;
    return true;
}

std::uint32_t SystemLookupIPv4(const std::string& name) {
    StartWinsock();
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    ADDRINFOW* result = nullptr;
    const int rc = ::GetAddrInfoW(wylib::Utf8ToWide(name).c_str(), nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
        if (result)
            ::FreeAddrInfoW(result);
        throw EUdpSocketError("Cannot resolve host " + name + ": " + ErrorText(rc != 0 ? rc : WSAHOST_NOT_FOUND));
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    const std::uint32_t address = ::ntohl(in->sin_addr.s_addr);
    ::FreeAddrInfoW(result);
    return address;
}

} // namespace udp
