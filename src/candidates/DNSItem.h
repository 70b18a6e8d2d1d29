// One candidate DNS server: its measurement fields, its address and its place, and what the
// hijack check found out about it.
#pragma once

#include "wylib/CalcSpendingItem.h"

#include <cstdint>
#include <string>

// What the optional check for a lying server found: does it answer a name that cannot exist?
enum class THijack : std::uint8_t {
    Unchecked, // the check was not asked for
    Unknown,   // the check proved nothing either way (silence, errors, no attempt answered)
    Honest,    // every name of the check does not exist, says the server (or it gave no record)
    Hijacking, // it gave an address or an alias for a name that does not exist
};

// How a candidate is asked: plain DNS over UDP, or over an encrypted connection.
enum class TDnsProtocol : std::uint8_t {
    Udp,   // an address, port 53 (or the test's port)
    Tls,   // DNS over TLS: tls://NAME[:PORT], 853 unless given
    Https, // DNS over HTTPS: https://NAME[:PORT]/PATH, 443 unless given
};

struct TDNSItem : wylib::TCalcSpendingItem {
    // What the address column shows: for UDP the canonical address text; for an encrypted
    // endpoint the endpoint as written in canonical form (tls://dns.alidns.com,
    // https://dns.alidns.com/dns-query), its name in lower case, a default port left out.
    std::string Address;
    std::string Location;

    TDnsProtocol Protocol = TDnsProtocol::Udp;
    // An encrypted endpoint's parts: the name its certificate must carry (an A-label, lower
    // case), its TCP port, and for DNS over HTTPS the path with its leading '/'.
    std::string Host;
    std::uint16_t EndpointPort = 0;
    std::string Path;
    // An encrypted endpoint's address to connect to, canonical text: the list's own field, or
    // what Host looked up to once before the test; empty while neither is known.
    std::string ReachAddress;
    // The list marks it `filter`: it blocks categories of content by design (adult content, ads,
    // child protection), so one-click leaves it out unless the user asks for such servers.
    bool Filtering = false;
    // A server a connection of this machine uses now, measured beside the list as a baseline.
    bool Current = false;
    // False for a current server the list does not carry, a row added only to be measured beside
    // the list; one-click never writes such a row.
    bool Listed = true;
    // For an encrypted endpoint, the connection's set-up (TCP, TLS and for DNS over HTTPS the
    // HTTP/2 session) in ms, timed apart from the attempts; set once it was made.
    double HandshakeMs = 0.0;
    // Why the last measurement got no answer at all when the reason is worth telling (a
    // certificate refused, the set-up failed); empty otherwise.
    std::string Error;

    THijack Hijack = THijack::Unchecked;
    // ms the server took for the check's names, which it cannot have had cached (the mean of the
    // replies that told something); set when Hijack is Honest or Hijacking.
    double UncachedTime = 0.0;
};
