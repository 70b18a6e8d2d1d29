// Connections on Windows: every adapter of the IP Helper adapter table, in its order, named by
// the "Name" value of its connection key in the registry (read only).
#include "SetDNS.h"

#include "wylib/Wytext_win.h"

#include <winsock2.h>
#include <iphlpapi.h>

#include <windows.h>

#include <vector>

namespace {

const wchar_t kNetworkKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";

// Adapters that appear between two calls would leave the table unread; a few more tries cover
// that without looping on a table that keeps growing.
constexpr int kExtraTries = 3;

// The adapter table's records, as GetAdaptersInfo fills them: a first call with room for one
// record (640 bytes in 32-bit programs, more in 64-bit ones) learns the size needed, and a
// second call, made in every case, reads the table.
bool ReadAdapterNames(std::vector<std::string>& adapters, std::string& error) {
    adapters.clear();
    ULONG size = sizeof(IP_ADAPTER_INFO);
    std::vector<unsigned char> buffer(size);
    DWORD rc = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    if (rc == ERROR_BUFFER_OVERFLOW)
        buffer.assign(size, 0);
    rc = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    for (int i = 0; i < kExtraTries && rc == ERROR_BUFFER_OVERFLOW; ++i) {
        buffer.assign(size, 0);
        rc = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    }
    if (rc == ERROR_NO_DATA)
        return true; // no adapters at all
    if (rc != NO_ERROR) {
        error = "无法读取网络适配器列表 (GetAdaptersInfo: " + std::to_string(rc) + ")";
        return false;
    }
    for (const IP_ADAPTER_INFO* a = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()); a; a = a->Next)
        adapters.emplace_back(a->AdapterName);
    return true;
}

} // namespace

std::string GetConnectionName(const std::string& adapterName) {
    const std::wstring path = kNetworkKey + wylib::Utf8ToWide(adapterName) + L"\\Connection";
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::string name;
    DWORD type = 0;
    DWORD bytes = 0;
    // Only a text value is a name; another type (a number, binary data) reads as none.
    if (::RegQueryValueExW(key, L"Name", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::vector<wchar_t> value(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>((value.size() - 1) * sizeof(wchar_t));
        if (::RegQueryValueExW(key, L"Name", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &got) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            // The stored text need not end in a NUL; it ends at the first one or at its size.
            size_t length = 0;
            const size_t count = got / sizeof(wchar_t);
            while (length < count && value[length] != L'\0')
                ++length;
            name = wylib::WideToUtf8(std::wstring(value.data(), length));
        }
    }
    ::RegCloseKey(key);
    return name;
}

bool ListConnectionNames(std::vector<std::string>& names, std::string& error) {
    names.clear();
    std::vector<std::string> adapters;
    if (!ReadAdapterNames(adapters, error))
        return false;
    // One entry per adapter, an empty one where no name is stored, so places keep their order.
    for (const std::string& adapter : adapters)
        names.push_back(GetConnectionName(adapter));
    return true;
}

void GetConnectionNames(std::vector<std::string>& names) {
    std::string error;
    ListConnectionNames(names, error);
}
