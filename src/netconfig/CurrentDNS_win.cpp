// The servers in use are those of the adapter table (what the resolver asks), per adapter that
// is up, named by its connection; Windows's placeholders for an interface without IPv6 DNS are
// no server.
#include "CurrentDNS.h"

#include "Connections.h"
#include "DnsInEffect_win.h"

#include <algorithm>

bool ReadCurrentServers(std::vector<TCurrentServer>& servers, std::vector<std::string>& notes, std::string& error) {
    servers.clear();
    notes.clear();
    std::vector<TAdapterState> adapters;
    if (!ReadAdapterTable(adapters, error))
        return false;
    for (const TAdapterState& adapter : adapters) {
        if (!adapter.Up)
            continue; // unplugged or disabled: its servers are asked by nobody now
        const std::string connection = GetConnectionName(adapter.AdapterName);
        std::vector<wylib::TIpAddress> inUse;
        for (const wylib::TIpAddress& address : adapter.DnsServers)
            if (!IsPlaceholderServer(address) && std::find(inUse.begin(), inUse.end(), address) == inUse.end())
                inUse.push_back(address);
        // IPv4 first, each family in the order the system asks its servers, as the writer orders them.
        std::stable_partition(inUse.begin(), inUse.end(), [](const wylib::TIpAddress& a) { return !a.IsIPv6(); });
        for (const wylib::TIpAddress& address : inUse) {
            const std::string text = wylib::FormatAddress(address);
            auto known = std::find_if(servers.begin(), servers.end(),
                                      [&](const TCurrentServer& s) { return s.Address == text; });
            if (known == servers.end()) {
                servers.push_back({text, {}, {}});
                known = servers.end() - 1;
            }
            if (!connection.empty() &&
                std::find(known->Connections.begin(), known->Connections.end(), connection) == known->Connections.end())
                known->Connections.push_back(connection);
        }
    }
    return true;
}
