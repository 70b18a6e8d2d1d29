// The encrypted session against a real server: unbound serving DNS over TLS and over HTTPS on
// loopback with a certificate of a test CA. Warm exchanges over one connection, of either address
// family; certificates for another name, or from a CA nobody trusts, refused with their reason;
// a server that closes the connection, a silent one, a port nobody listens on.
#include "dns/EncryptedDns.h"
#include "dns/IdDNSResolver.h"

#include "support/UnboundServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

using encrypted::TFailure;
using encrypted::TProtocol;
using testsupport::TUnboundServer;

namespace {

const char kName[] = "dns.lumaro.test";

const char* ProtocolName(TProtocol p) {
    return p == TProtocol::Tls ? "Tls" : "Https";
}

encrypted::TEndpoint EndpointOf(const TUnboundServer& server, TProtocol protocol, const std::string& host = kName) {
    encrypted::TEndpoint endpoint;
    endpoint.Protocol = protocol;
    endpoint.Host = host;
    endpoint.Port = protocol == TProtocol::Tls ? server.TlsPort() : server.HttpsPort();
    endpoint.Path = "/dns-query";
    endpoint.Address = server.Address();
    return endpoint;
}

encrypted::TOptions Trusting(const TUnboundServer& server) {
    encrypted::TOptions options;
    options.TimeoutMs = 5000;
    options.CaFile = server.CaFile();
    return options;
}

// One speed-test query over the session, its reply checked and decoded as an attempt's is.
bool AskSpeedTestName(encrypted::TSession& session, TIdDNSResolver& message, encrypted::TError& error) {
    message.PrepareQuery("www.baidu.com");
    message.BuildQuery();
    std::int64_t elapsedUs = -1;
    if (!session.Exchange(message.QueryPacket, message.ReplyPacket, elapsedUs, error))
        return false;
    EXPECT_GE(elapsedUs, 0);
    message.ParseReply();
    return true;
}

bool HaveIPv6Loopback() {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

struct TCase {
    TProtocol Protocol;
    const char* Address;
};

class EncryptedSession : public ::testing::TestWithParam<TCase> {};

std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
    return std::string(ProtocolName(info.param.Protocol)) +
           (std::string(info.param.Address) == "::1" ? "IPv6" : "IPv4");
}

} // namespace

// The set-up is timed, and every later query is answered over the same session.
TEST_P(EncryptedSession, AnswersWarmQueriesOverOneConnection) {
    if (std::string(GetParam().Address) == "::1" && !HaveIPv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    TUnboundServer server({kName}, {GetParam().Address});
    ASSERT_TRUE(server.Ready()) << server.Why();
    std::int64_t handshakeUs = 0;
    encrypted::TError error;
    auto session = encrypted::Open(EndpointOf(server, GetParam().Protocol), Trusting(server), handshakeUs, error);
    ASSERT_TRUE(session) << error.Text;
    EXPECT_GT(handshakeUs, 0);
    EXPECT_EQ(error.Kind, TFailure::None);
    for (int i = 0; i < 3; ++i) {
        TIdDNSResolver message;
        ASSERT_TRUE(AskSpeedTestName(*session, message, error)) << i << ": " << error.Text;
        ASSERT_EQ(message.Answers.Count(), 1u);
        EXPECT_EQ(message.Answers[0].RData.IPAddress, TUnboundServer::kAnswer);
    }
    // A name the server has not got: its own NXDOMAIN comes back over the same connection.
    TIdDNSResolver other;
    other.PrepareQuery("nothing.lumaro.test");
    other.BuildQuery();
    std::int64_t elapsedUs = 0;
    ASSERT_TRUE(session->Exchange(other.QueryPacket, other.ReplyPacket, elapsedUs, error)) << error.Text;
    EXPECT_EQ(other.ReplyPacket.at(3) & 0x0F, 3);
}

// Not trusted, not this name, or a CA file that is no CA: never a connection, always the reason.
TEST_P(EncryptedSession, RefusesACertificateItCannotTrust) {
    if (std::string(GetParam().Address) == "::1" && !HaveIPv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    TUnboundServer server({kName}, {GetParam().Address});
    ASSERT_TRUE(server.Ready()) << server.Why();
    testsupport::TTestCa stranger(server.Dir().Path(), "stranger");
    struct TRefusal {
        const char* What;
        std::string Host;
        std::string CaFile;
        std::string Reason; // a part of the error's text
    };
    const TRefusal refusals[] = {
        {"another name", "other.lumaro.test", server.CaFile(), "不是 other.lumaro.test 的 (证书属于 dns.lumaro.test)"},
        {"the system's store alone", kName, "", "不是受信任的机构签发的"},
        {"another CA", kName, stranger.CertFile(), "不是受信任的机构签发的"},
        {"a CA file that holds none", kName, server.Dir().File("unbound.conf"), "无法读取证书文件"},
    };
    for (const TRefusal& r : refusals) {
        encrypted::TOptions options = Trusting(server);
        options.CaFile = r.CaFile;
        std::int64_t handshakeUs = -1;
        encrypted::TError error;
        auto session = encrypted::Open(EndpointOf(server, GetParam().Protocol, r.Host), options, handshakeUs, error);
        EXPECT_FALSE(session) << r.What;
        EXPECT_EQ(error.Kind, TFailure::Certificate) << r.What << ": " << error.Text;
        EXPECT_NE(error.Text.find(r.Reason), std::string::npos) << r.What << ": " << error.Text;
        EXPECT_EQ(handshakeUs, 0) << r.What;
    }
}

// Once the server has gone, the exchange says the connection closed, and every later one says
// so at once instead of connecting again.
TEST_P(EncryptedSession, AServerThatClosesEndsTheSession) {
    if (std::string(GetParam().Address) == "::1" && !HaveIPv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    auto server =
        std::make_unique<TUnboundServer>(std::vector<std::string>{kName}, std::vector<std::string>{GetParam().Address});
    ASSERT_TRUE(server->Ready()) << server->Why();
    std::int64_t handshakeUs = 0;
    encrypted::TError error;
    auto session = encrypted::Open(EndpointOf(*server, GetParam().Protocol), Trusting(*server), handshakeUs, error);
    ASSERT_TRUE(session) << error.Text;
    TIdDNSResolver message;
    ASSERT_TRUE(AskSpeedTestName(*session, message, error)) << error.Text;
    server.reset();
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(AskSpeedTestName(*session, message, error)) << i;
        EXPECT_EQ(error.Kind, TFailure::Closed) << i << ": " << error.Text;
        EXPECT_FALSE(error.Text.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Both, EncryptedSession,
                         ::testing::Values(TCase{TProtocol::Tls, "127.0.0.1"}, TCase{TProtocol::Https, "127.0.0.1"},
                                           TCase{TProtocol::Tls, "::1"}, TCase{TProtocol::Https, "::1"}),
                         CaseName);

// A port nobody listens on, and a listener that never speaks TLS: the set-up fails with the
// reason, the silent one within the timeout.
TEST(EncryptedSetUp, FailsWithoutAServerThatSpeaks) {
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0x7F000001);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(silent, 4), 0); // the system completes the connection; nobody answers on it
    socklen_t length = sizeof sa;
    getsockname(silent, reinterpret_cast<sockaddr*>(&sa), &length);
    const std::uint16_t silentPort = ntohs(sa.sin_port);
    const std::uint16_t closedPort = testsupport::FreeTcpPorts("127.0.0.1", 1).at(0);

    for (TProtocol protocol : {TProtocol::Tls, TProtocol::Https}) {
        encrypted::TEndpoint endpoint;
        endpoint.Protocol = protocol;
        endpoint.Host = kName;
        endpoint.Path = "/dns-query";
        endpoint.Address = "127.0.0.1";
        encrypted::TOptions options;
        options.TimeoutMs = 300;
        std::int64_t handshakeUs = -1;
        encrypted::TError error;

        endpoint.Port = closedPort;
        EXPECT_FALSE(encrypted::Open(endpoint, options, handshakeUs, error));
        EXPECT_EQ(error.Kind, TFailure::Connect) << error.Text;
        EXPECT_NE(error.Text.find("127.0.0.1:" + std::to_string(closedPort)), std::string::npos) << error.Text;

        endpoint.Port = silentPort;
        EXPECT_FALSE(encrypted::Open(endpoint, options, handshakeUs, error));
        EXPECT_EQ(error.Kind, TFailure::Timeout) << error.Text;
        EXPECT_EQ(handshakeUs, 0);
    }
    close(silent);
}
