// A run as one transaction: the steps the writer process reports read back whole, its journal
// reads back whole, and a run killed at any moment leaves every connection as it was or as
// written, device and profile agreeing, once the next command has run, which says what it did.
#include "netconfig/ApplyDNS.h"
#include "netconfig/RunJournal.h"
#include "support/EnvGuard.h"
#include "support/FakeNmcli.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using testsupport::RunProcess;

namespace {

TApplyStep MakeStep(TApplyStep::TKind kind, std::string text) {
    TApplyStep s;
    s.Kind = kind;
    s.Text = std::move(text);
    return s;
}

} // namespace

TEST(ApplyStepLine, EveryFieldComesBackWhateverItHolds) {
    std::vector<TApplyStep> steps;
    TApplyStep adding = MakeStep(TApplyStep::TKind::Adding, "正在向[a\tb]中写入DNS地址[2001:db8::1]。");
    adding.Connection = "a\tb\nc \\ d";
    adding.Address = "2001:db8::1";
    adding.Index = 2;
    adding.Number = 3;
    adding.Count = 10;
    steps.push_back(adding);
    TApplyStep failed = MakeStep(TApplyStep::TKind::ClearFailed, "设置中遇到问题。\n系统错误提示为:\r\nError: x\r\n");
    failed.Output = {"Error: x", "", "\ttabbed"};
    steps.push_back(failed);
    TApplyStep checked = MakeStep(TApplyStep::TKind::Checked, "[c]现在使用的DNS服务器: 1.1.1.1");
    checked.Succeeded = true;
    checked.Servers = {"1.1.1.1", "fd00::53"};
    steps.push_back(checked);
    TApplyStep finished = MakeStep(TApplyStep::TKind::Finished, "");
    finished.Stopped = true;
    finished.Failed = true;
    finished.Interrupted = true;
    finished.Steps = 7;
    steps.push_back(finished);
    steps.push_back(MakeStep(TApplyStep::TKind::Recovered, "上次设置DNS时程序没有正常结束"));
    for (const TApplyStep& step : steps) {
        const std::string line = FormatApplyStep(step);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        TApplyStep back;
        ASSERT_TRUE(ParseApplyStep(line, back)) << line;
        EXPECT_EQ(back.Kind, step.Kind);
        EXPECT_EQ(back.Connection, step.Connection);
        EXPECT_EQ(back.Address, step.Address);
        EXPECT_EQ(std::vector<int>({back.Index, back.Number, back.Count, back.Steps}),
                  std::vector<int>({step.Index, step.Number, step.Count, step.Steps}));
        EXPECT_EQ(std::vector<bool>({back.Succeeded, back.Interrupted, back.Stopped, back.Failed}),
                  std::vector<bool>({step.Succeeded, step.Interrupted, step.Stopped, step.Failed}));
        EXPECT_EQ(back.Text, step.Text);
        EXPECT_EQ(back.Output, step.Output);
        EXPECT_EQ(back.Servers, step.Servers);
    }
    // Whatever else a writer might print is no step.
    const std::string good = FormatApplyStep(checked);
    for (const std::string& other : {std::string(), std::string("正在清除[c]中原有的DNS设置。"), good + "\tmore",
                                     good.substr(0, good.rfind('\t')), "x" + good.substr(1)}) {
        TApplyStep back;
        EXPECT_FALSE(ParseApplyStep(other, back)) << other;
    }
}

TEST(RunJournalText, RecordsComeBackWithTheirState) {
    TJournalRecord a;
    a.Old = {"有线 \"1\"", "u-1", {"5.5.5.5"}, false, true, {"fd00::53"}, false, "0"};
    a.New = {"有线 \"1\"", "u-1", {"1.1.1.1", "8.8.8.8"}, true, true, {}, true, "2"};
    a.Closed = true;
    TJournalRecord b;
    b.Old = {"new", "u-2", {}, false};
    b.New = {"new", "u-2", {"9.9.9.9"}, true};
    for (const std::vector<TJournalRecord>& records :
         {std::vector<TJournalRecord>{}, std::vector<TJournalRecord>{a}, std::vector<TJournalRecord>{a, b}}) {
        std::vector<TJournalRecord> back;
        std::string error;
        ASSERT_TRUE(ParseRunJournal(FormatRunJournal(records), back, error)) << error;
        EXPECT_EQ(back, records);
    }
    const std::string text = FormatRunJournal({a, b});
    std::vector<TJournalRecord> back;
    std::string error;
    // A journal cut off, or anything else, is not taken for one.
    EXPECT_FALSE(ParseRunJournal(text.substr(0, text.size() - 8), back, error));
    EXPECT_FALSE(ParseRunJournal("LumaroDNS DNS backup 1\n", back, error));
    EXPECT_FALSE(ParseRunJournal("", back, error));
}

namespace {

// The CLI started in a process group of its own, so that it and the nmcli it waits for can be
// killed together.
pid_t StartInGroup(const std::vector<std::string>& argv) {
    std::vector<char*> cargs;
    for (const std::string& a : argv)
        cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, cargs[0], &actions, &attr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return r == 0 ? pid : -1;
}

// Waits until the file is there or the process has ended; true when it ended on its own.
bool EndedBefore(pid_t pid, const std::string& file, int& status) {
    for (int i = 0; i < 2000; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return true;
        if (fs::exists(file))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

TEST(InterruptedRun, KilledAtEveryCallTheNextCommandPutsItRight) {
    const std::vector<std::string> apply = {LUMARO_CLI, "apply",   "--connection", "LAN",
                                            "1.1.1.1",  "fd00::1", "8.8.8.8"};
    // The moments: each nmcli call of an uninterrupted run, a repeated poll once.
    std::vector<size_t> moments;
    {
        TFakeNmcli nm("LAN");
        nm.SetMethods("auto", "manual");
        nm.SetDns("5.5.5.5");
        nm.SetDns6("fd00::53");
        const auto whole = RunProcess(apply);
        ASSERT_EQ(whole.ExitCode, 0) << whole.Err;
        const auto calls = nm.Calls();
        for (size_t i = 0; i < calls.size(); ++i) {
            if (i == 0 || calls[i] != calls[i - 1])
                moments.push_back(i);
        }
        EXPECT_FALSE(fs::exists(nm.Folder() + "/machine/run-journal"));
    }
    ASSERT_GT(moments.size(), 4u);
    int told = 0;
    int kept = 0;
    for (const size_t at : moments) {
        SCOPED_TRACE("killed at nmcli call " + std::to_string(at));
        TFakeNmcli nm("LAN");
        nm.SetMethods("auto", "manual");
        nm.SetDns("5.5.5.5");
        nm.SetDns6("fd00::53");
        {
            const TEnvGuard block("FAKE_NM_BLOCK_AT", std::to_string(at).c_str());
            const pid_t pid = StartInGroup(apply);
            ASSERT_GT(pid, 0);
            int status = 0;
            if (!EndedBefore(pid, nm.Folder() + "/blocked", status)) {
                ::kill(-pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
        const bool journal = fs::exists(nm.Folder() + "/machine/run-journal");
        // The next command: one that lists, or the window's writer started with nothing to write,
        // as the window does when it starts, whose report comes back as steps.
        const bool listing = (at % 2) == 0;
        auto next = RunProcess(listing ? std::vector<std::string>{LUMARO_CLI, "connections"}
                                       : std::vector<std::string>{LUMARO_CLI, "write"});
        EXPECT_EQ(next.ExitCode, 0) << next.Err;
        if (listing) {
            EXPECT_EQ(next.Out, "LAN\n");
        } else {
            std::string recovered;
            for (const std::string& line : testsupport::Lines(next.Out)) {
                TApplyStep step;
                ASSERT_TRUE(ParseApplyStep(line, step)) << line;
                if (step.Kind == TApplyStep::TKind::Recovered)
                    recovered += step.Text + "\n";
            }
            next.Err += recovered;
        }
        EXPECT_FALSE(fs::exists(nm.Folder() + "/machine/run-journal")) << next.Err;
        // As before, or as written; the device shows what the profile holds.
        const bool before = nm.Dns() == "5.5.5.5" && nm.IgnoreAutoDns() == "no" && nm.Dns6() == "fd00::53";
        const bool written = nm.Dns() == "1.1.1.1,8.8.8.8" && nm.IgnoreAutoDns() == "yes" && nm.Dns6() == "fd00::1";
        EXPECT_TRUE(before || written) << nm.Dns() << " " << nm.IgnoreAutoDns() << " " << nm.Dns6();
        EXPECT_EQ(nm.DeviceDns(), nm.Dns());
        EXPECT_EQ(nm.DeviceDns6(), nm.Dns6());
        if (journal) {
            ++told;
            EXPECT_NE(next.Err.find("上次设置DNS时程序没有正常结束: [LAN]"), std::string::npos) << next.Err;
            kept += written ? 1 : 0;
        } else {
            EXPECT_EQ(next.Err, "");
        }
    }
    // Some moments fell between the record and its end: those were put right and told.
    EXPECT_GT(told, 0);
}

// The same with DNS over TLS: the list and the encryption change in one modify, and whatever
// moment cuts the run off, the next command leaves the profile with both as before or both as
// written, never servers of one with the encryption of the other.
TEST(InterruptedRun, AnEncryptedWriteCutOffIsPutRightWhole) {
    const std::vector<std::string> apply = {LUMARO_CLI, "apply", "--connection", "LAN",
                                            "1.1.1.1#tls://one.one.one.one"};
    size_t calls = 0;
    {
        TFakeNmcli nm("LAN");
        nm.SetDnsMode("systemd-resolved");
        nm.SetDns("5.5.5.5");
        nm.SetDnsOverTls("0");
        ASSERT_EQ(RunProcess(apply).ExitCode, 0);
        ASSERT_EQ(nm.DnsOverTls(), "2");
        calls = nm.Calls().size();
    }
    int told = 0;
    for (size_t at = 0; at < calls; ++at) {
        SCOPED_TRACE("killed at nmcli call " + std::to_string(at));
        TFakeNmcli nm("LAN");
        nm.SetDnsMode("systemd-resolved");
        nm.SetDns("5.5.5.5");
        nm.SetDnsOverTls("0");
        {
            const TEnvGuard block("FAKE_NM_BLOCK_AT", std::to_string(at).c_str());
            const pid_t pid = StartInGroup(apply);
            ASSERT_GT(pid, 0);
            int status = 0;
            if (!EndedBefore(pid, nm.Folder() + "/blocked", status)) {
                ::kill(-pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
        told += fs::exists(nm.Folder() + "/machine/run-journal") ? 1 : 0;
        const auto next = RunProcess({LUMARO_CLI, "connections"});
        EXPECT_EQ(next.ExitCode, 0) << next.Err;
        EXPECT_FALSE(fs::exists(nm.Folder() + "/machine/run-journal")) << next.Err;
        const bool before = nm.Dns() == "5.5.5.5" && nm.DnsOverTls() == "0";
        const bool written = nm.Dns() == "1.1.1.1" && nm.DnsOverTls() == "2";
        EXPECT_TRUE(before || written) << nm.Dns() << " " << nm.DnsOverTls();
        EXPECT_EQ(nm.DeviceDns(), nm.Dns());
    }
    EXPECT_GT(told, 0);
}

TEST(InterruptedRun, AWriteTakenBackWholeLeavesNothingToPutRight) {
    TFakeNmcli nm("LAN");
    nm.SetDns("5.5.5.5");
    // The device never shows the new list: the change is taken back and the run says so.
    nm.SetDeviceStuck(true);
    const auto r = RunProcess({LUMARO_CLI, "apply", "--connection", "LAN", "1.1.1.1"});
    EXPECT_EQ(r.ExitCode, 1) << r.Err;
    EXPECT_EQ(nm.Dns(), "5.5.5.5");
    EXPECT_FALSE(fs::exists(nm.Folder() + "/machine/run-journal")) << r.Err;
    nm.SetDeviceStuck(false);
    const auto next = RunProcess({LUMARO_CLI, "connections"});
    EXPECT_EQ(next.Err, "");
}

TEST(InterruptedRun, TheWindowsStartPutsItRightAndSaysWhat) {
    TFakeNmcli nm("LAN");
    nm.SetDns("5.5.5.5");
    std::string told;
    EXPECT_FALSE(PutRightInterruptedRun(told));
    EXPECT_EQ(told, "");
    // Cut off between the modify and the reapply: the profile holds the new list, the device not.
    const auto whole = RunProcess({LUMARO_CLI, "apply", "--connection", "LAN", "1.1.1.1"});
    ASSERT_EQ(whole.ExitCode, 0) << whole.Err;
    const auto calls = nm.Calls();
    size_t reapply = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (std::find(calls[i].begin(), calls[i].end(), "reapply") != calls[i].end())
            reapply = i;
    }
    ASSERT_GT(reapply, 0u);
    ASSERT_EQ(RunProcess({LUMARO_CLI, "dns", "restore"}).ExitCode, 0);
    ASSERT_EQ(nm.DeviceDns(), "5.5.5.5");
    nm.ClearCalls();
    bool ended = false;
    {
        const TEnvGuard block("FAKE_NM_BLOCK_AT", std::to_string(reapply).c_str());
        const pid_t pid = StartInGroup({LUMARO_CLI, "apply", "--connection", "LAN", "1.1.1.1"});
        ASSERT_GT(pid, 0);
        int status = 0;
        ended = EndedBefore(pid, nm.Folder() + "/blocked", status);
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_FALSE(ended);
    ASSERT_EQ(nm.Dns(), "1.1.1.1");
    ASSERT_EQ(nm.DeviceDns(), "5.5.5.5");
    EXPECT_TRUE(PutRightInterruptedRun(told));
    EXPECT_EQ(told, "上次设置DNS时程序没有正常结束: [LAN]已恢复这次设置之前的DNS设置。");
    EXPECT_EQ(nm.Dns(), "5.5.5.5");
    EXPECT_EQ(nm.DeviceDns(), "5.5.5.5");
    EXPECT_FALSE(fs::exists(nm.Folder() + "/machine/run-journal"));
    EXPECT_FALSE(PutRightInterruptedRun(told));
}
