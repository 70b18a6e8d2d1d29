#include "Registry_win.h"

#include "ConnectionDNS.h"
#include "wylib/Wynet.h"
#include "wylib/Wystring.h"
#include "wylib/Wytext_win.h"

#include <windows.h>

namespace winreg {

const wchar_t kNetworkKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
const wchar_t kInterfacesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";
const wchar_t kInterfaces6Key[] = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces\\";
const wchar_t kDohServersKey[] = L"SYSTEM\\CurrentControlSet\\Services\\Dnscache\\Parameters\\DohWellKnownServers\\";

namespace {

class TKey {
public:
    ~TKey() {
        if (FKey)
            ::RegCloseKey(FKey);
    }
    LSTATUS Open(const std::wstring& path) {
        return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &FKey);
    }
    HKEY Get() const { return FKey; }

private:
    HKEY FKey = nullptr;
};

std::string Failure(const std::wstring& path, LSTATUS code) {
    return "无法读取注册表项 HKEY_LOCAL_MACHINE\\" + wylib::WideToUtf8(path) + ": " + ErrorText(code);
}

// The GUID of a registry key name "{...}", without its braces; empty for another name.
std::string GuidOf(const std::wstring& keyName) {
    if (keyName.size() < 3 || keyName.front() != L'{' || keyName.back() != L'}')
        return {};
    return wylib::WideToUtf8(keyName.substr(1, keyName.size() - 2));
}

std::wstring KeyName(const std::string& guid) {
    return L"{" + wylib::Utf8ToWide(guid) + L"}";
}

// The Name value of an adapter's Connection key; false when it cannot be read.
bool NameOfKey(const std::wstring& key, std::string& name) {
    std::string ignored;
    return ReadText(kNetworkKey + key + L"\\Connection", L"Name", name, ignored) == TRead::Ok;
}

// The entries of a NameServer list: separated by commas (blanks in older systems).
std::vector<std::string> ListFields(const std::string& list) {
    std::vector<std::string> fields;
    wylib::SplitText(list, {",", " "}, fields);
    std::vector<std::string> entries;
    for (const std::string& field : fields) {
        std::string entry = wylib::TrimControl(field);
        if (!entry.empty())
            entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

std::string ErrorText(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer)
        ::LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return text.empty() ? "错误 " + std::to_string(code) : wylib::WideToUtf8(text);
}

TRead ReadText(const std::wstring& path, const wchar_t* value, std::string& text, std::string& error) {
    text.clear();
    TKey key;
    LSTATUS rc = key.Open(path);
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND)
        return TRead::Missing;
    if (rc != ERROR_SUCCESS) {
        error = Failure(path, rc);
        return TRead::Failed;
    }
    DWORD type = 0;
    DWORD bytes = 0;
    rc = ::RegQueryValueExW(key.Get(), value, nullptr, &type, nullptr, &bytes);
    if (rc == ERROR_FILE_NOT_FOUND)
        return TRead::Missing;
    // A value can grow between the two calls; the second one says so, and we ask again.
    for (int tries = 0; rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA; ++tries) {
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            error = "注册表值 " + wylib::WideToUtf8(value) + " 不是文本 (HKEY_LOCAL_MACHINE\\" +
                    wylib::WideToUtf8(path) + ")";
            return TRead::Failed;
        }
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
        rc = ::RegQueryValueExW(key.Get(), value, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got);
        if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
            // The stored text need not end in a NUL; it ends at the first one or at its size.
            size_t length = 0;
            const size_t count = got / sizeof(wchar_t);
            while (length < count && buffer[length] != L'\0')
                ++length;
            text = wylib::WideToUtf8(std::wstring(buffer.data(), length));
            return TRead::Ok;
        }
        if (rc == ERROR_MORE_DATA && tries < 3) {
            bytes = got;
            continue;
        }
        break;
    }
    if (rc == ERROR_FILE_NOT_FOUND)
        return TRead::Missing;
    error = Failure(path, rc);
    return TRead::Failed;
}

bool Subkeys(const std::wstring& path, std::vector<std::wstring>& names, std::string& error) {
    names.clear();
    TKey key;
    const LSTATUS rc = key.Open(path);
    if (rc != ERROR_SUCCESS) {
        error = Failure(path, rc);
        return false;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256]; // the longest key name the registry allows is 255 characters
        DWORD length = 256;
        const LSTATUS e = ::RegEnumKeyExW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS)
            return true;
        if (e != ERROR_SUCCESS) {
            error = Failure(path, e);
            return false;
        }
        names.emplace_back(name, length);
    }
}

bool AdaptersNamed(const std::string& connection, std::vector<std::string>& guids, std::string& error) {
    guids.clear();
    std::vector<std::wstring> keys;
    if (!Subkeys(kNetworkKey, keys, error))
        return false;
    for (const std::wstring& key : keys) {
        const std::string guid = GuidOf(key);
        std::string name;
        if (!guid.empty() && NameOfKey(key, name) && name == connection)
            guids.push_back(guid);
    }
    return true;
}

std::string ConnectionName(const std::string& guid) {
    std::string name;
    return NameOfKey(KeyName(guid), name) ? name : std::string();
}

bool StaticNameServers(const std::string& connection, const std::string& guid, std::vector<std::string>& servers,
                       std::string& error) {
    servers.clear();
    const std::wstring path = kInterfacesKey + KeyName(guid);
    std::string list;
    switch (ReadText(path, L"NameServer", list, error)) {
    case TRead::Failed:
        return false;
    case TRead::Missing: {
        // Without its own interface key the adapter has no IPv4 settings to save or restore.
        std::vector<std::wstring> keys;
        std::string detail;
        if (!Subkeys(path, keys, detail)) {
            error = "找不到[" + connection + "]的IPv4设置: " + detail;
            return false;
        }
        return true; // the key is there without a static list: the servers come from DHCP
    }
    case TRead::Ok:
        break;
    }
    for (const std::string& server : ListFields(list)) {
        if (!IsDottedIPv4(server)) {
            error = "无法识别注册表中[" + connection + "]的DNS服务器列表: " + list;
            return false;
        }
        servers.push_back(server);
    }
    return true;
}

bool StaticNameServers6(const std::string& connection, const std::string& guid, std::vector<std::string>& servers,
                        bool& hasIpv6, std::string& error) {
    servers.clear();
    hasIpv6 = false;
    const std::wstring path = kInterfaces6Key + KeyName(guid);
    std::string list;
    switch (ReadText(path, L"NameServer", list, error)) {
    case TRead::Failed:
        return false;
    case TRead::Missing: {
        // No key: IPv6 is not bound to the adapter, and there is nothing of it to save. A key
        // without the value takes the servers the network announces.
        TKey key;
        const LSTATUS rc = key.Open(path);
        if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND)
            return true;
        if (rc != ERROR_SUCCESS) {
            error = "找不到[" + connection + "]的IPv6设置: " + Failure(path, rc);
            return false;
        }
        hasIpv6 = true;
        return true;
    }
    case TRead::Ok:
        break;
    }
    hasIpv6 = true;
    for (const std::string& field : ListFields(list)) {
        wylib::TIpAddress address;
        std::string detail;
        if (!wylib::ReadAddress(field, address, detail) || !address.IsIPv6()) {
            error = "无法识别注册表中[" + connection + "]的IPv6 DNS服务器列表: " + list;
            return false;
        }
        servers.push_back(wylib::FormatAddress(address));
    }
    return true;
}

bool DohTemplate(const std::string& server, std::string& templ, bool& present, std::string& error) {
    templ.clear();
    present = false;
    switch (ReadText(kDohServersKey + wylib::Utf8ToWide(server), L"Template", templ, error)) {
    case TRead::Ok:
        present = true;
        return true;
    case TRead::Missing:
        return true;
    case TRead::Failed:
        return false;
    }
    return false;
}

} // namespace winreg
