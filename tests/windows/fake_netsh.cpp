// Stands in for netsh in tests (Wine's netsh does nothing). Found beside the test program, as
// the command templates look there first. Each run appends its words to the file named by
// LUMARO_FAKE_NETSH_LOG (each word closed by 0x1F, each run by 0x1E). A word equal to
// LUMARO_FAKE_NETSH_FAIL makes it print a message in the console code page and exit 1.
// With LUMARO_FAKE_NETSH_REGISTRY set it also does what netsh does to the registry: `interface ip
// set|add dns` change the NameServer list of the IPv4 interface whose connection has that name,
// `interface ipv6 set|add dnsservers` that of its IPv6 interface (Tcpip6), which an adapter
// without IPv6 lacks: netsh refuses it then, as it refuses an address of the other family.
// `dns add|set|delete|show encryption server=A ...` keep the server's DNS over HTTPS registration
// where Windows keeps it (Dnscache\Parameters\DohWellKnownServers\A, its Template), with the
// auto-upgrade and fallback words as values AutoUpgrade and UdpFallback of this fake's own; add
// refuses a server registered already, set and delete one that is not.
// A word equal to LUMARO_FAKE_NETSH_HANG makes it, once it has done its work, make the file
// named by LUMARO_FAKE_NETSH_HUNG and wait until the program that started it has ended: a
// test kills that program there, between two of its commands, and is left nothing to end.
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

namespace {

std::string Encode(UINT codePage, const std::wstring& w) {
    if (w.empty())
        return {};
    const int n = WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring Env(const wchar_t* name) {
    wchar_t value[4096];
    const DWORD n = GetEnvironmentVariableW(name, value, 4096);
    return n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring();
}

const std::wstring kNetwork = L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
const std::wstring kInterfaces = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";
const std::wstring kInterfaces6 = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces\\";

std::wstring ReadValue(const std::wstring& path, const wchar_t* value) {
    wchar_t data[4096];
    DWORD bytes = sizeof data - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &bytes) != ERROR_SUCCESS)
        return {};
    return std::wstring(data);
}

// The key below interfaces of the adapter whose connection is called name, or "".
std::wstring InterfaceOf(const std::wstring& interfaces, const std::wstring& name) {
    HKEY network = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNetwork.c_str(), 0, KEY_READ, &network) != ERROR_SUCCESS)
        return {};
    std::wstring found;
    wchar_t key[256];
    for (DWORD i = 0; found.empty(); ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(network, i, key, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (ReadValue(kNetwork + key + L"\\Connection", L"Name") == name)
            found = interfaces + key;
    }
    RegCloseKey(network);
    return found;
}

std::wstring Option(const std::vector<std::wstring>& words, const std::wstring& key) {
    for (const std::wstring& w : words) {
        if (w.compare(0, key.size() + 1, key + L"=") == 0)
            return w.substr(key.size() + 1);
    }
    return {};
}

void Print(const wchar_t* text) {
    const std::string bytes = Encode(GetConsoleOutputCP() ? GetConsoleOutputCP() : GetOEMCP(), text);
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// netsh interface ip set|add dns name=N ... and interface ipv6 set|add dnsservers name=N ...:
// the interface's NameServer as netsh leaves it.
int ApplyToRegistry(const std::vector<std::wstring>& words) {
    if (words.size() < 4 || words[0] != L"interface")
        return 0;
    const bool v6 = words[1] == L"ipv6";
    if (!(words[1] == L"ip" && words[3] == L"dns") && !(v6 && words[3] == L"dnsservers"))
        return 0;
    const std::wstring key = InterfaceOf(v6 ? kInterfaces6 : kInterfaces, Option(words, L"name"));
    if (key.empty()) {
        Print(L"The interface is unknown.\r\n");
        return 1;
    }
    if (v6 && !KeyExists(key)) {
        Print(L"Element not found.\r\n");
        return 1;
    }
    const std::wstring addr = Option(words, v6 ? L"address" : L"addr");
    const bool isIpv6Text = addr.find(L':') != std::wstring::npos;
    if (!addr.empty() && addr != L"none" && isIpv6Text != v6) {
        Print(L"The parameter is incorrect.\r\n");
        return 1;
    }
    std::vector<std::wstring> list;
    const std::wstring old = ReadValue(key, L"NameServer");
    for (size_t start = 0; start < old.size();) {
        const size_t comma = old.find(L',', start);
        list.push_back(old.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
        start = comma == std::wstring::npos ? old.size() : comma + 1;
    }
    if (words[2] == L"set") {
        list.clear();
        if (Option(words, L"source") == L"static" && addr != L"none")
            list.push_back(addr);
    } else if (words[2] == L"add") {
        for (const std::wstring& a : list) {
            if (a == addr) {
                Print(L"The object already exists.\r\n");
                return 1;
            }
        }
        const size_t index = static_cast<size_t>(_wtoi(Option(words, L"index").c_str()));
        list.insert(list.begin() + static_cast<long>(index >= 1 && index <= list.size() ? index - 1 : list.size()),
                    addr);
    }
    std::wstring joined;
    for (const std::wstring& a : list)
        joined += (joined.empty() ? L"" : L",") + a;
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"NameServer", REG_SZ, joined.c_str(),
                    static_cast<DWORD>((joined.size() + 1) * sizeof(wchar_t)));
    return 0;
}

const std::wstring kDohServers = L"SYSTEM\\CurrentControlSet\\Services\\Dnscache\\Parameters\\DohWellKnownServers\\";

void SetText(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// netsh dns add|set|delete|show encryption server=A [dohtemplate=T autoupgrade=Y udpfallback=N].
int Encryption(const std::vector<std::wstring>& words) {
    const std::wstring server = Option(words, L"server");
    if (server.empty()) {
        Print(L"The parameter is incorrect.\r\n");
        return 1;
    }
    const std::wstring key = kDohServers + server;
    const bool present = KeyExists(key);
    const std::wstring& verb = words[1];
    if ((verb == L"add" && present) || (verb != L"add" && !present)) {
        Print(present ? L"The object already exists.\r\n" : L"Element not found.\r\n");
        return 1;
    }
    if (verb == L"delete")
        return RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str()) == ERROR_SUCCESS ? 0 : 1; // the key goes too
    if (verb == L"show") {
        const std::wstring text = L"DNS-over-HTTPS template: " + ReadValue(key, L"Template") + L"\r\n";
        Print(text.c_str());
        return 0;
    }
    SetText(key, L"Template", Option(words, L"dohtemplate"));
    SetText(key, L"AutoUpgrade", Option(words, L"autoupgrade"));
    SetText(key, L"UdpFallback", Option(words, L"udpfallback"));
    return 0;
}

// The process that started this one, opened for waiting on; nullptr when it cannot be.
HANDLE OpenParent() {
    const DWORD self = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return nullptr;
    DWORD parent = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self)
            parent = entry.th32ParentProcessID;
    }
    CloseHandle(snapshot);
    return parent ? OpenProcess(SYNCHRONIZE, FALSE, parent) : nullptr;
}

// Tells the test it is here, then waits for its starter's end (bounded, so a test that forgot
// to kill leaves nothing behind for long). A starter it cannot wait for is waited out all the
// same: returning early would let the run go on past the moment the test kills it at.
void Hang() {
    HANDLE parent = OpenParent();
    const std::wstring hung = Env(L"LUMARO_FAKE_NETSH_HUNG");
    if (!hung.empty()) {
        HANDLE f = CreateFileW(hung.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE)
            CloseHandle(f);
    }
    constexpr DWORD kLimitMs = 120 * 1000;
    if (!parent) {
        Sleep(kLimitMs);
        return;
    }
    WaitForSingleObject(parent, kLimitMs);
    CloseHandle(parent);
}

} // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string record;
    bool fail = false;
    const std::wstring failWord = Env(L"LUMARO_FAKE_NETSH_FAIL");
    for (int i = 1; i < argc; ++i) {
        record += Encode(CP_UTF8, argv[i]) + '\x1f';
        fail = fail || (!failWord.empty() && failWord == argv[i]);
    }
    record += '\x1e';
    const std::wstring log = Env(L"LUMARO_FAKE_NETSH_LOG");
    if (!log.empty()) {
        HANDLE f = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return 3;
        DWORD n = 0;
        WriteFile(f, record.data(), static_cast<DWORD>(record.size()), &n, nullptr);
        CloseHandle(f);
    }
    if (fail) {
        // Like netsh: the reason on standard output, in the console's code page.
        Print(L"The interface is unknown.\r\n");
        return 1;
    }
    int rc = 0;
    if (!Env(L"LUMARO_FAKE_NETSH_REGISTRY").empty()) {
        const std::vector<std::wstring> words(argv + 1, argv + argc);
        rc = words.size() >= 3 && words[0] == L"dns" && words[2] == L"encryption" ? Encryption(words)
                                                                                  : ApplyToRegistry(words);
    }
    const std::wstring hangWord = Env(L"LUMARO_FAKE_NETSH_HANG");
    for (int i = 1; i < argc && !hangWord.empty(); ++i) {
        if (hangWord == argv[i]) {
            Hang();
            break;
        }
    }
    return rc;
}
