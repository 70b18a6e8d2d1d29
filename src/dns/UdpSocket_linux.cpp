// The socket layer over POSIX sockets.
#include "UdpSocket.h"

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

[[noreturn]] void FailErrno(const char* what, int error) {
    const std::error_code code(error, std::generic_category());
    throw EUdpSocketError(std::string(what) + ": " + code.message(), TUdpFailure::System, code);
}

int Fd(std::uintptr_t handle) {
    return static_cast<int>(handle);
}

} // namespace

TUdpSocket::TUdpSocket() : FHandle(kNoSocket) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        FailErrno("socket", errno);
    FHandle = static_cast<std::uintptr_t>(fd);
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

void TUdpSocket::SendTo(std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t size) {
    if (FHandle == kNoSocket)
        throw EUdpSocketError("sendto: socket is closed");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    ssize_t sent;
    do {
        sent = ::sendto(Fd(FHandle), data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        FailErrno("sendto", errno);
    if (static_cast<std::size_t>(sent) != size)
        throw EUdpSocketError("sendto: only " + std::to_string(sent) + " of " + std::to_string(size) + " bytes sent");
}

bool TUdpSocket::WaitReadable(int timeoutMs) {
    if (FHandle == kNoSocket)
        throw EUdpSocketError("poll: socket is closed");
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        pollfd p{Fd(FHandle), POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int r = ::poll(&p, 1, static_cast<int>(left < 0 ? 0 : left));
        if (r > 0)
            return true; // also for POLLERR: the receive then reports the error
        if (r == 0)
            return false;
        if (errno != EINTR)
            FailErrno("poll", errno);
    }
}

bool TUdpSocket::ReceiveFrom(std::uint8_t* buffer, std::size_t size, TDatagramInfo& info) {
    if (FHandle == kNoSocket)
        throw EUdpSocketError("recvfrom: socket is closed");
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t got;
    do {
        // MSG_TRUNC makes the result the datagram's real length, so an oversized one is seen.
        got = ::recvfrom(Fd(FHandle), buffer, size, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                         &fromLength);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return false;
        FailErrno("recvfrom", errno);
    }
    info.Truncated = static_cast<std::size_t>(got) > size;
    info.Size = info.Truncated ? size : static_cast<std::size_t>(got);
    info.FromAddress = from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0;
    info.FromPort = from.sin_family == AF_INET ? ntohs(from.sin_port) : 0;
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
