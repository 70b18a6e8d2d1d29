// Reading the registry keys the Windows side looks at: the connection names of the adapters and
// the DNS servers of their IPv4 and IPv6 interfaces. Read only; texts come back as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace winreg {

// The key below HKEY_LOCAL_MACHINE that holds one subkey per network adapter ({GUID}), each with
// a Connection\Name value: the name netsh and the system's settings show.
extern const wchar_t kNetworkKey[];
// The key below HKEY_LOCAL_MACHINE with one subkey per IPv4 interface ({GUID}), holding its
// NameServer (the static DNS list) and DhcpNameServer values.
extern const wchar_t kInterfacesKey[];
// The same for IPv6 (Tcpip6): one subkey per interface the IPv6 protocol is bound to, its
// NameServer the static IPv6 list.
extern const wchar_t kInterfaces6Key[];

enum class TRead { Ok, Missing, Failed };

// A text value (REG_SZ or REG_EXPAND_SZ, unexpanded) of the key path below HKEY_LOCAL_MACHINE.
// Missing when the key or the value is not there; Failed (with error) for a value of another
// type or a key that cannot be read.
TRead ReadText(const std::wstring& path, const wchar_t* value, std::string& text, std::string& error);

// The names of the key's direct subkeys; false (with error) when the key cannot be opened.
bool Subkeys(const std::wstring& path, std::vector<std::wstring>& names, std::string& error);

// The GUIDs (without braces) of every adapter whose connection carries the name connection.
// Names are unique on a Windows system, but nothing here relies on it.
bool AdaptersNamed(const std::string& connection, std::vector<std::string>& guids, std::string& error);

// The connection name of the adapter guid now; empty when it has none.
std::string ConnectionName(const std::string& guid);

// The static list of DNS servers of the adapter guid's IPv4 interface (its NameServer value);
// empty when it has none, so the servers come from DHCP. False with a message naming connection
// when the interface cannot be read or the list holds what is no IPv4 address.
bool StaticNameServers(const std::string& connection, const std::string& guid, std::vector<std::string>& servers,
                       std::string& error);

// The static list of DNS servers of the adapter guid's IPv6 interface, canonical texts; empty
// when it has none, so the servers the network announces are used. hasIpv6 false (and true
// returned) when the adapter has no IPv6 interface at all. False with a message naming
// connection when the interface cannot be read or the list holds what is no IPv6 address.
bool StaticNameServers6(const std::string& connection, const std::string& guid, std::vector<std::string>& servers,
                        bool& hasIpv6, std::string& error);

// The key below HKEY_LOCAL_MACHINE with one subkey per server address the system knows a DNS over
// HTTPS template for (Windows' own list and what `netsh dns add encryption` adds), its Template
// value the template.
extern const wchar_t kDohServersKey[];

// The DNS over HTTPS template registered for server (an address text); present false when there
// is none. False with a message when the registration cannot be read.
bool DohTemplate(const std::string& server, std::string& templ, bool& present, std::string& error);

// The system's text for an error code, in the user's language, without a line end.
std::string ErrorText(unsigned long code);

} // namespace winreg
