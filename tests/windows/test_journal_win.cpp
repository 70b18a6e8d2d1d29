// The run's journal on Windows: where it lives, what a run of netsh commands records in it before
// its first change, and a run cut off put right at the next start (the window's), against the
// fake netsh beside the test program, which writes the registry as netsh would.
#include "WinTestUtil.h"
#include "netconfig/ApplyDNS.h"
#include "netconfig/RunJournal.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <atomic>
#include <string>
#include <vector>

using wintest::ReadBytes;
using wintest::TEnvVar;
using wintest::TSeededAdapterTable;
using wintest::TSeededConnection;
using wintest::TSeededIpv6;
using wintest::TTempFolder;

namespace {

const std::string kName = "日志连接 \"一\"";

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void SetList(const std::wstring& key, const std::wstring& list) {
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"NameServer", REG_SZ, list.c_str(),
                    static_cast<DWORD>((list.size() + 1) * sizeof(wchar_t)));
}

// A connection with servers of both families, the machine's folder in the test's own, netsh the
// fake that changes the registry.
class JournalWin : public testing::Test {
protected:
    TTempFolder FTemp{L"lumaro-journal"};
    TEnvVar FAppData{L"LOCALAPPDATA", FTemp.Path() + L"user"};
    TEnvVar FMachine{L"LUMARO_BACKUP_DIR", FTemp.Path() + L"machine"};
    TEnvVar FLog{L"LUMARO_FAKE_NETSH_LOG", FTemp.Path() + L"netsh.log"};
    TEnvVar FRegistry{L"LUMARO_FAKE_NETSH_REGISTRY", L"1"};
    const std::wstring FGuid = L"6C1B0E3A-0005-4C2B-9D4E-000000000001";
    TSeededConnection FConnection{FGuid, wylib::Utf8ToWide(kName), L"8.8.8.8,1.1.1.1", L"",
                                  TSeededIpv6{true, L"2001:4860:4860::8888", L""}};
    TSeededAdapterTable FTable;
    std::wstring FJournal = FTemp.Path() + L"machine\\run-journal";

    std::wstring Key() const {
        return L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\{" + FGuid + L"}";
    }
    std::wstring Key6() const {
        return L"SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces\\{" + FGuid + L"}";
    }

    TDnsBackupEntry Entry(std::vector<std::string> dns, std::vector<std::string> dns6) const {
        TDnsBackupEntry e{kName, FConnection.Guid(), std::move(dns), false, true, std::move(dns6)};
        e.IgnoreAutoDns = !e.Dns.empty();
        e.IgnoreAutoDns6 = !e.Dns6.empty();
        return e;
    }
    std::vector<TJournalRecord> Records() {
        std::vector<TJournalRecord> records;
        std::string error;
        EXPECT_TRUE(ParseRunJournal(ReadBytes(FJournal), records, error)) << error;
        return records;
    }
};

} // namespace

// Beside the machine's backup, in %ProgramData%\lumarodns whatever the user's environment says.
TEST(JournalPathWin, IsTheProgramDataFolderWhateverTheEnvironmentSays) {
    wchar_t common[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common), S_OK);
    TTempFolder elsewhere(L"lumaro-journal-elsewhere");
    TEnvVar programData(L"ProgramData", elsewhere.Path());
    TEnvVar allUsers(L"ALLUSERSPROFILE", elsewhere.Path());
    std::string error;
    EXPECT_EQ(RunJournalPath(error), wylib::WideToUtf8(common) + "\\lumarodns\\run-journal") << error;
    TEnvVar moved(L"LUMARO_BACKUP_DIR", elsewhere.Path() + L"machine\\");
    EXPECT_EQ(RunJournalPath(error), elsewhere.Utf8(L"machine\\run-journal")) << error;
}

// A folder where the journal or its lock belongs: the run is refused at once, before netsh is
// asked anything; recovery names the journal's path.
TEST_F(JournalWin, AFolderWhereTheJournalBelongsRefusesTheRunAtOnce) {
    for (const wchar_t* place : {L"run-journal", L"run-journal.lock"}) {
        const std::wstring path = FTemp.Path() + L"machine\\" + place;
        SCOPED_TRACE(wylib::WideToUtf8(path));
        DeleteFileW(path.c_str()); // the lock file the run before made
        ASSERT_EQ(SHCreateDirectoryExW(nullptr, path.c_str(), nullptr), ERROR_SUCCESS);
        std::vector<TApplyStep> steps;
        const std::atomic<bool> never{false};
        EXPECT_TRUE(ApplyDNSSettings(
            {kName}, {"223.5.5.5"}, [&](const TApplyStep& step) { steps.push_back(step); }, never));
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.front().Kind, TApplyStep::TKind::ClearFailed);
        EXPECT_NE(steps.front().Text.find(wylib::WideToUtf8(path) + ": 这不是一个普通文件"), std::string::npos)
            << steps.front().Text;
        EXPECT_FALSE(Exists(FTemp.Path() + L"netsh.log"));
        EXPECT_EQ(FConnection.NameServer(), "8.8.8.8,1.1.1.1");
        // Only a journal there is something to put right.
        std::vector<std::string> told;
        std::string error;
        EXPECT_EQ(RecoverInterruptedRun(told, error), place != std::wstring(L"run-journal"));
        if (place == std::wstring(L"run-journal"))
            EXPECT_NE(error.find(wylib::WideToUtf8(path) + ": 这不是一个普通文件"), std::string::npos) << error;
        RemoveDirectoryW(path.c_str());
    }
}

// Before the clear the journal holds the connection's lists and the run's, open; a run that ends
// takes it away.
TEST_F(JournalWin, ARunIsRecordedBeforeItsFirstCommand) {
    std::vector<std::vector<TJournalRecord>> seen;
    const std::atomic<bool> never{false};
    const bool notDone = ApplyDNSSettings(
        {kName}, {"223.5.5.5", "2400:3200::1", "119.29.29.29"},
        [&](const TApplyStep& step) {
            if (step.Kind == TApplyStep::TKind::Clearing || step.Kind == TApplyStep::TKind::Checked)
                seen.push_back(Records());
        },
        never);
    EXPECT_FALSE(notDone);
    ASSERT_EQ(seen.size(), 2u);
    const std::vector<TJournalRecord> expected = {{Entry({"8.8.8.8", "1.1.1.1"}, {"2001:4860:4860::8888"}),
                                                   Entry({"223.5.5.5", "119.29.29.29"}, {"2400:3200::1"}), false}};
    EXPECT_EQ(seen[0], expected);
    // Checked is reported before the record closes.
    EXPECT_EQ(seen[1], expected);
    EXPECT_EQ(FConnection.NameServer(), "223.5.5.5,119.29.29.29");
    EXPECT_FALSE(Exists(FJournal));
}

// Stopped after the clear and one add: the connection gets what it had before the run back in
// this process (a `dns restore` started beside it would wait for the journal the run holds).
TEST_F(JournalWin, AStoppedRunPutsBackWhatTheConnectionHadBeforeIt) {
    std::atomic<bool> stop{false};
    std::vector<TApplyStep> steps;
    EXPECT_TRUE(ApplyDNSSettings(
        {kName}, {"223.5.5.5", "119.29.29.29"},
        [&](const TApplyStep& step) {
            steps.push_back(step);
            if (step.Kind == TApplyStep::TKind::StepDone && step.Number == 1)
                stop = true;
        },
        stop));
    const TApplyStep* rescued = nullptr;
    for (const TApplyStep& step : steps)
        if (step.Kind == TApplyStep::TKind::Rescued)
            rescued = &step;
    ASSERT_NE(rescued, nullptr);
    EXPECT_TRUE(rescued->Succeeded) << rescued->Text;
    EXPECT_EQ(FConnection.NameServer(), "8.8.8.8,1.1.1.1");
    EXPECT_EQ(FConnection.NameServer6(), "2001:4860:4860::8888");
    EXPECT_FALSE(Exists(FJournal));
}

// A run cut off, as the next start of the window finds it: an adapter left part-way gets what it
// had back, one that holds the whole new list keeps it; either way the user is told, and the
// journal goes.
TEST_F(JournalWin, TheNextStartPutsRightARunCutOff) {
    struct TCase {
        const char* Moment;
        std::wstring Left, Left6;
        std::string Expected, Expected6, Told;
    };
    const TCase cases[] = {
        {"after the clear", L"", L"", "8.8.8.8,1.1.1.1", "2001:4860:4860::8888", "已恢复这次设置之前的DNS设置"},
        {"after the first add", L"223.5.5.5", L"", "8.8.8.8,1.1.1.1", "2001:4860:4860::8888",
         "已恢复这次设置之前的DNS设置"},
        {"after the last add", L"223.5.5.5,119.29.29.29", L"2400:3200::1", "223.5.5.5,119.29.29.29", "2400:3200::1",
         "的新DNS设置已写入并生效, 保留了它"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Moment);
        SetList(Key(), L"8.8.8.8,1.1.1.1");
        SetList(Key6(), L"2001:4860:4860::8888");
        {
            // The run's process ends there: its journal stays as it was written.
            TRunJournal journal;
            std::vector<std::string> told;
            std::string error;
            ASSERT_TRUE(journal.Begin(told, error)) << error;
            ASSERT_TRUE(journal.Open(Entry({"8.8.8.8", "1.1.1.1"}, {"2001:4860:4860::8888"}),
                                     Entry({"223.5.5.5", "119.29.29.29"}, {"2400:3200::1"}), error))
                << error;
            SetList(Key(), c.Left);
            SetList(Key6(), c.Left6);
        }
        ASSERT_TRUE(Exists(FJournal));
        std::string told;
        EXPECT_TRUE(PutRightInterruptedRun(told));
        EXPECT_NE(told.find("上次设置DNS时程序没有正常结束: [" + kName + "]" + c.Told), std::string::npos) << told;
        EXPECT_EQ(FConnection.NameServer(), c.Expected);
        EXPECT_EQ(FConnection.NameServer6(), c.Expected6);
        EXPECT_FALSE(Exists(FJournal));
        // Nothing left: the next start says nothing.
        EXPECT_FALSE(PutRightInterruptedRun(told));
    }
}
