// Connections on Windows: every adapter of the IP Helper adapter table, in its order, named by
// the "Name" value of its connection key in the registry (read only).
#include "Connections.h"

#include "Registry_win.h"

#include "wylib/Wytext_win.h"

#include <winsock2.h>
#include <iphlpapi.h>

#include <windows.h>

#include <vector>

namespace {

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
    // Only a text value is a name; another type (a number, binary data) reads as none.
    std::string name;
    std::string error;
    const std::wstring path = winreg::kNetworkKey + wylib::Utf8ToWide(adapterName) + L"\\Connection";
    return winreg::ReadText(path, L"Name", name, error) == winreg::TRead::Ok ? name : std::string();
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
