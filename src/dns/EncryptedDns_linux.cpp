// Encrypted DNS on Linux: OpenSSL for TLS and nghttp2 for HTTP/2. OpenSSL talks to memory
// buffers, not to the socket: this file moves the bytes between them and a non-blocking TCP
// socket with poll, so every wait ends by its deadline and a write to a closed connection is an
// error, never a SIGPIPE.
#include "EncryptedDns.h"

#include "Sockets_linux.h"

#include "wylib/Wyerror.h"
#include "wylib/Wynet.h"

#include <nghttp2/nghttp2.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>

namespace encrypted {

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::size_t kMaxMessage = 65535; // a DNS message's largest size over TCP

std::int64_t MicrosecondsSince(TClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - start).count();
}

// The milliseconds left before deadline, rounded up so a wait never ends just before it.
int LeftMs(TClock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

TError Failed(TFailure kind, std::string text) {
    return TError{kind, std::move(text)};
}

// OpenSSL's reason for the last failure of this thread, or "" when it kept none.
std::string OpenSslReason() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return "";
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "OpenSSL error " + std::to_string(code);
}

// The names a certificate is for: its DNS and IP subject alternative names, else its common name.
std::string CertificateNames(X509* cert) {
    if (!cert)
        return "";
    std::string names;
    const auto add = [&](const std::string& name) { names += (names.empty() ? "" : ", ") + name; };
    auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans) && i < 8; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(sans, i);
        if (name->type == GEN_DNS) {
            const ASN1_STRING* text = name->d.dNSName;
            add(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                            static_cast<std::size_t>(ASN1_STRING_length(text))));
        } else if (name->type == GEN_IPADD && (name->d.iPAddress->length == 4 || name->d.iPAddress->length == 16)) {
            const unsigned char* bytes = ASN1_STRING_get0_data(name->d.iPAddress);
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(name->d.iPAddress->length == 4 ? AF_INET : AF_INET6, bytes, text, sizeof text);
            add(text);
        }
    }
    GENERAL_NAMES_free(sans);
    if (names.empty()) {
        char cn[256] = {};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0)
            names = cn;
    }
    return names;
}

// What the verification of a server's certificate found first, kept by the callback: OpenSSL
// forgets the certificate it refused once the handshake has failed.
struct TVerifyNote {
    int Error = X509_V_OK;
    std::string Names; // of the server's own certificate
};

int VerifyNoteIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int NoteVerify(int ok, X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* note = ssl ? static_cast<TVerifyNote*>(SSL_get_ex_data(ssl, VerifyNoteIndex())) : nullptr;
    if (!ok && note && note->Error == X509_V_OK) {
        note->Error = X509_STORE_CTX_get_error(store);
        note->Names = CertificateNames(X509_STORE_CTX_get0_cert(store));
    }
    return ok;
}

std::string CertificateText(const std::string& host, const TVerifyNote& note) {
    const std::string own = note.Names.empty() ? "" : " (证书属于 " + note.Names + ")";
    switch (note.Error) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "服务器的证书不是 " + host + " 的" + own;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return host + " 的证书不是受信任的机构签发的" + own;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return host + " 的证书已过期" + own;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return host + " 的证书尚未生效" + own;
    case X509_V_ERR_CERT_REVOKED:
        return host + " 的证书已被吊销" + own;
    default:
        return host + " 的证书未通过验证: " + X509_verify_cert_error_string(note.Error) + own;
    }
}

std::string AddressText(const wylib::TIpAddress& address, std::uint16_t port) {
    const std::string text = wylib::FormatAddress(address);
    return (address.IsIPv6() ? "[" + text + "]" : text) + ":" + std::to_string(port);
}

struct TContextFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using TContext = std::unique_ptr<SSL_CTX, TContextFree>;

// A client context that trusts the system's store and the given file, and verifies every peer.
TContext MakeContext(const TOptions& options, TError& error) {
    // A measurement withdrawn mid-test (the window closed) may still be in a handshake when the
    // process ends: OpenSSL must not free its own state under it at exit. The system frees it.
    static const bool initialised = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1 &&
                                    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)initialised;
    TContext ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        error = Failed(TFailure::Handshake, "无法初始化 TLS: " + OpenSslReason());
        return nullptr;
    }
    // RFC 7858 and RFC 8484 both ask for TLS 1.2 at least.
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, NoteVerify);
    // A machine without a store trusts nothing but the given file: every server then fails
    // its verification, which says so.
    SSL_CTX_set_default_verify_paths(ctx.get());
    if (!options.CaFile.empty() && SSL_CTX_load_verify_locations(ctx.get(), options.CaFile.c_str(), nullptr) != 1) {
        const std::string reason = OpenSslReason();
        error =
            Failed(TFailure::Certificate, "无法读取证书文件 " + options.CaFile + (reason.empty() ? "" : ": " + reason));
        return nullptr;
    }
    ERR_clear_error();
    return ctx;
}

// One TCP connection with TLS on it.
class TTlsStream {
public:
    TTlsStream() = default;
    ~TTlsStream() {
        if (FSsl && FFd >= 0 && SSL_is_init_finished(FSsl)) {
            // Says goodbye if the socket takes it at once; nobody waits for it.
            SSL_shutdown(FSsl);
            TError ignored;
            Flush(TClock::now(), ignored);
        }
        if (FSsl)
            SSL_free(FSsl); // and both memory buffers with it
        if (FFd >= 0)
            ::close(FFd);
    }
    TTlsStream(const TTlsStream&) = delete;
    TTlsStream& operator=(const TTlsStream&) = delete;

    bool Connect(const wylib::TIpAddress& address, std::uint16_t port, TClock::time_point deadline, TError& error) {
        FPeer = AddressText(address, port);
        sockaddr_storage to{};
        socklen_t length = 0;
        sockets::ToSockaddr(address, port, to, length);
        FFd = ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (FFd < 0)
            return ConnectFailed(errno, error);
        // Each query is one small write that must leave at once.
        const int on = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (::connect(FFd, reinterpret_cast<const sockaddr*>(&to), length) == 0)
            return true;
        if (errno != EINPROGRESS)
            return ConnectFailed(errno, error);
        for (;;) {
            pollfd p{FFd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, LeftMs(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return ConnectFailed(errno, error);
            if (ready == 0) {
                error = Failed(TFailure::Connect, "连接 " + FPeer + " 超时");
                return false;
            }
            break;
        }
        int result = 0;
        socklen_t size = sizeof result;
        if (::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &result, &size) != 0)
            result = errno;
        return result == 0 || ConnectFailed(result, error);
    }

    // The TLS handshake, the certificate verified against host (a name, or an address text).
    bool Handshake(SSL_CTX* ctx, const std::string& host, const char* alpn, TClock::time_point deadline,
                   TError& error) {
        FSsl = SSL_new(ctx);
        FIn = BIO_new(BIO_s_mem());
        FOut = BIO_new(BIO_s_mem());
        if (!FSsl || !FIn || !FOut) {
            BIO_free(FIn);
            BIO_free(FOut);
            FIn = FOut = nullptr;
            error = Failed(TFailure::Handshake, "无法初始化 TLS: " + OpenSslReason());
            return false;
        }
        // An empty input buffer means "wait for more", not the end of the stream.
        BIO_set_mem_eof_return(FIn, -1);
        SSL_set_bio(FSsl, FIn, FOut);
        SSL_set_ex_data(FSsl, VerifyNoteIndex(), &FNote);
        wylib::TIpAddress literal;
        if (wylib::ParseAddress(host, literal)) {
            // A server named by its address proves it by an IP name in its certificate, and
            // sends no server name (RFC 6066 has none for addresses).
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSsl), wylib::FormatAddress(literal).c_str());
        } else {
            SSL_set_tlsext_host_name(FSsl, host.c_str());
            SSL_set_hostflags(FSsl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            SSL_set1_host(FSsl, host.c_str());
        }
        if (alpn) {
            const std::string wire = std::string(1, static_cast<char>(std::strlen(alpn))) + alpn;
            SSL_set_alpn_protos(FSsl, reinterpret_cast<const unsigned char*>(wire.data()),
                                static_cast<unsigned>(wire.size()));
        }
        int done = 0;
        if (Drive([&] { return done = SSL_connect(FSsl); }, deadline, error))
            return true;
        if (FNote.Error != X509_V_OK || SSL_get_verify_result(FSsl) != X509_V_OK) {
            if (FNote.Error == X509_V_OK)
                FNote.Error = static_cast<int>(SSL_get_verify_result(FSsl));
            error = Failed(TFailure::Certificate, CertificateText(host, FNote));
        } else if (error.Kind == TFailure::Closed) {
            error = Failed(TFailure::Handshake, "TLS 握手时 " + FPeer + " 关闭了连接");
        } else if (error.Kind == TFailure::Timeout) {
            error = Failed(TFailure::Timeout, "与 " + FPeer + " 的 TLS 握手超时");
        }
        return false;
    }

    std::string Alpn() const {
        const unsigned char* name = nullptr;
        unsigned length = 0;
        SSL_get0_alpn_selected(FSsl, &name, &length);
        return name ? std::string(reinterpret_cast<const char*>(name), length) : std::string();
    }

    bool WriteAll(const std::uint8_t* data, std::size_t size, TClock::time_point deadline, TError& error) {
        // A memory buffer takes every write whole.
        return size == 0 || Drive([&] { return SSL_write(FSsl, data, static_cast<int>(size)); }, deadline, error);
    }

    // Waits for the next application data, at least one byte, and appends it to out.
    bool ReadSome(std::vector<std::uint8_t>& out, TClock::time_point deadline, TError& error) {
        std::uint8_t buffer[16384];
        int got = 0;
        if (!Drive([&] { return got = SSL_read(FSsl, buffer, sizeof buffer); }, deadline, error))
            return false;
        out.insert(out.end(), buffer, buffer + got);
        return true;
    }

    const std::string& Peer() const { return FPeer; }

private:
    // A reset is the server's close too, only a ruder one (it had not read all we sent).
    TError ClosedBy(int code) const {
        if (code == ECONNRESET || code == EPIPE)
            return Failed(TFailure::Closed, FPeer + " 关闭了连接 (连接被重置)");
        return Failed(TFailure::Closed, FPeer + " 的连接中断: " + wylib::ErrnoText(code));
    }

    bool ConnectFailed(int code, TError& error) {
        error = Failed(TFailure::Connect, "无法连接 " + FPeer + ": " + wylib::ErrnoText(code));
        return false;
    }

    // Runs one OpenSSL call until it succeeds, moving bytes as it asks for them. The error says
    // Closed when the server ended the connection, Timeout when the deadline passed.
    template <class TCall> bool Drive(TCall call, TClock::time_point deadline, TError& error) {
        for (;;) {
            ERR_clear_error();
            const int result = call();
            const int kind = result > 0 ? SSL_ERROR_NONE : SSL_get_error(FSsl, result);
            // What OpenSSL wrote goes out first: the handshake's next flight, a query, an alert.
            TError sendError;
            const bool sent = Flush(deadline, sendError);
            if (kind == SSL_ERROR_NONE) {
                if (!sent)
                    error = sendError;
                return sent;
            }
            if (kind == SSL_ERROR_WANT_READ && sent) {
                if (!Fill(deadline, error))
                    return false;
                continue;
            }
            if (kind == SSL_ERROR_WANT_READ) {
                error = sendError;
                return false;
            }
            if (kind == SSL_ERROR_ZERO_RETURN) {
                error = Failed(TFailure::Closed, FPeer + " 关闭了连接");
                return false;
            }
            const std::string reason = OpenSslReason();
            error =
                Failed(TFailure::Handshake, "与 " + FPeer + " 的 TLS 连接出错" + (reason.empty() ? "" : ": " + reason));
            return false;
        }
    }

    // Sends every byte OpenSSL has produced.
    bool Flush(TClock::time_point deadline, TError& error) {
        char chunk[16384];
        while (BIO_ctrl_pending(FOut) > 0) {
            const int got = BIO_read(FOut, chunk, sizeof chunk);
            if (got <= 0)
                break;
            FUnsent.insert(FUnsent.end(), chunk, chunk + got);
        }
        std::size_t at = 0;
        while (at < FUnsent.size()) {
            const ssize_t n = ::send(FFd, FUnsent.data() + at, FUnsent.size() - at, MSG_NOSIGNAL);
            if (n > 0) {
                at += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{FFd, POLLOUT, 0};
                const int ready = ::poll(&p, 1, LeftMs(deadline));
                if (ready > 0 || (ready < 0 && errno == EINTR))
                    continue;
                FUnsent.erase(FUnsent.begin(), FUnsent.begin() + static_cast<std::ptrdiff_t>(at));
                if (ready < 0) {
                    error = Failed(TFailure::Closed, "向 " + FPeer + " 发送失败: " + wylib::ErrnoText(errno));
                    return false;
                }
                error = Failed(TFailure::Timeout, "向 " + FPeer + " 发送超时");
                return false;
            }
            FUnsent.clear();
            error = ClosedBy(errno);
            return false;
        }
        FUnsent.clear();
        return true;
    }

    // Waits for bytes from the server and hands them to OpenSSL.
    bool Fill(TClock::time_point deadline, TError& error) {
        // What the server sent is acknowledged at once, not up to 40 ms later: a server that
        // holds its reply until its last segment is acknowledged (Nagle's algorithm, as after
        // the TLS 1.3 session tickets) would otherwise look that much slower. Linux drops the
        // setting by itself, so it is set again before each wait.
        const int on = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        for (;;) {
            char chunk[16384];
            const ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
            if (n > 0) {
                BIO_write(FIn, chunk, static_cast<int>(n));
                return true;
            }
            if (n == 0) {
                error = Failed(TFailure::Closed, FPeer + " 关闭了连接");
                return false;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                error = ClosedBy(errno);
                return false;
            }
            pollfd p{FFd, POLLIN, 0};
            const int ready = ::poll(&p, 1, LeftMs(deadline));
            if (ready == 0) {
                error = Failed(TFailure::Timeout, FPeer + " 在超时之前没有回答");
                return false;
            }
            if (ready < 0 && errno != EINTR) {
                error = Failed(TFailure::Closed, FPeer + " 的连接中断: " + wylib::ErrnoText(errno));
                return false;
            }
        }
    }

    int FFd = -1;
    SSL* FSsl = nullptr;
    BIO* FIn = nullptr;  // what the server sent, for OpenSSL to read
    BIO* FOut = nullptr; // what OpenSSL wrote, for the socket
    std::vector<char> FUnsent;
    std::string FPeer;
    TVerifyNote FNote;
};

// A 16-bit number in network order, as DNS writes a message's identifier and TCP its length.
std::uint16_t BigEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// What a session over one connection keeps of its failures: a timeout leaves the connection
// usable, anything else ends it, and every later exchange then fails at once with that error.
class TConnectionSession : public TSession {
protected:
    // False with error set when the session has ended or query is no message it can send.
    bool Usable(const std::vector<std::uint8_t>& query, TError& error) const {
        if (FClosed) {
            error = FClosedError;
            return false;
        }
        if (query.size() >= 12 && query.size() <= kMaxMessage)
            return true;
        error = Failed(TFailure::Reply, "查询不是可以发送的DNS消息");
        return false;
    }

    // Always false, for the caller to return.
    bool Fail(const TError& error) {
        if (error.Kind != TFailure::Timeout) {
            FClosed = true;
            FClosedError = error;
        }
        return false;
    }

    bool Ended() const { return FClosed; }

private:
    bool FClosed = false;
    TError FClosedError;
};

// DNS over TLS: each message with its length in two bytes, replies matched to queries by their
// identifier (RFC 7858 lets a server answer out of order, and a reply that came too late for its
// query arrives before the next one's).
class TTlsSession : public TConnectionSession {
public:
    TTlsSession(std::unique_ptr<TTlsStream> stream, int timeoutMs)
        : FStream(std::move(stream)), FTimeoutMs(timeoutMs) {}

    bool Exchange(const std::vector<std::uint8_t>& query, std::vector<std::uint8_t>& reply, std::int64_t& elapsedUs,
                  TError& error) override {
        if (!Usable(query, error))
            return false;
        std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(query.size() >> 8),
                                        static_cast<std::uint8_t>(query.size() & 0xFF)};
        frame.insert(frame.end(), query.begin(), query.end());
        const std::uint16_t id = BigEndian16(query.data());
        DropWholeMessages();
        const TClock::time_point start = TClock::now();
        const TClock::time_point deadline = start + std::chrono::milliseconds(FTimeoutMs);
        if (!FStream->WriteAll(frame.data(), frame.size(), deadline, error))
            return Fail(error);
        for (;;) {
            while (FReceived.size() >= 2) {
                const std::size_t length = BigEndian16(FReceived.data());
                if (FReceived.size() < 2 + length)
                    break;
                const bool ours = length >= 2 && BigEndian16(FReceived.data() + 2) == id;
                if (ours)
                    reply.assign(FReceived.begin() + 2, FReceived.begin() + 2 + static_cast<std::ptrdiff_t>(length));
                FReceived.erase(FReceived.begin(), FReceived.begin() + 2 + static_cast<std::ptrdiff_t>(length));
                if (ours) {
                    elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(FArrived - start).count();
                    return true;
                }
            }
            if (!FStream->ReadSome(FReceived, deadline, error))
                return Fail(error);
            FArrived = TClock::now();
        }
    }

private:
    // Replies that came after their queries had timed out; a part of one stays, to be read whole.
    void DropWholeMessages() {
        std::size_t at = 0;
        while (FReceived.size() - at >= 2 && FReceived.size() - at >= 2u + BigEndian16(FReceived.data() + at))
            at += 2u + BigEndian16(FReceived.data() + at);
        FReceived.erase(FReceived.begin(), FReceived.begin() + static_cast<std::ptrdiff_t>(at));
    }

    std::unique_ptr<TTlsStream> FStream;
    int FTimeoutMs;
    std::vector<std::uint8_t> FReceived; // what came and was not yet taken, whole messages or not
    TClock::time_point FArrived;
};

// DNS over HTTPS: each query one POST on a stream of its own over one HTTP/2 session.
class THttpsSession : public TConnectionSession {
public:
    THttpsSession(std::unique_ptr<TTlsStream> stream, const TEndpoint& endpoint, std::uint16_t port, int timeoutMs)
        : FStream(std::move(stream)), FPath(endpoint.Path.empty() ? "/" : endpoint.Path), FTimeoutMs(timeoutMs) {
        wylib::TIpAddress literal;
        const bool v6 = wylib::ParseAddress(endpoint.Host, literal) && literal.IsIPv6();
        FAuthority = (v6 ? "[" + endpoint.Host + "]" : endpoint.Host) + (port == 443 ? "" : ":" + std::to_string(port));
    }
    ~THttpsSession() override {
        if (!FSession)
            return;
        if (!Ended()) {
            // GOAWAY, if the socket takes it at once.
            nghttp2_session_terminate_session(FSession, NGHTTP2_NO_ERROR);
            TError ignored;
            Pump(
                TClock::now(), [] { return true; }, ignored);
        }
        nghttp2_session_del(FSession);
    }

    // The HTTP/2 session: our preface and settings out, the server's settings in.
    bool Start(TClock::time_point deadline, TError& error) {
        nghttp2_session_callbacks* callbacks = nullptr;
        if (nghttp2_session_callbacks_new(&callbacks) != 0) {
            error = Failed(TFailure::Handshake, "无法初始化 HTTP/2");
            return false;
        }
        nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, OnData);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnStreamClose);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrame);
        const int rc = nghttp2_session_client_new(&FSession, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        if (rc != 0) {
            FSession = nullptr;
            error = Failed(TFailure::Handshake, "无法初始化 HTTP/2: " + std::string(nghttp2_strerror(rc)));
            return false;
        }
        const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                                   {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
        nghttp2_submit_settings(FSession, NGHTTP2_FLAG_NONE, settings, std::size(settings));
        if (!Pump(
                deadline, [&] { return FServerSettings; }, error)) {
            if (error.Kind == TFailure::Closed)
                error = Failed(TFailure::Handshake, "建立 HTTP/2 会话时 " + FStream->Peer() + " 关闭了连接");
            else if (error.Kind == TFailure::Timeout)
                error = Failed(TFailure::Timeout, "与 " + FStream->Peer() + " 建立 HTTP/2 会话超时");
            return false;
        }
        return true;
    }

    bool Exchange(const std::vector<std::uint8_t>& query, std::vector<std::uint8_t>& reply, std::int64_t& elapsedUs,
                  TError& error) override {
        if (!Usable(query, error))
            return false;
        const std::string length = std::to_string(query.size());
        const auto header = [](const char* name, const std::string& value) {
            return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name)),
                              reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), std::strlen(name),
                              value.size(), NGHTTP2_NV_FLAG_NONE};
        };
        static const std::string kPost = "POST", kHttps = "https", kType = "application/dns-message";
        const nghttp2_nv headers[] = {header(":method", kPost),         header(":scheme", kHttps),
                                      header(":authority", FAuthority), header(":path", FPath),
                                      header("content-type", kType),    header("accept", kType),
                                      header("content-length", length)};
        auto stream = std::make_unique<TStream>();
        stream->Sending = query;
        nghttp2_data_provider body{};
        body.source.ptr = stream.get();
        body.read_callback = ReadBody;
        const TClock::time_point start = TClock::now();
        const TClock::time_point deadline = start + std::chrono::milliseconds(FTimeoutMs);
        const std::int32_t id = nghttp2_submit_request(FSession, nullptr, headers, std::size(headers), &body, nullptr);
        if (id < 0) {
            error = Failed(TFailure::Closed, "HTTP/2 会话不能再发送请求: " + std::string(nghttp2_strerror(id)));
            return Fail(error);
        }
        TStream* mine = stream.get();
        FStreams[id] = std::move(stream);
        if (!Pump(
                deadline, [&] { return mine->Done || (FGoaway && id > FLastStreamId); }, error)) {
            if (error.Kind == TFailure::Timeout) {
                // Nothing more is wanted on that stream; the connection stays for the next query.
                mine->Abandoned = true;
                nghttp2_submit_rst_stream(FSession, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
                TError ignored;
                Pump(
                    TClock::now(), [] { return true; }, ignored);
                return false;
            }
            return Fail(error);
        }
        if (!mine->Done) {
            error = Failed(TFailure::Closed, FStream->Peer() + " 结束了 HTTP/2 会话");
            return Fail(error);
        }
        elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(mine->Finished - start).count();
        const TStream result = std::move(*mine);
        FStreams.erase(id);
        if (result.Status == 0) {
            error = Failed(TFailure::Reply, FStream->Peer() + " 没有回答这个请求 (HTTP/2 错误 " +
                                                std::to_string(result.ResetCode) + ")");
            return false;
        }
        if (result.Status != 200) {
            error = Failed(TFailure::Reply, FStream->Peer() + " 回答 HTTP 状态 " + std::to_string(result.Status));
            return false;
        }
        if (result.TooLarge || result.Body.size() < 12) {
            error = Failed(TFailure::Reply, FStream->Peer() + " 的回答不是DNS消息");
            return false;
        }
        reply = result.Body;
        return true;
    }

private:
    struct TStream {
        std::vector<std::uint8_t> Sending; // the query, handed to nghttp2 as it asks
        std::size_t Sent = 0;
        std::vector<std::uint8_t> Body; // the reply's
        int Status = 0;
        bool TooLarge = false;
        bool Done = false;
        bool Abandoned = false; // its query timed out: nobody waits for it
        std::uint32_t ResetCode = 0;
        TClock::time_point Finished;
    };

    static THttpsSession* Self(void* user) { return static_cast<THttpsSession*>(user); }

    TStream* Find(std::int32_t id) {
        const auto it = FStreams.find(id);
        return it == FStreams.end() ? nullptr : it->second.get();
    }

    static ssize_t ReadBody(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                            std::uint32_t* flags, nghttp2_data_source* source, void*) {
        auto* stream = static_cast<TStream*>(source->ptr);
        const std::size_t n = std::min(length, stream->Sending.size() - stream->Sent);
        std::memcpy(buffer, stream->Sending.data() + stream->Sent, n);
        stream->Sent += n;
        if (stream->Sent == stream->Sending.size())
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nameLength,
                        const std::uint8_t* value, std::size_t valueLength, std::uint8_t, void* user) {
        TStream* stream = Self(user)->Find(frame->hd.stream_id);
        if (stream && frame->hd.type == NGHTTP2_HEADERS &&
            std::string_view(reinterpret_cast<const char*>(name), nameLength) == ":status") {
            const std::string text(reinterpret_cast<const char*>(value), valueLength);
            stream->Status = std::atoi(text.c_str());
        }
        return 0;
    }

    static int OnData(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t length,
                      void* user) {
        TStream* stream = Self(user)->Find(id);
        if (!stream)
            return 0;
        if (stream->Body.size() + length > kMaxMessage)
            stream->TooLarge = true;
        else
            stream->Body.insert(stream->Body.end(), data, data + length);
        return 0;
    }

    static int OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t code, void* user) {
        THttpsSession* self = Self(user);
        TStream* stream = self->Find(id);
        if (!stream)
            return 0;
        if (stream->Abandoned) {
            self->FStreams.erase(id);
            return 0;
        }
        stream->Done = true;
        stream->ResetCode = code;
        stream->Finished = TClock::now();
        return 0;
    }

    static int OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        THttpsSession* self = Self(user);
        if (frame->hd.type == NGHTTP2_SETTINGS && !(frame->hd.flags & NGHTTP2_FLAG_ACK))
            self->FServerSettings = true;
        if (frame->hd.type == NGHTTP2_GOAWAY) {
            self->FGoaway = true;
            self->FLastStreamId = frame->goaway.last_stream_id;
        }
        return 0;
    }

    // Sends what nghttp2 has to send and feeds it what the server sends, until done() holds or
    // the deadline passes.
    template <class TDone> bool Pump(TClock::time_point deadline, TDone done, TError& error) {
        for (;;) {
            for (;;) {
                const std::uint8_t* data = nullptr;
                const ssize_t n = nghttp2_session_mem_send(FSession, &data);
                if (n < 0) {
                    error = Failed(TFailure::Handshake,
                                   "HTTP/2 出错: " + std::string(nghttp2_strerror(static_cast<int>(n))));
                    return false;
                }
                if (n == 0)
                    break;
                if (!FStream->WriteAll(data, static_cast<std::size_t>(n), deadline, error))
                    return false;
            }
            if (done())
                return true;
            if (!nghttp2_session_want_read(FSession) && !nghttp2_session_want_write(FSession)) {
                error = Failed(TFailure::Closed, FStream->Peer() + " 结束了 HTTP/2 会话");
                return false;
            }
            std::vector<std::uint8_t> received;
            if (!FStream->ReadSome(received, deadline, error))
                return false;
            const ssize_t used = nghttp2_session_mem_recv(FSession, received.data(), received.size());
            if (used < 0) {
                error = Failed(TFailure::Handshake, FStream->Peer() + " 的 HTTP/2 数据有误: " +
                                                        std::string(nghttp2_strerror(static_cast<int>(used))));
                return false;
            }
        }
    }

    std::unique_ptr<TTlsStream> FStream;
    nghttp2_session* FSession = nullptr;
    std::string FAuthority;
    std::string FPath;
    int FTimeoutMs;
    std::map<std::int32_t, std::unique_ptr<TStream>> FStreams;
    bool FServerSettings = false;
    bool FGoaway = false;
    std::int32_t FLastStreamId = 0;
};

} // namespace

std::unique_ptr<TSession> Open(const TEndpoint& endpoint, const TOptions& options, std::int64_t& handshakeUs,
                               TError& error) {
    handshakeUs = 0;
    error = {};
    const bool https = endpoint.Protocol == TProtocol::Https;
    const std::uint16_t port = endpoint.Port ? endpoint.Port : (https ? 443 : 853);
    const int timeoutMs = std::max(options.TimeoutMs, 1);
    wylib::TIpAddress address;
    if (!wylib::ParseAddress(endpoint.Address, address)) {
        error = Failed(TFailure::Connect, "没有 " + endpoint.Host + " 的有效地址: " + endpoint.Address);
        return nullptr;
    }
    if (endpoint.Host.empty()) {
        error = Failed(TFailure::Certificate, "没有给出证书应属的名字");
        return nullptr;
    }
    // Reading the trust store is this machine's work, not the server's: before the clock starts.
    TContext ctx = MakeContext(options, error);
    if (!ctx)
        return nullptr;
    const TClock::time_point start = TClock::now();
    auto stream = std::make_unique<TTlsStream>();
    if (!stream->Connect(address, port, start + std::chrono::milliseconds(timeoutMs), error))
        return nullptr;
    const TClock::time_point setup = TClock::now() + std::chrono::milliseconds(timeoutMs);
    if (!stream->Handshake(ctx.get(), endpoint.Host, https ? "h2" : nullptr, setup, error))
        return nullptr;
    if (!https) {
        handshakeUs = MicrosecondsSince(start);
        return std::make_unique<TTlsSession>(std::move(stream), timeoutMs);
    }
    if (stream->Alpn() != "h2") {
        error = Failed(TFailure::Handshake, stream->Peer() + " 不提供 HTTP/2 (ALPN h2)");
        return nullptr;
    }
    auto session = std::make_unique<THttpsSession>(std::move(stream), endpoint, port, timeoutMs);
    if (!session->Start(setup, error))
        return nullptr;
    handshakeUs = MicrosecondsSince(start);
    return session;
}

} // namespace encrypted
