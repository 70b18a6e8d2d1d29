// What the two system commands do to one connection, named as GetConnectionNames names it:
// clear its DNS servers, or write one server at a position of its list; and putting back what a
// connection had before, as the backup keeps it. The platform file behind this header does the
// work (ConnectionDNS_linux.cpp: NetworkManager through nmcli; ConnectionDNS_win.cpp: netsh and
// the registry).
#pragma once

#include "candidates/DNSItem.h"

#include <string>
#include <vector>

struct TDnsBackupEntry;
class TRunJournal;

// The address families of DNS server a connection can take now: IPv4 unless its IPv4 is
// disabled; IPv6 unless its IPv6 is disabled or ignored (on Windows: the protocol's binding is
// off). False with a readable message when the connection cannot be read.
struct TConnectionFamilies {
    bool IPv4 = false;
    bool IPv6 = false;
};
bool ReadConnectionFamilies(const std::string& connection, TConnectionFamilies& families, std::string& error);

// The DNS servers the system uses for the connection now, read back from the system itself
// (NetworkManager's device; Windows' adapter table), canonical texts, IPv4 ones first, each
// family in the system's order. False with a readable message when they cannot be read.
bool ReadDnsInEffect(const std::string& connection, std::vector<std::string>& servers, std::string& error);

// Empties the system's cache of DNS answers, so the servers just written answer the next
// lookup (Windows: DnsFlushResolverCache; Linux: systemd-resolved's cache when it runs, nothing
// otherwise). False with a readable message when a cache is there and could not be flushed.
bool FlushSystemDnsCache(std::string& error);

// Removes every DNS server the connection has, those its DHCP server hands out included, and
// puts that into effect at once; the settings from before our first change are kept in the
// backup first. False with a readable message (the system's own where it gave one) in error,
// the connection then as it was.
bool ClearConnectionDNS(const std::string& connection, std::string& error);

// Writes address into the connection's list of DNS servers at position index (1 is the first;
// beyond the end means last) and puts it into effect at once. An address already in the list
// is refused, like any other failure, with a message in error.
bool AddConnectionDNS(const std::string& connection, const std::string& address, int index, std::string& error);

// NetworkManager, where a profile takes a whole list in one change: the connection's DNS becomes
// exactly addresses (each into its family's list, a family that is off left alone), the
// servers its DHCP or router hands out no more, in one modify and one reapply per profile.
// overTls: the servers are DNS over TLS endpoints, and the same modify sets
// connection.dns-over-tls to yes; otherwise a profile this program had set to yes gets its own
// value from before back (the servers are plain ones now). Each profile's old settings go into
// the backup and its record into journal before it is changed; the record is closed once the
// device shows the new list and the profile the encryption asked for. False with a readable
// message, the profile that failed as it was.
bool SetConnectionDNS(const std::string& connection, const std::vector<std::string>& addresses, bool overTls,
                      TRunJournal& journal, std::string& error);

// What this system can do with an encrypted endpoint a run is to write. WhyNotTls and WhyNotHttps
// (for the user, in Chinese) say why a protocol cannot be written; empty when it can.
// WholeConnection: encryption is a connection's setting for all its servers at once and its
// servers are reached on the protocol's own port (systemd-resolved), so the servers of a run are
// all encrypted or none, and an endpoint on another port cannot be written.
struct TEncryptedSupport {
    std::string WhyNotTls;
    std::string WhyNotHttps;
    bool WholeConnection = false;
};
// Linux: systemd-resolved in use by NetworkManager (nmcli::UsesResolved) gives DNS over TLS;
// Windows 11 (build 22000 and later) gives DNS over HTTPS. False with a message when the system
// cannot be asked.
bool ReadEncryptedSupport(TEncryptedSupport& support, std::string& error);

// Windows, where DNS over HTTPS is the system's registration of a server address with its
// template: each endpoint (with its ReachAddress) written into connection is registered with
// auto-upgrade on and UDP fallback off (`netsh dns add encryption`, or `set` where the address
// has a registration already), the registration each had before kept in the backup entry of
// every adapter of connection first. notes: one line per registration for the user. False with
// the reason (netsh's own where it gave one) at the first that fails. Elsewhere there is no such
// command: false.
bool RegisterEncryptedServers(const std::string& connection, const std::vector<TDNSItem>& endpoints,
                              std::vector<std::string>& notes, std::string& error);

// Windows, where the commands are netsh itself and keep nothing: saves in the user's backup the
// current settings of every adapter whose connection is named connection, unless it holds them
// already; asked before each command changes the connection. False, and nothing may be changed,
// when they cannot be read or kept. (On NetworkManager ClearConnectionDNS and AddConnectionDNS
// keep the settings of the profiles they change themselves.)
bool BackupBeforeChange(const std::string& connection, std::string& error);

enum class TRestoreResult { Restored, Gone, Failed };
// Writes the saved settings of entry back into its connection and puts them into effect (on
// NetworkManager waiting until the device shows them). Gone (message in error) when the profile
// no longer exists; Failed with the system's message or the reason they are not in effect.
TRestoreResult RestoreDnsSettings(const TDnsBackupEntry& entry, std::string& error);

// Four decimal parts 0 to 255 without leading zeros: the only IPv4 form the commands take.
bool IsDottedIPv4(const std::string& text);

// The canonical text of an address of either family (IsDottedIPv4's, or RFC 5952 for IPv6): the
// only form the commands take.
bool IsCanonicalAddress(const std::string& text);

// The canonical text of an address a DNS server can have. IPv4: not 0.x.x.x, multicast, reserved
// or broadcast. IPv6: not the unspecified address ::, not multicast (ff00::/8), not an IPv4
// address in IPv6 form (::ffff:a.b.c.d, which belongs in the IPv4 list); loopback and unique
// local addresses are fine. False with a message in error otherwise.
bool CheckServerAddress(const std::string& address, std::string& error);

// What AddConnectionDNS takes on every platform: a server address and a position from 1. False
// with a message in error otherwise.
bool CheckAddArguments(const std::string& address, int index, std::string& error);
