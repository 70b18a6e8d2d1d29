// NetworkManager's device DNS is what each connection's programs ask (directly, or through
// systemd-resolved, which NetworkManager hands the same servers per link).
#include "CurrentDNS.h"

#include "Nmcli_linux.h"
#include "Resolved_linux.h"

#include "wylib/Wynet.h"

#include <algorithm>

namespace {

class TServerList {
public:
    explicit TServerList(std::vector<TCurrentServer>& servers, std::vector<std::string>& notes)
        : FServers(servers), FNotes(notes) {}

    void Add(const std::string& address, const std::string& connection, const std::string& note = {}) {
        auto known = std::find_if(FServers.begin(), FServers.end(),
                                  [&](const TCurrentServer& s) { return s.Address == address; });
        if (known == FServers.end()) {
            FServers.push_back({address, {connection}, note});
            return;
        }
        if (std::find(known->Connections.begin(), known->Connections.end(), connection) == known->Connections.end())
            known->Connections.push_back(connection);
    }
    void Note(const std::string& note) {
        if (std::find(FNotes.begin(), FNotes.end(), note) == FNotes.end())
            FNotes.push_back(note);
    }

private:
    std::vector<TCurrentServer>& FServers;
    std::vector<std::string>& FNotes;
};

bool IsLinkLocal(const wylib::TIpAddress& address) {
    return address.IsIPv6() && address.Bytes[0] == 0xfe && (address.Bytes[1] & 0xc0) == 0x80;
}

} // namespace

bool ReadCurrentServers(std::vector<TCurrentServer>& servers, std::vector<std::string>& notes, std::string& error) {
    servers.clear();
    notes.clear();
    std::vector<nmcli::TActiveProfile> profiles;
    if (!nmcli::ActiveProfiles(profiles, error))
        return false;
    TServerList list(servers, notes);
    bool upstreamRead = false;
    bool upstreamKnown = false;
    std::string upstreamError;
    std::vector<resolved::TLinkServers> upstream;
    for (const nmcli::TActiveProfile& profile : profiles) {
        std::vector<std::string> dns4, dns6, ignored;
        std::string deviceError;
        if (!nmcli::DeviceDns(profile.Device, dns4, dns6, deviceError))
            continue; // the device went down since the list was read: it uses nothing now
        dns4.insert(dns4.end(), dns6.begin(), dns6.end());
        for (const std::string& text : dns4) {
            wylib::TIpAddress parsed;
            std::string unreadable;
            if (!wylib::ReadAddress(text, parsed, unreadable))
                continue;
            const std::string address = wylib::FormatAddress(parsed);
            if (IsLinkLocal(parsed)) {
                // Reached only through its interface, which a query here cannot name.
                list.Note(address + " 是链路本地地址 ([" + profile.Name + "]), 无法测速。");
                continue;
            }
            if (!resolved::IsStubAddress(address)) {
                list.Add(address, profile.Name);
                continue;
            }
            // The stub answers from this machine; what it stands for are resolved's upstreams.
            if (!upstreamRead) {
                upstreamKnown = resolved::UpstreamServers(upstream, upstreamError);
                upstreamRead = true;
            }
            if (!upstreamKnown) {
                list.Note(address + " 是本机的systemd-resolved, 但读不到它的上游服务器 (" + upstreamError +
                          "), 不测它。");
                continue;
            }
            std::vector<std::string> found;
            const auto take = [&](const resolved::TLinkServers& link) {
                for (const std::string& server : link.Servers)
                    if (!resolved::IsStubAddress(server) &&
                        std::find(found.begin(), found.end(), server) == found.end())
                        found.push_back(server);
            };
            for (const resolved::TLinkServers& link : upstream)
                if (link.Link == profile.Device)
                    take(link);
            // No servers of its own on that link: resolved asks its global ones and those of the other links.
            if (found.empty())
                for (const resolved::TLinkServers& link : upstream)
                    take(link);
            if (found.empty()) {
                list.Note(address + " 是本机的systemd-resolved, 它没有上游服务器, 不测它。");
                continue;
            }
            list.Note(address + " 是本机的systemd-resolved, 改测它的上游服务器。");
            for (const std::string& server : found)
                list.Add(server, profile.Name, "systemd-resolved的上游");
        }
    }
    return true;
}
