// systemd-resolved, where it runs: a cache of DNS answers between the programs and the servers
// NetworkManager hands it, emptied after a write so that the new servers answer at once.
#pragma once

#include <string>
#include <vector>

namespace resolved {

// The socket systemd-resolved answers on while it runs (systemd 246 and later).
inline constexpr const char* kSocket = "/run/systemd/resolve/io.systemd.Resolve";

// Whether something listens on socketPath: a file left behind by a stopped service does not count.
bool Runs(const std::string& socketPath);

// When systemd-resolved runs (listens on socketPath), `resolvectl flush-caches` (found on PATH,
// no shell, within a time limit); nothing otherwise, which is success. False with the reason when
// the cache is there and could not be emptied.
bool FlushCaches(const std::string& socketPath, std::string& error);

// The addresses of its local stub: a program asking them gets resolved's answers, from its cache
// or from its own upstream servers.
bool IsStubAddress(const std::string& address);

// The upstream servers resolved asks, as `resolvectl dns` lists them: "Global" or a link's
// interface name, with its servers in order.
struct TLinkServers {
    std::string Link;                 // "" for the global servers, else the interface name ("eth0")
    std::vector<std::string> Servers; // canonical address texts
};

// Reads the text `resolvectl dns` prints ("Global: 1.1.1.1", "Link 2 (eth0): 192.168.1.1
// fe80::1%2"). A server's port (":853", "[...]:853") and name ("#dns.example") are left out,
// since the test asks port 53 (with the endpoint's name only the address is tested); an address
// with a zone id (link-local IPv6) is left out too, as nothing here can send to it.
std::vector<TLinkServers> ParseResolvectlDns(const std::string& text);

// `resolvectl dns` (found on PATH, no shell, within a time limit), read by ParseResolvectlDns.
// False with the reason when it could not be run or failed.
bool UpstreamServers(std::vector<TLinkServers>& links, std::string& error);

} // namespace resolved
