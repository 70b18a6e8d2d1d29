// Our exchange against a real DNS server: dnsmasq on a loopback address and a free port,
// serving a name through a chain of two CNAMEs to two A records and an AAAA record.
#include "dns/IdDNSResolver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char kAddress[] = "127.0.1.51";

std::string FindDnsmasq() {
    for (const char* path : {"/usr/sbin/dnsmasq", "/usr/bin/dnsmasq", "/sbin/dnsmasq"})
        if (access(path, X_OK) == 0)
            return path;
    return "";
}

// A port free for both UDP and TCP on kAddress just now (dnsmasq listens on both).
std::uint16_t FreePort() {
    for (;;) {
        const int u = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, kAddress, &sa.sin_addr);
        bind(u, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(u, reinterpret_cast<sockaddr*>(&sa), &len);
        const int t = socket(AF_INET, SOCK_STREAM, 0);
        const bool tcpFree = bind(t, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        close(t);
        close(u);
        if (tcpFree)
            return ntohs(sa.sin_port);
    }
}

// dnsmasq in the foreground, ended by its pid when the test ends, also on failure.
class TDnsmasq {
public:
    explicit TDnsmasq(const std::string& program) {
        for (int attempt = 0; attempt < 5 && !FReady; ++attempt)
            FReady = Start(program, FreePort());
    }
    ~TDnsmasq() { Stop(); }
    bool Ready() const { return FReady; }
    std::uint16_t Port() const { return FPort; }
    const std::string& Log() const { return FLog; }

private:
    bool Start(const std::string& program, std::uint16_t port) {
        FPort = port;
        const std::vector<std::string> args = {program,
                                               "--keep-in-foreground",
                                               "--conf-file=/dev/null",
                                               "--no-resolv",
                                               "--no-hosts",
                                               "--bind-interfaces",
                                               std::string("--listen-address=") + kAddress,
                                               "--port=" + std::to_string(port),
                                               "--log-facility=-",
                                               "--pid-file=",
                                               "--local-ttl=300",
                                               "--local=/lumarodns.test/",
                                               "--host-record=edge.lumarodns.test,192.0.2.10,2001:db8::10",
                                               "--host-record=edge.lumarodns.test,192.0.2.11",
                                               "--cname=www.lumarodns.test,mid.lumarodns.test",
                                               "--cname=mid.lumarodns.test,edge.lumarodns.test"};
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, err[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawn(&FPid, program.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(err[1]);
        if (rc != 0) {
            close(err[0]);
            FPid = -1;
            return false;
        }
        FLogFd = err[0];
        // dnsmasq logs "started" once its sockets are bound; an exit before means the port
        // was taken after all.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (FLog.find("started") == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{FLogFd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buf[4096];
            const ssize_t n = read(FLogFd, buf, sizeof buf);
            if (n <= 0)
                break;
            FLog.append(buf, static_cast<std::size_t>(n));
        }
        if (FLog.find("started") != std::string::npos && FLog.find("failed") == std::string::npos)
            return true;
        Stop();
        return false;
    }

    void Stop() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            int status;
            while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
            }
            FPid = -1;
        }
        if (FLogFd >= 0) {
            close(FLogFd);
            FLogFd = -1;
        }
    }

    pid_t FPid = -1;
    int FLogFd = -1;
    std::uint16_t FPort = 0;
    bool FReady = false;
    std::string FLog;
};

void Prepare(TIdDNSResolver& r, std::uint16_t port, const std::string& name, std::uint16_t type) {
    r.Host = kAddress;
    r.Port = port;
    r.ReceiveTimeout = 3000;
    r.PrepareQuery(name, type);
}

class DnsDnsmasq : public testing::Test {
protected:
    void SetUp() override {
        const std::string program = FindDnsmasq();
        if (program.empty())
            GTEST_SKIP() << "dnsmasq is not installed";
        FServer = std::make_unique<TDnsmasq>(program);
        ASSERT_TRUE(FServer->Ready()) << FServer->Log();
    }
    std::unique_ptr<TDnsmasq> FServer;
};

} // namespace

TEST_F(DnsDnsmasq, SpeedTestQueryThroughACnameChainIsAcceptedAndDecoded) {
    TIdDNSResolver r;
    Prepare(r, FServer->Port(), "www.lumarodns.test", 1);
    ASSERT_NO_THROW(r.Resolve()) << FServer->Log();

    EXPECT_EQ(r.Header.RCode(), 0);
    EXPECT_TRUE(r.Header.QR());
    EXPECT_TRUE(r.Header.RD());
    ASSERT_EQ(r.Questions.Count(), 1u);
    EXPECT_EQ(r.Questions[0].QName, "www.lumarodns.test");
    // The first answer's owner is a compression pointer to the question's name.
    ASSERT_GT(r.ReplyPacket.size(), 36u + 2);
    EXPECT_EQ(r.ReplyPacket[12 + 20 + 4] & 0xC0, 0xC0);

    ASSERT_EQ(r.Answers.Count(), 4u);
    EXPECT_EQ(r.Answers[0].Name, "www.lumarodns.test");
    EXPECT_EQ(r.Answers[0].RType, 5);
    EXPECT_EQ(r.Answers[0].RData.DomainName, "mid.lumarodns.test");
    EXPECT_EQ(r.Answers[1].Name, "mid.lumarodns.test");
    EXPECT_EQ(r.Answers[1].RData.DomainName, "edge.lumarodns.test");
    std::set<std::string> addresses;
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(r.Answers[i].Name, "edge.lumarodns.test");
        EXPECT_EQ(r.Answers[i].RType, 1);
        EXPECT_EQ(r.Answers[i].RClass, 1);
        EXPECT_EQ(r.Answers[i].TTL, 300u);
        addresses.insert(r.Answers[i].RData.IPAddress);
    }
    EXPECT_EQ(addresses, (std::set<std::string>{"192.0.2.10", "192.0.2.11"}));
}

TEST_F(DnsDnsmasq, AnyQueryWithAnAAAARecordBesideTheAddressesIsAccepted) {
    TIdDNSResolver r;
    Prepare(r, FServer->Port(), "www.lumarodns.test", 255);
    ASSERT_NO_THROW(r.Resolve()) << FServer->Log();
    std::multiset<std::uint16_t> types;
    std::set<std::string> addresses;
    for (std::size_t i = 0; i < r.Answers.Count(); ++i) {
        types.insert(r.Answers[i].RType);
        if (r.Answers[i].RType == 1)
            addresses.insert(r.Answers[i].RData.IPAddress);
        if (r.Answers[i].RType == 28) {
            EXPECT_EQ(r.Answers[i].Name, "edge.lumarodns.test");
            EXPECT_EQ(r.Answers[i].RDLength, 16);
        }
    }
    EXPECT_EQ(types, (std::multiset<std::uint16_t>{1, 1, 5, 5, 28}));
    EXPECT_EQ(addresses, (std::set<std::string>{"192.0.2.10", "192.0.2.11"}));
}

TEST_F(DnsDnsmasq, UnknownNameIsANameError) {
    TIdDNSResolver r;
    Prepare(r, FServer->Port(), "nothing.lumarodns.test", 1);
    try {
        r.Resolve();
        ADD_FAILURE() << "accepted a reply for an unknown name";
    } catch (const EIdDnsResolverError& e) {
        EXPECT_STREQ(e.what(), "DNS Server Reports Query Name Error");
    }
}

TEST_F(DnsDnsmasq, OneObjectMakesAttemptAfterAttempt) {
    TIdDNSResolver r;
    for (int i = 0; i < 5; ++i) {
        Prepare(r, FServer->Port(), "www.lumarodns.test", 1);
        ASSERT_NO_THROW(r.Resolve()) << "attempt " << i;
        EXPECT_EQ(r.Answers.Count(), 4u);
    }
}
