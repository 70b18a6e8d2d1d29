// What Windows has in effect for the adapters now, as against what the registry configures: the
// adapter table of IP Helper (GetAdaptersAddresses: the protocols bound and the DNS servers each
// adapter uses) and the resolver's cache. ConnectionDNS.h's ReadConnectionFamilies,
// ReadDnsInEffect and FlushSystemDnsCache are built on these.
#pragma once

#include "wylib/Wynet.h"

#include <functional>
#include <string>
#include <vector>

// One adapter of the table.
struct TAdapterState {
    std::string AdapterName; // "{GUID}", as the adapter's registry keys are named
    bool Ipv4Enabled = false;
    bool Ipv6Enabled = false;
    std::vector<wylib::TIpAddress> DnsServers; // in the order the system asks them, both families
    bool Up = true;                            // its operational state is up: it carries traffic now
};

using TAdapterTableReader = std::function<bool(std::vector<TAdapterState>& adapters, std::string& error)>;

// Installs the reader the table comes from and returns the previous one; an empty reader
// restores the system's own. Tests install one that shows the registry as the fake netsh left
// it, since the table of a machine (and Wine's) knows nothing of the adapters a test makes up.
TAdapterTableReader SetAdapterTableReader(TAdapterTableReader reader);

// The table through the installed reader. False with a readable message.
bool ReadAdapterTable(std::vector<TAdapterState>& adapters, std::string& error);

// Windows lists the site-local fec0:0:0:ffff::1-3 for an interface that has IPv6 but no IPv6
// DNS server: placeholders, where no server answers, never a setting.
bool IsPlaceholderServer(const wylib::TIpAddress& address);

// Calls function, taking nothing and returning a BOOL, of the DLL named dll in the system folder
// (never one beside the program). False with a message naming what is missing or failed.
bool CallSystemFunction(const std::wstring& dll, const char* function, std::string& error);
