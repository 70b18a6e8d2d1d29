// The families a connection takes and the DNS servers in effect come from the adapter table, not
// from the registry netsh writes: the table is what the resolver uses, so a setting that did not
// take (a list the system refused, servers the router still hands out) shows there. Adapters are
// matched to connections by GUID, as everywhere on the Windows side.
#include "DnsInEffect_win.h"

#include "ConnectionDNS.h"
#include "Registry_win.h"

#include "wylib/Wytext_win.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace {

std::mutex& ReaderMutex() {
    static std::mutex mutex;
    return mutex;
}

TAdapterTableReader& Reader() {
    static TAdapterTableReader reader;
    return reader;
}

bool AddressOf(const SOCKET_ADDRESS& socketAddress, wylib::TIpAddress& address) {
    const sockaddr* sa = socketAddress.lpSockaddr;
    if (!sa)
        return false;
    if (sa->sa_family == AF_INET && socketAddress.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in))) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
        address = wylib::TIpAddress::FromIPv4(std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
                                              std::uint32_t(bytes[2]) << 8 | bytes[3]);
        return true;
    }
    if (sa->sa_family == AF_INET6 && socketAddress.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in6))) {
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, bytes.size());
        address = wylib::TIpAddress::FromIPv6(bytes);
        return true;
    }
    return false;
}

bool ReadSystemAdapterTable(std::vector<TAdapterState>& adapters, std::string& error) {
    adapters.clear();
    // The unicast addresses are read although nothing here needs them: Wine sets the
    // Ipv4Enabled/Ipv6Enabled flags only while it lists them.
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_FRIENDLY_NAME;
    // A first buffer of 15 KB holds the table of most machines; adapters that appear between
    // two calls make it too small again, so a few more tries follow.
    ULONG size = 15 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.assign(std::max<ULONG>(size, 1), 0);
        size = static_cast<ULONG>(buffer.size());
        rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                    &size);
    }
    if (rc == ERROR_NO_DATA)
        return true; // no adapters at all
    if (rc != NO_ERROR) {
        error = "无法读取网络适配器列表 (GetAdaptersAddresses: " + winreg::ErrorText(rc) + ")";
        return false;
    }
    for (const auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        TAdapterState state;
        state.AdapterName = a->AdapterName ? a->AdapterName : "";
        state.Ipv4Enabled = (a->Flags & IP_ADAPTER_IPV4_ENABLED) != 0;
        state.Ipv6Enabled = (a->Flags & IP_ADAPTER_IPV6_ENABLED) != 0;
        state.Up = a->OperStatus == IfOperStatusUp;
        for (const IP_ADAPTER_DNS_SERVER_ADDRESS* d = a->FirstDnsServerAddress; d; d = d->Next) {
            wylib::TIpAddress address;
            if (AddressOf(d->Address, address))
                state.DnsServers.push_back(address);
        }
        adapters.push_back(std::move(state));
    }
    return true;
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The table's "{GUID}" and a GUID of the registry without braces, in whichever case each is.
bool SameAdapter(const std::string& adapterName, const std::string& guid) {
    const std::string braced = "{" + guid + "}";
    return adapterName.size() == braced.size() &&
           std::equal(adapterName.begin(), adapterName.end(), braced.begin(),
                      [](char a, char b) { return AsciiUpper(a) == AsciiUpper(b); });
}

// The adapters of the table whose connection is named connection: at least one, or false with
// the reason.
bool AdaptersOf(const std::string& connection, std::vector<TAdapterState>& found, std::string& error) {
    found.clear();
    std::vector<std::string> guids;
    if (!winreg::AdaptersNamed(connection, guids, error))
        return false;
    if (guids.empty()) {
        error = "找不到名为[" + connection + "]的网络连接。";
        return false;
    }
    std::vector<TAdapterState> table;
    if (!ReadAdapterTable(table, error))
        return false;
    for (TAdapterState& state : table) {
        if (std::any_of(guids.begin(), guids.end(),
                        [&state](const std::string& guid) { return SameAdapter(state.AdapterName, guid); }))
            found.push_back(std::move(state));
    }
    if (found.empty()) {
        // The registry still names it, but the system does not run it: disabled or unplugged.
        error = "网络连接[" + connection + "]不在系统的网络适配器列表中, 它可能已被禁用或移除。";
        return false;
    }
    return true;
}

} // namespace

// The site-local addresses of RFC 3879's deprecated scheme.
bool IsPlaceholderServer(const wylib::TIpAddress& address) {
    static const std::array<std::uint8_t, 14> prefix = {0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0};
    return address.IsIPv6() && std::equal(prefix.begin(), prefix.end(), address.Bytes.begin()) &&
           address.Bytes[14] == 0 && address.Bytes[15] >= 1 && address.Bytes[15] <= 3;
}

TAdapterTableReader SetAdapterTableReader(TAdapterTableReader reader) {
    std::lock_guard lock(ReaderMutex());
    TAdapterTableReader previous = std::move(Reader());
    Reader() = std::move(reader);
    return previous;
}

bool ReadAdapterTable(std::vector<TAdapterState>& adapters, std::string& error) {
    TAdapterTableReader reader;
    {
        std::lock_guard lock(ReaderMutex());
        reader = Reader();
    }
    adapters.clear();
    return reader ? reader(adapters, error) : ReadSystemAdapterTable(adapters, error);
}

bool CallSystemFunction(const std::wstring& dll, const char* function, std::string& error) {
    wchar_t folder[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        error = "找不到系统文件夹: " + winreg::ErrorText(::GetLastError());
        return false;
    }
    // The full path: a DLL of that name beside the program or in the current folder is never
    // loaded in its place.
    const std::wstring path = std::wstring(folder, n) + L"\\" + dll;
    HMODULE module = ::LoadLibraryW(path.c_str());
    if (!module) {
        error = "无法载入 " + wylib::WideToUtf8(path) + ": " + winreg::ErrorText(::GetLastError());
        return false;
    }
    using TFunction = BOOL(WINAPI*)();
    const auto call = reinterpret_cast<TFunction>(reinterpret_cast<void*>(::GetProcAddress(module, function)));
    bool done = false;
    if (!call) {
        error = "系统的 " + wylib::WideToUtf8(dll) + " 中没有 " + function + " (这个版本的Windows不提供它)";
    } else if (call()) {
        done = true;
    } else {
        error = std::string(function) + " 失败: " + winreg::ErrorText(::GetLastError());
    }
    ::FreeLibrary(module);
    return done;
}

bool ReadConnectionFamilies(const std::string& connection, TConnectionFamilies& families, std::string& error) {
    families = {};
    std::vector<TAdapterState> adapters;
    if (!AdaptersOf(connection, adapters, error))
        return false;
    for (const TAdapterState& state : adapters) {
        families.IPv4 = families.IPv4 || state.Ipv4Enabled;
        families.IPv6 = families.IPv6 || state.Ipv6Enabled;
    }
    return true;
}

bool ReadDnsInEffect(const std::string& connection, std::vector<std::string>& servers, std::string& error) {
    servers.clear();
    std::vector<TAdapterState> adapters;
    if (!AdaptersOf(connection, adapters, error))
        return false;
    std::vector<wylib::TIpAddress> inEffect;
    for (const TAdapterState& state : adapters) {
        for (const wylib::TIpAddress& address : state.DnsServers) {
            if (!IsPlaceholderServer(address) && std::find(inEffect.begin(), inEffect.end(), address) == inEffect.end())
                inEffect.push_back(address);
        }
    }
    // IPv4 first, each family in the order the system asks its servers.
    std::stable_partition(inEffect.begin(), inEffect.end(),
                          [](const wylib::TIpAddress& address) { return !address.IsIPv6(); });
    for (const wylib::TIpAddress& address : inEffect)
        servers.push_back(wylib::FormatAddress(address));
    return true;
}

bool FlushSystemDnsCache(std::string& error) {
    // Not in the SDK's headers, but exported by dnsapi.dll since Windows 2000: what
    // `ipconfig /flushdns` calls.
    std::string detail;
    if (CallSystemFunction(L"dnsapi.dll", "DnsFlushResolverCache", detail))
        return true;
    error = "未能清空系统的DNS缓存: " + detail;
    return false;
}
