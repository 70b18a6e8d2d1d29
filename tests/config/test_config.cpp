// The INI file: where it lies, how its values are read (hexadecimal, garbage, out-of-range
// numbers), what a write leaves in it, a write that fails; the parameter dialog's checks; and
// the message boxes' captions.
#include "model/Config.h"
#include "wylib/Wywindows.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : FName(name) {
        if (const char* old = std::getenv(name)) {
            FHad = true;
            FOld = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (FHad)
            setenv(FName.c_str(), FOld.c_str(), 1);
        else
            unsetenv(FName.c_str());
    }

private:
    std::string FName, FOld;
    bool FHad = false;
};

} // namespace

struct TReadCase {
    const char* Value;
    std::int32_t Expected; // with 800 as the default
};

void PrintTo(const TReadCase& c, std::ostream* os) {
    *os << "value " << c.Value;
}

class IniRead : public testing::TestWithParam<TReadCase> {};

TEST_P(IniRead, ReadsWholeNumbersAndFallsBackOnAnythingElse) {
    TTempDir dir;
    const std::string file = dir.File("lumarodns.ini");
    WriteFile(file, std::string("[Config]\nTimeOut=") + GetParam().Value + "\n");
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadInteger("Config", "TimeOut", 800), GetParam().Expected) << '"' << GetParam().Value << '"';
}

INSTANTIATE_TEST_SUITE_P(Values, IniRead,
                         testing::Values(TReadCase{"500", 500}, TReadCase{"abc", 800}, TReadCase{"0x1F4", 500},
                                         TReadCase{"0X1f4", 500}, TReadCase{"0x", 800}, TReadCase{"12abc", 800},
                                         TReadCase{"", 800}, TReadCase{"-20", -20}, TReadCase{"050", 50},
                                         TReadCase{"2147483647", 2147483647}, TReadCase{"2147483648", 800},
                                         TReadCase{"99999999999999999999", 800}, TReadCase{"0x100000000", 800},
                                         TReadCase{"1.5", 800}));

TEST(IniFile, MissingFileSectionOrKeyGivesTheDefault) {
    TTempDir dir;
    TIniFile missing(dir.File("none.ini"));
    EXPECT_EQ(missing.ReadInteger("Config", "TimeOut", 800), 800);
    const std::string file = dir.File("other.ini");
    WriteFile(file, "[Other]\nTimeOut=5\n[Config]\nTestCount=4\n");
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadInteger("Config", "TimeOut", 800), 800);
    EXPECT_EQ(ini.ReadInteger("Config", "TestCount", 3), 4);
    // The profile-string service ignores the case of sections and keys.
    EXPECT_EQ(ini.ReadInteger("config", "testcount", 3), 4);
}

// A hand-edited file is read as its numbers brought into the dialog's ranges, so the window,
// the CLI and the rows agree on what a test runs with.
struct TLoadCase {
    const char* File;
    std::int32_t TimeOut, TestCount, ThreadCount;
};

void PrintTo(const TLoadCase& c, std::ostream* os) {
    *os << c.File;
}

class LoadedSettings : public testing::TestWithParam<TLoadCase> {};

TEST_P(LoadedSettings, AreClampedIntoTheirRanges) {
    TTempDir dir;
    const std::string file = dir.File("lumarodns.ini");
    WriteFile(file, GetParam().File);
    TIniFile ini(file);
    const TTestSettings s = ReadTestSettings(&ini);
    EXPECT_EQ(s.TimeOut, GetParam().TimeOut);
    EXPECT_EQ(s.TestCount, GetParam().TestCount);
    EXPECT_EQ(s.ThreadCount, GetParam().ThreadCount);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadedSettings,
    testing::Values(TLoadCase{"[Config]\nTimeOut=abc\nTestCount=0x14\nThreadCount=500\n", 800, 20, 100},
                    TLoadCase{"[Config]\nTimeOut=10\nTestCount=0\nThreadCount=0\n", 50, 1, 1},
                    TLoadCase{"[Config]\nTimeOut=-5\nTestCount=21\nThreadCount=-1\n", 50, 20, 1},
                    TLoadCase{"[Config]\nTimeOut=10001\nTestCount=1\nThreadCount=100\n", 10000, 1, 100},
                    TLoadCase{"[Config]\nTimeOut=50\nTestCount=20\nThreadCount=1\n", 50, 20, 1}));

TEST(IniFile, NoFileGivesTheDefaults) {
    const TTestSettings none = ReadTestSettings(nullptr);
    EXPECT_EQ(none.TimeOut, 800);
    EXPECT_EQ(none.TestCount, 3);
    EXPECT_EQ(none.ThreadCount, 30);
}

TEST(IniFile, WriteCreatesTheFileWithOneLinePerKey) {
    TTempDir dir;
    const std::string file = dir.File("sub/folder/lumarodns.ini");
    TIniFile ini(file);
    WriteTestSettings(ini, TTestSettings{});
    EXPECT_EQ(ReadFile(file), "[Config]\nTimeOut=800\nTestCount=3\nThreadCount=30\n");
    // A second write changes one value in place and keeps the rest of the file.
    WriteFile(file, "; kept\n[Other]\nX=1\n\n[Config]\nTimeOut=800\nTestCount=3\nThreadCount=30\n");
    ini.WriteInteger("Config", "TestCount", 7);
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("; kept"), std::string::npos);
    EXPECT_NE(text.find("X=1"), std::string::npos);
    EXPECT_NE(text.find("TestCount=7\n"), std::string::npos);
    EXPECT_EQ(text.find("TestCount=3"), std::string::npos);
    EXPECT_EQ(ini.ReadInteger("Config", "TestCount", 3), 7);
}

// The window's check items: off without the file, the object or the key; on for any number but
// 0 as a hand may write it; each written as 1 or 0 beside the others and the test settings.
TEST(IniFile, CheckItemsAreOffUnlessTheirKeySaysOtherwise) {
    const char* keys[] = {kKeyCheckHijack, kKeyIncludeFiltering, kKeyIncludeEncrypted};
    TTempDir dir;
    const std::string file = dir.File("lumarodns.ini");
    TIniFile ini(file);
    for (const char* key : keys) {
        EXPECT_FALSE(ReadConfigFlag(nullptr, key)) << key;
        EXPECT_FALSE(ReadConfigFlag(&ini, key)) << key;
    }
    WriteFile(file, "[Config]\nTimeOut=700\nIncludeFiltering=7\nIncludeEncrypted=0\n");
    EXPECT_FALSE(ReadConfigFlag(&ini, kKeyCheckHijack));
    EXPECT_TRUE(ReadConfigFlag(&ini, kKeyIncludeFiltering));
    EXPECT_FALSE(ReadConfigFlag(&ini, kKeyIncludeEncrypted));
    WriteConfigFlag(ini, kKeyIncludeEncrypted, true);
    WriteConfigFlag(ini, kKeyIncludeFiltering, false);
    EXPECT_EQ(ReadFile(file), "[Config]\nTimeOut=700\nIncludeFiltering=0\nIncludeEncrypted=1\n");
    EXPECT_EQ(ReadTestSettings(&ini).TimeOut, 700);
}

TEST(IniFile, FailedWriteThrowsNamingTheFileAndStopsAtThatKey) {
    TTempDir dir;
    // A path below a regular file can never be created, not even by root.
    const std::string blocker = dir.File("not-a-folder");
    WriteFile(blocker, "x");
    const std::string file = blocker + "/lumarodns.ini";
    TIniFile ini(file);
    try {
        WriteTestSettings(ini, TTestSettings{});
        FAIL() << "no exception";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + file);
    }
    EXPECT_EQ(ReadFile(blocker), "x");
}

TEST(ConfigPath, ChangeFileExtReplacesOnlyTheFileNamesExtension) {
    EXPECT_EQ(ChangeFileExt("/opt/lumaro/lumarodns", ".ini"), "/opt/lumaro/lumarodns.ini");
    EXPECT_EQ(ChangeFileExt("/opt/lumaro.d/lumarodns", ".ini"), "/opt/lumaro.d/lumarodns.ini");
    EXPECT_EQ(ChangeFileExt("/opt/lumaro/dns-tool.bin", ".ini"), "/opt/lumaro/dns-tool.ini");
    EXPECT_EQ(ChangeFileExt("C:\\Program Files\\a.b\\LumaroDNS.exe", ".ini"), "C:\\Program Files\\a.b\\LumaroDNS.ini");
    EXPECT_EQ(ChangeFileExt("lumarodns", ".ini"), "lumarodns.ini");
}

TEST(ConfigPath, BesideTheProgramWhenPossibleElseTheUsersFolder) {
    TTempDir dir;
    ScopedEnv noOverride("LUMARO_CONFIG", nullptr);
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.File("xdg").c_str());
    // A writable folder: beside the program, named after it.
    EXPECT_EQ(ConfigFileFor(dir.File("renamed-tool")), dir.File("renamed-tool.ini"));
    // A folder that cannot take the file: the user's configuration folder.
    EXPECT_EQ(ConfigFileFor("/nonexistent-lumaro-folder/lumarodns"), dir.File("xdg") + "/lumarodns/lumarodns.ini");
    {
        ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", dir.Path().c_str());
        EXPECT_EQ(ConfigFileFor("/nonexistent-lumaro-folder/lumarodns"),
                  dir.Path() + "/.config/lumarodns/lumarodns.ini");
    }
    // The override wins over both.
    ScopedEnv overridden("LUMARO_CONFIG", dir.File("chosen.ini").c_str());
    EXPECT_EQ(ConfigFileFor(dir.File("renamed-tool")), dir.File("chosen.ini"));
}

TEST(ConfigPath, TheUsersOwnFileIsReadFirstOnceItExists) {
    TTempDir dir;
    ScopedEnv noOverride("LUMARO_CONFIG", nullptr);
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.File("xdg").c_str());
    const std::string beside = dir.File("lumarodns.ini");
    const std::string user = dir.File("xdg") + "/lumarodns/lumarodns.ini";
    WriteFile(beside, "[Config]\nTestCount=5\n");
    TConfigLocation where = ConfigLocationFor(dir.File("lumarodns"));
    EXPECT_EQ(where.File, beside);
    EXPECT_EQ(where.Fallback, user);
    fs::create_directories(fs::path(user).parent_path());
    WriteFile(user, "[Config]\nTestCount=7\n");
    where = ConfigLocationFor(dir.File("lumarodns"));
    EXPECT_EQ(where.File, user);
    EXPECT_EQ(where.Fallback, "");
    EXPECT_EQ(ConfigFileFor(dir.File("lumarodns")), user);
}

TEST(ConfigPath, AnInstalledProgramNeverKeepsItsFileBesideItself) {
    TTempDir dir;
    ScopedEnv noOverride("LUMARO_CONFIG", nullptr);
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.File("xdg").c_str());
    const std::string user = dir.File("xdg") + "/lumarodns/lumarodns.ini";
    // A prefix of installed programs of the test's own, whose folders this process may write, as
    // root may write /usr/bin: the file still goes to the user's folder, root's too.
    const std::string prefix = dir.File("usr");
    const std::string bin = prefix + "/bin";
    fs::create_directories(bin);
    fs::create_directories(prefix + "/local/bin");
    // A file an earlier run left beside the program is neither read nor written.
    const std::string left = "[Config]\nTestCount=5\n";
    WriteFile(bin + "/lumarodns.ini", left);
    for (const std::string& installed : {prefix, prefix + "/"}) {
        for (const std::string& exe :
             {bin + "/lumarodns", prefix + "/local/bin/lumarodns", bin + "/../bin/lumarodns"}) {
            SCOPED_TRACE(exe);
            const TConfigLocation where = ConfigLocationFor(exe, installed);
            EXPECT_EQ(where.File, user);
            EXPECT_EQ(where.Fallback, "");
        }
    }
    TIniFile ini(ConfigLocationFor(bin + "/lumarodns", prefix).File);
    EXPECT_EQ(ReadTestSettings(&ini).TestCount, 3);
    WriteTestSettings(ini, ReadTestSettings(&ini));
    EXPECT_NE(ReadFile(user).find("TestCount=3\n"), std::string::npos);
    EXPECT_EQ(ReadFile(bin + "/lumarodns.ini"), left);
    EXPECT_FALSE(fs::exists(prefix + "/local/bin/lumarodns.ini"));
    fs::remove(user);

    // Beside the prefix, not inside it: the program keeps its file beside itself.
    for (const std::string& exe : {dir.File("usrx/lumarodns"), dir.File("opt/lumarodns")}) {
        fs::create_directories(fs::path(exe).parent_path());
        EXPECT_EQ(ConfigLocationFor(exe, prefix).File, exe + ".ini");
    }
    // The platform's own prefix, as the window and the CLI look it up.
    for (const char* exe : {"/usr/bin/lumarodns", "/usr/local/bin/lumarodns"}) {
        EXPECT_EQ(ConfigFileFor(exe), user) << exe;
        EXPECT_EQ(ConfigLocationFor(exe).Fallback, "") << exe;
    }
}

namespace {

// Runs body as a user who cannot write files of others. Root can write any file, so as root it
// runs in a child process that has given up root for nobody; the folder must let nobody in.
void AsUserWithoutRights(const std::string& folder, const std::function<void()>& body) {
    if (geteuid() != 0) {
        body();
        return;
    }
    const uid_t nobody = 65534;
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EXIT(
        {
            if (setgid(nobody) != 0 || setuid(nobody) != 0)
                std::_Exit(3);
            body();
            std::_Exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace

TEST(IniFile, AFileBesideTheProgramThatCannotBeWrittenLeavesChangesToTheUsersFile) {
    TTempDir dir;
    ScopedEnv noOverride("LUMARO_CONFIG", nullptr);
    const std::string xdg = dir.File("xdg");
    ScopedEnv xdgEnv("XDG_CONFIG_HOME", xdg.c_str());
    const std::string exe = dir.File("lumarodns");
    const std::string beside = dir.File("lumarodns.ini");
    const std::string user = xdg + "/lumarodns/lumarodns.ini";
    const std::string original = "; set up by the administrator\n[Config]\nTimeOut=500\nTestCount=5\nThreadCount=50\n";
    WriteFile(beside, original);
    // Read-only for everyone; owned by root when the test runs as root, as after a run by root.
    fs::permissions(beside, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_directories(xdg);
    fs::permissions(xdg, fs::perms::all);

    AsUserWithoutRights(dir.Path(), [&] {
        TConfigLocation where = ConfigLocationFor(exe);
        ASSERT_EQ(where.File, beside);
        TIniFile ini(where.File, where.Fallback);
        EXPECT_EQ(ReadTestSettings(&ini).TestCount, 5); // read where it lies
        TTestSettings changed = ReadTestSettings(&ini);
        changed.TestCount = 7;
        WriteTestSettings(ini, changed);
        // The change went to the user's file, which holds the rest of the old one too and is
        // read from now on, by this object and by everyone who looks for the file.
        EXPECT_EQ(ini.FileName(), user);
        const std::string text = ReadFile(user);
        EXPECT_NE(text.find("TimeOut=500\n"), std::string::npos) << text;
        EXPECT_NE(text.find("TestCount=7\n"), std::string::npos) << text;
        EXPECT_NE(text.find("ThreadCount=50\n"), std::string::npos) << text;
        EXPECT_EQ(ReadTestSettings(&ini).TestCount, 7);
        EXPECT_EQ(ConfigFileFor(exe), user);
        EXPECT_EQ(ReadFile(beside), original);
    });
}

TEST(IniFile, WhenNeitherFileCanBeWrittenTheErrorNamesTheUsersFile) {
    TTempDir dir;
    const std::string beside = dir.File("lumarodns.ini");
    WriteFile(beside, "[Config]\nTestCount=5\n");
    fs::permissions(beside, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The user's folder lies below a regular file: it can never be made.
    WriteFile(dir.File("blocker"), "x");
    const std::string user = dir.File("blocker") + "/lumarodns/lumarodns.ini";
    AsUserWithoutRights(dir.Path(), [&] {
        TIniFile ini(beside, user);
        try {
            ini.WriteInteger("Config", "TestCount", 7);
            ADD_FAILURE() << "no exception";
        } catch (const EIniFileException& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + user);
        }
        EXPECT_EQ(ini.FileName(), beside);
        EXPECT_EQ(ReadFile(beside), "[Config]\nTestCount=5\n");
    });
}

TEST(ConfigPath, TheCliReadsTheWindowsFile) {
    const fs::path self = ExecutablePath();
    EXPECT_TRUE(fs::exists(self));
    EXPECT_EQ(fs::path(WindowExecutablePath()), self.parent_path() / "lumarodns");
}

struct TCheckCase {
    const char* Threads;
    const char* TimeOut;
    const char* Count;
    int Failing; // 0: accepted
};

void PrintTo(const TCheckCase& c, std::ostream* os) {
    *os << "failing item " << c.Failing;
}

class DialogChecks : public testing::TestWithParam<TCheckCase> {};

TEST_P(DialogChecks, FirstFailingItemInDisplayedOrder) {
    const TCheckCase& c = GetParam();
    std::string message;
    EXPECT_EQ(CheckConfigEntries(c.Threads, c.TimeOut, c.Count, message), c.Failing);
    const char* messages[] = {"", "第1项的值必须在1到100之间选择。", "第2项的值必须在50到10000之间选择。",
                              "第3项的值必须在1到20之间选择。"};
    EXPECT_EQ(message, messages[c.Failing]);
}

INSTANTIATE_TEST_SUITE_P(Cases, DialogChecks,
                         testing::Values(TCheckCase{"1", "50", "1", 0}, TCheckCase{"100", "10000", "20", 0},
                                         TCheckCase{" 25 ", "\t800 ", "3", 0}, TCheckCase{"050", "0800", "03", 0},
                                         TCheckCase{"0", "800", "3", 1}, TCheckCase{"101", "800", "3", 1},
                                         TCheckCase{"25a", "800", "3", 1}, TCheckCase{"", "800", "3", 1},
                                         TCheckCase{"500", "800", "3", 1}, TCheckCase{"0x10", "800", "3", 1},
                                         TCheckCase{"30", "49", "3", 2}, TCheckCase{"30", "10001", "3", 2},
                                         TCheckCase{"30", "800", "0", 3}, TCheckCase{"30", "800", "21", 3},
                                         TCheckCase{"30", "800", "-1", 3}, TCheckCase{"0", "800", "0", 1},
                                         TCheckCase{"30", "99999999999999999999", "3", 2}));

TEST(DialogChecks, EntryValueIsTheNumberNotTheText) {
    EXPECT_EQ(EntryValue("050", 30), 50);
    EXPECT_EQ(EntryValue("  7 ", 30), 7);
    EXPECT_EQ(EntryValue("7x", 30), 30);
    EXPECT_EQ(EntryValue("", 3), 3);
}

struct TCaptionCase {
    std::uint8_t Icon;
    const char* Caption;
};

void PrintTo(const TCaptionCase& c, std::ostream* os) {
    *os << "icon " << int(c.Icon);
}

class Captions : public testing::TestWithParam<TCaptionCase> {};

TEST_P(Captions, FollowTheIconOnly) {
    EXPECT_EQ(wylib::IconCaption(GetParam().Icon), GetParam().Caption);
    std::vector<wylib::TMessageBoxRequest> seen;
    auto previous = wylib::SetMessageBoxHandler([&](const wylib::TMessageBoxRequest& r) {
        seen.push_back(r);
        return 7;
    });
    EXPECT_EQ(wylib::ShowMessageBox("正文", GetParam().Icon, 0x04, 0x1000), 7);
    wylib::SetMessageBoxHandler(previous);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Caption, GetParam().Caption);
    EXPECT_EQ(seen[0].Text, "正文");
    EXPECT_EQ(seen[0].Icon, GetParam().Icon);
    EXPECT_EQ(seen[0].Buttons, 0x04);
    EXPECT_EQ(seen[0].Flags, 0x1000);
}

INSTANTIATE_TEST_SUITE_P(Icons, Captions,
                         testing::Values(TCaptionCase{0x10, "错误"}, TCaptionCase{0x20, "询问"},
                                         TCaptionCase{0x30, "注意"}, TCaptionCase{0x40, "信息"},
                                         TCaptionCase{0x00, "信息"}, TCaptionCase{0x50, "信息"},
                                         TCaptionCase{0x11, "信息"}, TCaptionCase{0xFF, "信息"}));

TEST(MessageBoxes, InfoAndErrorAreSingleOkBoxes) {
    std::vector<wylib::TMessageBoxRequest> seen;
    auto previous = wylib::SetMessageBoxHandler([&](const wylib::TMessageBoxRequest& r) {
        seen.push_back(r);
        return wylib::IDOK;
    });
    EXPECT_EQ(wylib::ShowInfo("设置DNS完成。"), wylib::IDOK);
    EXPECT_EQ(wylib::ShowError("无法写入"), wylib::IDOK);
    wylib::SetMessageBoxHandler(previous);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Caption, "信息");
    EXPECT_EQ(seen[0].Icon, wylib::MB_ICONINFORMATION);
    EXPECT_EQ(seen[1].Caption, "错误");
    EXPECT_EQ(seen[1].Icon, wylib::MB_ICONERROR);
    for (const auto& r : seen) {
        EXPECT_EQ(r.Buttons, wylib::MB_OK);
        EXPECT_EQ(r.Flags, 0);
    }
}
