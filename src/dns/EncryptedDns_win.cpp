// The encrypted session over the system's own stacks, so the programs still need nothing but
// system DLLs: DNS over TLS through SChannel on a Winsock stream, DNS over HTTPS through WinHTTP.
//
// Both verify the server's certificate themselves, with the system's chain engine and its SSL
// policy against the endpoint's name, because a private CA named by TOptions::CaFile must be
// trusted beside the system's store and neither SChannel nor WinHTTP knows of such an extra
// anchor.
//
// WinHTTP connects by name and looks the name up itself; the endpoint's address is given, so it
// is connected to by its literal, with WinHTTP's own certificate checks (against the literal, by
// the system's store alone) let through and ours made instead. The Host header carries the
// endpoint's name; no server name goes in the TLS hello (WinHTTP takes it from the literal), so
// a server that picks its certificate by that name shows its default one, which fails the check
// against Host unless it carries that name too. The check is made after the request's headers
// are sent and before its DNS message is.
//
// WinHTTP has no separate set-up either: the set-up time of a DNS over HTTPS session is the first
// request's send, which makes the TCP connection, the TLS handshake and (where the system speaks
// it) the HTTP/2 preface, up to the request's headers; a probe query then completes that request
// so the session starts on a connection that has answered once.
#include "EncryptedDns.h"

#include "Sockets_win.h"

#include "wylib/Wytext_win.h"

#define SECURITY_WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

// SCH_CREDENTIALS, the form that lets the system offer TLS 1.3, is behind this name.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

// Newer than some headers.
#ifndef WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL
#define WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL 133
#endif
#ifndef WINHTTP_PROTOCOL_FLAG_HTTP2
#define WINHTTP_PROTOCOL_FLAG_HTTP2 0x1
#endif
#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

namespace encrypted {

namespace {

constexpr std::size_t kMaxMessage = 65535;

std::int64_t NowUs() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return static_cast<std::int64_t>(now.QuadPart / frequency * 1000000 +
                                     now.QuadPart % frequency * 1000000 / frequency);
}

// A point in time every wait of one set-up or exchange counts down to.
class TDeadline {
public:
    explicit TDeadline(int timeoutMs) : FEnd(NowUs() + std::int64_t{std::max(timeoutMs, 1)} * 1000) {}
    // Milliseconds left, rounded up; 0 once past.
    int LeftMs() const {
        const std::int64_t left = FEnd - NowUs();
        return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
    }

private:
    std::int64_t FEnd;
};

std::string SystemText(DWORD code) {
    const std::wstring message = sockets::SystemMessage(code);
    char number[32];
    std::snprintf(number, sizeof number, code > 0xFFFF ? "0x%08lX" : "%lu", static_cast<unsigned long>(code));
    return message.empty() ? std::string("错误 ") + number : wylib::WideToUtf8(message) + " (" + number + ")";
}

bool Fail(TError& error, TFailure kind, std::string text) {
    error.Kind = kind;
    error.Text = std::move(text);
    return false;
}

std::string Where(const TEndpoint& endpoint, std::uint16_t port) {
    const bool v6 = endpoint.Address.find(':') != std::string::npos;
    return (v6 ? "[" + endpoint.Address + "]" : endpoint.Address) + ":" + std::to_string(port);
}

// ---- certificates ----

struct TStore {
    HCERTSTORE Handle = nullptr;
    TStore() = default;
    TStore(const TStore&) = delete;
    TStore& operator=(const TStore&) = delete;
    ~TStore() {
        if (Handle)
            ::CertCloseStore(Handle, 0);
    }
};

// The PEM certificates of a CA file into a memory store.
bool LoadCaFile(const std::string& path, TStore& store, TError& error) {
    const std::string what = "CA证书文件 " + path;
    HANDLE file = ::CreateFileW(wylib::Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Fail(error, TFailure::Certificate, "无法打开" + what + ": " + SystemText(::GetLastError()));
    std::string text;
    LARGE_INTEGER size{};
    bool read = ::GetFileSizeEx(file, &size) && size.QuadPart <= 16 * 1024 * 1024;
    if (read) {
        text.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD got = 0;
        read = text.empty() ||
               (::ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr) && got == text.size());
    }
    const DWORD readError = ::GetLastError();
    ::CloseHandle(file);
    if (!read)
        return Fail(error, TFailure::Certificate, "无法读取" + what + ": " + SystemText(readError));

    store.Handle = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (!store.Handle)
        return Fail(error, TFailure::Certificate, "无法建立证书存储: " + SystemText(::GetLastError()));
    static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
    static const std::string kEnd = "-----END CERTIFICATE-----";
    int added = 0;
    for (std::size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
        const std::size_t end = text.find(kEnd, at);
        if (end == std::string::npos)
            break;
        const std::string block = text.substr(at, end + kEnd.size() - at);
        at = end + kEnd.size();
        DWORD length = 0;
        if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                    &length, nullptr, nullptr))
            return Fail(error, TFailure::Certificate, what + " 中有一个证书无法解码");
        std::vector<BYTE> der(length);
        if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                    der.data(), &length, nullptr, nullptr) ||
            !::CertAddEncodedCertificateToStore(store.Handle, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                length, CERT_STORE_ADD_USE_EXISTING, nullptr))
            return Fail(error, TFailure::Certificate, what + " 中有一个证书无法读取: " + SystemText(::GetLastError()));
        ++added;
    }
    if (added == 0)
        return Fail(error, TFailure::Certificate, what + " 中没有PEM格式的证书");
    return true;
}

std::string PolicyText(DWORD code, const std::string& host) {
    switch (code) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
        return "签发它的根证书不受信任";
    case static_cast<DWORD>(CERT_E_CHAINING):
        return "找不到签发它的证书";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
        return "它不是签发给 " + host + " 的";
    case static_cast<DWORD>(CERT_E_EXPIRED):
        return "它已过期或尚未生效";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
        return "它不能用于服务器身份验证";
    case static_cast<DWORD>(CRYPT_E_REVOKED):
        return "它已被吊销";
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
        return "它的签名无效";
    default:
        return SystemText(code);
    }
}

// The policy's code for the first problem the chain engine found.
DWORD ChainError(DWORD status) {
    if (status & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC))
        return static_cast<DWORD>(CERT_E_CHAINING);
    if (status & CERT_TRUST_IS_UNTRUSTED_ROOT)
        return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
    if (status & CERT_TRUST_IS_NOT_TIME_VALID)
        return static_cast<DWORD>(CERT_E_EXPIRED);
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        return static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
    if (status & CERT_TRUST_IS_REVOKED)
        return static_cast<DWORD>(CRYPT_E_REVOKED);
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        return static_cast<DWORD>(CERT_E_WRONG_USAGE);
    return static_cast<DWORD>(TRUST_E_FAIL);
}

// The SSL policy's verdict on the chain for host (the trust anchor's check left out when
// anchorTrusted: the caller has found it in the CA file).
DWORD SslPolicy(PCCERT_CHAIN_CONTEXT chain, const std::wstring& host, bool anchorTrusted) {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = anchorTrusted ? 0x00000100 /* SECURITY_FLAG_IGNORE_UNKNOWN_CA */ : 0;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA para{};
    para.cbSize = sizeof para;
    para.dwFlags = anchorTrusted ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
    para.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &para, &status))
        return ::GetLastError() ? ::GetLastError() : static_cast<DWORD>(CERT_E_CHAINING);
    return status.dwError;
}

// Verifies the server's certificate (with the intermediates it sent, in its store) for host by
// the system's trust store, or by a root of the CA file: a chain the system finds untrusted only
// for its root passes when that root is one of the file's, and the SSL policy still checks the
// name, the dates and the usage. Revocation is not asked for: a private CA publishes none, and a
// test must not wait on the network for lists.
bool VerifyCertificate(PCCERT_CONTEXT certificate, const std::string& host, HCERTSTORE extra, TError& error) {
    const std::string prefix = "服务器的证书未通过验证: ";
    TStore additional;
    additional.Handle = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (!additional.Handle)
        return Fail(error, TFailure::Certificate, prefix + SystemText(::GetLastError()));
    if (certificate->hCertStore)
        ::CertAddStoreToCollection(additional.Handle, certificate->hCertStore, 0, 0);
    if (extra)
        ::CertAddStoreToCollection(additional.Handle, extra, 0, 0);

    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!::CertGetCertificateChain(nullptr, certificate, nullptr, additional.Handle, &para, 0, nullptr, &chain))
        return Fail(error, TFailure::Certificate, prefix + SystemText(::GetLastError()));

    const std::wstring wideHost = wylib::Utf8ToWide(host);
    constexpr DWORD kRevocationUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    const DWORD status = chain->TrustStatus.dwErrorStatus & ~kRevocationUnknown;
    DWORD verdict = SslPolicy(chain, wideHost, false);
    bool anchorTrusted = false;
    if (verdict == static_cast<DWORD>(CERT_E_UNTRUSTEDROOT) && extra && chain->cChain == 1 &&
        status == CERT_TRUST_IS_UNTRUSTED_ROOT) {
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        PCCERT_CONTEXT root = simple->cElement > 0 ? simple->rgpElement[simple->cElement - 1]->pCertContext : nullptr;
        PCCERT_CONTEXT listed = root ? ::CertFindCertificateInStore(extra, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                                    CERT_FIND_EXISTING, root, nullptr)
                                     : nullptr;
        if (listed) {
            ::CertFreeCertificateContext(listed);
            anchorTrusted = true;
            verdict = SslPolicy(chain, wideHost, true);
        }
    }
    ::CertFreeCertificateChain(chain);
    if (verdict != 0)
        return Fail(error, TFailure::Certificate, prefix + PolicyText(verdict, host));
    // The chain's own verdict too: not every implementation of the policy fails a chain that
    // ends at a certificate whose issuer is unknown (Wine's passes it).
    const DWORD left = anchorTrusted ? status & ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT) : status;
    if (left != 0)
        return Fail(error, TFailure::Certificate, prefix + PolicyText(ChainError(left), host));
    return true;
}

// ---- DNS over TLS ----

// What a session over one connection keeps of its end: once the server has closed it or the TLS
// on it has failed, every later exchange fails at once.
class TConnectionSession : public TSession {
protected:
    // Clears the outputs; false with error set when the session has ended or query is no message
    // it can send.
    bool Usable(const std::vector<std::uint8_t>& query, std::vector<std::uint8_t>& reply, std::int64_t& elapsedUs,
                TError& error) const {
        reply.clear();
        elapsedUs = 0;
        if (FClosed)
            return Fail(error, TFailure::Closed, "服务器已关闭连接");
        if (query.size() < 2 || query.size() > kMaxMessage)
            return Fail(error, TFailure::Reply, "查询的长度不对");
        return true;
    }

    // Ends the session with this failure; always false, for the caller to return.
    bool End(TError& error, TFailure kind, std::string text) {
        FClosed = true;
        return Fail(error, kind, std::move(text));
    }

    bool Ended() const { return FClosed; }

private:
    bool FClosed = false;
};

class TTlsSession final : public TConnectionSession {
public:
    ~TTlsSession() override {
        if (FHaveContext) {
            if (FSocket != INVALID_SOCKET && !Ended())
                SendCloseNotify();
            ::DeleteSecurityContext(&FContext);
        }
        if (FHaveCredentials)
            ::FreeCredentialsHandle(&FCredentials);
        if (FSocket != INVALID_SOCKET)
            ::closesocket(FSocket);
    }

    bool Open(const TEndpoint& endpoint, const TOptions& options, std::int64_t& handshakeUs, TError& error) {
        FTimeoutMs = options.TimeoutMs;
        const std::uint16_t port = endpoint.Port ? endpoint.Port : 853;
        FWhere = Where(endpoint, port);
        TStore extra;
        if (!options.CaFile.empty() && !LoadCaFile(options.CaFile, extra, error))
            return false;

        sockets::StartWinsock();
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* found = nullptr;
        if (::getaddrinfo(endpoint.Address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
            return Fail(error, TFailure::Connect, "不是一个IP地址: " + endpoint.Address);
        const TDeadline deadline(FTimeoutMs);
        const std::int64_t start = NowUs();
        const bool connected = Connect(*found, deadline, error);
        ::freeaddrinfo(found);
        if (!connected || !Handshake(endpoint.Host, deadline, error))
            return false;
        handshakeUs = NowUs() - start;

        PCCERT_CONTEXT certificate = nullptr;
        const SECURITY_STATUS got =
            ::QueryContextAttributesW(&FContext, SECPKG_ATTR_REMOTE_CERT_CONTEXT, static_cast<void*>(&certificate));
        if (got != SEC_E_OK || !certificate)
            return Fail(error, TFailure::Certificate, "服务器没有出示证书");
        const bool trusted = VerifyCertificate(certificate, endpoint.Host, extra.Handle, error);
        ::CertFreeCertificateContext(certificate);
        if (!trusted)
            return false;
        if (::QueryContextAttributesW(&FContext, SECPKG_ATTR_STREAM_SIZES, &FSizes) != SEC_E_OK)
            return Fail(error, TFailure::Handshake, "TLS会话不可用");
        return true;
    }

    bool Exchange(const std::vector<std::uint8_t>& query, std::vector<std::uint8_t>& reply, std::int64_t& elapsedUs,
                  TError& error) override {
        if (!Usable(query, reply, elapsedUs, error))
            return false;
        // RFC 7858: the message behind its two-byte length, as DNS over TCP frames it.
        std::vector<std::uint8_t> frame;
        frame.reserve(query.size() + 2);
        frame.push_back(static_cast<std::uint8_t>(query.size() >> 8));
        frame.push_back(static_cast<std::uint8_t>(query.size() & 0xFF));
        frame.insert(frame.end(), query.begin(), query.end());

        const TDeadline deadline(FTimeoutMs);
        const std::int64_t sent = NowUs();
        if (!SendEncrypted(frame.data(), frame.size(), deadline, error))
            return false;
        // A reply to an earlier query that timed out may come first; it is passed over.
        for (;;) {
            if (!ReadPlain(2, deadline, error))
                return false;
            const std::size_t length = std::size_t{FPlain[0]} << 8 | FPlain[1];
            if (!ReadPlain(2 + length, deadline, error))
                return false;
            const bool ours = length >= 2 && FPlain[2] == query[0] && FPlain[3] == query[1];
            if (ours) {
                elapsedUs = NowUs() - sent;
                reply.assign(FPlain.begin() + 2, FPlain.begin() + 2 + static_cast<std::ptrdiff_t>(length));
            }
            FPlain.erase(FPlain.begin(), FPlain.begin() + 2 + static_cast<std::ptrdiff_t>(length));
            if (ours)
                return true;
        }
    }

private:
    bool Connect(const addrinfo& at, const TDeadline& deadline, TError& error) {
        FSocket = ::socket(at.ai_family, SOCK_STREAM, IPPROTO_TCP);
        if (FSocket == INVALID_SOCKET)
            return Fail(error, TFailure::Connect, "无法连接 " + FWhere + ": " + SystemText(::WSAGetLastError()));
        u_long nonBlocking = 1;
        ::ioctlsocket(FSocket, FIONBIO, &nonBlocking);
        BOOL noDelay = TRUE;
        ::setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
        if (::connect(FSocket, at.ai_addr, static_cast<int>(at.ai_addrlen)) != 0) {
            const int code = ::WSAGetLastError();
            if (code != WSAEWOULDBLOCK && code != WSAEINPROGRESS)
                return Fail(error, TFailure::Connect, "无法连接 " + FWhere + ": " + SystemText(code));
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(FSocket, &writable);
            FD_SET(FSocket, &failed);
            const int left = deadline.LeftMs();
            timeval wait{left / 1000, left % 1000 * 1000};
            const int ready = ::select(0, nullptr, &writable, &failed, &wait);
            if (ready == 0)
                return Fail(error, TFailure::Connect, "连接 " + FWhere + " 超时");
            int soError = 0;
            int size = sizeof soError;
            ::getsockopt(FSocket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &size);
            if (ready < 0 || FD_ISSET(FSocket, &failed) || soError != 0)
                return Fail(error, TFailure::Connect,
                            "无法连接 " + FWhere + ": " + SystemText(soError ? soError : ::WSAGetLastError()));
        }
        return true;
    }

    // Waits for the socket to become readable or writable within the deadline.
    bool Wait(bool forWriting, const TDeadline& deadline) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(FSocket, &set);
        const int left = deadline.LeftMs();
        if (left <= 0)
            return false;
        timeval wait{left / 1000, left % 1000 * 1000};
        return ::select(0, forWriting ? nullptr : &set, forWriting ? &set : nullptr, nullptr, &wait) > 0;
    }

    bool SendAll(const void* data, std::size_t size, const TDeadline& deadline, TError& error) {
        const char* at = static_cast<const char*>(data);
        while (size > 0) {
            const int n = ::send(FSocket, at, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
            if (n > 0) {
                at += n;
                size -= static_cast<std::size_t>(n);
                continue;
            }
            const int code = ::WSAGetLastError();
            if (code != WSAEWOULDBLOCK)
                return Closed(error, code);
            if (!Wait(true, deadline))
                return Fail(error, TFailure::Timeout, "向 " + FWhere + " 发送超时");
        }
        return true;
    }

    // More bytes from the socket into FIn.
    bool Receive(const TDeadline& deadline, TError& error, TFailure onTimeout) {
        for (;;) {
            char buffer[16384];
            const int n = ::recv(FSocket, buffer, sizeof buffer, 0);
            if (n > 0) {
                FIn.insert(FIn.end(), buffer, buffer + n);
                return true;
            }
            if (n == 0)
                return Closed(error, 0);
            const int code = ::WSAGetLastError();
            if (code != WSAEWOULDBLOCK)
                return Closed(error, code);
            if (!Wait(false, deadline))
                return Fail(error, onTimeout,
                            onTimeout == TFailure::Timeout
                                ? "在 " + std::to_string(FTimeoutMs) + " 毫秒内没有收到应答"
                                : "与 " + FWhere + " 的TLS握手在 " + std::to_string(FTimeoutMs) + " 毫秒内没有完成");
        }
    }

    bool Closed(TError& error, int code) {
        return End(error, TFailure::Closed,
                   code == 0 ? "服务器关闭了连接" : "连接已断开: " + SystemText(static_cast<DWORD>(code)));
    }

    static constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                           ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                           ISC_REQ_MANUAL_CRED_VALIDATION;

    bool AcquireCredentials(TError& error) {
        // DNS over TLS is TLS 1.2 or later (RFC 8310). The newer form lets the system offer TLS 1.3
        // where it has it; a system that knows only the older one refuses it and gets that.
        TLS_PARAMETERS tls{};
        tls.grbitDisabledProtocols =
            SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
        SCH_CREDENTIALS modern{};
        modern.dwVersion = SCH_CREDENTIALS_VERSION;
        modern.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
        modern.cTlsParameters = 1;
        modern.pTlsParameters = &tls;
        TimeStamp expiry;
        wchar_t package[] = UNISP_NAME_W;
        SECURITY_STATUS status = ::AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &modern,
                                                             nullptr, nullptr, &FCredentials, &expiry);
        for (const DWORD protocols :
             {DWORD{SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT}, DWORD{SP_PROT_TLS1_2_CLIENT}}) {
            if (status == SEC_E_OK)
                break;
            SCHANNEL_CRED legacy{};
            legacy.dwVersion = SCHANNEL_CRED_VERSION;
            legacy.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
            legacy.grbitEnabledProtocols = protocols;
            status = ::AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &legacy, nullptr,
                                                 nullptr, &FCredentials, &expiry);
        }
        if (status != SEC_E_OK)
            return Fail(error, TFailure::Handshake, "无法使用系统的TLS: " + SystemText(static_cast<DWORD>(status)));
        FHaveCredentials = true;
        return true;
    }

    bool SendToken(SecBuffer& token, const TDeadline& deadline, TError& error) {
        bool sent = true;
        if (token.cbBuffer > 0 && token.pvBuffer)
            sent = SendAll(token.pvBuffer, token.cbBuffer, deadline, error);
        if (token.pvBuffer)
            ::FreeContextBuffer(token.pvBuffer);
        token.pvBuffer = nullptr;
        token.cbBuffer = 0;
        return sent;
    }

    // Runs the client side of the handshake to its end, with host as the server name; what the
    // server sent beyond it stays in FIn.
    bool Handshake(const std::string& host, const TDeadline& deadline, TError& error) {
        if (!AcquireCredentials(error))
            return false;
        std::wstring target = wylib::Utf8ToWide(host);
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        ULONG attributes = 0;
        SECURITY_STATUS status = ::InitializeSecurityContextW(&FCredentials, nullptr, target.data(), kContextFlags, 0,
                                                              0, nullptr, 0, &FContext, &outDesc, &attributes, nullptr);
        if (status != SEC_I_CONTINUE_NEEDED)
            return Fail(error, TFailure::Handshake, "TLS握手无法开始: " + SystemText(static_cast<DWORD>(status)));
        FHaveContext = true;
        if (!SendToken(out, deadline, error))
            return false;
        bool needData = true;
        for (;;) {
            if (needData && !Receive(deadline, error, TFailure::Timeout)) {
                if (error.Kind == TFailure::Timeout)
                    error.Text = "与 " + FWhere + " 的TLS握手在 " + std::to_string(FTimeoutMs) + " 毫秒内没有完成";
                else if (error.Kind == TFailure::Closed)
                    error.Text = "服务器在TLS握手中关闭了连接";
                return false;
            }
            SecBuffer in[2] = {{static_cast<ULONG>(FIn.size()), SECBUFFER_TOKEN, FIn.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
            out = {0, SECBUFFER_TOKEN, nullptr};
            status = ::InitializeSecurityContextW(&FCredentials, &FContext, target.data(), kContextFlags, 0, 0, &inDesc,
                                                  0, nullptr, &outDesc, &attributes, nullptr);
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                needData = true;
                continue;
            }
            // The alert that says why, when the handshake failed.
            const bool sent = SendToken(out, deadline, error);
            if (FAILED(status)) {
                return End(error, TFailure::Handshake, "TLS握手失败: " + SystemText(static_cast<DWORD>(status)));
            }
            if (!sent)
                return false;
            if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0)
                FIn.erase(FIn.begin(), FIn.end() - in[1].cbBuffer);
            else
                FIn.clear();
            if (status == SEC_E_OK)
                return true;
            // SEC_I_CONTINUE_NEEDED, or a client certificate asked for (none is given).
            needData = FIn.empty();
        }
    }

    // Decrypts what has arrived until FPlain holds at least size bytes.
    bool ReadPlain(std::size_t size, const TDeadline& deadline, TError& error) {
        while (FPlain.size() < size) {
            if (FIn.empty() && !Receive(deadline, error, TFailure::Timeout))
                return false;
            SecBuffer buffers[4] = {{static_cast<ULONG>(FIn.size()), SECBUFFER_DATA, FIn.data()},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = ::DecryptMessage(&FContext, &desc, 0, nullptr);
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                if (!Receive(deadline, error, TFailure::Timeout))
                    return false;
                continue;
            }
            if (status == SEC_I_CONTEXT_EXPIRED) // the server's close_notify
                return Closed(error, 0);
            if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
                return End(error, TFailure::Handshake,
                           "无法解密服务器的数据: " + SystemText(static_cast<DWORD>(status)));
            }
            std::vector<std::uint8_t> rest;
            for (const SecBuffer& buffer : buffers) {
                if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0)
                    FPlain.insert(FPlain.end(), static_cast<const std::uint8_t*>(buffer.pvBuffer),
                                  static_cast<const std::uint8_t*>(buffer.pvBuffer) + buffer.cbBuffer);
                else if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer > 0)
                    rest.assign(static_cast<const std::uint8_t*>(buffer.pvBuffer),
                                static_cast<const std::uint8_t*>(buffer.pvBuffer) + buffer.cbBuffer);
            }
            FIn.swap(rest);
            if (status == SEC_I_RENEGOTIATE && !PostHandshake(deadline, error))
                return false;
        }
        return true;
    }

    // A handshake message after the handshake (TLS 1.3's session tickets and key updates): the
    // context takes it in through InitializeSecurityContext, with what followed it.
    bool PostHandshake(const TDeadline& deadline, TError& error) {
        std::wstring none;
        SecBuffer in[2] = {{static_cast<ULONG>(FIn.size()), SECBUFFER_TOKEN, FIn.empty() ? nullptr : FIn.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        ULONG attributes = 0;
        const SECURITY_STATUS status =
            ::InitializeSecurityContextW(&FCredentials, &FContext, nullptr, kContextFlags, 0, 0, &inDesc, 0, nullptr,
                                         &outDesc, &attributes, nullptr);
        if (!SendToken(out, deadline, error))
            return false;
        if (FAILED(status)) {
            return End(error, TFailure::Handshake, "TLS会话失败: " + SystemText(static_cast<DWORD>(status)));
        }
        if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0)
            FIn.erase(FIn.begin(), FIn.end() - in[1].cbBuffer);
        else
            FIn.clear();
        return true;
    }

    bool SendEncrypted(const std::uint8_t* data, std::size_t size, const TDeadline& deadline, TError& error) {
        while (size > 0) {
            const std::size_t part = std::min<std::size_t>(size, FSizes.cbMaximumMessage);
            std::vector<std::uint8_t> record(FSizes.cbHeader + part + FSizes.cbTrailer);
            std::memcpy(record.data() + FSizes.cbHeader, data, part);
            SecBuffer buffers[4] = {
                {FSizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                {static_cast<ULONG>(part), SECBUFFER_DATA, record.data() + FSizes.cbHeader},
                {FSizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + FSizes.cbHeader + part},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = ::EncryptMessage(&FContext, 0, &desc, 0);
            if (status != SEC_E_OK) {
                return End(error, TFailure::Handshake, "无法加密查询: " + SystemText(static_cast<DWORD>(status)));
            }
            if (!SendAll(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer, deadline,
                         error))
                return false;
            data += part;
            size -= part;
        }
        return true;
    }

    // Says goodbye as TLS asks, without waiting for anything.
    void SendCloseNotify() {
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
        SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
        if (::ApplyControlToken(&FContext, &controlDesc) != SEC_E_OK)
            return;
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        ULONG attributes = 0;
        const SECURITY_STATUS status =
            ::InitializeSecurityContextW(&FCredentials, &FContext, nullptr, kContextFlags, 0, 0, nullptr, 0, nullptr,
                                         &outDesc, &attributes, nullptr);
        if (!FAILED(status) && out.pvBuffer && out.cbBuffer > 0)
            ::send(FSocket, static_cast<const char*>(out.pvBuffer), static_cast<int>(out.cbBuffer), 0);
        if (out.pvBuffer)
            ::FreeContextBuffer(out.pvBuffer);
    }

    SOCKET FSocket = INVALID_SOCKET;
    CredHandle FCredentials{};
    CtxtHandle FContext{};
    bool FHaveCredentials = false;
    bool FHaveContext = false;
    SecPkgContext_StreamSizes FSizes{};
    std::vector<std::uint8_t> FIn;    // received, not yet decrypted
    std::vector<std::uint8_t> FPlain; // decrypted, not yet taken
    int FTimeoutMs = 2000;
    std::string FWhere;
};

// ---- DNS over HTTPS ----

struct TInternet {
    HINTERNET Handle = nullptr;
    TInternet() = default;
    explicit TInternet(HINTERNET handle) : Handle(handle) {}
    TInternet(const TInternet&) = delete;
    TInternet& operator=(const TInternet&) = delete;
    TInternet(TInternet&& other) noexcept : Handle(other.Handle) { other.Handle = nullptr; }
    TInternet& operator=(TInternet&& other) noexcept {
        std::swap(Handle, other.Handle);
        return *this;
    }
    ~TInternet() {
        if (Handle)
            ::WinHttpCloseHandle(Handle);
    }
};

// WinHTTP's own codes in words (its message table is not everywhere: Wine has none).
std::string WinHttpText(DWORD code) {
    const char* text = nullptr;
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
        text = "操作超时";
        break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
        text = "无法建立连接";
        break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
        text = "连接被重置或关闭";
        break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        text = "TLS握手失败";
        break;
    case ERROR_WINHTTP_SECURE_FAILURE:
        text = "服务器的证书有错误";
        break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        text = "服务器的应答不是HTTP";
        break;
    default:
        return SystemText(code);
    }
    return std::string(text) + " (" + std::to_string(code) + ")";
}

// The first request of the session (the probe) and the set-up's figures.
constexpr std::uint8_t kProbe[] = {
    0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // id 0, RD, one question
    0x00, 0x00, 0x02, 0x00, 0x01,                                           // the root, NS, IN
};

class THttpsSession final : public TConnectionSession {
public:
    ~THttpsSession() override {
        if (FVerified)
            ::CertFreeCertificateContext(FVerified);
    }

    bool Open(const TEndpoint& endpoint, const TOptions& options, std::int64_t& handshakeUs, TError& error) {
        FTimeoutMs = options.TimeoutMs;
        FHost = endpoint.Host;
        const std::uint16_t port = endpoint.Port ? endpoint.Port : 443;
        FWhere = Where(endpoint, port);
        if (!options.CaFile.empty() && !LoadCaFile(options.CaFile, FExtra, error))
            return false;
        // The connection is to the given address, never through a proxy: a proxy would be
        // measured instead of the server.
        FSession = TInternet(::WinHttpOpen(L"LumaroDNS", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                           WINHTTP_NO_PROXY_BYPASS, 0));
        if (!FSession.Handle)
            return Fail(error, TFailure::Handshake, "无法使用系统的WinHTTP: " + WinHttpText(::GetLastError()));
        const int t = std::max(FTimeoutMs, 1);
        ::WinHttpSetTimeouts(FSession.Handle, t, t, t, t);
        // The wait for the response's headers has a limit of its own (Wine also bounds the TLS
        // handshake by it).
        DWORD responseTimeout = static_cast<DWORD>(t);
        ::WinHttpSetOption(FSession.Handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                           sizeof responseTimeout);
        DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
        if (!::WinHttpSetOption(FSession.Handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
            protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
            ::WinHttpSetOption(FSession.Handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
        }
        // HTTP/2 where the system has it (Windows 10 1607 and later); HTTP/1.1 otherwise.
        DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
        ::WinHttpSetOption(FSession.Handle, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
        // An IPv6 literal as a URL writes it, in brackets.
        const bool v6 = endpoint.Address.find(':') != std::string::npos;
        const std::string server = v6 ? "[" + endpoint.Address + "]" : endpoint.Address;
        FConnect = TInternet(::WinHttpConnect(FSession.Handle, wylib::Utf8ToWide(server).c_str(), port, 0));
        if (!FConnect.Handle)
            return Fail(error, TFailure::Connect, "无法连接 " + FWhere + ": " + WinHttpText(::GetLastError()));
        FPath = wylib::Utf8ToWide(endpoint.Path.empty() ? "/" : endpoint.Path);
        FHostHeader = L"Host: " + wylib::Utf8ToWide(port == 443 ? FHost : FHost + ":" + std::to_string(port));

        const std::vector<std::uint8_t> probe(std::begin(kProbe), std::end(kProbe));
        std::vector<std::uint8_t> reply;
        std::int64_t elapsedUs = 0;
        return Request(probe, reply, elapsedUs, &handshakeUs, error);
    }

    bool Exchange(const std::vector<std::uint8_t>& query, std::vector<std::uint8_t>& reply, std::int64_t& elapsedUs,
                  TError& error) override {
        if (!Usable(query, reply, elapsedUs, error))
            return false;
        return Request(query, reply, elapsedUs, nullptr, error);
    }

private:
    bool Failed(TError& error, DWORD code, const char* what, std::int64_t startUs) {
        // Wine's WinHTTP ends a handshake that got no answer within the timeout as a failed one.
        const bool late = NowUs() - startUs >= std::int64_t{FTimeoutMs} * 1000;
        if (late && (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR || code == ERROR_WINHTTP_CONNECTION_ERROR))
            code = ERROR_WINHTTP_TIMEOUT;
        switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            return Fail(error, TFailure::Timeout, "在 " + std::to_string(FTimeoutMs) + " 毫秒内没有收到应答");
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return Fail(error, TFailure::Connect, "无法连接 " + FWhere + ": " + WinHttpText(code));
        case ERROR_WINHTTP_SECURE_FAILURE:
            return Fail(error, TFailure::Certificate, "服务器的证书未通过验证: " + WinHttpText(code));
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return End(error, TFailure::Closed, "连接已断开: " + WinHttpText(code));
        default:
            return Fail(error, TFailure::Handshake, std::string(what) + ": " + WinHttpText(code));
        }
    }

    // The certificate of the connection the request went out on, checked for the endpoint's name
    // once per certificate.
    bool CheckCertificate(HINTERNET request, TError& error) {
        PCCERT_CONTEXT certificate = nullptr;
        DWORD size = sizeof certificate;
        if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) || !certificate)
            return Fail(error, TFailure::Certificate, "服务器没有出示证书");
        const bool known = FVerified && ::CertCompareCertificate(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                                 FVerified->pCertInfo, certificate->pCertInfo);
        if (!known && !VerifyCertificate(certificate, FHost, FExtra.Handle, error)) {
            ::CertFreeCertificateContext(certificate);
            return false;
        }
        if (!known) {
            if (FVerified)
                ::CertFreeCertificateContext(FVerified);
            FVerified = certificate;
        } else {
            ::CertFreeCertificateContext(certificate);
        }
        return true;
    }

    // Which connection the request went out on, to tell the set-up's from a new one WinHTTP
    // opened because the server had closed it.
    bool ConnectionOf(HINTERNET request, WINHTTP_CONNECTION_INFO& info) {
        info = {};
        info.cbSize = sizeof info;
        DWORD size = sizeof info;
        return ::WinHttpQueryOption(request, WINHTTP_OPTION_CONNECTION_INFO, &info, &size);
    }

    bool Request(const std::vector<std::uint8_t>& query, std::vector<std::uint8_t>& reply, std::int64_t& elapsedUs,
                 std::int64_t* setUpUs, TError& error) {
        const std::int64_t opened = NowUs();
        TInternet request(::WinHttpOpenRequest(FConnect.Handle, L"POST", FPath.c_str(), nullptr, WINHTTP_NO_REFERER,
                                               WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
        if (!request.Handle)
            return Failed(error, ::GetLastError(), "无法建立HTTP请求", opened);
        // WinHTTP checks the name against the literal and knows nothing of the CA file, and the
        // failures it reports do not say which check failed; the whole verification is ours,
        // made before the DNS message is sent.
        DWORD security = SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_UNKNOWN_CA |
                         SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
        ::WinHttpSetOption(request.Handle, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security);
        DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
        ::WinHttpSetOption(request.Handle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
        const std::wstring headers =
            FHostHeader + L"\r\nContent-Type: application/dns-message\r\nAccept: application/dns-message\r\n";
        if (!::WinHttpAddRequestHeaders(request.Handle, headers.c_str(), static_cast<DWORD>(-1),
                                        WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            return Failed(error, ::GetLastError(), "无法建立HTTP请求", opened);

        const std::int64_t start = NowUs();
        // The headers alone first: the DNS message goes only to a server whose certificate passed.
        if (!::WinHttpSendRequest(request.Handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                  static_cast<DWORD>(query.size()), 0))
            return Failed(error, ::GetLastError(), "HTTP请求失败", opened);
        if (setUpUs)
            *setUpUs = NowUs() - start;
        if (!CheckCertificate(request.Handle, error))
            return false;
        WINHTTP_CONNECTION_INFO info;
        if (ConnectionOf(request.Handle, info)) {
            if (setUpUs) {
                FConnection = info;
                FKnowConnection = true;
            } else if (FKnowConnection && std::memcmp(&info, &FConnection, sizeof info) != 0) {
                // A new connection would be a cold query timed as a warm one.
                return End(error, TFailure::Closed, "服务器关闭了连接");
            }
        }
        DWORD written = 0;
        if (!::WinHttpWriteData(request.Handle, query.data(), static_cast<DWORD>(query.size()), &written) ||
            written != query.size())
            return Failed(error, ::GetLastError(), "HTTP请求失败", opened);
        if (!::WinHttpReceiveResponse(request.Handle, nullptr))
            return Failed(error, ::GetLastError(), "没有收到HTTP应答", opened);
        DWORD status = 0;
        DWORD size = sizeof status;
        ::WinHttpQueryHeaders(request.Handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        std::vector<std::uint8_t> body;
        for (;;) {
            DWORD available = 0;
            if (!::WinHttpQueryDataAvailable(request.Handle, &available))
                return Failed(error, ::GetLastError(), "HTTP应答不完整", opened);
            if (available == 0)
                break;
            if (body.size() + available > kMaxMessage)
                return Fail(error, TFailure::Reply, "HTTP应答太长，不是DNS消息");
            const std::size_t at = body.size();
            body.resize(at + available);
            DWORD read = 0;
            if (!::WinHttpReadData(request.Handle, body.data() + at, available, &read))
                return Failed(error, ::GetLastError(), "HTTP应答不完整", opened);
            body.resize(at + read);
        }
        elapsedUs = NowUs() - start;
        if (status != 200)
            return Fail(error, TFailure::Reply, "服务器的HTTP应答是 " + std::to_string(status) + "，不是DNS应答");
        wchar_t type[128] = {};
        DWORD typeSize = sizeof type;
        const bool typed =
            ::WinHttpQueryHeaders(request.Handle, WINHTTP_QUERY_CONTENT_TYPE, WINHTTP_HEADER_NAME_BY_INDEX, type,
                                  &typeSize, WINHTTP_NO_HEADER_INDEX);
        if (!typed || ::_wcsnicmp(type, L"application/dns-message", 23) != 0)
            return Fail(error, TFailure::Reply, "服务器的HTTP应答不是DNS消息");
        if (body.size() < 12)
            return Fail(error, TFailure::Reply, "服务器的应答不是DNS消息");
        reply.swap(body);
        return true;
    }

    TStore FExtra;
    TInternet FSession;
    TInternet FConnect;
    std::wstring FPath;
    std::wstring FHostHeader;
    std::string FHost;
    std::string FWhere;
    PCCERT_CONTEXT FVerified = nullptr;
    WINHTTP_CONNECTION_INFO FConnection{};
    bool FKnowConnection = false;
    int FTimeoutMs = 2000;
};

} // namespace

std::unique_ptr<TSession> Open(const TEndpoint& endpoint, const TOptions& options, std::int64_t& handshakeUs,
                               TError& error) {
    handshakeUs = 0;
    error = {};
    if (endpoint.Host.empty())
        return Fail(error, TFailure::Certificate, "没有可以验证证书的服务器名称"), nullptr;
    if (endpoint.Protocol == TProtocol::Tls) {
        auto session = std::make_unique<TTlsSession>();
        if (session->Open(endpoint, options, handshakeUs, error))
            return session;
    } else {
        auto session = std::make_unique<THttpsSession>();
        if (session->Open(endpoint, options, handshakeUs, error))
            return session;
    }
    handshakeUs = 0;
    return nullptr;
}

} // namespace encrypted
