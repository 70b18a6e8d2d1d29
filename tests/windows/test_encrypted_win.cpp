// The encrypted session over SChannel and WinHTTP against the servers the Windows stage starts
// on 127.0.0.1 (scripts/lib/encrypted-bed.sh), with a certificate for LUMARO_TEST_TLS_NAME from a
// test CA (LUMARO_TEST_CA_FILE, a Windows path; LUMARO_TEST_OTHER_CA_FILE is a CA that signed
// nothing): unbound's DNS over TLS on LUMARO_TEST_TLS_PORT and dnsdist's DNS over HTTPS in front
// of it on LUMARO_TEST_HTTPS_PORT. Servers that do nothing, or only close, and a relay that
// hangs up on the client as a server closing its connections would, are the test's own sockets.
#include "LoopbackSocket.h"

#include "dns/EncryptedDns.h"
#include "dns/IdDNSResolver.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

struct TBed {
    std::uint16_t TlsPort = static_cast<std::uint16_t>(std::atoi(Env("LUMARO_TEST_TLS_PORT").c_str()));
    std::uint16_t HttpsPort = static_cast<std::uint16_t>(std::atoi(Env("LUMARO_TEST_HTTPS_PORT").c_str()));
    std::string Name = Env("LUMARO_TEST_TLS_NAME");
    std::string Ca = Env("LUMARO_TEST_CA_FILE");
    std::string OtherCa = Env("LUMARO_TEST_OTHER_CA_FILE");
    bool Ready() const { return TlsPort && HttpsPort && !Name.empty() && !Ca.empty() && !OtherCa.empty(); }
    std::uint16_t Port(encrypted::TProtocol protocol) const {
        return protocol == encrypted::TProtocol::Tls ? TlsPort : HttpsPort;
    }
};

const TBed& Bed() {
    static const TBed bed;
    return bed;
}

encrypted::TEndpoint Endpoint(encrypted::TProtocol protocol, std::uint16_t port, const std::string& host) {
    encrypted::TEndpoint endpoint;
    endpoint.Protocol = protocol;
    endpoint.Host = host;
    endpoint.Port = port;
    endpoint.Path = protocol == encrypted::TProtocol::Https ? "/dns-query" : "";
    endpoint.Address = "127.0.0.1";
    return endpoint;
}

// One query for www.baidu.com A, and the check of its reply: the answer the bed gives.
struct TQuery {
    TIdDNSResolver Resolver;
    std::vector<std::uint8_t> Bytes;
    TQuery() {
        Resolver.PrepareQuery("www.baidu.com");
        Resolver.BuildQuery();
        Bytes.assign(Resolver.QueryPacket.begin(), Resolver.QueryPacket.begin() + Resolver.QueryLength);
    }
    std::string Answer(const std::vector<std::uint8_t>& reply) {
        Resolver.ReplyPacket = reply;
        Resolver.ReplyLength = static_cast<std::int32_t>(reply.size());
        try {
            Resolver.ParseReply();
        } catch (const std::exception& e) {
            return std::string("undecodable: ") + e.what();
        }
        return Resolver.Answers.Count() == 1 ? Resolver.Answers[0].RData.IPAddress : "no single answer";
    }
};

void StartWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    ASSERT_TRUE(started);
}

// A TCP server on 127.0.0.1 that accepts and then either says nothing or closes at once.
class TMuteServer {
public:
    explicit TMuteServer(bool closeAtOnce) : FClose(closeAtOnce) {
        FListen = wintest::BindLoopback(SOCK_STREAM, false, Port);
        if (FListen == INVALID_SOCKET || listen(FListen, 8) != 0)
            throw std::runtime_error("listening socket");
        FThread = std::thread([this] { Serve(); });
    }
    ~TMuteServer() {
        closesocket(FListen); // ends the accept
        FThread.join();
        for (SOCKET s : FAccepted)
            closesocket(s);
    }
    std::uint16_t Port = 0;

private:
    void Serve() {
        for (;;) {
            const SOCKET s = accept(FListen, nullptr, nullptr);
            if (s == INVALID_SOCKET)
                return;
            if (FClose) {
                // Reads the hello, then goes.
                char buffer[4096];
                recv(s, buffer, sizeof buffer, 0);
                closesocket(s);
            } else {
                FAccepted.push_back(s);
            }
        }
    }
    SOCKET FListen = INVALID_SOCKET;
    bool FClose;
    std::vector<SOCKET> FAccepted;
    std::thread FThread;
};

// A TCP relay on 127.0.0.1 (or ::1) to a port of the bed on 127.0.0.1; Drop() closes every
// connection it carries on both sides, as a server closing them would, and it keeps taking new
// ones.
class TRelay {
public:
    explicit TRelay(std::uint16_t target, bool ipv6 = false) : FTarget(target) {
        FListen = wintest::BindLoopback(SOCK_STREAM, ipv6, Port);
        if (FListen == INVALID_SOCKET || listen(FListen, 8) != 0)
            throw std::runtime_error("relay socket");
        FThread = std::thread([this] { Serve(); });
    }
    ~TRelay() {
        FStop = true;
        FThread.join();
        DropNow();
        closesocket(FListen);
    }
    // Returns once the connections are closed.
    void Drop() {
        FDrop = true;
        while (FDrop)
            Sleep(10);
    }
    std::uint16_t Port = 0;

private:
    static sockaddr_in Loopback(std::uint16_t port) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(port);
        return at;
    }
    void DropNow() {
        for (auto& [client, server] : FPairs) {
            closesocket(client);
            closesocket(server);
        }
        FPairs.clear();
    }
    void Serve() {
        while (!FStop) {
            if (FDrop) {
                DropNow();
                FDrop = false;
            }
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(FListen, &readable);
            for (const auto& [client, server] : FPairs) {
                FD_SET(client, &readable);
                FD_SET(server, &readable);
            }
            timeval wait{0, 20000};
            if (select(0, &readable, nullptr, nullptr, &wait) <= 0)
                continue;
            if (FD_ISSET(FListen, &readable)) {
                const SOCKET client = accept(FListen, nullptr, nullptr);
                const SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
                sockaddr_in at = Loopback(FTarget);
                if (client != INVALID_SOCKET && server != INVALID_SOCKET &&
                    connect(server, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
                    FPairs.emplace_back(client, server);
                } else {
                    closesocket(client);
                    closesocket(server);
                }
            }
            for (std::size_t i = 0; i < FPairs.size();) {
                auto [client, server] = FPairs[i];
                bool open = true;
                for (const auto& [from, to] : {std::pair{client, server}, std::pair{server, client}}) {
                    if (!open || !FD_ISSET(from, &readable))
                        continue;
                    char buffer[16384];
                    const int n = recv(from, buffer, sizeof buffer, 0);
                    open = n > 0 && send(to, buffer, n, 0) == n;
                }
                if (open) {
                    ++i;
                } else {
                    closesocket(client);
                    closesocket(server);
                    FPairs.erase(FPairs.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
    }
    std::uint16_t FTarget;
    SOCKET FListen = INVALID_SOCKET;
    std::vector<std::pair<SOCKET, SOCKET>> FPairs; // the relay thread's alone
    std::atomic<bool> FStop{false};
    std::atomic<bool> FDrop{false};
    std::thread FThread;
};

// A port nobody listens on: one that was just given out and closed again.
std::uint16_t ClosedPort() {
    std::uint16_t port = 0;
    const SOCKET s = wintest::BindLoopback(SOCK_STREAM, false, port);
    if (s != INVALID_SOCKET)
        closesocket(s);
    return port;
}

const char* KindName(encrypted::TFailure kind) {
    switch (kind) {
    case encrypted::TFailure::None:
        return "None";
    case encrypted::TFailure::Connect:
        return "Connect";
    case encrypted::TFailure::Certificate:
        return "Certificate";
    case encrypted::TFailure::Handshake:
        return "Handshake";
    case encrypted::TFailure::Timeout:
        return "Timeout";
    case encrypted::TFailure::Closed:
        return "Closed";
    case encrypted::TFailure::Reply:
        return "Reply";
    }
    return "?";
}

std::string ProtocolName(const ::testing::TestParamInfo<encrypted::TProtocol>& info) {
    return info.param == encrypted::TProtocol::Tls ? "Tls" : "Https";
}

// One query over the session, answered as the bed answers it; elapsedUs is the exchange's.
::testing::AssertionResult Answers(encrypted::TSession& session, std::int64_t& elapsedUs) {
    TQuery query;
    std::vector<std::uint8_t> reply;
    encrypted::TError error;
    elapsedUs = -1;
    if (!session.Exchange(query.Bytes, reply, elapsedUs, error))
        return ::testing::AssertionFailure() << KindName(error.Kind) << ": " << error.Text;
    const std::string answer = query.Answer(reply);
    if (answer != "1.2.3.4")
        return ::testing::AssertionFailure() << "answered " << answer;
    return ::testing::AssertionSuccess();
}

class EncryptedWin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Bed().Ready()) << "the Windows stage sets LUMARO_TEST_TLS_PORT, LUMARO_TEST_HTTPS_PORT, "
                                      "LUMARO_TEST_TLS_NAME, LUMARO_TEST_CA_FILE and "
                                      "LUMARO_TEST_OTHER_CA_FILE";
        StartWinsock();
    }
};

// Three exchanges over the one session, each answered and timed.
class EncryptedWinBed : public EncryptedWin, public ::testing::WithParamInterface<encrypted::TProtocol> {};

TEST_P(EncryptedWinBed, AnswersOverTheSessionWithTheCaFile) {
    encrypted::TOptions options;
    options.CaFile = Bed().Ca;
    std::int64_t handshakeUs = -1;
    encrypted::TError error;
    auto session =
        encrypted::Open(Endpoint(GetParam(), Bed().Port(GetParam()), Bed().Name), options, handshakeUs, error);
    ASSERT_TRUE(session) << KindName(error.Kind) << ": " << error.Text;
    EXPECT_GT(handshakeUs, 0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::int64_t elapsedUs = -1;
        ASSERT_TRUE(Answers(*session, elapsedUs)) << "attempt " << attempt;
        EXPECT_GT(elapsedUs, 0) << "attempt " << attempt;
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, EncryptedWinBed,
                         ::testing::Values(encrypted::TProtocol::Tls, encrypted::TProtocol::Https), ProtocolName);

// An endpoint reached by an IPv6 address: the literal is connected to, the name still checked.
class EncryptedWinIpv6 : public EncryptedWin, public ::testing::WithParamInterface<encrypted::TProtocol> {};

TEST_P(EncryptedWinIpv6, AnswersOverIpv6) {
    TRelay relay(Bed().Port(GetParam()), true);
    for (const bool otherName : {false, true}) {
        encrypted::TEndpoint endpoint = Endpoint(GetParam(), relay.Port, otherName ? "other.lumaro.test" : Bed().Name);
        endpoint.Address = "::1";
        encrypted::TOptions options;
        options.CaFile = Bed().Ca;
        std::int64_t handshakeUs = -1;
        encrypted::TError error;
        auto session = encrypted::Open(endpoint, options, handshakeUs, error);
        if (otherName) {
            EXPECT_FALSE(session);
            EXPECT_EQ(KindName(error.Kind), std::string("Certificate")) << error.Text;
            continue;
        }
        ASSERT_TRUE(session) << KindName(error.Kind) << ": " << error.Text;
        std::int64_t elapsedUs = -1;
        EXPECT_TRUE(Answers(*session, elapsedUs));
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, EncryptedWinIpv6,
                         ::testing::Values(encrypted::TProtocol::Tls, encrypted::TProtocol::Https), ProtocolName);

struct TRefusal {
    const char* Case;
    encrypted::TProtocol Protocol;
    bool OtherName;     // the certificate's name is not the one asked for
    const char* CaFile; // "ca", "other" or "" for none
    const char* Reason; // a part of the error's text
};

class EncryptedWinRefusal : public EncryptedWin, public ::testing::WithParamInterface<TRefusal> {};

TEST_P(EncryptedWinRefusal, CertificateIsRefused) {
    const TRefusal& c = GetParam();
    encrypted::TOptions options;
    options.CaFile = std::string(c.CaFile) == "ca" ? Bed().Ca : std::string(c.CaFile) == "other" ? Bed().OtherCa : "";
    std::int64_t handshakeUs = -1;
    encrypted::TError error;
    auto session =
        encrypted::Open(Endpoint(c.Protocol, Bed().Port(c.Protocol), c.OtherName ? "other.lumaro.test" : Bed().Name),
                        options, handshakeUs, error);
    EXPECT_FALSE(session);
    EXPECT_EQ(KindName(error.Kind), std::string("Certificate")) << error.Text;
    EXPECT_NE(error.Text.find(c.Reason), std::string::npos) << error.Text;
    EXPECT_EQ(handshakeUs, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncryptedWinRefusal,
    ::testing::Values(TRefusal{"TlsOtherName", encrypted::TProtocol::Tls, true, "ca", "other.lumaro.test"},
                      TRefusal{"TlsNoCaFile", encrypted::TProtocol::Tls, false, "", "未通过验证"},
                      TRefusal{"TlsOtherCa", encrypted::TProtocol::Tls, false, "other", "未通过验证"},
                      TRefusal{"HttpsOtherName", encrypted::TProtocol::Https, true, "ca", "other.lumaro.test"},
                      TRefusal{"HttpsNoCaFile", encrypted::TProtocol::Https, false, "", "未通过验证"},
                      TRefusal{"HttpsOtherCa", encrypted::TProtocol::Https, false, "other", "未通过验证"}),
    [](const ::testing::TestParamInfo<TRefusal>& info) { return std::string(info.param.Case); });

TEST_F(EncryptedWin, UnreadableCaFileFailsNamingIt) {
    const std::string missing = Bed().Ca + ".missing";
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string notPem = std::string(folder) + "lumaro-not-pem-" + std::to_string(GetCurrentProcessId()) + ".txt";
    HANDLE f = CreateFileA(notPem.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(f, "not a certificate\n", 18, &written, nullptr);
    CloseHandle(f);
    for (const auto protocol : {encrypted::TProtocol::Tls, encrypted::TProtocol::Https})
        for (const std::string& file : {missing, notPem}) {
            encrypted::TOptions options;
            options.CaFile = file;
            std::int64_t handshakeUs = -1;
            encrypted::TError error;
            EXPECT_FALSE(
                encrypted::Open(Endpoint(protocol, Bed().Port(protocol), Bed().Name), options, handshakeUs, error))
                << file;
            EXPECT_EQ(KindName(error.Kind), std::string("Certificate")) << file;
            EXPECT_NE(error.Text.find(file), std::string::npos) << error.Text;
        }
    DeleteFileA(notPem.c_str());
}

struct TDeadServer {
    const char* Case;
    encrypted::TProtocol Protocol;
    int Server; // 0 nobody listens, 1 accepts and says nothing, 2 accepts and closes
    encrypted::TFailure Expected;
};

class EncryptedWinDeadServer : public EncryptedWin, public ::testing::WithParamInterface<TDeadServer> {};

// Each ends within the timeout with its own reason, never hangs.
TEST_P(EncryptedWinDeadServer, SetUpFailsWithItsReason) {
    const TDeadServer& c = GetParam();
    std::unique_ptr<TMuteServer> server;
    std::uint16_t port = 0;
    if (c.Server == 0) {
        port = ClosedPort();
    } else {
        server = std::make_unique<TMuteServer>(c.Server == 2);
        port = server->Port;
    }
    encrypted::TOptions options;
    options.TimeoutMs = 500;
    options.CaFile = Bed().Ca;
    std::int64_t handshakeUs = -1;
    encrypted::TError error;
    EXPECT_FALSE(encrypted::Open(Endpoint(c.Protocol, port, Bed().Name), options, handshakeUs, error));
    EXPECT_EQ(KindName(error.Kind), std::string(KindName(c.Expected))) << error.Text;
    EXPECT_FALSE(error.Text.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncryptedWinDeadServer,
    ::testing::Values(TDeadServer{"TlsNobody", encrypted::TProtocol::Tls, 0, encrypted::TFailure::Connect},
                      TDeadServer{"TlsSilent", encrypted::TProtocol::Tls, 1, encrypted::TFailure::Timeout},
                      TDeadServer{"TlsClosing", encrypted::TProtocol::Tls, 2, encrypted::TFailure::Closed},
                      TDeadServer{"HttpsNobody", encrypted::TProtocol::Https, 0, encrypted::TFailure::Connect},
                      TDeadServer{"HttpsSilent", encrypted::TProtocol::Https, 1, encrypted::TFailure::Timeout}),
    [](const ::testing::TestParamInfo<TDeadServer>& info) { return std::string(info.param.Case); });

// The server closes the connection between two exchanges: the exchange after it fails as Closed
// (for DNS over HTTPS before WinHTTP's new connection carries the query: that would be a cold
// query timed as a warm one), and so does every one after that, at once.
class EncryptedWinClosing : public EncryptedWin, public ::testing::WithParamInterface<encrypted::TProtocol> {};

TEST_P(EncryptedWinClosing, ExchangeAfterTheServerClosedFails) {
    TRelay relay(Bed().Port(GetParam()));
    encrypted::TOptions options;
    options.CaFile = Bed().Ca;
    std::int64_t handshakeUs = -1;
    encrypted::TError error;
    auto session = encrypted::Open(Endpoint(GetParam(), relay.Port, Bed().Name), options, handshakeUs, error);
    ASSERT_TRUE(session) << KindName(error.Kind) << ": " << error.Text;
    std::int64_t elapsedUs = -1;
    ASSERT_TRUE(Answers(*session, elapsedUs));
    relay.Drop();
    // Stands for the earlier answer: a failed exchange leaves no reply behind.
    std::vector<std::uint8_t> reply(12, 0xAB);
    for (int attempt = 0; attempt < 2; ++attempt) {
        TQuery later;
        EXPECT_FALSE(session->Exchange(later.Bytes, reply, elapsedUs, error)) << "attempt " << attempt;
        EXPECT_EQ(KindName(error.Kind), std::string("Closed")) << "attempt " << attempt << ": " << error.Text;
        EXPECT_TRUE(reply.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, EncryptedWinClosing,
                         ::testing::Values(encrypted::TProtocol::Tls, encrypted::TProtocol::Https), ProtocolName);

} // namespace
