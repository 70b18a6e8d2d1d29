#include "CurrentDNS.h"

#include <algorithm>
#include <map>

std::string CurrentLocationText(const TCurrentServer& server) {
    std::string names;
    for (const std::string& name : server.Connections)
        names += (names.empty() ? "" : "、") + name;
    std::string text = names.empty() ? std::string("当前") : "当前 (" + names + ")";
    if (!server.Note.empty())
        text += " " + server.Note;
    return text;
}

void AddCurrentServers(std::vector<TDNSItem>& items, const std::vector<TCurrentServer>& servers) {
    // One entry per address, the connections of its repeats joined, so a server two connections
    // share is measured once.
    std::vector<TCurrentServer> merged;
    std::map<std::string, size_t> index;
    for (const TCurrentServer& server : servers) {
        if (server.Address.empty())
            continue;
        const auto [at, added] = index.emplace(server.Address, merged.size());
        if (added) {
            merged.push_back(server);
            continue;
        }
        TCurrentServer& known = merged[at->second];
        for (const std::string& name : server.Connections)
            if (std::find(known.Connections.begin(), known.Connections.end(), name) == known.Connections.end())
                known.Connections.push_back(name);
        if (known.Note.empty())
            known.Note = server.Note;
    }
    for (const TCurrentServer& server : merged) {
        bool listed = false;
        for (TDNSItem& item : items) {
            if (item.Protocol == TDnsProtocol::Udp && item.Address == server.Address) {
                item.Current = true;
                listed = true;
            }
        }
        if (listed)
            continue;
        TDNSItem item;
        item.Address = server.Address;
        item.Location = CurrentLocationText(server);
        item.Current = true;
        item.Listed = false;
        items.push_back(item);
    }
}

bool AddMachineCurrentServers(std::vector<TDNSItem>& items, std::vector<std::string>& notes, std::string& error) {
    std::vector<TCurrentServer> servers;
    if (!ReadCurrentServers(servers, notes, error))
        return false;
    AddCurrentServers(items, servers);
    return true;
}
