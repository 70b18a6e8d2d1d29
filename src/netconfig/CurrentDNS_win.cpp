// The servers in effect per connection come from the adapter table (ReadDnsInEffect), which
// leaves out Windows's placeholders for an interface without IPv6 DNS.
#include "CurrentDNS.h"

#include "ConnectionDNS.h"
#include "Connections.h"

#include <algorithm>

bool ReadCurrentServers(std::vector<TCurrentServer>& servers, std::vector<std::string>& notes, std::string& error) {
    servers.clear();
    notes.clear();
    std::vector<std::string> connections;
    if (!ListConnectionNames(connections, error))
        return false;
    for (const std::string& connection : connections) {
        std::vector<std::string> inEffect;
        std::string ignored;
        // A connection whose adapter is disabled or unplugged uses no server now.
        if (!ReadDnsInEffect(connection, inEffect, ignored))
            continue;
        for (const std::string& address : inEffect) {
            auto known = std::find_if(servers.begin(), servers.end(),
                                      [&](const TCurrentServer& s) { return s.Address == address; });
            if (known == servers.end())
                servers.push_back({address, {connection}, {}});
            else if (std::find(known->Connections.begin(), known->Connections.end(), connection) ==
                     known->Connections.end())
                known->Connections.push_back(connection);
        }
    }
    return true;
}
