// lumarodns-cli list, --help, --version and bad usage; and that the programs carry the built-in
// list only scrambled.
#include "candidates/CandidateList.h"
#include "candidates/Hideinfo.h"
#include "support/Subprocess.h"
#include "wylib/Wynet.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using testsupport::RunProcess;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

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
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], items[i].Address + "," + items[i].Location);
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
