// The command runner: what reaches the list, the exit code, the folder, and what the command
// inherits from us.
#include "wylib/Wywindows.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using wylib::RunCommand;
using wylib::RunCommandRaw;

namespace {

constexpr std::uint32_t kUntouched = 0xFFFFFFFFu;

std::vector<std::string> Sh(const std::string& script) {
    return {"sh", "-c", script};
}

struct TRun {
    bool Started = false;
    std::uint32_t ExitCode = kUntouched;
    std::vector<std::string> Lines;
};

TRun Exec(const std::vector<std::string>& argv, const std::string& folder = {}) {
    TRun r;
    r.Lines = {"stale entry"};
    r.Started = RunCommand(folder, argv, &r.Lines, r.ExitCode);
    return r;
}

} // namespace

TEST(SplitOutputLines, LineEnds) {
    struct TCase {
        const char* Text;
        std::vector<std::string> Lines;
    };
    const TCase cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\ntwo\n", {"one", "two"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"one\rtwo", {"one", "two"}},
        {"one\n\ntwo", {"one", "", "two"}},
        {"one\r\n\r\n", {"one", ""}},
        {"\n", {""}},
        {"a\n\rb", {"a", "", "b"}}, // LF CR is two line ends, not one
    };
    for (const TCase& c : cases) {
        std::vector<std::string> lines{"stale"};
        wylib::SplitOutputLines(c.Text, lines);
        EXPECT_EQ(lines, c.Lines) << '"' << c.Text << '"';
    }
}

TEST(RunCommand, NothingPrintedLeavesListEmpty) {
    const TRun r = Exec({"true"});
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(r.ExitCode, 0u);
    EXPECT_TRUE(r.Lines.empty());
}

TEST(RunCommand, TwoLinesGiveTwoEntries) {
    const TRun r = Exec({"printf", "first\\nsecond\\n"});
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(r.ExitCode, 0u);
    EXPECT_EQ(r.Lines, (std::vector<std::string>{"first", "second"}));
}

TEST(RunCommand, ExitCodeAndTextOfAFailingCommand) {
    const TRun ok = Exec(Sh("echo fine; exit 0"));
    EXPECT_TRUE(ok.Started);
    EXPECT_EQ(ok.ExitCode, 0u);
    EXPECT_EQ(ok.Lines, std::vector<std::string>{"fine"});

    // Standard error reaches the same list, in the order written.
    const TRun bad = Exec(Sh("echo out; echo err >&2; exit 3"));
    EXPECT_TRUE(bad.Started);
    EXPECT_EQ(bad.ExitCode, 3u);
    EXPECT_EQ(bad.Lines, (std::vector<std::string>{"out", "err"}));
}

TEST(RunCommand, MissingProgramIsNotStarted) {
    const TRun r = Exec({"/nonexistent/lumaro-no-such-program", "x"});
    EXPECT_FALSE(r.Started);
    EXPECT_EQ(r.ExitCode, kUntouched);
    EXPECT_TRUE(r.Lines.empty());

    const TRun onPath = Exec({"lumaro-no-such-program-on-path"});
    EXPECT_FALSE(onPath.Started);
    EXPECT_EQ(onPath.ExitCode, kUntouched);
    EXPECT_TRUE(onPath.Lines.empty());

    const TRun empty = Exec({});
    EXPECT_FALSE(empty.Started);
    EXPECT_EQ(empty.ExitCode, kUntouched);
}

TEST(RunCommand, NotExecutableIsNotStarted) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "lumaro-runcommand-noexec";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("#!/bin/sh\necho ran\n", f);
    std::fclose(f);
    const TRun r = Exec({file.string()});
    std::filesystem::remove(file);
    EXPECT_FALSE(r.Started);
    EXPECT_EQ(r.ExitCode, kUntouched);
}

TEST(RunCommand, WithoutOutputListStillGivesExitCode) {
    std::uint32_t code = kUntouched;
    EXPECT_TRUE(RunCommand({}, Sh("echo ignored; exit 5"), nullptr, code));
    EXPECT_EQ(code, 5u);
}

TEST(RunCommand, MegabyteOfOutputArrivesWhole) {
    // Far beyond a pipe's buffer: a runner that waits before reading would never return.
    std::string text;
    std::uint32_t code = kUntouched;
    ASSERT_TRUE(RunCommandRaw({}, Sh("dd if=/dev/zero bs=4096 count=256 2>/dev/null | tr '\\0' x; echo; echo end"),
                              &text, code));
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(text.size(), 1048576u + 1 + 4);
    EXPECT_EQ(text.find_first_not_of('x'), 1048576u);

    const TRun r = Exec(Sh("seq 1 200000"));
    EXPECT_EQ(r.ExitCode, 0u);
    ASSERT_EQ(r.Lines.size(), 200000u);
    EXPECT_EQ(r.Lines.front(), "1");
    EXPECT_EQ(r.Lines.back(), "200000");
}

TEST(RunCommand, RunsInTheGivenFolder) {
    const std::filesystem::path dir = std::filesystem::canonical(std::filesystem::temp_directory_path());
    const TRun r = Exec({"pwd"}, dir.string() + "/");
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(r.Lines, std::vector<std::string>{dir.string()});

    const TRun missing = Exec({"pwd"}, "/nonexistent/lumaro-folder/");
    EXPECT_FALSE(missing.Started);
    EXPECT_EQ(missing.ExitCode, kUntouched);
}

TEST(RunCommand, ArgumentsReachTheProgramAsGiven) {
    const std::vector<std::string> hostile = {"two words", "it's \"quoted\"", "a;b", "$(echo no)", "-x", "中文", ""};
    std::vector<std::string> argv = {"printf", "[%s]\\n"};
    argv.insert(argv.end(), hostile.begin(), hostile.end());
    const TRun r = Exec(argv);
    ASSERT_EQ(r.Lines.size(), hostile.size());
    for (size_t i = 0; i < hostile.size(); ++i)
        EXPECT_EQ(r.Lines[i], "[" + hostile[i] + "]");
}

TEST(RunCommand, KilledCommandReadsAsFailed) {
    const TRun r = Exec(Sh("kill -TERM $$"));
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(r.ExitCode, 128u + SIGTERM);
}

TEST(RunCommand, InputIsEmptyAndOurDescriptorsStayOurs) {
    // A command that reads its input ends at once instead of waiting on ours.
    const TRun cat = Exec({"cat"});
    EXPECT_EQ(cat.ExitCode, 0u);
    EXPECT_TRUE(cat.Lines.empty());

    const int leaked = ::open("/dev/null", O_RDONLY); // no close-on-exec on purpose
    ASSERT_GE(leaked, 0);
    const int high = ::dup2(leaked, 77);
    ASSERT_EQ(high, 77);
    const TRun fds = Exec(Sh("test -e /proc/self/fd/77 && echo inherited || echo closed"));
    ::close(high);
    ::close(leaked);
    EXPECT_EQ(fds.Lines, std::vector<std::string>{"closed"});
}

TEST(RunCommand, BackgroundChildDoesNotHoldTheRun) {
    // The command ends while a child of its own still holds the output open; the run ends with
    // the command.
    const TRun r = Exec(Sh("sleep 60 & echo $!"));
    ASSERT_EQ(r.ExitCode, 0u);
    ASSERT_EQ(r.Lines.size(), 1u);
    const long pid = std::strtol(r.Lines[0].c_str(), nullptr, 10);
    ASSERT_GT(pid, 1);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}
