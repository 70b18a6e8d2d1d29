// Small helpers of the Windows tests: temporary files and folders, reading a file, and an
// environment variable set for one test.
#pragma once

#include "wylib/Wytext_win.h"

#include <windows.h>

#include <string>

namespace wintest {

// A fresh folder below the temporary folder, with a trailing backslash; removed with its files
// when the object goes.
class TTempFolder {
public:
    explicit TTempFolder(const std::wstring& name) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        FPath = std::wstring(temp) + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(FPath.c_str(), nullptr);
    }
    ~TTempFolder() {
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((FPath + L"*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileW((FPath + found.cFileName).c_str());
            } while (FindNextFileW(h, &found));
            FindClose(h);
        }
        RemoveDirectoryW(FPath.c_str());
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    const std::wstring& Path() const { return FPath; }
    std::string Utf8(const std::wstring& file = {}) const { return wylib::WideToUtf8(FPath + file); }

private:
    std::wstring FPath;
};

inline std::string ReadBytes(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0)
        bytes.append(buffer, n);
    CloseHandle(f);
    return bytes;
}

// Sets a variable of this process (children inherit it) and removes it again.
class TEnvVar {
public:
    TEnvVar(const wchar_t* name, const std::wstring& value) : FName(name) { SetEnvironmentVariableW(name, value.c_str()); }
    ~TEnvVar() { SetEnvironmentVariableW(FName, nullptr); }
    TEnvVar(const TEnvVar&) = delete;
    TEnvVar& operator=(const TEnvVar&) = delete;

private:
    const wchar_t* FName;
};

} // namespace wintest
