// The socket layer over POSIX sockets.
#include "UdpSocket.h"

#include "Sockets_linux.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>

namespace udp {

namespace {

constexpr std::uintptr_t kNoSocket = ~std::uintptr_t{0};

// The refusals that say the system has no way to the address at all, so no reply can come.
bool NoRouteError(int error) {
    return error == ENETUNREACH || error == EHOSTUNREACH || error == EADDRNOTAVAIL || error == EAFNOSUPPORT;
}

[[noreturn]] void FailErrno(const char* what, int error) {
    const std::error_code code(error, std::generic_category());
    throw EUdpSocketError(std::string(what) + ": " + code.message(),
                          NoRouteError(error) ? TUdpFailure::NoRoute : TUdpFailure::System, code);
}

int Fd(std::uintptr_t handle) {
    return static_cast<int>(handle);
}

} // namespace

TUdpSocket::TUdpSocket(wylib::TAddressFamily family) : FHandle(kNoSocket), FFamily(family) {
    const bool v6 = family == wylib::TAddressFamily::IPv6;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        FailErrno("socket", errno);
    FHandle = static_cast<std::uintptr_t>(fd);
    // Both families on an IPv6 socket whatever the system's default, so an IPv4-mapped server
    // address is reached as the IPv4 server it names; the sender check keeps other IPv4
    // senders out.
    if (v6) {
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    // The kernel stamps each datagram as it arrives; without the option, the receive's own time.
    const int on = 1;
    FStamped = ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

TUdpSocket::~TUdpSocket() {
    Close();
}

void TUdpSocket::Close() {
    if (FHandle != kNoSocket) {
        ::close(Fd(FHandle));
        FHandle = kNoSocket;
    }
}

void TUdpSocket::SendTo(const wylib::TIpAddress& address, std::uint16_t port, const std::uint8_t* data,
                        std::size_t size) {
    if (FHandle == kNoSocket)
        throw EUdpSocketError("sendto: socket is closed");
    if (address.Family != FFamily)
        throw EUdpSocketError("sendto: " + wylib::FormatAddress(address) + " is not of the socket's family");
    sockaddr_storage to;
    socklen_t length = 0;
    sockets::ToSockaddr(address, port, to, length);
    ssize_t sent;
    do {
        sent = ::sendto(Fd(FHandle), data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), length);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        FailErrno("sendto", errno);
    if (static_cast<std::size_t>(sent) != size)
        throw EUdpSocketError("sendto: only " + std::to_string(sent) + " of " + std::to_string(size) + " bytes sent");
}

bool TUdpSocket::WaitReadable(int timeoutMs) {
    if (FHandle == kNoSocket)
        throw EUdpSocketError("poll: socket is closed");
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        pollfd p{Fd(FHandle), POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
        const int r = ::poll(&p, 1, static_cast<int>(left < 0 ? 0 : left));
        if (r > 0) {
            FReadableAt = TClock::now();
            return true; // also for POLLERR: the receive then reports the error
        }
        if (r == 0)
            return false;
        if (errno != EINTR)
            FailErrno("poll", errno);
    }
}

bool TUdpSocket::ReceiveFrom(std::uint8_t* buffer, std::size_t size, TDatagramInfo& info) {
    if (FHandle == kNoSocket)
        throw EUdpSocketError("recvfrom: socket is closed");
    sockaddr_storage from{};
    iovec part{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    ssize_t got;
    do {
        message = {};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_TRUNC makes the result the datagram's real length, so an oversized one is seen.
        got = ::recvmsg(Fd(FHandle), &message, MSG_DONTWAIT | MSG_TRUNC);
    } while (got < 0 && errno == EINTR);
    // Both clocks at once, right after the receive: the stamp's age is measured on the wall
    // clock it was taken on, and carried over to the steady one the send was timed on.
    const TClock::time_point steadyNow = TClock::now();
    const auto wallNow = std::chrono::system_clock::now();
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return false;
        FailErrno("recvfrom", errno);
    }
    info.Truncated = static_cast<std::size_t>(got) > size;
    info.Size = info.Truncated ? size : static_cast<std::size_t>(got);
    info.From = {};
    info.FromPort = 0;
    sockets::FromSockaddr(reinterpret_cast<const sockaddr&>(from), info.From, info.FromPort);
    info.Arrived = steadyNow;
    info.KernelStamp = false;
    if (FStamped) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
                continue;
            timespec stamp;
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            const auto wall =
                std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
            info.Arrived = StampToSteady(wall, wallNow, steadyNow);
            info.KernelStamp = true;
        }
    }
    return true;
}

std::uint32_t SystemLookupIPv4(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
        const std::string why = rc == EAI_SYSTEM ? std::generic_category().message(errno) : ::gai_strerror(rc);
        throw EUdpSocketError("Cannot resolve host " + name + ": " + why);
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    const std::uint32_t address = ntohl(in->sin_addr.s_addr);
    ::freeaddrinfo(result);
    return address;
}

} // namespace udp
