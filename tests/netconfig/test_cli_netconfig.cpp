// lumarodns-cli connections, dns clear/add and apply against a fake nmcli: the whole road from
// the command line through the command templates to nmcli's argument vectors.
#include "support/FakeNmcli.h"

#include "support/LoopbackBed.h"
#include "support/Responder.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

using testsupport::RunProcess;
using TCall = std::vector<std::string>;
using TCalls = std::vector<TCall>;

namespace {

const std::vector<std::string> kHostileNames = {
    "Wired connection 1", "two  blanks", "it's \"quoted\"", "a;b && c", "$(touch /tmp/lumaro-pwned) `id`",
    "line one\nline two", "-x",          "--help",          "id",       "有线连接 1",
};

const std::string kErrorHead =
    "设置中遇到问题。设置停止。\n若不能解决问题，测试结果仍然有效，可据此在网络属性中手工设置DNS。\n系统错误提示为:\n";

// Whether every call only asked something (auto reads the servers in use before it measures):
// no modify, no reapply, no activation.
bool OnlyReads(const TCalls& calls) {
    return std::all_of(calls.begin(), calls.end(), [](const TCall& c) {
        return std::none_of(c.begin(), c.end(), [](const std::string& word) {
            return word == "modify" || word == "reapply" || word == "up" || word == "down";
        });
    });
}

// The calls that change the profile, as (setting, value) of each modify.
std::vector<std::string> Modifications(const TCalls& calls) {
    std::vector<std::string> out;
    for (const TCall& c : calls) {
        if (c.size() >= 4 && c[0] == "connection" && c[1] == "modify") {
            std::string text;
            for (size_t i = 4; i < c.size(); ++i)
                text += (i > 4 ? " " : "") + c[i];
            out.push_back(text);
        }
    }
    return out;
}

} // namespace

TEST(CliConnections, OneNamePerLineAndNothingElse) {
    TFakeNmcli nm("有线连接 1");
    const auto r = RunProcess({LUMARO_CLI, "connections"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "有线连接 1\n");
    EXPECT_EQ(r.Err, "");

    // NetworkManager cannot be asked: that is a failure, with its message.
    nm.FailOn("device");
    const auto down = RunProcess({LUMARO_CLI, "connections"});
    EXPECT_EQ(down.ExitCode, 1);
    EXPECT_EQ(down.Out, "");
    EXPECT_NE(down.Err.find("Error: fake failure at 'device'."), std::string::npos) << down.Err;

    EXPECT_EQ(RunProcess({LUMARO_CLI, "connections", "extra"}).ExitCode, 2);
}

TEST(CliConnections, NamesArePrintedOnOneLineAndTakenBackInThatForm) {
    const struct {
        std::string Name;
        std::string Printed;
    } cases[] = {
        {"line one\nline two", "line one\\010line two"},
        {"\x1B[2Jwifi", "\\027[2Jwifi"},
        {"C:\\net", "C:\\net"},           // nothing to escape: as it is
        {"a\\010b", "a\\010b"},           // and never read as an escape
        {"C:\\net\n", "C:\\\\net\\010"},  // escaped whole: a backslash of its own is doubled
        {"家里的 Wi-Fi", "家里的 Wi-Fi"}, // readable text stays as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Printed);
        TFakeNmcli nm(c.Name);
        const auto listed = RunProcess({LUMARO_CLI, "connections"});
        EXPECT_EQ(listed.ExitCode, 0) << listed.Err;
        EXPECT_EQ(listed.Out, c.Printed + "\n");

        // Each command that takes a connection takes the printed form.
        nm.SetDns("9.9.9.9");
        auto r = RunProcess({LUMARO_CLI, "dns", "clear", "--", c.Printed});
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        r = RunProcess({LUMARO_CLI, "dns", "add", "--", c.Printed, "1.2.3.4", "1"});
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(nm.Dns(), "1.2.3.4");
        r = RunProcess({LUMARO_CLI, "apply", "--connection", c.Printed, "5.6.7.8"});
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(nm.Dns(), "5.6.7.8");
        r = RunProcess({LUMARO_CLI, "dns", "restore", "--", c.Printed});
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(nm.Dns(), "9.9.9.9");
        // The name itself, as the window passes it, still means its connection.
        r = RunProcess({LUMARO_CLI, "dns", "add", "--", c.Name, "1.2.3.4", "1"});
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(nm.Dns(), "1.2.3.4,9.9.9.9");
    }
}

TEST(CliDns, HostileNamesReachNmcliAsOneArgument) {
    for (const std::string& name : kHostileNames) {
        TFakeNmcli nm(name);
        const auto clear = RunProcess({LUMARO_CLI, "dns", "clear", "--", name});
        EXPECT_EQ(clear.ExitCode, 0) << name << ": " << clear.Err;
        const auto add = RunProcess({LUMARO_CLI, "dns", "add", "--", name, "1.2.3.4", "1"});
        EXPECT_EQ(add.ExitCode, 0) << name << ": " << add.Err;
        // The name is matched against the listed connections; nmcli gets the profile's UUID.
        EXPECT_EQ(Modifications(nm.Calls()), (std::vector<std::string>{"ipv4.dns  ipv4.ignore-auto-dns yes",
                                                                       "ipv4.dns 1.2.3.4 ipv4.ignore-auto-dns yes"}));
        EXPECT_EQ(nm.DeviceDns(), "1.2.3.4");
    }
    // A name that starts with '-' but is no option needs no "--".
    TFakeNmcli nm("-x");
    EXPECT_EQ(RunProcess({LUMARO_CLI, "dns", "clear", "-x"}).ExitCode, 0);
    EXPECT_EQ(Modifications(nm.Calls()).size(), 1u);
}

TEST(CliDns, FailureShowsNmclisMessage) {
    TFakeNmcli nm("c");
    nm.FailOn("status");
    const auto r = RunProcess({LUMARO_CLI, "dns", "clear", "c"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out + r.Err, "Error: fake failure at 'status'.\n");
    const auto add = RunProcess({LUMARO_CLI, "dns", "add", "c", "1.2.3.4", "1"});
    EXPECT_EQ(add.ExitCode, 1);
    EXPECT_EQ(add.Out + add.Err, "Error: fake failure at 'status'.\n");
    // A connection that is not there: said so, by its name.
    nm.FailOn("");
    const auto missing = RunProcess({LUMARO_CLI, "dns", "clear", "nosuch"});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_NE(missing.Err.find("[nosuch]"), std::string::npos) << missing.Err;
}

TEST(CliDns, BadUsageChangesNothing) {
    TFakeNmcli nm;
    const std::vector<std::vector<std::string>> cases = {
        {"dns"},
        {"dns", "frob", "x"},
        {"dns", "clear"},
        {"dns", "clear", "a", "b"},
        {"dns", "clear", ""},
        {"dns", "clear", "--looks-like-an-option"},
        {"dns", "add", "c", "1.2.3.4"},
        {"dns", "add", "c", "1.2.3", "1"},
        {"dns", "add", "c", "1.2.3.4.5", "1"},
        {"dns", "add", "c", "example.com", "1"},
        {"dns", "add", "c", "1.2.3.4", "0"},
        {"dns", "add", "c", "1.2.3.4", "-1"},
        {"dns", "add", "c", "1.2.3.4", "x"},
        {"dns", "add", "c", "1.2.3.4", "99999999999"},
        {"dns", "add", "c", "0.0.0.0", "1"},
        {"dns", "add", "c", "255.255.255.255", "1"},
        {"dns", "add", "c", "224.0.0.251", "1"},
        {"apply", "1.2.3.4", "0.0.0.0"},
        {"apply", "239.255.255.250"},
        {"dns", "forget"},
        {"apply"},
        {"apply", "--connection", "c"},
        {"apply", "1.2.3.4", "nonsense"},
        {"apply", "--connection", "", "1.2.3.4"},
        {"apply", "--frob", "1.2.3.4"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {LUMARO_CLI};
        argv.insert(argv.end(), c.begin(), c.end());
        const auto r = RunProcess(argv);
        std::string shown;
        for (const auto& w : c)
            shown += w + " ";
        EXPECT_EQ(r.ExitCode, 2) << shown;
        EXPECT_FALSE(r.Err.empty()) << shown;
    }
    EXPECT_TRUE(nm.Calls().empty());
}

TEST(CliTypedAddress, QueryApplyAndDnsAddTakeOnlyDottedQuads) {
    // Each of these would name 127.0.0.1 by the classic reading (or the system's resolver), where
    // a responder waits: nothing may reach it, and nothing may be written.
    dnstest::TResponder server("127.0.0.1", [](const dnstest::TQuery& q, dnstest::TResponder& self) {
        self.Reply(q, dnstest::MakeReply(q, {}, 0));
    });
    TFakeNmcli nm("c");
    const struct {
        std::string Text;
        const char* Why; // the reason the message gives; nullptr: taken
    } cases[] = {
        {"127.0.0.1", nullptr},
        {"127.1", "应写成 a.b.c.d"},
        {"127.0.1", "应写成 a.b.c.d"},
        {"2130706433", "应写成 a.b.c.d"},
        {"0x7f.0.0.1", "应写成 a.b.c.d"},
        {"127.0.0.1.", "应写成 a.b.c.d"},
        {"127.0.0.1.5", "应写成 a.b.c.d"},
        {" 127.0.0.1", "应写成 a.b.c.d"},
        {"127.0.0.1 ", "应写成 a.b.c.d"},
        {"localhost", "应写成 a.b.c.d"},
        {"", "应写成 a.b.c.d"},
        {"0177.0.0.1", "各段不能以0开头"},
        {"127.000.000.001", "各段不能以0开头"},
        {"127.0.0.01", "各段不能以0开头"},
        {"127.0.0.256", "每段应在0到255之间"},
        {"127.0.0.99999999999999999999", "每段应在0到255之间"},
    };
    for (const auto& c : cases) {
        const std::vector<std::vector<std::string>> commands = {
            {LUMARO_CLI, "query", c.Text, "--port", std::to_string(server.Port()), "--timeout", "3000"},
            {LUMARO_CLI, "apply", "--connection", "c", c.Text},
            {LUMARO_CLI, "dns", "add", "c", c.Text, "1"},
        };
        for (const auto& argv : commands) {
            SCOPED_TRACE(argv[1] + " [" + c.Text + "]");
            nm.ClearCalls();
            nm.SetDns("9.9.9.9");
            const std::size_t queriesBefore = server.QueryCount();
            const auto r = RunProcess(argv);
            if (!c.Why) {
                EXPECT_EQ(r.ExitCode, 0) << r.Err;
                if (argv[1] == "query")
                    EXPECT_EQ(server.WaitForQueries(queriesBefore + 1).size(), queriesBefore + 1);
                else
                    EXPECT_NE(nm.Dns().find(c.Text), std::string::npos) << nm.Dns();
                continue;
            }
            EXPECT_EQ(r.ExitCode, 2) << r.Out << r.Err;
            // One line that names the text as typed and says what is wrong with it.
            const std::string head = "lumarodns-cli: 不是有效的IPv4地址: " + c.Text + " (" + c.Why;
            EXPECT_EQ(r.Err.substr(0, head.size()), head) << r.Err;
            EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
            EXPECT_EQ(r.Out, "");
            EXPECT_EQ(server.QueryCount(), queriesBefore);
            EXPECT_TRUE(Modifications(nm.Calls()).empty());
        }
    }
}

// IPv6 as a person types it: RFC 4291 text, handed on in its one canonical form; what no DNS
// server can have, or what is no address, refused with the reason before anything is asked.
TEST(CliTypedAddress, ApplyAndDnsAddTakeIPv6) {
    TFakeNmcli nm("c");
    nm.SetMethods("manual", "manual");
    const struct {
        std::string Text;
        std::string Written; // "": refused, exit 2
        const char* Why = "";
    } cases[] = {
        {"fd00::53", "fd00::53"},
        {"FD00:0:0::53", "fd00::53"},
        {"::1", "::1"},
        {"2001:db8:0:0:0:0:0:1", "2001:db8::1"},
        {"::", "", "未指定的地址"},
        {"ff02::fb", "", "组播地址"},
        {"::ffff:1.2.3.4", "", "请写 1.2.3.4"},
        {"fe80::1%eth0", "", "不能带接口名"},
        {"[fd00::53]", "", "不要加方括号"},
        {"fd00::53/64", "", "不能带前缀长度"},
        {"fd00::53::1", "", "应写成八段十六进制数"},
    };
    for (const auto& c : cases) {
        for (const bool apply : {true, false}) {
            SCOPED_TRACE((apply ? "apply [" : "dns add [") + c.Text + "]");
            nm.ClearCalls();
            nm.SetDns6("");
            const auto r = apply ? RunProcess({LUMARO_CLI, "apply", "--connection", "c", c.Text})
                                 : RunProcess({LUMARO_CLI, "dns", "add", "c", c.Text, "1"});
            if (c.Written.empty()) {
                EXPECT_EQ(r.ExitCode, 2) << r.Err;
                EXPECT_NE(r.Err.find(c.Why), std::string::npos) << r.Err;
                EXPECT_TRUE(nm.Calls().empty());
                continue;
            }
            EXPECT_EQ(r.ExitCode, 0) << r.Err;
            EXPECT_EQ(nm.Dns6(), c.Written);
            // The IPv4 list is left to IPv4 addresses.
            EXPECT_EQ(nm.Dns(), "");
        }
    }
}

// One list of both families into each kind of profile: each family into its own list, in the
// order given; a profile without a family gets only the other's; every run ends with 0 and says
// what is now in effect.
TEST(CliApply, EachFamilyGoesIntoItsOwnList) {
    const std::vector<std::string> args = {LUMARO_CLI, "apply", "1.1.1.1", "fd00::1", "2.2.2.2", "fd00::2"};
    const struct {
        const char* Method4;
        const char* Method6;
        const char* Dns4;
        const char* Dns6;
        std::string Shown;
    } cases[] = {
        {"manual", "manual", "1.1.1.1,2.2.2.2", "fd00::1,fd00::2", "1.1.1.1, 2.2.2.2, fd00::1, fd00::2"},
        {"manual", "disabled", "1.1.1.1,2.2.2.2", "", "1.1.1.1, 2.2.2.2"},
        {"manual", "ignore", "1.1.1.1,2.2.2.2", "", "1.1.1.1, 2.2.2.2"},
        {"disabled", "manual", "", "fd00::1,fd00::2", "fd00::1, fd00::2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Method4) + "/" + c.Method6);
        TFakeNmcli nm("有线连接 1");
        nm.SetMethods(c.Method4, c.Method6);
        nm.SetDns6("fd77::53");
        const auto r = RunProcess(args);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(nm.Dns(), c.Dns4);
        EXPECT_EQ(nm.DeviceDns(), c.Dns4);
        const bool has6 = std::string(c.Method6) == "manual" || std::string(c.Method6) == "auto";
        EXPECT_EQ(nm.Dns6(), has6 ? c.Dns6 : "fd77::53");
        EXPECT_EQ(nm.IgnoreAutoDns6(), has6 ? "yes" : "no");
        EXPECT_NE(r.Err.find("[有线连接 1]现在使用的DNS服务器: " + c.Shown + "\n"), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("设置DNS完成。"), std::string::npos) << r.Err;
        // NetworkManager takes no DNS settings of a family that is off: none are given.
        for (const std::string& m : Modifications(nm.Calls())) {
            if (std::string(c.Method4) == "disabled") {
                EXPECT_EQ(m.find("ipv4."), std::string::npos) << m;
            }
            if (!has6) {
                EXPECT_EQ(m.find("ipv6."), std::string::npos) << m;
            }
        }
    }
}

TEST(CliDns, AFamilyTheProfileLacksIsRefusedWithItsReason) {
    TFakeNmcli nm("c");
    auto r = RunProcess({LUMARO_CLI, "dns", "add", "c", "fd00::1", "1"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "[c]没有启用IPv6, 不能写入IPv6 DNS服务器[fd00::1]。\n");
    nm.SetMethods("disabled", "manual");
    r = RunProcess({LUMARO_CLI, "dns", "add", "c", "1.1.1.1", "1"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "[c]没有启用IPv4, 不能写入IPv4 DNS服务器[1.1.1.1]。\n");
    EXPECT_TRUE(Modifications(nm.Calls()).empty());
    // Nor is anything written when only IPv6 servers go to an IPv4-only profile.
    nm.SetMethods("manual", "disabled");
    nm.SetDns("9.9.9.9");
    r = RunProcess({LUMARO_CLI, "apply", "fd00::1"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("[c]没有启用IPv6, 用不了这次的DNS地址, 没有修改它。"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("没有一个网络连接能用这次的DNS地址"), std::string::npos) << r.Err;
    EXPECT_EQ(nm.Dns(), "9.9.9.9");
    EXPECT_TRUE(Modifications(nm.Calls()).empty());
    // An address already listed in another spelling is the same address.
    nm.SetMethods("manual", "manual");
    nm.SetDns6("fd00:0:0::1");
    r = RunProcess({LUMARO_CLI, "dns", "add", "c", "fd00::1", "1"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("已在[c]的DNS列表中"), std::string::npos) << r.Err;
}

TEST(CliDns, ClearEmptiesEveryFamilyThatIsOn) {
    TFakeNmcli nm("c");
    nm.SetMethods("auto", "auto");
    nm.SetDns("9.9.9.9");
    nm.SetDns6("fd77::53");
    auto r = RunProcess({LUMARO_CLI, "dns", "clear", "c"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(Modifications(nm.Calls()), std::vector<std::string>{"ipv4.dns  ipv4.ignore-auto-dns yes ipv6.dns  "
                                                                  "ipv6.ignore-auto-dns yes"});
    EXPECT_EQ(nm.DeviceDns6(), "");
    // IPv6 only: listed and cleared, IPv4 left as NetworkManager wants it.
    nm.ClearCalls();
    nm.SetMethods("disabled", "manual");
    nm.SetDns6("fd77::53");
    r = RunProcess({LUMARO_CLI, "dns", "clear", "c"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(Modifications(nm.Calls()), std::vector<std::string>{"ipv6.dns  ipv6.ignore-auto-dns yes"});
    EXPECT_EQ(RunProcess({LUMARO_CLI, "connections"}).Out, "c\n");
}

TEST(CliApply, EachConnectionTakesItsWholeListInOneChange) {
    TFakeNmcli nm("$(id); -x \"q\"");
    // No --connection: every connection there is.
    const auto r = RunProcess({LUMARO_CLI, "apply", "1.1.1.1", "2.2.2.2", "3.3.3.3"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // One modify (and its reapply): the connection is never without DNS, nor half-written.
    EXPECT_EQ(Modifications(nm.Calls()),
              (std::vector<std::string>{"ipv4.dns 1.1.1.1,2.2.2.2,3.3.3.3 ipv4.ignore-auto-dns yes"}));
    EXPECT_EQ(nm.Dns(), "1.1.1.1,2.2.2.2,3.3.3.3");
    EXPECT_EQ(nm.IgnoreAutoDns(), "yes");
    const std::string name = "$(id); -x \"q\"";
    // The steps are still told as the window shows them.
    EXPECT_NE(r.Err.find("正在清除[" + name + "]中原有的DNS设置。"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("正在向[" + name + "]中写入DNS地址[3.3.3.3]。"), std::string::npos) << r.Err;
    EXPECT_NE((r.Out + r.Err).find("设置DNS完成。"), std::string::npos);

    // Named connections, in the order given.
    nm.ClearCalls();
    nm.SetDns("9.9.9.9");
    const auto named = RunProcess({LUMARO_CLI, "apply", "--connection", name, "--connection", name, "1.1.1.1"});
    EXPECT_EQ(named.ExitCode, 0) << named.Err;
    EXPECT_EQ(Modifications(nm.Calls()), (std::vector<std::string>{"ipv4.dns 1.1.1.1 ipv4.ignore-auto-dns yes",
                                                                   "ipv4.dns 1.1.1.1 ipv4.ignore-auto-dns yes"}));
}

TEST(CliApply, FailedClearStopsWithTheErrorReport) {
    TFakeNmcli nm("A");
    nm.FailOn("modify");
    const auto r = RunProcess({LUMARO_CLI, "apply", "--connection", "A", "--connection", "B", "1.1.1.1"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find(kErrorHead), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("Error: fake failure at 'modify'.\r\n"), std::string::npos) << r.Err;
    // Nothing after the failed clear of A.
    EXPECT_EQ(r.Err.find("[B]"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("设置DNS完成。"), std::string::npos);
}

TEST(CliApply, FailedAddIsReportedAndCountsAsFailure) {
    TFakeNmcli nm("A");
    // An address twice in the list: the second is refused.
    const auto r = RunProcess({LUMARO_CLI, "apply", "--connection", "A", "1.1.1.1", "1.1.1.1", "2.2.2.2"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("未能向[A]中写入DNS地址[1.1.1.1]。"), std::string::npos) << r.Err;
    // The next address took the position the refused one left, in the one change.
    EXPECT_EQ(Modifications(nm.Calls()),
              (std::vector<std::string>{"ipv4.dns 1.1.1.1,2.2.2.2 ipv4.ignore-auto-dns yes"}));
    EXPECT_EQ(nm.Dns(), "1.1.1.1,2.2.2.2");
}

TEST(CliApply, NoConnectionWritesNothing) {
    TFakeNmcli nm;
    nm.FailOn("device");
    const auto r = RunProcess({LUMARO_CLI, "apply", "1.1.1.1"});
    EXPECT_EQ(r.ExitCode, 1);
    // The CLI says what is wrong rather than blaming the network card's driver.
    EXPECT_NE(r.Err.find("无法读取网络连接: Error: fake failure at 'device'."), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("此次没有进行任何设置。"), std::string::npos) << r.Err;
    EXPECT_TRUE(Modifications(nm.Calls()).empty());
}

namespace {

// A candidate file of the bed's responders.
std::string WriteServers(const TTempDir& dir, const std::vector<testbed::TResponderPlan>& plans) {
    const std::string path = dir.Path() + "/servers.txt";
    std::ofstream out(path);
    for (const auto& s : plans)
        out << s.Address << ",测试 " << s.DelayMs << "\n";
    return path;
}

// Every address any modify put into a profile's DNS list, however briefly.
std::set<std::string> EverWritten(const TCalls& calls) {
    std::set<std::string> addresses;
    for (const std::string& written : Modifications(calls)) {
        std::string list = written.substr(written.find(' ') + 1) + ",";
        for (size_t at; (at = list.find(',')) != std::string::npos; list.erase(0, at + 1))
            addresses.insert(list.substr(0, at));
    }
    return addresses;
}

std::vector<std::string> AutoArgs(const std::string& servers, std::uint16_t port) {
    return {LUMARO_CLI, "auto", "--servers", servers, "--port",    std::to_string(port),
            "--count",  "1",    "--timeout", "600",   "--threads", "30"};
}

} // namespace

TEST(CliAuto, WritesTheTenFastestFastestFirst) {
    std::vector<testbed::TResponderPlan> plans;
    const std::vector<std::string> addresses = testbed::LoopbackAddresses(0, 43, 14);
    for (size_t i = 0; i < addresses.size(); ++i) {
        testbed::TResponderPlan s;
        s.Address = addresses[i];
        // Table order is not speed order; two stay silent.
        s.Behaviour = i == 2 || i == 9 ? testbed::TBehaviour::Silent : testbed::TBehaviour::Answer;
        s.DelayMs = int((i * 5) % addresses.size()) * 25; // a permutation of 0..13 steps
        plans.push_back(s);
    }
    testbed::TLoopbackBed bed(plans);
    TTempDir dir;
    TFakeNmcli nm("有线连接 1");
    const auto r = testsupport::RunProcess(AutoArgs(WriteServers(dir, plans), bed.Port()));
    ASSERT_EQ(r.ExitCode, 0) << r.Err;

    std::vector<std::pair<int, std::string>> answering;
    for (const auto& s : plans)
        if (s.Behaviour == testbed::TBehaviour::Answer)
            answering.emplace_back(s.DelayMs, s.Address);
    std::sort(answering.begin(), answering.end());
    std::string fastest;
    std::string printed;
    for (int k = 0; k < 10; ++k) {
        fastest += (k ? "," : "") + answering[k].second;
        printed += answering[k].second + "\n";
    }
    EXPECT_EQ(nm.Dns(), fastest);
    EXPECT_EQ(nm.IgnoreAutoDns(), "yes");
    EXPECT_EQ(r.Out, printed);
    EXPECT_NE(r.Err.find("自动设置完成。\n你可以更流畅的浏览网页了。"), std::string::npos) << r.Err;
}

TEST(CliAuto, HijackCheckWritesNoHijacker) {
    // Twelve answer, the four fastest of them lie about names that do not exist: with the check,
    // the ten written are the eight honest ones.
    std::vector<testbed::TResponderPlan> plans;
    const std::vector<std::string> addresses = testbed::LoopbackAddresses(0, 46, 12);
    std::set<std::string> hijackers;
    std::string honest;
    for (size_t i = 0; i < addresses.size(); ++i) {
        testbed::TResponderPlan s;
        s.Address = addresses[i];
        s.DelayMs = int(i) * 20;
        s.OtherNames = i < 4 ? testbed::TOtherNames::Answer : testbed::TOtherNames::NxDomain;
        if (i < 4)
            hijackers.insert(s.Address);
        else
            honest += (honest.empty() ? "" : ",") + s.Address;
        plans.push_back(s);
    }
    testbed::TLoopbackBed bed(plans);
    TTempDir dir;
    TFakeNmcli nm;
    auto argv = AutoArgs(WriteServers(dir, plans), bed.Port());
    argv.push_back("--hijack");
    const auto r = testsupport::RunProcess(argv);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(nm.Dns(), honest);
    // Not even for a moment on the way there.
    for (const std::string& address : EverWritten(nm.Calls()))
        EXPECT_EQ(hijackers.count(address), 0u) << address;
}

TEST(CliAuto, HijackCheckWritesOnlyServersProvedHonest) {
    // The fastest answer the speed test's name but prove nothing about made-up names, or lie
    // about some only (an alias, AAAA questions); the three slowest are honest.
    using testbed::TOtherNames;
    const struct {
        TOtherNames Others;
        std::uint16_t HijackType;
    } kinds[] = {
        {TOtherNames::ServFail, 0},  {TOtherNames::Refused, 0},  {TOtherNames::Echo, 0},
        {TOtherNames::Truncated, 0}, {TOtherNames::Silent, 0},   {TOtherNames::Cname, 0},
        {TOtherNames::NxDomain, 28}, {TOtherNames::NxDomain, 0}, {TOtherNames::NxDomainWithSoa, 0},
        {TOtherNames::NoData, 0},
    };
    std::vector<testbed::TResponderPlan> plans;
    const std::vector<std::string> addresses = testbed::LoopbackAddresses(0, 47, std::size(kinds));
    std::string honest;
    std::string printed;
    for (size_t i = 0; i < addresses.size(); ++i) {
        testbed::TResponderPlan s;
        s.Address = addresses[i];
        s.DelayMs = int(i) * 10;
        s.OtherNames = kinds[i].Others;
        s.HijackType = kinds[i].HijackType;
        if (i >= 7) {
            honest += (honest.empty() ? "" : ",") + s.Address;
            printed += s.Address + "\n";
        }
        plans.push_back(s);
    }
    testbed::TLoopbackBed bed(plans);
    TTempDir dir;
    {
        TFakeNmcli nm;
        auto argv = AutoArgs(WriteServers(dir, plans), bed.Port());
        argv.push_back("--hijack");
        const auto r = testsupport::RunProcess(argv);
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(nm.Dns(), honest);
        EXPECT_EQ(r.Out, printed);
        // Not even for a moment on the way there.
        const std::set<std::string> barred(addresses.begin(), addresses.begin() + 7);
        for (const std::string& address : EverWritten(nm.Calls()))
            EXPECT_EQ(barred.count(address), 0u) << address;
    }
    // Without an honest one, nothing is written, and the reason is not silence.
    plans.resize(7);
    TFakeNmcli nm;
    auto argv = AutoArgs(WriteServers(dir, plans), bed.Port());
    argv.push_back("--hijack");
    const auto r = testsupport::RunProcess(argv);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Err.find("没有一个DNS服务器通过劫持检测(结果都是“劫持”或“未知”)。此次没有进行任何设置。"),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(OnlyReads(nm.Calls()));
}

TEST(CliAuto, NoAnswerWritesNothing) {
    std::vector<testbed::TResponderPlan> plans;
    for (const std::string& a : testbed::LoopbackAddresses(0, 44, 3)) {
        testbed::TResponderPlan s;
        s.Address = a;
        s.Behaviour = testbed::TBehaviour::Silent;
        plans.push_back(s);
    }
    testbed::TLoopbackBed bed(plans);
    TTempDir dir;
    TFakeNmcli nm;
    const auto r = testsupport::RunProcess(AutoArgs(WriteServers(dir, plans), bed.Port()));
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Err.find("所有的备选DNS都没响应。此次没有进行任何设置。"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
    // Nothing but the reading of the servers in use.
    EXPECT_TRUE(OnlyReads(nm.Calls()));
}

TEST(CliAuto, NoConnectionWritesNothing) {
    testbed::TResponderPlan s;
    s.Address = testbed::LoopbackAddresses(0, 45, 1)[0];
    testbed::TLoopbackBed bed({s});
    TTempDir dir;
    TFakeNmcli nm;
    nm.FailOn("device");
    const auto r = testsupport::RunProcess(AutoArgs(WriteServers(dir, {s}), bed.Port()));
    EXPECT_EQ(r.ExitCode, 1);
    // The CLI says what is wrong rather than blaming the network card's driver.
    EXPECT_NE(r.Err.find("无法读取网络连接: Error: fake failure at 'device'."), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("此次没有进行任何设置。"), std::string::npos) << r.Err;
    EXPECT_TRUE(Modifications(nm.Calls()).empty());
}

TEST(CliAuto, BadOptions) {
    TFakeNmcli nm;
    const std::vector<std::vector<std::string>> cases = {
        {"--threads", "0"}, {"--threads", "101"}, {"--timeout", "49"}, {"--count", "21"},
        {"--port", "0"},    {"--port", "x"},      {"extra"},           {"--servers", "/nonexistent/lumaro"},
        {"--csv"}, // test's table format; auto takes --json only
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {LUMARO_CLI, "auto"};
        argv.insert(argv.end(), c.begin(), c.end());
        const auto r = testsupport::RunProcess(argv);
        EXPECT_EQ(r.ExitCode, 2) << c[0];
        EXPECT_FALSE(r.Err.empty()) << c[0];
    }
    EXPECT_TRUE(nm.Calls().empty());
}

// An encrypted endpoint with systemd-resolved in use: its address goes into the list and the same
// one modify turns DNS over TLS on; a plain run afterwards and `dns restore` give the profile its
// own value back. An endpoint named alone is looked up once (localhost needs no resolver).
TEST(CliApplyEncrypted, OverTlsTakesTheSameModifyAndComesBack) {
    TFakeNmcli nm("A");
    nm.SetDnsMode("systemd-resolved");
    nm.SetDns("5.5.5.5");
    nm.SetDnsOverTls("0");
    const auto r =
        RunProcess({LUMARO_CLI, "apply", "--connection", "A", "223.5.5.5#tls://dns.alidns.com", "TLS://LocalHost"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(
        Modifications(nm.Calls()),
        (std::vector<std::string>{"ipv4.dns 223.5.5.5,127.0.0.1 ipv4.ignore-auto-dns yes connection.dns-over-tls 2"}));
    EXPECT_EQ(nm.DnsOverTls(), "2");
    EXPECT_EQ(nm.DeviceDns(), "223.5.5.5,127.0.0.1");
    EXPECT_NE(r.Err.find("[A]的DNS服务器只通过DNS over TLS使用(systemd-resolved)。"), std::string::npos) << r.Err;

    // Plain servers under DNS over TLS would be asked over TLS: the profile's own value returns.
    nm.ClearCalls();
    const auto plain = RunProcess({LUMARO_CLI, "apply", "--connection", "A", "8.8.8.8"});
    EXPECT_EQ(plain.ExitCode, 0) << plain.Err;
    EXPECT_EQ(Modifications(nm.Calls()),
              (std::vector<std::string>{"ipv4.dns 8.8.8.8 ipv4.ignore-auto-dns yes connection.dns-over-tls 0"}));
    EXPECT_EQ(nm.BusctlCalls(), 2u); // only the encrypted run asked the bus

    ASSERT_EQ(RunProcess({LUMARO_CLI, "apply", "--connection", "A", "1.1.1.1#tls://one.one.one.one"}).ExitCode, 0);
    EXPECT_EQ(nm.DnsOverTls(), "2");
    const auto restored = RunProcess({LUMARO_CLI, "dns", "restore"});
    EXPECT_EQ(restored.ExitCode, 0) << restored.Err;
    EXPECT_EQ(nm.Dns(), "5.5.5.5");
    EXPECT_EQ(nm.DnsOverTls(), "0");
}

// A backup entry from before encryption was kept holds the settings from before any change of
// ours: the first encrypted run adds the profile's value to it, so restore still puts it back;
// restoring an entry without one leaves the value alone.
TEST(CliApplyEncrypted, AnOlderBackupEntryGainsTheValueBeforeItChanges) {
    TFakeNmcli nm("A");
    nm.SetDnsMode("systemd-resolved");
    nm.SetDnsOverTls("1");
    std::filesystem::create_directories(nm.Folder() + "/machine");
    const std::string old = "LumaroDNS DNS backup 2\n[A]\nuuid=u-1\nipv4.dns=6.6.6.6\nipv4.ignore-auto-dns=no\nend 1\n";
    std::ofstream(nm.Folder() + "/machine/dns-backup", std::ios::binary) << old;
    ASSERT_EQ(RunProcess({LUMARO_CLI, "dns", "restore"}).ExitCode, 0);
    EXPECT_EQ(nm.Dns(), "6.6.6.6");
    EXPECT_EQ(nm.DnsOverTls(), "1");

    std::ofstream(nm.Folder() + "/machine/dns-backup", std::ios::binary) << old;
    const auto r = RunProcess({LUMARO_CLI, "apply", "--connection", "A", "9.9.9.9#tls://dns.quad9.net"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(nm.DnsOverTls(), "2");
    const auto listed = RunProcess({LUMARO_CLI, "dns", "backup"});
    EXPECT_NE(listed.Out.find("DNS over TLS: 尽量使用"), std::string::npos) << listed.Out;
    ASSERT_EQ(RunProcess({LUMARO_CLI, "dns", "restore"}).ExitCode, 0);
    EXPECT_EQ(nm.Dns(), "6.6.6.6");
    EXPECT_EQ(nm.DnsOverTls(), "1");
}

// What the system cannot use encrypted is refused before anything is asked of NetworkManager:
// the user is told why and the profile stays as it was.
TEST(CliApplyEncrypted, WhatTheSystemCannotUseChangesNothing) {
    const struct {
        const char* What;
        const char* Mode;
        bool ResolvedRuns;
        std::vector<std::string> Targets;
        const char* Told;
    } cases[] = {
        {"without systemd-resolved",
         "default",
         true,
         {"223.5.5.5#tls://dns.alidns.com"},
         "无法写入加密DNS[tls://dns.alidns.com]: 加密DNS需要systemd-resolved: NetworkManager没有把DNS交给systemd-"
         "resolved(它的DNS处理方式是 default)。此次没有进行任何设置。"},
        {"resolved configured but not running",
         "systemd-resolved",
         false,
         {"223.5.5.5#tls://dns.alidns.com"},
         "systemd-resolved没有运行"},
        {"DNS over HTTPS",
         "systemd-resolved",
         true,
         {"223.5.5.5#https://dns.alidns.com/dns-query"},
         "不支持DNS over HTTPS"},
        {"another port", "systemd-resolved", true, {"223.5.5.5#tls://dns.alidns.com:8853"}, "853端口"},
        {"plain servers beside it",
         "systemd-resolved",
         true,
         {"114.114.114.114", "223.5.5.5#tls://dns.alidns.com"},
         "不能与不加密的DNS地址[114.114.114.114]一起写入"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TFakeNmcli nm("A");
        nm.SetDns("5.5.5.5");
        nm.SetDnsMode(c.Mode, c.ResolvedRuns);
        std::vector<std::string> argv = {LUMARO_CLI, "apply", "--connection", "A"};
        argv.insert(argv.end(), c.Targets.begin(), c.Targets.end());
        const auto r = RunProcess(argv);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_NE(r.Err.find(c.Told), std::string::npos) << r.Err;
        EXPECT_TRUE(nm.Calls().empty());
        EXPECT_EQ(nm.Dns(), "");
        EXPECT_FALSE(std::filesystem::exists(nm.Folder() + "/machine/dns-backup"));
    }
    // A target that is none is a usage error.
    TFakeNmcli nm("A");
    for (const char* bad : {"1.2.3.4#", "1.2.3.4#ftp://x", "#tls://a.example", "0.0.0.0#tls://a.example"}) {
        const auto r = RunProcess({LUMARO_CLI, "apply", "--connection", "A", bad});
        EXPECT_EQ(r.ExitCode, 2) << bad << ": " << r.Err;
    }
    EXPECT_TRUE(nm.Calls().empty());
}
