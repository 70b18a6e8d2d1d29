// The window program asked only about itself: --help and --version print and end, as the
// command-line program does, without a display and without starting the window system.
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using testsupport::RunProcess;

namespace {

class WindowArgs : public testing::Test {
protected:
    // As on a console or over ssh: no display of any kind, nor Qt told of one.
    void SetUp() override {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            if (const char* value = std::getenv(name))
                FSaved.emplace_back(name, value);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : FSaved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> FSaved;
};

} // namespace

TEST_F(WindowArgs, VersionIsPrintedInTheCommandLineProgramsStyle) {
    const auto cli = RunProcess({LUMARO_CLI, "--version"});
    ASSERT_EQ(cli.ExitCode, 0);
    ASSERT_EQ(cli.Out.rfind("lumarodns-cli ", 0), 0u) << cli.Out;
    const auto window = RunProcess({LUMARO_GUI, "--version"});
    EXPECT_EQ(window.ExitCode, 0) << window.Err;
    EXPECT_EQ(window.Out, "lumarodns " + cli.Out.substr(std::string("lumarodns-cli ").size()));
    EXPECT_EQ(window.Out, std::string("lumarodns ") + LUMARO_VERSION + "\n");
    EXPECT_EQ(window.Err, "");
}

TEST_F(WindowArgs, HelpSaysWhatTheProgramIsAndNamesTheCommandLineProgram) {
    const auto help = RunProcess({LUMARO_GUI, "--help"});
    EXPECT_EQ(help.ExitCode, 0) << help.Err;
    EXPECT_EQ(help.Err, "");
    EXPECT_EQ(help.Out.rfind("用法: lumarodns [--help | --version]\n", 0), 0u) << help.Out;
    for (const char* part : {"DNS服务器的响应速度", "网络连接", "打开程序窗口", "lumarodns-cli --help"})
        EXPECT_NE(help.Out.find(part), std::string::npos) << part << "\n" << help.Out;
    // The short form, and the question after an argument meant for Qt, get the same answer.
    for (const std::vector<std::string>& args : {std::vector<std::string>{LUMARO_GUI, "-h"},
                                                 std::vector<std::string>{LUMARO_GUI, "-style", "fusion", "--help"}}) {
        const auto again = RunProcess(args);
        EXPECT_EQ(again.ExitCode, 0) << args.back();
        EXPECT_EQ(again.Out, help.Out) << args.back();
    }
}
