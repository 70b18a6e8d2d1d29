// The INI file's Windows form: beside the executable with ".exe" turned into ".ini", paths with
// Chinese folder names, and files the system's own profile functions wrote.
#include "WinTestUtil.h"
#include "model/Config.h"

#include <gtest/gtest.h>

#include <windows.h>

using wintest::ReadBytes;
using wintest::TTempFolder;

TEST(ConfigWin, FileBesideTheExecutable) {
    EXPECT_EQ(ChangeFileExt("C:\\Program Files\\LumaroDNS\\lumarodns.exe", ".ini"),
              "C:\\Program Files\\LumaroDNS\\lumarodns.ini");
    EXPECT_EQ(ChangeFileExt("D:\\工具.v2\\lumarodns", ".ini"), "D:\\工具.v2\\lumarodns.ini");

    wchar_t module[MAX_PATH];
    const std::wstring exe(module, GetModuleFileNameW(nullptr, module, MAX_PATH));
    const std::string exePath = wylib::WideToUtf8(exe);
    EXPECT_EQ(ExecutablePath(), exePath);
    const std::string folder = exePath.substr(0, exePath.find_last_of('\\') + 1);
    EXPECT_EQ(WindowExecutablePath(), folder + "lumarodns.exe");
    // The build folder is writable, so the file goes beside the program.
    SetEnvironmentVariableW(L"LUMARO_CONFIG", nullptr);
    EXPECT_EQ(ConfigFileFor(exePath), folder + "test_config_win.ini");
}

TEST(ConfigWin, ReadsWhatTheSystemWroteAndWritesInChineseFolders) {
    TTempFolder temp(L"lumaro 配置 目录");
    const std::wstring path = temp.Path() + L"lumarodns.ini";
    // The system's own profile writer, as a user's tools (or the original program) leave it.
    ASSERT_TRUE(WritePrivateProfileStringW(L"Config", L"TimeOut", L"0x1F4", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Config", L"ThreadCount", L"12", path.c_str()));
    TIniFile ini(temp.Utf8(L"lumarodns.ini"));
    const TTestSettings read = ReadTestSettings(&ini);
    EXPECT_EQ(read.TimeOut, 500);
    EXPECT_EQ(read.ThreadCount, 12);
    EXPECT_EQ(read.TestCount, 3);

    WriteTestSettings(ini, {1500, 5, 40});
    const TTestSettings back = ReadTestSettings(&ini);
    EXPECT_EQ(back.TimeOut, 1500);
    EXPECT_EQ(back.TestCount, 5);
    EXPECT_EQ(back.ThreadCount, 40);
    // And the system reads ours.
    EXPECT_EQ(GetPrivateProfileIntW(L"Config", L"TestCount", -1, path.c_str()), 5u);
    EXPECT_NE(ReadBytes(path).find("TimeOut=1500"), std::string::npos);
}
