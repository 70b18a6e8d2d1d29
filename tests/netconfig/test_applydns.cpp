// The two commands as argument vectors, the runner seam they go through, and the order of a
// run over connections and addresses.
#include "netconfig/ApplyDNS.h"
#include "wylib/Wythread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

using TArgv = std::vector<std::string>;

namespace {

std::string SelfPath() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Everything after the program word.
TArgv Tail(const TArgv& argv) {
    return TArgv(argv.begin() + 1, argv.end());
}

// Stands in for the system: answers each command from a script and records it, and records the
// steps the run reports.
class TRecordingSteps {
public:
    std::vector<std::string> Log;
    std::vector<bool> ClearAnswers; // by call, default true
    std::vector<bool> AddAnswers;   // by call, default true
    int Done = 0;
    // The run asks before each step; the answer turns true at that call (0 = never). Every
    // question but the first follows a finished step, so the flag is set as that step is reported.
    size_t StopAtQuestion = 0;
    std::atomic<bool> Stop{false};

    TRecordingSteps() {
        FPrevious = SetCommandRunner(
            [this](const std::string&, const TArgv& argv, std::vector<std::string>*, std::uint32_t& exitCode) {
                // program dns clear|add|restore -- NAME [ADDRESS INDEX]
                const std::string verb = argv.size() > 2 ? argv[2] : "?";
                std::string words;
                for (size_t i = 4; i < argv.size(); ++i)
                    words += " " + argv[i];
                bool ok = true;
                if (verb == "clear") {
                    Log.push_back("clear" + words);
                    ok = Answer(ClearAnswers, FClears++);
                } else if (verb == "add") {
                    Log.push_back("add" + words);
                    ok = Answer(AddAnswers, FAdds++);
                }
                exitCode = ok ? 0 : 1;
                return true;
            });
    }
    ~TRecordingSteps() { SetCommandRunner(FPrevious); }

    TApplyObserver Observer() {
        return [this](const TApplyStep& step) {
            switch (step.Kind) {
            case TApplyStep::TKind::Clearing:
            case TApplyStep::TKind::Adding:
                Log.push_back("show " + step.Text);
                break;
            case TApplyStep::TKind::StepDone:
                ++Done;
                if (StopAtQuestion != 0 && static_cast<size_t>(Done) + 1 >= StopAtQuestion)
                    Stop = true;
                break;
            case TApplyStep::TKind::Restoring:
                Log.push_back(std::string(step.Interrupted ? "restore interrupted " : "restore ") + step.Connection);
                break;
            default:
                break;
            }
        };
    }

    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        for (const std::string& l : Log)
            if (l.rfind("show ", 0) != 0)
                out.push_back(l);
        return out;
    }

private:
    static bool Answer(const std::vector<bool>& answers, size_t i) { return i >= answers.size() || answers[i]; }
    size_t FClears = 0;
    size_t FAdds = 0;
    TCommandRunner FPrevious;
};

// A run over the recorder, stopped from the start when its first question is to say so.
bool ApplyDNSSettings(const std::vector<std::string>& connections, const std::vector<std::string>& addresses,
                      TRecordingSteps& steps) {
    if (steps.StopAtQuestion == 1)
        steps.Stop = true;
    return ::ApplyDNSSettings(connections, addresses, steps.Observer(), steps.Stop);
}

// The run's lock files go to a folder of the test, not the user's own.
class TStateFolder : public ::testing::Environment {
public:
    void SetUp() override {
        char templ[] = "/tmp/lumaro-applydns.XXXXXX";
        FPath = ::mkdtemp(templ);
        ::setenv("XDG_STATE_HOME", FPath.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(FPath); }

private:
    std::string FPath;
};
const auto* const gStateFolder = ::testing::AddGlobalTestEnvironment(new TStateFolder);

} // namespace

TEST(FormatCommand, ArgumentsStayOneWordEach) {
    const std::vector<std::string> hostile = {"two words", "\"quoted\" 'too'", "a;b",   "$(rm -rf ~)", "-x", "--",
                                              "",          "line\nbreak",      "%s %d", "有线连接"};
    for (const std::string& h : hostile) {
        const TArgv argv = FormatCommand("prog dns add -- %s %s %d", {h, std::string("1.2.3.4"), 7LL});
        EXPECT_EQ(Tail(argv), (TArgv{"dns", "add", "--", h, "1.2.3.4", "7"})) << h;
    }
}

TEST(FormatCommand, WordsAndPlaceholders) {
    struct TCase {
        const char* Template;
        std::vector<TCommandArg> Args;
        TArgv Tail;
    };
    const TCase cases[] = {
        {"p   a \t b", {}, {"a", "b"}},
        {"p name=%s", {std::string("Local Area")}, {"name=Local Area"}},
        {"p %s%s", {std::string("x"), std::string("y")}, {"xy"}},
        {"p 100%% %d", {42LL}, {"100%", "42"}},
        {"p %s %s", {std::string("only")}, {"only", ""}},
        {"p %q", {std::string("x")}, {"%q"}},
        {"p %d", {-1LL}, {"-1"}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Tail(FormatCommand(c.Template, c.Args)), c.Tail) << c.Template;
    EXPECT_TRUE(FormatCommand("   ", {}).empty());
}

TEST(FormatCommand, ProgramBesideTheRunningExecutable) {
    const std::string self = SelfPath();
    ASSERT_FALSE(self.empty());
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    EXPECT_EQ(CommandFolder(), folder);
    const std::string name = self.substr(folder.size());
    EXPECT_EQ(FormatCommand(name + " x", {})[0], self);
    // Not beside us: still beside us, so that no namesake on PATH runs in its place.
    EXPECT_EQ(FormatCommand("lumarodns-cli x", {})[0], folder + "lumarodns-cli");
    // A path is taken as it stands.
    EXPECT_EQ(FormatCommand("/bin/true", {})[0], "/bin/true");
}

TEST(CommandLines, CallOurOwnCommandLineProgram) {
    const TArgv clear = ClearCommandLine("eth 0");
    ASSERT_FALSE(clear.empty());
    EXPECT_EQ(clear[0], CommandFolder() + "lumarodns-cli");
    EXPECT_EQ(Tail(clear), (TArgv{"dns", "clear", "--", "eth 0"}));
    const TArgv add = AddCommandLine("--help", "223.5.5.5", 3);
    EXPECT_EQ(add[0], clear[0]);
    EXPECT_EQ(Tail(add), (TArgv{"dns", "add", "--", "--help", "223.5.5.5", "3"}));
}

TEST(CommandLines, NoNamesakeOnPathStandsInForOurProgram) {
    // Nothing named lumarodns-cli beside this test program; one on PATH that would succeed.
    namespace fs = std::filesystem;
    ASSERT_FALSE(fs::exists(CommandFolder() + "lumarodns-cli"));
    const fs::path dir = fs::temp_directory_path() / ("lumaro-namesake-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::ofstream script(dir / "lumarodns-cli");
        script << "#!/bin/sh\nexit 0\n";
    }
    fs::permissions(dir / "lumarodns-cli", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
    std::vector<std::string> output = {"stale"};
    const bool cleared = RunClearCommand("c", output);
    const bool added = RunAddCommand("c", "1.2.3.4", 1);
    ::setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(dir);
    EXPECT_FALSE(cleared);
    EXPECT_FALSE(added);
    EXPECT_TRUE(output.empty());
}

TEST(CommandLines, RunThroughTheInstalledRunnerInTheProgramFolder) {
    std::vector<std::pair<std::string, TArgv>> seen;
    std::uint32_t presetSeen = 0;
    std::uint32_t answer = 0;
    bool start = true;
    const TCommandRunner previous = SetCommandRunner(
        [&](const std::string& folder, const TArgv& argv, std::vector<std::string>* output, std::uint32_t& exitCode) {
            seen.emplace_back(folder, argv);
            presetSeen = exitCode;
            if (!start)
                return false; // not started: the exit code stays as it was
            if (output)
                *output = {"line 1", "line 2"};
            exitCode = answer;
            return true;
        });

    std::vector<std::string> output;
    EXPECT_TRUE(RunClearCommand("c", output));
    EXPECT_EQ(presetSeen, 0xFFFFFFFFu);
    EXPECT_EQ(output, (std::vector<std::string>{"line 1", "line 2"}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, CommandFolder());
    EXPECT_EQ(seen[0].second, ClearCommandLine("c"));

    answer = 1;
    EXPECT_FALSE(RunClearCommand("c", output));
    EXPECT_FALSE(RunAddCommand("c", "1.2.3.4", 1));
    answer = 0;
    EXPECT_TRUE(RunAddCommand("c", "1.2.3.4", 2));
    EXPECT_EQ(seen.back().second, AddCommandLine("c", "1.2.3.4", 2));
    start = false;
    EXPECT_FALSE(RunClearCommand("c", output));
    EXPECT_FALSE(RunAddCommand("c", "1.2.3.4", 1));

    SetCommandRunner(previous);
}

TEST(Texts, StepsAndErrorReport) {
    EXPECT_EQ(ClearingText("本地连接"), "正在清除[本地连接]中原有的DNS设置。");
    EXPECT_EQ(AddingText("本地连接", "1.2.3.4"), "正在向[本地连接]中写入DNS地址[1.2.3.4]。");
    EXPECT_EQ(ClearingText(""), "正在清除[]中原有的DNS设置。");
    const std::string head = std::string("设置中遇到问题。设置停止。\n") +
                             "若不能解决问题，测试结果仍然有效，可据此在网络属性中手工设置DNS。\n" +
                             "系统错误提示为:\n";
    EXPECT_EQ(ClearErrorReport({}), head);
    EXPECT_EQ(ClearErrorReport({"Error: one", "two"}), head + "Error: one\r\ntwo\r\n");
}

TEST(ApplyDNSSettings, TwoConnectionsThreeAddresses) {
    TRecordingSteps steps;
    EXPECT_FALSE(ApplyDNSSettings({"A", "B"}, {"1.1.1.1", "2.2.2.2", "3.3.3.3"}, steps));
    EXPECT_EQ(steps.Commands(),
              (std::vector<std::string>{"clear A", "add A 1.1.1.1 1", "add A 2.2.2.2 2", "add A 3.3.3.3 3", "clear B",
                                        "add B 1.1.1.1 1", "add B 2.2.2.2 2", "add B 3.3.3.3 3"}));
    EXPECT_EQ(steps.Done, 8);
    EXPECT_EQ(ApplyStepCount(2, 3), 8);
    // Each step is shown before its command.
    ASSERT_EQ(steps.Log.size(), 16u);
    EXPECT_EQ(steps.Log[0], "show " + ClearingText("A"));
    EXPECT_EQ(steps.Log[2], "show " + AddingText("A", "1.1.1.1"));
}

TEST(ApplyDNSSettings, FailedAddLeavesItsPositionToTheNext) {
    TRecordingSteps steps;
    steps.AddAnswers = {true, false, true, false, false, true};
    EXPECT_FALSE(ApplyDNSSettings({"A", "B"}, {"1.1.1.1", "2.2.2.2", "3.3.3.3"}, steps));
    EXPECT_EQ(steps.Commands(),
              (std::vector<std::string>{"clear A", "add A 1.1.1.1 1", "add A 2.2.2.2 2", "add A 3.3.3.3 2", "clear B",
                                        "add B 1.1.1.1 1", "add B 2.2.2.2 1", "add B 3.3.3.3 1"}));
    EXPECT_EQ(steps.Done, 8);
}

TEST(ApplyDNSSettings, FailedClearStopsTheRun) {
    TRecordingSteps steps;
    steps.ClearAnswers = {true, false, true};
    EXPECT_TRUE(ApplyDNSSettings({"A", "B", "C"}, {"1.1.1.1", "2.2.2.2"}, steps));
    EXPECT_EQ(steps.Commands(), (std::vector<std::string>{"clear A", "add A 1.1.1.1 1", "add A 2.2.2.2 2", "clear B"}));
    EXPECT_EQ(steps.Done, 3);

    TRecordingSteps first;
    first.ClearAnswers = {false};
    EXPECT_TRUE(ApplyDNSSettings({"A"}, {"1.1.1.1"}, first));
    EXPECT_EQ(first.Commands(), std::vector<std::string>{"clear A"});
}

TEST(ApplyDNSSettings, NoAddressesOnlyClears) {
    TRecordingSteps steps;
    EXPECT_FALSE(ApplyDNSSettings({"A", "B"}, {}, steps));
    EXPECT_EQ(steps.Commands(), (std::vector<std::string>{"clear A", "clear B"}));
    EXPECT_EQ(steps.Done, ApplyStepCount(2, 0));
    EXPECT_EQ(ApplyStepCount(2, 0), 2);
}

TEST(ApplyDNSSettings, NoAddressWrittenGivesTheConnectionItsOldSettingsBack) {
    TRecordingSteps steps;
    steps.AddAnswers = {true, true, false, false};
    EXPECT_TRUE(ApplyDNSSettings({"A", "B", "C"}, {"1.1.1.1", "2.2.2.2"}, steps));
    // B was cleared and got nothing: it is restored and the run stops before C is touched.
    EXPECT_EQ(steps.Commands(), (std::vector<std::string>{"clear A", "add A 1.1.1.1 1", "add A 2.2.2.2 2", "clear B",
                                                          "add B 1.1.1.1 1", "add B 2.2.2.2 1", "restore B"}));
}

TEST(ApplyDNSSettings, StopBetweenStepsLeavesEachConnectionAsBeforeOrAsWritten) {
    // Questions come before each connection and before each of its adds: 1 A, 2-3 A's adds,
    // 4 B, 5-6 B's adds.
    struct TCase {
        size_t StopAt;
        std::vector<std::string> Commands;
    };
    const TCase cases[] = {
        {1, {}},
        {2, {"clear A", "restore interrupted A"}},
        {3, {"clear A", "add A 1.1.1.1 1", "restore interrupted A"}},
        {4, {"clear A", "add A 1.1.1.1 1", "add A 2.2.2.2 2"}},
        {6, {"clear A", "add A 1.1.1.1 1", "add A 2.2.2.2 2", "clear B", "add B 1.1.1.1 1", "restore interrupted B"}},
    };
    for (const TCase& c : cases) {
        TRecordingSteps steps;
        steps.StopAtQuestion = c.StopAt;
        EXPECT_TRUE(ApplyDNSSettings({"A", "B"}, {"1.1.1.1", "2.2.2.2"}, steps)) << c.StopAt;
        EXPECT_EQ(steps.Commands(), c.Commands) << c.StopAt;
    }
}

TEST(Texts, RescueReportSaysWhatHappened) {
    const std::string done = RescueReport("eth", false, true, {});
    EXPECT_NE(done.find("没能向[eth]中写入任何DNS地址"), std::string::npos) << done;
    EXPECT_NE(done.find("已恢复它原有的DNS设置"), std::string::npos) << done;
    EXPECT_NE(RescueReport("eth", true, true, {}).find("设置被中断"), std::string::npos);
    const std::string failed = RescueReport("eth", true, false, {"Error: boom"});
    EXPECT_NE(failed.find("Error: boom"), std::string::npos) << failed;
    EXPECT_NE(failed.find("lumarodns-cli dns restore"), std::string::npos) << failed;
}

namespace {

// The test's thread as the window's main thread: steps arrive through its queue.
class TMainThread {
public:
    TMainThread() { FPrevious = wylib::SetMainThreadExecutor(&FExecutor); }
    ~TMainThread() { wylib::SetMainThreadExecutor(FPrevious); }
    // Takes what the worker posted until done holds; false when it did not within a bound.
    bool RunUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i)
            FExecutor.WaitAndProcess(10);
        return done();
    }
    wylib::TQueueExecutor FExecutor;

private:
    wylib::TMainThreadExecutor* FPrevious = nullptr;
};

std::string Described(const TApplyStep& step) {
    switch (step.Kind) {
    case TApplyStep::TKind::Clearing:
        return "clearing " + step.Connection;
    case TApplyStep::TKind::Adding:
        return "adding " + step.Address + " " + std::to_string(step.Number) + "/" + std::to_string(step.Count);
    case TApplyStep::TKind::StepDone:
        return step.Succeeded ? "done" : "failed";
    case TApplyStep::TKind::ClearFailed:
        return "clear failed";
    case TApplyStep::TKind::Restoring:
        return std::string(step.Interrupted ? "restoring interrupted " : "restoring ") + step.Connection;
    case TApplyStep::TKind::Rescued:
        return "rescued: " + step.Text;
    case TApplyStep::TKind::Finished:
        return step.Stopped ? "finished stopped" : "finished";
    }
    return "?";
}

} // namespace

// A run on its worker: the main thread takes the steps while a command is still running, and a
// stop requested then ends the run before the next add, with the connection's settings put back.
TEST(TDNSApplyRun, StepsArriveWhileACommandRunsAndAStopRescues) {
    TMainThread main;
    std::atomic<bool> adding{false};
    std::atomic<bool> release{false};
    std::mutex lock;
    std::vector<std::string> commands;
    const TCommandRunner previous = SetCommandRunner(
        [&](const std::string&, const TArgv& argv, std::vector<std::string>*, std::uint32_t& exitCode) {
            {
                std::lock_guard guard(lock);
                commands.push_back(argv.size() > 2 ? argv[2] : "?");
            }
            if (argv.size() > 2 && argv[2] == "add") {
                adding = true;
                for (int i = 0; i < 1000 && !release; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            exitCode = 0;
            return true;
        });
    std::vector<std::string> steps;
    bool mainThreadOnly = true;
    TDNSApplyRun run;
    run.Start({"A", "B"}, {"1.1.1.1", "2.2.2.2"}, [&](const TApplyStep& step) {
        mainThreadOnly = mainThreadOnly && main.FExecutor.IsMainThread();
        steps.push_back(Described(step));
    });
    EXPECT_TRUE(run.Active());
    // The add waits; its step has reached this thread all the same.
    ASSERT_TRUE(main.RunUntil([&] { return adding && steps.size() == 3; }));
    EXPECT_EQ(steps, (std::vector<std::string>{"clearing A", "done", "adding 1.1.1.1 1/2"}));
    run.RequestStop();
    release = true;
    ASSERT_TRUE(main.RunUntil([&] { return !run.Active(); }));
    EXPECT_EQ(steps,
              (std::vector<std::string>{"clearing A", "done", "adding 1.1.1.1 1/2", "done", "restoring interrupted A",
                                        "rescued: " + RescueReport("A", true, true, {}), "finished stopped"}));
    EXPECT_EQ(commands, (std::vector<std::string>{"clear", "add", "restore"}));
    EXPECT_TRUE(mainThreadOnly);
    SetCommandRunner(previous);
}

// The owner may wait for the worker while its main thread takes nothing: the worker never waits
// for the main thread, so the two cannot wait for each other, and what was not taken is dropped.
TEST(TDNSApplyRun, StopNeverWaitsForTheMainThread) {
    TMainThread main;
    const TCommandRunner previous =
        SetCommandRunner([&](const std::string&, const TArgv&, std::vector<std::string>*, std::uint32_t& exitCode) {
            exitCode = 0;
            return true;
        });
    int delivered = 0;
    {
        TDNSApplyRun run;
        run.Start({"A", "B", "C"}, {"1.1.1.1", "2.2.2.2", "3.3.3.3"}, [&](const TApplyStep&) { ++delivered; });
        run.Stop();
        EXPECT_FALSE(run.Active());
    }
    main.FExecutor.ProcessPending();
    EXPECT_EQ(delivered, 0);
    SetCommandRunner(previous);
}
