// auto with encrypted endpoints among the servers it may pick: it writes the fastest servers the
// (fake) NetworkManager's system can use and says on stderr what it left out and why, rather than
// refusing the whole run. unbound serves DNS over TLS on loopback (on a port of its own, never
// 853), loopback responders are the plain servers; their delays make the order.
#include "support/FakeNmcli.h"
#include "support/LoopbackBed.h"
#include "support/Subprocess.h"
#include "support/UnboundServer.h"

#include <gtest/gtest.h>

#include <fstream>

using testsupport::RunProcess;
using testsupport::TUnboundServer;

TEST(CliAutoEncrypted, WritesWhatTheSystemCanUseAndSaysWhatItLeftOut) {
    TUnboundServer server;
    ASSERT_TRUE(server.Ready()) << server.Why();
    testbed::TLoopbackBed bed(
        {{"127.0.2.61", testbed::TBehaviour::Answer, 0}, {"127.0.2.62", testbed::TBehaviour::Answer, 40}});
    const std::string endpoint = "tls://dns.lumaro.test:" + std::to_string(server.TlsPort());
    const std::string list = server.Dir().File("servers.txt");
    std::ofstream(list) << "127.0.2.62,普通 乙\n" << endpoint << ",本机 DoT,127.0.0.1\n127.0.2.61,普通 甲\n";
    const std::vector<std::string> argv = {LUMARO_CLI,
                                           "auto",
                                           "--servers",
                                           list,
                                           "--ca-file",
                                           server.CaFile(),
                                           "--port",
                                           std::to_string(bed.Port()),
                                           "--count",
                                           "2",
                                           "--timeout",
                                           "3000",
                                           "--include-encrypted"};
    const std::string ini = "LUMARO_CONFIG=" + server.Dir().File("none.ini");

    const struct {
        const char* What;
        const char* Mode;
        std::string Why;
    } cases[] = {
        {"without systemd-resolved", "default",
         "加密DNS需要systemd-resolved: NetworkManager没有把DNS交给systemd-resolved(它的DNS处理方式是 default)"},
        {"systemd-resolved, another port than 853", "systemd-resolved", "systemd-resolved只在853端口使用DNS over TLS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TFakeNmcli nm("有线连接 1");
        nm.SetDns("127.0.2.62");
        nm.SetDnsMode(c.Mode);
        const auto r = RunProcess(argv, {ini});
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(nm.Dns(), "127.0.2.61,127.0.2.62");
        EXPECT_EQ(nm.DnsOverTls(), "-1");
        EXPECT_EQ(r.Out, "127.0.2.61\n127.0.2.62\n");
        EXPECT_NE(r.Err.find("\n一键完成没有写入加密DNS[" + endpoint + "]: " + c.Why + "。\n"), std::string::npos)
            << r.Err;
        EXPECT_NE(r.Err.find("自动设置完成。\n"), std::string::npos) << r.Err;
    }

    // Without the option no endpoint is picked and nothing needs saying.
    TFakeNmcli nm("有线连接 1");
    std::vector<std::string> plain = argv;
    plain.pop_back();
    const auto r = RunProcess(plain, {ini});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(nm.Dns(), "127.0.2.61,127.0.2.62");
    EXPECT_EQ(r.Err.find("一键完成没有写入"), std::string::npos) << r.Err;
}

// test ranks an encrypted endpoint among the fastest only when asked, as auto picks it: the
// endpoint answers first (the plain responders wait), yet "fastest" leaves it out by default.
TEST(CliAutoEncrypted, TestRanksEndpointsOnlyWhenAsked) {
    TUnboundServer server;
    ASSERT_TRUE(server.Ready()) << server.Why();
    testbed::TLoopbackBed bed(
        {{"127.0.2.63", testbed::TBehaviour::Answer, 40}, {"127.0.2.64", testbed::TBehaviour::Answer, 80}});
    const std::string endpoint = "tls://dns.lumaro.test:" + std::to_string(server.TlsPort());
    const std::string list = server.Dir().File("servers.txt");
    std::ofstream(list) << "127.0.2.64,普通 乙\n" << endpoint << ",本机 DoT,127.0.0.1\n127.0.2.63,普通 甲\n";
    std::vector<std::string> argv = {
        LUMARO_CLI, "test", "--servers", list,   "--ca-file", server.CaFile(), "--port", std::to_string(bed.Port()),
        "--count",  "2",    "--timeout", "3000", "--json"};
    const std::string ini = "LUMARO_CONFIG=" + server.Dir().File("none.ini");

    auto r = RunProcess(argv, {ini});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("\"fastest\":[\"127.0.2.63\",\"127.0.2.64\"]"), std::string::npos) << r.Out;

    argv.push_back("--include-encrypted");
    r = RunProcess(argv, {ini});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("\"fastest\":[\"127.0.0.1#" + endpoint + "\",\"127.0.2.63\",\"127.0.2.64\"]"),
              std::string::npos)
        << r.Out;
}
