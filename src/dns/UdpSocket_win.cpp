// The socket layer over Winsock.
#include "UdpSocket.h"

#include "Sockets_win.h"

#include "wylib/Wytext_win.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <mswsock.h>

#include <windows.h>

#include <cstring>

// Receive timestamps came with Windows 10 2004; older headers lack the names, older systems
// refuse the request, and the socket then times by the wait's return.
#ifndef SIO_TIMESTAMPING
#define SIO_TIMESTAMPING _WSAIOW(IOC_VENDOR, 235)
typedef struct _TIMESTAMPING_CONFIG {
    ULONG Flags;
    USHORT TxTimestampsBuffered;
} TIMESTAMPING_CONFIG;
#define TIMESTAMPING_FLAG_RX 0x1
#define SO_TIMESTAMP 0x300A
#endif

namespace udp {

namespace {

constexpr std::uintptr_t kNoSocket = ~std::uintptr_t{0};

std::string ErrorText(int code) {
    const std::wstring message = sockets::SystemMessage(static_cast<DWORD>(code));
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

// The refusals that say the system has no way to the address at all, so no reply can come.
bool NoRouteError(int code) {
    return code == WSAENETUNREACH || code == WSAEHOSTUNREACH || code == WSAEADDRNOTAVAIL || code == WSAEAFNOSUPPORT;
}

[[noreturn]] void FailWsa(const char* what, int code) {
    throw EUdpSocketError(std::string(what) + ": " + ErrorText(code),
                          NoRouteError(code) ? TUdpFailure::NoRoute : TUdpFailure::System,
                          std::error_code(code, WinsockCategory()));
}

void StartWinsock() {
    if (const int startError = sockets::StartWinsock())
        FailWsa("WSAStartup", startError);
}

SOCKET Sock(std::uintptr_t handle) {
    return static_cast<SOCKET>(handle);
}

// WSARecvMsg, which alone hands over the control message with the arrival stamp; null where the
// system does not give it.
LPFN_WSARECVMSG RecvMsgFunction(SOCKET s) {
    GUID id = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG function = nullptr;
    DWORD returned = 0;
    if (::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function, sizeof function, &returned,
                   nullptr, nullptr) != 0)
        return nullptr;
    return function;
}

// The performance counter's ticks before now, as time on the steady clock.
TClock::time_point CounterToSteady(std::uint64_t stamp, TClock::time_point steadyNow) {
    LARGE_INTEGER now, frequency;
    if (!::QueryPerformanceCounter(&now) || !::QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0)
        return steadyNow;
    const auto current = static_cast<std::uint64_t>(now.QuadPart);
    if (stamp >= current)
        return steadyNow;
    const std::uint64_t ticks = current - stamp;
    const auto perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
    const auto ns = std::chrono::nanoseconds(
        static_cast<std::int64_t>(ticks / perSecond * 1000000000ull + ticks % perSecond * 1000000000ull / perSecond));
    return steadyNow - std::chrono::duration_cast<TClock::duration>(ns);
}

} // namespace

TUdpSocket::TUdpSocket(wylib::TAddressFamily family) : FHandle(kNoSocket), FFamily(family) {
    StartWinsock();
    const bool v6 = family == wylib::TAddressFamily::IPv6;
    const SOCKET s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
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
    // Both families on an IPv6 socket (Windows makes it IPv6 only by default), so an IPv4-mapped
    // server address is reached as the IPv4 server it names; the sender check keeps other IPv4
    // senders out.
    if (v6) {
        DWORD off = 0;
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
    }
    // The system's arrival stamps where it gives them (it also needs them switched on for the
    // machine); otherwise the socket times a datagram by the return of the wait that saw it.
    TIMESTAMPING_CONFIG stamping{};
    stamping.Flags = TIMESTAMPING_FLAG_RX;
    const LPFN_WSARECVMSG receive = RecvMsgFunction(s);
    FStamped = receive != nullptr && ::WSAIoctl(s, SIO_TIMESTAMPING, &stamping, sizeof stamping, nullptr, 0, &returned,
                                                nullptr, nullptr) == 0;
    if (FStamped)
        FStampedReceive = reinterpret_cast<void*>(receive);
}

TUdpSocket::~TUdpSocket() {
    Close();
}

void TUdpSocket::Close() {
    if (FHandle != kNoSocket) {
        ::closesocket(Sock(FHandle));
        FHandle = kNoSocket;
    }
}

void TUdpSocket::SendTo(const wylib::TIpAddress& address, std::uint16_t port, const std::uint8_t* data,
                        std::size_t size) {
    if (FHandle == kNoSocket)
        throw EUdpSocketError("sendto: socket is closed");
    if (address.Family != FFamily)
        throw EUdpSocketError("sendto: " + wylib::FormatAddress(address) + " is not of the socket's family");
    if (size > 0xFFFF)
        FailWsa("sendto", WSAEMSGSIZE);
    sockaddr_storage to;
    int length = 0;
    sockets::ToSockaddr(address, port, to, length);
    const int sent = ::sendto(Sock(FHandle), reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
                              reinterpret_cast<const sockaddr*>(&to), length);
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
    // Without the system's stamps, this is the nearest to the arrival we can see.
    if (r > 0)
        FReadableAt = TClock::now();
    return r > 0;
}

bool TUdpSocket::ReceiveFrom(std::uint8_t* buffer, std::size_t size, TDatagramInfo& info) {
    if (FHandle == kNoSocket)
        throw EUdpSocketError("recvfrom: socket is closed");
    sockaddr_storage from{};
    const int capacity = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
    int got = 0;
    int error = 0;
    bool truncated = false;
    bool stamped = false;
    std::uint64_t stamp = 0;
    if (FStampedReceive) {
        WSABUF part{static_cast<ULONG>(capacity), reinterpret_cast<char*>(buffer)};
        alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(UINT64))];
        WSAMSG message{};
        message.name = reinterpret_cast<sockaddr*>(&from);
        message.namelen = sizeof from;
        message.lpBuffers = &part;
        message.dwBufferCount = 1;
        message.Control = {sizeof control, control};
        DWORD received = 0;
        const auto receive = reinterpret_cast<LPFN_WSARECVMSG>(FStampedReceive);
        if (receive(Sock(FHandle), &message, &received, nullptr, nullptr) == SOCKET_ERROR) {
            error = ::WSAGetLastError();
            got = SOCKET_ERROR;
        } else {
            got = static_cast<int>(received);
            truncated = (message.dwFlags & MSG_TRUNC) != 0;
        }
        if (got != SOCKET_ERROR || error == WSAEMSGSIZE) {
            for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c; c = WSA_CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMP) {
                    std::memcpy(&stamp, WSA_CMSG_DATA(c), sizeof stamp);
                    stamped = true;
                }
            }
        }
    } else {
        int fromLength = sizeof from;
        got = ::recvfrom(Sock(FHandle), reinterpret_cast<char*>(buffer), capacity, 0,
                         reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got == SOCKET_ERROR)
            error = ::WSAGetLastError();
    }
    const TClock::time_point steadyNow = TClock::now();
    if (got == SOCKET_ERROR) {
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
    info.From = {};
    info.FromPort = 0;
    sockets::FromSockaddr(reinterpret_cast<const sockaddr&>(from), info.From, info.FromPort);
    info.KernelStamp = stamped;
    // The wait's return when it saw this datagram; a receive without a wait before it has only
    // its own time.
    info.Arrived = stamped ? CounterToSteady(stamp, steadyNow)
                           : (FReadableAt.time_since_epoch().count() != 0 ? FReadableAt : steadyNow);
    FReadableAt = {};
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
