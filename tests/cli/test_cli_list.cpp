// lumarodns-cli list, --help, --version and bad usage; and that the programs carry the built-in
// list only scrambled.
#include "candidates/CandidateList.h"
#include "candidates/Hideinfo.h"
#include "support/Subprocess.h"
#include "wylib/Wynet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

using namespace std::literals;
using testsupport::Lines;
using testsupport::RunProcess;

namespace {

std::string ReadBinary(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST(CliList, PrintsTheBuiltInList) {
    const auto r = RunProcess({LUMARO_CLI, "list"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const auto lines = Lines(r.Out);
    EXPECT_GE(lines.size(), 200u);
    std::vector<TDNSItem> items;
    ParseCandidates(CandidateListText(), items);
    ASSERT_EQ(lines.size(), items.size());
    // Each as its line in the list: the reach address and the filter mark after the place.
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], items[i].Address + "," + items[i].Location +
                                (items[i].ReachAddress.empty() ? "" : "," + items[i].ReachAddress) +
                                (items[i].Filtering ? ",filter" : ""));
    // The IPv6 resolvers are listed too, each after its IPv4 siblings.
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    for (const auto& [v4, v6] :
         {std::pair<std::string, std::string>{"1.0.0.1,美国 Cloudflare", "2606:4700:4700::1111,美国 Cloudflare"},
          {"223.6.6.6,浙江杭州 阿里云 AliDNS", "2400:3200::1,浙江杭州 阿里云 AliDNS"},
          {"149.112.112.9,瑞士 Quad9", "2620:fe::fe,瑞士 Quad9"}}) {
        ASSERT_LT(at(v6), static_cast<std::ptrdiff_t>(lines.size())) << v6;
        EXPECT_EQ(at(v6), at(v4) + 1) << v6;
    }
}

TEST(CliList, ReadsAServersFile) {
    const std::string path = testing::TempDir() + "cli_servers.txt";
    std::ofstream(path) << "127.0.1.1,本机 一\r\nnot-an-address,x\n127.0.1.2\n";
    const auto r = RunProcess({LUMARO_CLI, "list", "--servers", path});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "127.0.1.1,本机 一\n127.0.1.2,\n");
    std::remove(path.c_str());
}

TEST(CliList, BadUsageExitsTwo) {
    struct Case {
        std::vector<std::string> args;
        const char* errorPart;
    } cases[] = {
        {{"list", "--servers", "/nonexistent/list.txt"}, "/nonexistent/list.txt"},
        {{"list", "--servers"}, "--servers"},
        {{"list", "--bogus"}, "--bogus"},
        {{"list", "extra"}, "extra"},
        {{"frobnicate"}, "frobnicate"},
        {{}, "lumarodns-cli"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{LUMARO_CLI};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = RunProcess(argv);
        EXPECT_EQ(r.ExitCode, 2) << c.errorPart;
        EXPECT_NE(r.Err.find(c.errorPart), std::string::npos) << r.Err;
        EXPECT_TRUE(r.Out.empty()) << r.Out;
    }
}

TEST(CliList, HelpAndVersion) {
    const auto help = RunProcess({LUMARO_CLI, "--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_NE(help.Out.find("lumarodns-cli list"), std::string::npos);
    const auto version = RunProcess({LUMARO_CLI, "--version"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out, std::string("lumarodns-cli ") + LUMARO_VERSION + "\n");
}

// A reader of the binaries (strings, a hex editor) finds none of the list's addresses.
TEST(CliList, ProgramsHoldNoPlainCopyOfTheList) {
    std::vector<TDNSItem> items;
    ParseCandidates(CandidateListText(), items);
    ASSERT_FALSE(items.empty());
    std::vector<const char*> programs{LUMARO_CLI};
#ifdef LUMARO_GUI
    programs.push_back(LUMARO_GUI);
#endif
    for (const char* program : programs) {
        const std::string bytes = ReadBinary(program);
        ASSERT_GT(bytes.size(), 10000u) << program;
        for (const TDNSItem& item : items)
            EXPECT_EQ(bytes.find(item.Address + ","), std::string::npos) << item.Address << " in " << program;
        EXPECT_EQ(bytes.find("114.114.114.114"), std::string::npos) << program;
    }
}

namespace {

std::string WriteServers(const std::string& name, const std::string& bytes) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

} // namespace

TEST(CliList, ServersFileInEveryEncodingGivesUtf8) {
    const struct {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"utf8.txt", "127.0.1.1,北京\n127.0.1.2,上海\n"},
        {"bom.txt", "\xEF\xBB\xBF"
                    "127.0.1.1,北京\n127.0.1.2,上海\n"}, // the mark would hide the first address
        {"gbk.txt", "127.0.1.1,\xB1\xB1\xBE\xA9\r\n127.0.1.2,\xC9\xCF\xBA\xA3\r\n"},
        {"utf16.txt", std::string("\xFF\xFE"
                                  "1\0002\0007\0.\0000\0.\0001\0.\0001\0,\0\x17\x53\xAC\x4E\n\0"
                                  "1\0002\0007\0.\0000\0.\0001\0.\0002\0,\0\x0A\x4E\x77\x6D"sv)},
    };
    for (const auto& c : cases) {
        const std::string path = WriteServers(c.Name, c.Bytes);
        const auto r = RunProcess({LUMARO_CLI, "list", "--servers", path});
        EXPECT_EQ(r.ExitCode, 0) << c.Name << r.Err;
        EXPECT_EQ(r.Out, "127.0.1.1,北京\n127.0.1.2,上海\n") << c.Name;
        EXPECT_EQ(r.Err, "") << c.Name;
        std::remove(path.c_str());
    }
}

TEST(CliList, SkippedLinesAreNamedOnStderr) {
    const std::string path = WriteServers("mixed.txt", "127.0.1.1,一\n::1,IPv6\n\ndns.example,名字\n\x1B[2Jjunk\n"
                                                       "fe80::1%lo,接口\n127.0.1.2,二\n2001:DB8::0:1,大写\n");
    const auto r = RunProcess({LUMARO_CLI, "list", "--servers", path});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // IPv6 lines are servers like the others, in the list's order and their canonical text.
    EXPECT_EQ(r.Out, "127.0.1.1,一\n::1,IPv6\n127.0.1.2,二\n2001:db8::1,大写\n");
    // A line is told the family its address looks like and failed to be.
    EXPECT_EQ(r.Err, "lumarodns-cli: " + path + " 第4行没有有效的IPv4地址，已跳过: dns.example,名字\n" +
                         "lumarodns-cli: " + path + " 第5行没有有效的IPv4地址，已跳过: \\027[2Jjunk\n" +
                         "lumarodns-cli: " + path + " 第6行没有有效的IPv6地址，已跳过: fe80::1%lo,接口\n");
    std::remove(path.c_str());
}

// Endpoints and attributes print as the list writes them, canonical, so the output reads back as
// the same list; what does not fit is named with its line and why.
TEST(CliList, EndpointsAndAttributesPrintAsListLines) {
    const std::string path = WriteServers("attributes.txt", "TLS://DNS.Test:853,加密 一,127.0.0.1\n"
                                                            "127.0.1.1,家庭版, Filter\n"
                                                            "https://doh.test:8443/dns-query,加密 二,filter,::1\n"
                                                            "https://doh.test,没有路径\n"
                                                            "127.0.1.2,普通,127.0.0.1\n"
                                                            "tls://dot.test,未知,blocking\n");
    const auto r = RunProcess({LUMARO_CLI, "list", "--servers", path});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    const std::string out = "tls://dns.test,加密 一,127.0.0.1\n"
                            "127.0.1.1,家庭版,filter\n"
                            "https://doh.test:8443/dns-query,加密 二,::1,filter\n"
                            "127.0.1.2,普通\n"
                            "tls://dot.test,未知\n";
    EXPECT_EQ(r.Out, out);
    EXPECT_EQ(r.Err,
              "lumarodns-cli: " + path +
                  " 第4行已跳过: 不是有效的加密DNS地址: https://doh.test (DNS over HTTPS 须写路径, 例如 "
                  "https://doh.test/dns-query)\n"
                  "lumarodns-cli: " +
                  path + " 第5行: 地址属性 \"127.0.0.1\" 只用于加密DNS服务器 (tls://、https://)，已忽略\n" +
                  "lumarodns-cli: " + path +
                  " 第6行: 不认识的属性 \"blocking\"，已忽略 (可写 filter；加密DNS服务器之后还可写连接它的IP地址)\n");
    // What list printed is a list that reads as the same, without a word to say.
    const std::string again = WriteServers("attributes-again.txt", r.Out);
    const auto r2 = RunProcess({LUMARO_CLI, "list", "--servers", again});
    EXPECT_EQ(r2.ExitCode, 0) << r2.Err;
    EXPECT_EQ(r2.Out, out);
    EXPECT_EQ(r2.Err, "");
    std::remove(path.c_str());
    std::remove(again.c_str());
}

// An IPv6 candidate goes through the speed test's outputs as the text the list gave it, the
// canonical one: the table, the CSV, the JSON and the report all show the row's address. Nothing
// answers at the discard port of the loopback addresses, so nothing of the outcome is assumed.
TEST(CliList, AnIPv6CandidateShowsItsCanonicalTextInEveryOutput) {
    const std::string path = WriteServers("ipv6-outputs.txt", "0:0:0:0:0:0:0:1,本机 六\n127.0.0.1,本机 四\n");
    const std::string report = testing::TempDir() + "ipv6-report.html";
    const std::vector<std::string> run = {LUMARO_CLI, "test",    "--servers", path,        "--port",
                                          "9",        "--count", "1",         "--timeout", "100"};
    const std::vector<std::string> env = {"LUMARO_CONFIG=/nonexistent/x.ini"};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = run;
        argv.insert(argv.end(), extra.begin(), extra.end());
        return RunProcess(argv, env);
    };
    const auto table = with({"--report", report});
    ASSERT_EQ(table.ExitCode, 0) << table.Err;
    const auto rows = Lines(table.Out);
    EXPECT_EQ(
        std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r.rfind("::1\t本机 六\t", 0) == 0; }),
        1)
        << table.Out;
    std::ifstream page(report, std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("<td>::1</td>"), std::string::npos) << html;
    EXPECT_EQ(html.find("0:0:0:0:0:0:0:1"), std::string::npos);
    const auto csv = with({"--csv"});
    ASSERT_EQ(csv.ExitCode, 0) << csv.Err;
    EXPECT_NE(csv.Out.find("\r\n::1,本机 六,"), std::string::npos) << csv.Out;
    const auto json = with({"--json"});
    ASSERT_EQ(json.ExitCode, 0) << json.Err;
    EXPECT_NE(json.Out.find("{\"address\":\"::1\",\"location\":\"本机 六\""), std::string::npos) << json.Out;
    for (const std::string& out : {table.Out, csv.Out, json.Out})
        EXPECT_EQ(out.find("0:0:0:0:0:0:0:1"), std::string::npos) << out;
    std::remove(path.c_str());
    std::remove(report.c_str());
}

TEST(CliList, ServersFileWithNothingUsableExitsTwo) {
    const struct {
        const char* Name;
        std::string Bytes;
        int Warnings; // skipped lines named before the final message
    } cases[] = {
        {"empty.txt", "", 0},
        {"blank.txt", "\n  \r\n\t\n", 0},
        {"ipv6.txt", "fe80::1%eth0,a\n[2001:db8::1],b\n", 2},
        {"names.txt", "dns.google,谷歌\n", 1},
        {"bom-only.txt", "\xEF\xBB\xBF", 0},
    };
    for (const auto& c : cases) {
        const std::string path = WriteServers(c.Name, c.Bytes);
        for (const char* command : {"list", "test"}) {
            const auto r = RunProcess({LUMARO_CLI, command, "--servers", path}, {"LUMARO_CONFIG=/nonexistent/x.ini"});
            EXPECT_EQ(r.ExitCode, 2) << c.Name << " " << command;
            EXPECT_EQ(r.Out, "") << c.Name;
            const auto lines = Lines(r.Err);
            ASSERT_EQ(lines.size(), static_cast<size_t>(c.Warnings + 1)) << c.Name << r.Err;
            EXPECT_EQ(lines.back(),
                      "lumarodns-cli: " + path + " 中没有可用的备选DNS (每行应为 \"IPv4或IPv6地址,所在地\")");
        }
        std::remove(path.c_str());
    }
}

TEST(CliList, EndlessOrHugeInputIsRefused) {
    const auto r = RunProcess({LUMARO_CLI, "list", "--servers", "/dev/zero"});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("/dev/zero 超过 16 MiB"), std::string::npos) << r.Err;
}

TEST(CliList, EveryCommandPrintsItsOwnUsage) {
    const struct {
        std::vector<std::string> Args;
        const char* UsageStart;
    } cases[] = {
        {{"list", "--help"}, "用法: lumarodns-cli list "},
        {{"query", "--help"}, "用法: lumarodns-cli query "},
        {{"query", "1.2.3.4", "--help"}, "用法: lumarodns-cli query "},
        {{"test", "--help"}, "用法: lumarodns-cli test "},
        {{"test", "--count", "3", "--help"}, "用法: lumarodns-cli test "},
        {{"connections", "--help"}, "用法: lumarodns-cli connections"},
        {{"dns", "--help"}, "用法:\n  lumarodns-cli dns clear NAME"},
        {{"dns", "add", "--help"}, "用法:\n  lumarodns-cli dns clear NAME"},
        {{"apply", "--help"}, "用法: lumarodns-cli apply "},
        {{"auto", "--help"}, "用法: lumarodns-cli auto "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{LUMARO_CLI};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        const auto r = RunProcess(argv);
        EXPECT_EQ(r.ExitCode, 0) << c.Args[0] << r.Err;
        EXPECT_EQ(r.Out.rfind(c.UsageStart, 0), 0u) << r.Out;
        EXPECT_EQ(r.Err, "");
    }
    // The speed test's options are told with both commands that take them.
    for (const char* command : {"test", "auto"})
        EXPECT_NE(RunProcess({LUMARO_CLI, command, "--help"}).Out.find("--servers FILE"), std::string::npos);
    // After "--", and as an option's value, the word is no request for help: here an address
    // (refused) and a connection name, so nothing is written either way.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"apply", "--", "--help"}, {"apply", "--connection", "--help", "not-an-address"}}) {
        std::vector<std::string> argv{LUMARO_CLI};
        argv.insert(argv.end(), words.begin(), words.end());
        const auto r = RunProcess(argv);
        EXPECT_EQ(r.ExitCode, 2) << words[1];
        EXPECT_NE(r.Err.find("不是有效的IPv4地址"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out.find("用法"), std::string::npos) << r.Out;
    }
}
