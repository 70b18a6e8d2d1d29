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
    ~TTempFolder() { RemoveTree(FPath); }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    const std::wstring& Path() const { return FPath; }
    std::string Utf8(const std::wstring& file = {}) const { return wylib::WideToUtf8(FPath + file); }

private:
    // The folder (path with a trailing backslash) with everything in it.
    static void RemoveTree(const std::wstring& path) {
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((path + L"*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveTree(path + name + L"\\");
                else
                    DeleteFileW((path + name).c_str());
            } while (FindNextFileW(h, &found));
            FindClose(h);
        }
        RemoveDirectoryW(path.c_str());
    }
    std::wstring FPath;
};

inline std::string ReadBytes(const std::wstring& path) {
    HANDLE f =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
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
    TEnvVar(const wchar_t* name, const std::wstring& value) : FName(name) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~TEnvVar() { SetEnvironmentVariableW(FName, nullptr); }
    TEnvVar(const TEnvVar&) = delete;
    TEnvVar& operator=(const TEnvVar&) = delete;

private:
    const wchar_t* FName;
};

// A network connection as the registry describes it, made for one test and removed with it: the
// adapter's connection name and its interface's static DNS list (NameServer, "a,b"), which
// netsh's settings change. Adapters are found by name through the registry, so the GUID may be
// made up.
class TSeededConnection {
public:
    TSeededConnection(const std::wstring& guid, const std::wstring& name, const std::wstring& nameServer,
                      const std::wstring& dhcpNameServer = {})
        : FGuid(guid) {
        SetText(NetworkKey() + L"\\Connection", L"Name", name);
        SetText(InterfaceKey(), L"NameServer", nameServer);
        if (!dhcpNameServer.empty())
            SetText(InterfaceKey(), L"DhcpNameServer", dhcpNameServer);
    }
    ~TSeededConnection() {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, NetworkKey().c_str());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, InterfaceKey().c_str());
    }
    TSeededConnection(const TSeededConnection&) = delete;
    TSeededConnection& operator=(const TSeededConnection&) = delete;

    void Rename(const std::wstring& name) { SetText(NetworkKey() + L"\\Connection", L"Name", name); }
    std::string NameServer() const {
        wchar_t data[4096];
        DWORD bytes = sizeof data - sizeof(wchar_t);
        if (RegGetValueW(HKEY_LOCAL_MACHINE, InterfaceKey().c_str(), L"NameServer", RRF_RT_REG_SZ, nullptr, data,
                         &bytes) != ERROR_SUCCESS)
            return "(missing)";
        return wylib::WideToUtf8(data);
    }
    // The GUID without braces, as the backup keeps it.
    std::string Guid() const { return wylib::WideToUtf8(FGuid); }

private:
    std::wstring NetworkKey() const {
        return L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\{" + FGuid + L"}";
    }
    std::wstring InterfaceKey() const {
        return L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\{" + FGuid + L"}";
    }
    static void SetText(const std::wstring& key, const wchar_t* value, const std::wstring& text) {
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, REG_SZ, text.c_str(),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    std::wstring FGuid;
};

} // namespace wintest
