// Connection names from the adapter table and the registry. Wine lists the machine's adapters
// but stores no connection keys, so the test writes them for the adapters it finds and removes
// them afterwards.
#include "netconfig/Connections.h"
#include "wylib/Wytext_win.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

const std::wstring kNetwork = L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";

std::vector<std::string> AdapterNames() {
    ULONG size = 0;
    GetAdaptersInfo(nullptr, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    std::vector<std::string> names;
    if (GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size) == NO_ERROR) {
        for (auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()); a; a = a->Next)
            names.emplace_back(a->AdapterName);
    }
    return names;
}

// The connection keys the test writes, removed again however the test ends.
class TSeededKeys {
public:
    ~TSeededKeys() {
        for (const std::string& adapter : FAdapters)
            Remove(adapter);
    }
    void SetName(const std::string& adapter, const std::wstring& name) {
        HKEY key = Create(adapter);
        RegSetValueExW(key, L"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                       static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    void SetNumber(const std::string& adapter, DWORD value) {
        HKEY key = Create(adapter);
        RegSetValueExW(key, L"Name", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
    void Remove(const std::string& adapter) { RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kNetwork + wylib::Utf8ToWide(adapter)).c_str()); }

private:
    HKEY Create(const std::string& adapter) {
        FAdapters.push_back(adapter);
        HKEY key = nullptr;
        const std::wstring path = kNetwork + wylib::Utf8ToWide(adapter) + L"\\Connection";
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    std::vector<std::string> FAdapters;
};

} // namespace

TEST(ConnectionsWin, OneNamePerAdapterInTableOrder) {
    const std::vector<std::string> adapters = AdapterNames();
    if (adapters.empty())
        GTEST_SKIP() << "the system lists no network adapter";
    TSeededKeys keys;
    const std::vector<std::wstring> names = {L"本地连接 \"测试\" \\1\\", L"Wireless Network Connection", L"以太网 3"};
    std::vector<std::string> expected;
    for (size_t i = 0; i < adapters.size(); ++i) {
        const std::wstring name = i < names.size() ? names[i] : L"Net " + std::to_wstring(i);
        keys.SetName(adapters[i], name);
        expected.push_back(wylib::WideToUtf8(name));
    }
    std::vector<std::string> listed = {"old entry"};
    GetConnectionNames(listed);
    EXPECT_EQ(listed, expected);

    // The first adapter loses its key: its place stays, empty. A name that is no text is none.
    keys.Remove(adapters[0]);
    expected[0].clear();
    if (adapters.size() > 1) {
        keys.SetNumber(adapters[1], 42);
        expected[1].clear();
    }
    std::string error = "untouched";
    EXPECT_TRUE(ListConnectionNames(listed, error));
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(GetConnectionName(adapters[0]), "");
}

TEST(ConnectionsWin, AdapterWithoutKeyHasNoName) {
    EXPECT_EQ(GetConnectionName("{00000000-0000-0000-0000-000000000000}"), "");
    EXPECT_EQ(GetConnectionName(""), "");
}
