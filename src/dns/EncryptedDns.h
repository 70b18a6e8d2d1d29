// DNS over TLS (RFC 7858) and over HTTPS (RFC 8484): one connection to an encrypted endpoint,
// set up once and timed on its own, then warm exchanges over it. One header for every platform:
// EncryptedDns_linux.cpp (OpenSSL, nghttp2) and EncryptedDns_win.cpp (SChannel, WinHTTP)
// implement it, so nothing here names a platform type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace encrypted {

enum class TProtocol : std::uint8_t {
    Tls,   // DNS over TLS: each message with its two-byte length, on one TLS stream
    Https, // DNS over HTTPS: each message one POST of application/dns-message
};

struct TEndpoint {
    TProtocol Protocol = TProtocol::Tls;
    std::string Host;       // the name the certificate must carry, and the TLS server name
    std::uint16_t Port = 0; // 853 / 443 when 0
    std::string Path;       // DNS over HTTPS: the path with its leading '/'
    std::string Address;    // the address to connect to, canonical text of either family
};

struct TOptions {
    // For the TCP connection, again for the TLS (and HTTP/2) set-up after it, and for each exchange.
    int TimeoutMs = 2000;
    // PEM certificates trusted beside the system's own store (a private CA); empty for none.
    std::string CaFile;
};

// Why a set-up or an exchange failed, for a front end that says it in its user's words.
enum class TFailure : std::uint8_t {
    None,
    Connect,     // no TCP connection (refused, no route, timed out)
    Certificate, // the server's certificate was not trusted, or not for Host
    Handshake,   // TLS or HTTP/2 failed otherwise
    Timeout,     // no answer within the timeout
    Closed,      // the server closed the connection
    Reply,       // an answer that is no DNS message (an HTTP status other than 200, a bad length)
};

struct TError {
    TFailure Kind = TFailure::None;
    std::string Text; // one line in Chinese naming the reason, e.g. the certificate's problem
};

class TSession {
public:
    virtual ~TSession() = default;
    // Sends one DNS message (without the TCP length prefix) and waits for its reply. False
    // with error set when none came; after Closed, further exchanges fail at once. elapsedUs
    // is the time from the send to the arrival of the reply.
    virtual bool Exchange(const std::vector<std::uint8_t>& query, std::vector<std::uint8_t>& reply,
                          std::int64_t& elapsedUs, TError& error) = 0;
};

// Connects to the endpoint and sets it up (TCP, TLS with the certificate verified against Host
// by the system's trust store plus options.CaFile, and for DNS over HTTPS the HTTP/2 session);
// handshakeUs is what that took. Null with error set on a failure: a certificate is never
// accepted unverified.
std::unique_ptr<TSession> Open(const TEndpoint& endpoint, const TOptions& options, std::int64_t& handshakeUs,
                               TError& error);

} // namespace encrypted
