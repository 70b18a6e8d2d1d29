// The IPv4 UDP datagram socket under the DNS exchange, and the host lookup it needs. One
// header for every platform: UdpSocket_linux.cpp (POSIX) and UdpSocket_win.cpp (Winsock)
// implement it, so nothing here names a platform type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

namespace udp {

// What a failure of this layer (or of the exchange above it) was, for a front end that says it
// in its user's words; what() keeps the layer's own text.
enum class TUdpFailure {
    Other,             // the layer's own checks: a closed socket, a port out of range, a short send
    System,            // the system refused a call: Code() says why
    OversizedDatagram, // the server's datagram did not fit the receive buffer
};

// Every failure of this layer: refused sends and receives, failed lookups.
class EUdpSocketError : public std::runtime_error {
public:
    explicit EUdpSocketError(const std::string& message, TUdpFailure kind = TUdpFailure::Other,
                             std::error_code code = {})
        : std::runtime_error(message), FKind(kind), FCode(code) {}
    TUdpFailure Kind() const { return FKind; }
    // The system's error for System: errno in the generic category on POSIX, the Winsock code on
    // Windows (whose message() is the system's own text).
    const std::error_code& Code() const { return FCode; }

private:
    TUdpFailure FKind;
    std::error_code FCode;
};

// IPv4 addresses are numbers whose most significant byte is the first octet (127.0.0.1 is
// 0x7F000001), ports are plain numbers; the implementations convert to network order.
struct TDatagramInfo {
    std::size_t Size = 0;          // bytes stored in the buffer
    bool Truncated = false;        // the datagram was larger than the buffer; Size is then the buffer's
    std::uint32_t FromAddress = 0; // sender
    std::uint16_t FromPort = 0;
};

// One IPv4 datagram socket. Unbound until the first send, which takes an ephemeral local port.
// Used by one thread at a time; may be created on one thread and used and destroyed on
// another. Any process-wide start of the platform's socket library happens inside this layer
// before its first use and is not undone while the process runs, so creating and destroying
// sockets on different threads at once is safe.
class TUdpSocket {
public:
    TUdpSocket(); // raises EUdpSocketError when the system gives no socket
    ~TUdpSocket();
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;

    // Sends one datagram; raises when the system refuses it, when it is too large, or when
    // fewer bytes than given went out.
    void SendTo(std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t size);

    // Waits until a datagram can be read, at most timeoutMs milliseconds (0: just looks).
    // True when readable.
    bool WaitReadable(int timeoutMs);

    // Takes the next waiting datagram without blocking. False when none was waiting after all
    // (a readiness report can be spurious); raises on a failure of the system. A datagram
    // larger than size fills the buffer and is reported with Truncated set.
    bool ReceiveFrom(std::uint8_t* buffer, std::size_t size, TDatagramInfo& info);

    void Close(); // idempotent; the destructor calls it

private:
    std::uintptr_t FHandle; // the platform's descriptor or SOCKET
};

// An IPv4 address text by the list's own rules (wylib::ParseIPv4), so a candidate is queried at
// the address its row shows.
bool ParseDottedIPv4(const std::string& text, std::uint32_t& address);

// The address of a server text: an address as above, "LOCALHOST" in any letter case as
// 127.0.0.1, anything else through the system resolver. Raises EUdpSocketError on failure.
std::uint32_t ResolveHostIPv4(const std::string& host);

// The platform's host lookup (first IPv4 address of the name); raises EUdpSocketError.
std::uint32_t SystemLookupIPv4(const std::string& name);

// "a.b.c.d" for an address as above.
std::string FormatIPv4(std::uint32_t address);

} // namespace udp
