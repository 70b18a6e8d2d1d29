// The DNS servers this machine's connections use now, measured beside the list so the user sees
// whether the fastest servers are faster than what the machine already has.
#pragma once

#include "candidates/DNSItem.h"

#include <string>
#include <vector>

struct TCurrentServer {
    std::string Address;                  // canonical address text
    std::vector<std::string> Connections; // the connections that use it, in the order read
    std::string Note;                     // how it was found when that is worth telling, else empty
};

// The servers each active connection uses now, every address once, in the order first read.
// Linux: the DNS NetworkManager gives each active connection's device; the local stub of
// systemd-resolved (127.0.0.53, 127.0.0.54) stands for resolved's own upstream servers of that
// link, which replace it (a note in notes names the stub), as the stub itself answers from the
// machine and measures nothing. Windows: the DNS servers of each adapter that is up, from the
// adapter table, without the site-local placeholders fec0:0:0:ffff::1-3 Windows shows where no
// server is set. notes: what the user should know of the reading (Chinese, one sentence each).
// False with the reason in error when the servers could not be read at all.
bool ReadCurrentServers(std::vector<TCurrentServer>& servers, std::vector<std::string>& notes, std::string& error);

// Marks each listed record whose address a current server has as Current, and appends the other
// current servers as records of their own (Current, not Listed), their place naming the
// connections, e.g. "当前 (有线连接 1)". A server given twice is one record.
void AddCurrentServers(std::vector<TDNSItem>& items, const std::vector<TCurrentServer>& servers);

// ReadCurrentServers, then AddCurrentServers into items; false (items as they were) with the
// reason when the servers could not be read.
bool AddMachineCurrentServers(std::vector<TDNSItem>& items, std::vector<std::string>& notes, std::string& error);

// The place text of an appended current server.
std::string CurrentLocationText(const TCurrentServer& server);
