// The command runner on Windows: what reaches the list, the exit code, the folder, how the
// words reach the child, and that neither a flood of output nor a process the command leaves
// behind can hang it.
// Wywindows.h names constants that windows.h defines as macros: it comes first.
#include "wylib/Wywindows.h"

#include "WinTestUtil.h"
#include "wylib/Wytext_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using wylib::RunCommand;
using wintest::ReadBytes;
using wintest::TTempFolder;

namespace {

constexpr std::uint32_t kUntouched = 0xFFFFFFFFu;

struct TRun {
    bool Started = false;
    std::uint32_t ExitCode = kUntouched;
    std::vector<std::string> Lines;
};

TRun Child(const std::vector<std::string>& words, const std::string& folder = {}) {
    std::vector<std::string> argv{LUMARO_CHILD_TOOL};
    argv.insert(argv.end(), words.begin(), words.end());
    TRun r;
    r.Lines = {"stale entry"};
    r.Started = RunCommand(folder, argv, &r.Lines, r.ExitCode);
    return r;
}

std::vector<std::string> SplitNul(const std::string& bytes) {
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            words.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    return words;
}

} // namespace

TEST(RunCommandWin, CapturesStdoutAndStderrAndTheExitCode) {
    const TRun r = Child({"print", "first\\nsecond\\n", "trouble\\r\\n", "3"});
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(r.ExitCode, 3u);
    EXPECT_EQ(r.Lines, (std::vector<std::string>{"first", "second", "trouble"}));
}

TEST(RunCommandWin, NothingPrintedLeavesTheListEmpty) {
    const TRun r = Child({"print", "", "", "0"});
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(r.ExitCode, 0u);
    EXPECT_TRUE(r.Lines.empty());
}

TEST(RunCommandWin, ExitCodeWithoutAnOutputList) {
    std::uint32_t code = kUntouched;
    EXPECT_TRUE(RunCommand({}, {LUMARO_CHILD_TOOL, "print", "ignored\\n", "", "7"}, nullptr, code));
    EXPECT_EQ(code, 7u);
}

TEST(RunCommandWin, WhatCannotStartLeavesTheExitCodeAlone) {
    TTempFolder temp(L"lumaro-missing");
    const std::vector<std::vector<std::string>> argvs = {
        {temp.Utf8(L"no-such-program.exe")},
        {"lumaro-no-such-program-on-path"},
        {},
        {""},
    };
    for (const auto& argv : argvs) {
        std::vector<std::string> lines{"stale entry"};
        std::uint32_t code = kUntouched;
        EXPECT_FALSE(RunCommand({}, argv, &lines, code)) << (argv.empty() ? "(empty)" : argv[0]);
        EXPECT_EQ(code, kUntouched);
        EXPECT_TRUE(lines.empty());
    }
    // A folder that does not exist: the process cannot start there.
    const TRun r = Child({"print", "x", "", "0"}, temp.Utf8(L"no-such-folder\\"));
    EXPECT_FALSE(r.Started);
    EXPECT_EQ(r.ExitCode, kUntouched);
    EXPECT_TRUE(r.Lines.empty());
}

// Far more than a pipe holds: the runner must read while the child writes.
TEST(RunCommandWin, DrainsAMegabyteOfOutput) {
    const int lines = 10000;
    const TRun r = Child({"bulk", std::to_string(lines)});
    ASSERT_TRUE(r.Started);
    EXPECT_EQ(r.ExitCode, 0u);
    ASSERT_EQ(r.Lines.size(), static_cast<size_t>(lines) + 1);
    for (int i = 0; i < lines; i += 997) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "%07d", i);
        EXPECT_EQ(r.Lines[i], expected + std::string(92, 'x'));
    }
    EXPECT_EQ(r.Lines[lines - 1].substr(0, 7), "0009999");
    EXPECT_EQ(r.Lines.back(), "done");
}

// Every word arrives as one argument of the child, whatever it holds; no shell sees it.
TEST(RunCommandWin, EachWordArrivesWhole) {
    TTempFolder temp(L"lumaro-args");
    const std::vector<std::string> words = {
        "plain",
        "with blank",
        "",
        "quote\"inside",
        "\"quoted\"",
        "trailing backslash\\",
        "two trailing\\\\",
        "backslash\\\"quote",
        "\\\\server\\share\\",
        "a\\\\\\\"b c",
        "tab\there",
        " leading and trailing ",
        "本地连接 \"测试\" \\2\\",
        "%PATH% & | < > ^ ! ;",
        "-- --name=x",
    };
    std::vector<std::string> argv{"args", temp.Utf8(L"args.bin")};
    argv.insert(argv.end(), words.begin(), words.end());
    const TRun r = Child(argv);
    ASSERT_TRUE(r.Started);
    ASSERT_EQ(r.ExitCode, 0u);
    EXPECT_EQ(SplitNul(ReadBytes(temp.Path() + L"args.bin")), words);
}

TEST(RunCommandWin, CommandLineQuoting) {
    struct TCase {
        const wchar_t* Word;
        const wchar_t* Quoted;
    };
    const TCase cases[] = {
        {L"plain", L"plain"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"a\\b", L"a\\b"},
        {L"a\\ b\\", L"\"a\\ b\\\\\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"a\\\\", L"a\\\\"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(wylib::QuoteArgument(c.Word), c.Quoted) << wylib::WideToUtf8(c.Word);
    std::wstring line;
    EXPECT_FALSE(wylib::BuildCommandLine({"bad\"program", "x"}, line));
    ASSERT_TRUE(wylib::BuildCommandLine({"C:\\Program Files\\x.exe", "a b"}, line));
    EXPECT_EQ(line, L"\"C:\\Program Files\\x.exe\" \"a b\"");
}

TEST(RunCommandWin, RunsInTheGivenFolder) {
    TTempFolder folder(L"lumaro 运行 目录");
    const TRun r = Child({"cwd", folder.Utf8(L"cwd.txt")}, folder.Utf8());
    ASSERT_TRUE(r.Started);
    ASSERT_EQ(r.ExitCode, 0u);
    std::string expected = folder.Utf8();
    expected.pop_back(); // the folder as the child sees it has no trailing backslash
    EXPECT_EQ(ReadBytes(folder.Path() + L"cwd.txt"), expected);
}

TEST(RunCommandWin, StartsHiddenWithNothingToRead) {
    const TRun r = Child({"startup"});
    ASSERT_TRUE(r.Started);
    EXPECT_EQ(r.Lines, (std::vector<std::string>{"hidden", "input-ends"}));
}

// A console program prints in its console's code page; the list holds UTF-8.
TEST(RunCommandWin, OutputIsReadInTheConsoleCodePage) {
    struct TCase {
        unsigned CodePage;
        const char* Hex;
        const char* Text;
    };
    const TCase cases[] = {
        {936, "d6d0cec4cdf8c2e70d0a", "中文网络"},
        {437, "82e10d0a", "éß"},
        {850, "82e10d0a", "éß"},
    };
    const unsigned oem = GetOEMCP();
    for (const TCase& c : cases) {
        if (c.CodePage != oem)
            continue;
        const TRun r = Child({"bytes", c.Hex});
        ASSERT_TRUE(r.Started);
        EXPECT_EQ(r.Lines, (std::vector<std::string>{c.Text}));
        return;
    }
    GTEST_SKIP() << "no case for the OEM code page " << oem;
}

// A process the command starts and leaves running keeps the pipe open; the runner ends with
// the command all the same and hands back what it printed.
TEST(RunCommandWin, DoesNotWaitForWhatTheCommandLeftRunning) {
    TTempFolder temp(L"lumaro-hold");
    const TRun r = Child({"hold", temp.Utf8(L"pid.txt")});
    const DWORD pid = static_cast<DWORD>(std::stoul("0" + ReadBytes(temp.Path() + L"pid.txt")));
    HANDLE left = pid ? OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid) : nullptr;
    ASSERT_NE(left, nullptr) << "pid " << pid;
    const bool stillRunning = WaitForSingleObject(left, 0) == WAIT_TIMEOUT;
    TerminateProcess(left, 0);
    WaitForSingleObject(left, INFINITE);
    CloseHandle(left);
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(r.ExitCode, 0u);
    EXPECT_EQ(r.Lines, (std::vector<std::string>{"left a child"}));
    EXPECT_TRUE(stillRunning);
}
