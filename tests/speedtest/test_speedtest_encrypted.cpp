// Encrypted endpoints through the whole engine, in a network namespace of the program's own where
// the system allows one (else on this machine's loopback): DNS over TLS and over HTTPS measured
// against unbound with the set-up apart, refused certificates failing every attempt with their
// reason, a server that closes the connection mid-test, the lookup of a name without an address,
// the hijack check over the session, and lumarodns-cli test --json on such a list.
#include "speedtest/DNSSpending.h"
#include "speedtest/Ranking.h"
#include "speedtest/TestSchedule.h"

#include "support/LoopbackBed.h"
#include "support/PrivateNetwork.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/UnboundServer.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using testsupport::TUnboundServer;

namespace {

const char kName[] = "dns.lumaro.test";

TDNSItem Endpoint(TDnsProtocol protocol, const std::string& host, std::uint16_t port, const std::string& reach) {
    TDNSItem item;
    item.Protocol = protocol;
    item.Host = host;
    item.EndpointPort = port;
    item.Path = protocol == TDnsProtocol::Https ? "/dns-query" : "";
    item.ReachAddress = reach;
    item.Address = std::string(protocol == TDnsProtocol::Https ? "https://" : "tls://") + host + ":" +
                   std::to_string(port) + item.Path;
    item.Location = "回环";
    return item;
}

TDNSItem DoT(const TUnboundServer& s, const std::string& host = kName) {
    return Endpoint(TDnsProtocol::Tls, host, s.TlsPort(), s.Address());
}

TDNSItem DoH(const TUnboundServer& s, const std::string& host = kName) {
    return Endpoint(TDnsProtocol::Https, host, s.HttpsPort(), s.Address());
}

// The one DNS over TLS endpoint a scripted server below stands for.
TDNSItem Scripted(std::uint16_t port) {
    return Endpoint(TDnsProtocol::Tls, kName, port, "127.0.0.1");
}

// The addresses one-click would pick from the measured items, encrypted ones taken.
std::vector<std::string> Fastest(const std::vector<TDNSItem>& items, bool hijackChecked = false) {
    TPickOptions pick;
    pick.HijackChecked = hijackChecked;
    pick.IncludeEncrypted = true;
    return RankPickable(items, pick, 10);
}

TTestSettings Settings(int attempts) {
    TTestSettings settings;
    settings.ThreadCount = 4;
    settings.TimeOut = 3000;
    settings.TestCount = attempts;
    return settings;
}

// A DNS over TLS server of the test's own: it answers the queries of each connection in turn,
// the i-th after DelaysMs[i] (kClose: it closes the connection instead; after the last delay it
// closes too), and counts the connections made to it.
class TScriptedTlsServer {
public:
    static constexpr int kClose = -1;

    TScriptedTlsServer(const TUnboundServer& certs, std::vector<int> delaysMs) : FDelaysMs(std::move(delaysMs)) {
        ::signal(SIGPIPE, SIG_IGN);
        FCtx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(FCtx, certs.CertFile().c_str());
        SSL_CTX_use_PrivateKey_file(FCtx, certs.KeyFile().c_str(), SSL_FILETYPE_PEM);
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(0x7F000001);
        bind(FListen, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(FListen, 8);
        socklen_t length = sizeof sa;
        getsockname(FListen, reinterpret_cast<sockaddr*>(&sa), &length);
        FPort = ntohs(sa.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~TScriptedTlsServer() {
        FStop = true;
        FThread.join();
        close(FListen);
        SSL_CTX_free(FCtx);
    }
    std::uint16_t Port() const { return FPort; }
    int Connections() const { return FConnections; }
    int Answered() const { return FAnswered; }

private:
    void Serve() {
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++FConnections;
            timeval limit{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            SSL* ssl = SSL_new(FCtx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                for (int delay : FDelaysMs) {
                    if (delay == kClose)
                        break;
                    std::uint8_t length[2];
                    if (!ReadFull(ssl, length, 2))
                        break;
                    std::vector<std::uint8_t> query(static_cast<std::size_t>(length[0] << 8 | length[1]));
                    if (query.size() < 12 || !ReadFull(ssl, query.data(), query.size()))
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    std::vector<std::uint8_t> reply = query;
                    reply[2] = 0x81; // QR, RD
                    reply[3] = 0x80; // RA, NOERROR
                    reply[7] = 1;    // one answer: the question's name, A, 192.0.2.7
                    const std::uint8_t answer[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 1, 0x2C, 0, 4, 192, 0, 2, 7};
                    reply.insert(reply.end(), std::begin(answer), std::end(answer));
                    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(reply.size() >> 8),
                                                    static_cast<std::uint8_t>(reply.size() & 0xFF)};
                    frame.insert(frame.end(), reply.begin(), reply.end());
                    if (SSL_write(ssl, frame.data(), static_cast<int>(frame.size())) <= 0)
                        break;
                    ++FAnswered;
                }
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            close(fd);
        }
    }
    static bool ReadFull(SSL* ssl, std::uint8_t* to, std::size_t size) {
        for (std::size_t at = 0; at < size;) {
            const int n = SSL_read(ssl, to + at, static_cast<int>(size - at));
            if (n <= 0)
                return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::vector<int> FDelaysMs;
    SSL_CTX* FCtx = nullptr;
    int FListen = -1;
    std::uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FConnections{0};
    std::atomic<int> FAnswered{0};
    std::thread FThread;
};

class EncryptedEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FPrivate = testsupport::EnterPrivateNetwork({}, FWhy); }
    static inline bool FPrivate = false;
    static inline std::string FWhy;
};

} // namespace

// Both protocols in one run: the set-up timed apart, every attempt a warm query answered over it,
// both among the fastest (when one-click takes encrypted endpoints) as their write targets.
TEST_F(EncryptedEngine, MeasuresDoTAndDoHWithTheSetUpApart) {
    TUnboundServer server;
    ASSERT_TRUE(server.Ready()) << server.Why();
    std::vector<TDNSItem> items = {DoT(server), DoH(server)};
    RunSpeedTest(items, Settings(4), 53, {}, 10, false, server.CaFile());
    const auto fastest = Fastest(items);
    for (const TDNSItem& item : items) {
        EXPECT_EQ(item.State, wylib::tsDone) << item.Address << ": " << item.Error;
        EXPECT_EQ(item.FailCount, 0) << item.Address;
        EXPECT_EQ(item.TimesUs.size(), 4u) << item.Address;
        EXPECT_GT(item.HandshakeMs, 0) << item.Address;
        EXPECT_GT(item.AvgTime, 0) << item.Address;
        EXPECT_TRUE(item.Error.empty()) << item.Address << ": " << item.Error;
        EXPECT_NE(std::find(fastest.begin(), fastest.end(), "127.0.0.1#" + item.Address), fastest.end())
            << item.Address;
    }
}

// A set-up refused fails every attempt, none made, with the reason in the record; what an earlier
// measurement of the record found does not stay.
TEST_F(EncryptedEngine, ARefusedSetUpFailsEveryAttemptWithItsReason) {
    TUnboundServer server;
    ASSERT_TRUE(server.Ready()) << server.Why();
    struct TCase {
        const char* What;
        TDNSItem Item;
        std::string CaFile;
        const char* Reason;
    };
    const TCase cases[] = {
        {"another name", DoT(server, "other.lumaro.test"), server.CaFile(), "other.lumaro.test"},
        {"another name over HTTPS", DoH(server, "other.lumaro.test"), server.CaFile(), "other.lumaro.test"},
        {"an untrusted CA", DoT(server), "", "不是受信任的机构签发的"},
        {"an untrusted CA over HTTPS", DoH(server), "", "不是受信任的机构签发的"},
    };
    for (const TCase& c : cases) {
        std::vector<TDNSItem> items = {c.Item};
        items[0].HandshakeMs = 12.5;
        items[0].Error = "earlier";
        RunSpeedTest(items, Settings(3), 53, {}, 10, false, c.CaFile);
        const auto fastest = Fastest(items);
        const TDNSItem& item = items[0];
        EXPECT_EQ(item.State, wylib::tsNoResponse) << c.What;
        EXPECT_EQ(item.FailCount, 3) << c.What;
        EXPECT_TRUE(item.TimesUs.empty()) << c.What;
        EXPECT_EQ(item.HandshakeMs, 0) << c.What;
        EXPECT_NE(item.Error.find(c.Reason), std::string::npos) << c.What << ": " << item.Error;
        EXPECT_TRUE(fastest.empty()) << c.What;
    }
}

// Two answers, then the server closes: the two later attempts fail, and no second connection is
// made behind the user's back.
TEST_F(EncryptedEngine, AServerClosingMidTestFailsTheAttemptsAfter) {
    TUnboundServer certs; // for its certificate and CA
    TScriptedTlsServer server(certs, {0, 0, TScriptedTlsServer::kClose});
    std::vector<TDNSItem> items = {Scripted(server.Port())};
    RunSpeedTest(items, Settings(4), 53, {}, 10, false, certs.CaFile());
    const TDNSItem& item = items[0];
    EXPECT_EQ(item.State, wylib::tsDone) << item.Error;
    EXPECT_EQ(item.FailCount, 2);
    EXPECT_EQ(item.TimesUs.size(), 2u);
    EXPECT_GT(item.HandshakeMs, 0);
    EXPECT_EQ(server.Answered(), 2);
    EXPECT_EQ(server.Connections(), 1);
    // Some answered: the row tells its failures by its count, with no error beside them.
    EXPECT_TRUE(item.Error.empty()) << item.Error;
}

// A server that closes before its first answer: nothing answered, and the record says why.
TEST_F(EncryptedEngine, AServerClosingAtOnceLeavesTheReason) {
    TUnboundServer certs;
    TScriptedTlsServer server(certs, {TScriptedTlsServer::kClose});
    std::vector<TDNSItem> items = {Scripted(server.Port())};
    RunSpeedTest(items, Settings(3), 53, {}, 10, false, certs.CaFile());
    EXPECT_EQ(items[0].State, wylib::tsNoResponse);
    EXPECT_EQ(items[0].FailCount, 3);
    EXPECT_GT(items[0].HandshakeMs, 0);
    EXPECT_NE(items[0].Error.find("关闭了连接"), std::string::npos) << items[0].Error;
    EXPECT_EQ(server.Connections(), 1);
}

// A reply that comes after its attempt's timeout is not taken for the next attempt's: the first
// attempt fails, the two after it are answered with their own replies, on the same connection.
TEST_F(EncryptedEngine, ALateReplyIsNotTheNextAttemptsAnswer) {
    TUnboundServer certs;
    // The first reply leaves 1.5 s after its query, long after the attempt gave up at 1 s.
    TScriptedTlsServer server(certs, {1500, 0, 0});
    std::vector<TDNSItem> items = {Scripted(server.Port())};
    TTestSettings settings = Settings(3);
    settings.TimeOut = 1000;
    RunSpeedTest(items, settings, 53, {}, 10, false, certs.CaFile());
    EXPECT_EQ(items[0].State, wylib::tsDone) << items[0].Error;
    EXPECT_EQ(items[0].FailCount, 1);
    EXPECT_EQ(items[0].TimesUs.size(), 2u);
    EXPECT_EQ(server.Answered(), 3);
    EXPECT_EQ(server.Connections(), 1);
}

// An endpoint without an address is looked up through the system once, before its set-up; the
// address found stays in the record for writing it later.
TEST_F(EncryptedEngine, ANameWithoutAddressIsLookedUp) {
    std::vector<std::string> loopbacks = {"127.0.0.1"};
    if (testsupport::FreeTcpPorts("::1", 1).size() == 1)
        loopbacks.push_back("::1"); // localhost may read as either
    TUnboundServer server({"localhost"}, loopbacks);
    ASSERT_TRUE(server.Ready()) << server.Why();
    std::vector<TDNSItem> items = {Endpoint(TDnsProtocol::Tls, "localhost", server.TlsPort(), ""),
                                   Endpoint(TDnsProtocol::Https, "localhost", server.HttpsPort(), "")};
    RunSpeedTest(items, Settings(2), 53, {}, 10, false, server.CaFile());
    for (const TDNSItem& item : items) {
        EXPECT_EQ(item.State, wylib::tsDone) << item.Address << ": " << item.Error;
        EXPECT_TRUE(item.ReachAddress == "127.0.0.1" || item.ReachAddress == "::1") << item.ReachAddress;
    }
}

// A name the system cannot look up fails the measurement with the lookup's reason. Only in the
// namespace: the lookup's question must not leave this machine.
TEST_F(EncryptedEngine, ANameThatDoesNotResolveFailsWithTheReason) {
    if (!FPrivate)
        GTEST_SKIP() << "no network namespace of our own: " << FWhy;
    std::vector<TDNSItem> items = {Endpoint(TDnsProtocol::Https, "nothing.invalid", 443, "")};
    RunSpeedTest(items, Settings(2), 53);
    EXPECT_EQ(items[0].State, wylib::tsNoResponse);
    EXPECT_EQ(items[0].FailCount, 2);
    EXPECT_TRUE(items[0].ReachAddress.empty());
    EXPECT_NE(items[0].Error.find("无法解析 nothing.invalid"), std::string::npos) << items[0].Error;
}

// The hijack check asks its questions over the same connection: unbound says NXDOMAIN to every
// name it does not hold, which proves it honest.
TEST_F(EncryptedEngine, TheHijackCheckRunsOverTheSession) {
    TUnboundServer server;
    ASSERT_TRUE(server.Ready()) << server.Why();
    std::vector<TDNSItem> items = {DoT(server), DoH(server)};
    RunSpeedTest(items, Settings(2), 53, {}, 10, true, server.CaFile());
    const auto fastest = Fastest(items, true);
    for (const TDNSItem& item : items) {
        EXPECT_EQ(item.State, wylib::tsDone) << item.Address << ": " << item.Error;
        EXPECT_EQ(item.Hijack, THijack::Honest) << item.Address;
        EXPECT_GT(item.UncachedTime, 0) << item.Address;
    }
    EXPECT_EQ(fastest.size(), 2u);
}

// The CLI on a list with one line of each protocol and a plain server: both encrypted ones done
// with their set-up time, the plain one as before, a refused one with its error.
TEST_F(EncryptedEngine, CliTestJsonTellsProtocolHandshakeAndError) {
    TUnboundServer server;
    ASSERT_TRUE(server.Ready()) << server.Why();
    testbed::TResponderPlan plain;
    plain.Address = "127.0.0.1";
    testbed::TLoopbackBed bed({plain});
    TTempDir dir;
    const std::string list = dir.File("servers.txt");
    std::ofstream(list) << "tls://" << kName << ":" << server.TlsPort() << ",本机 DoT,127.0.0.1\n"
                        << "https://" << kName << ":" << server.HttpsPort() << "/dns-query,本机 DoH,127.0.0.1\n"
                        << "tls://other.lumaro.test:" << server.TlsPort() << ",别的名字,127.0.0.1\n"
                        << "127.0.0.1,本机 UDP\n";
    const auto r =
        testsupport::RunProcess({LUMARO_CLI, "test", "--servers", list, "--ca-file", server.CaFile(), "--count", "3",
                                 "--timeout", "3000", "--port", std::to_string(bed.Port()), "--json"},
                                {"LUMARO_CONFIG=" + dir.File("lumarodns.ini")});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const auto server_json = [&](const std::string& address) {
        const std::regex object("\\{\"address\":\"" + std::regex_replace(address, std::regex("[./:]"), "\\$&") +
                                "\"[^{}]*\\}");
        std::smatch m;
        return std::regex_search(r.Out, m, object) ? m.str() : std::string();
    };
    const std::string dot = server_json("tls://dns.lumaro.test:" + std::to_string(server.TlsPort()));
    const std::string doh = server_json("https://dns.lumaro.test:" + std::to_string(server.HttpsPort()) + "/dns-query");
    const std::string wrong = server_json("tls://other.lumaro.test:" + std::to_string(server.TlsPort()));
    const std::string udp = server_json("127.0.0.1");
    ASSERT_FALSE(dot.empty() || doh.empty() || wrong.empty() || udp.empty()) << r.Out;
    const std::regex handshake("\"handshake_ms\":[0-9.e-]+[,}]");
    for (const std::string* row : {&dot, &doh}) {
        EXPECT_NE(row->find("\"state\":\"done\""), std::string::npos) << *row;
        EXPECT_TRUE(std::regex_search(*row, handshake)) << *row;
        EXPECT_EQ(row->find("\"error\""), std::string::npos) << *row;
    }
    EXPECT_NE(dot.find("\"protocol\":\"tls\""), std::string::npos) << dot;
    EXPECT_NE(doh.find("\"protocol\":\"https\""), std::string::npos) << doh;
    EXPECT_NE(wrong.find("\"state\":\"no_response\""), std::string::npos) << wrong;
    EXPECT_NE(wrong.find("\"handshake_ms\":null"), std::string::npos) << wrong;
    EXPECT_NE(wrong.find("\"error\":\"服务器的证书不是 other.lumaro.test 的"), std::string::npos) << wrong;
    EXPECT_NE(udp.find("\"protocol\":\"udp\",\"handshake_ms\":null"), std::string::npos) << udp;
    EXPECT_EQ(udp.find("\"error\""), std::string::npos) << udp;
    std::cout << "DoT: " << dot << "\nDoH: " << doh << "\n";
}

// --ca-file names a file that cannot be read: told before any test, as a usage error.
TEST_F(EncryptedEngine, CliRefusesACaFileItCannotRead) {
    TTempDir dir;
    std::ofstream(dir.File("servers.txt")) << "127.0.0.1,本机\n";
    const auto r = testsupport::RunProcess({LUMARO_CLI, "test", "--servers", dir.File("servers.txt"), "--ca-file",
                                            dir.File("missing.pem"), "--port", "9", "--json"},
                                           {"LUMARO_CONFIG=" + dir.File("lumarodns.ini")});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Err.find("无法读取证书文件 " + dir.File("missing.pem")), std::string::npos) << r.Err;
    EXPECT_TRUE(r.Out.empty()) << r.Out;
}
