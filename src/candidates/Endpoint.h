// Encrypted DNS endpoints as texts: tls://NAME[:PORT] (DNS over TLS) and
// https://NAME[:PORT]/PATH (DNS over HTTPS), in the candidate list, the address column and the
// targets handed to the writer.
#pragma once

#include "DNSItem.h"

#include <string>

// The text begins with tls:// or https://, in any case: it is meant as an encrypted endpoint
// (whether it is a good one ParseEndpoint tells).
bool IsEndpointText(const std::string& text);

// Reads an endpoint: the scheme in any case, NAME as letters, digits and hyphens in labels of at
// most 63 characters (an A-label; no IP address, since the certificate is checked against the
// name), an optional port 1 to 65535, and for https a path after the name (none for tls). No
// user name, query or fragment. Sets Protocol, Host (lower case), EndpointPort (853 or 443 when
// none is given), Path (with its '/', empty for tls) and Address, the canonical text: scheme and
// name in lower case, a default port left out. False with a Chinese reason naming the text when
// it is none, and item is left as it was.
bool ParseEndpoint(const std::string& text, TDNSItem& item, std::string* reason = nullptr);

// What the writer is handed for a row: the address for plain DNS; for an endpoint
// "REACH#ENDPOINT" (systemd-resolved's IP#NAME, with the whole endpoint after the '#'), or the
// endpoint alone while its address is not known.
std::string WriteTarget(const TDNSItem& item);

// WriteTarget's texts read back, as a person types them on the command line: "ADDRESS" (read by
// wylib::ReadAddress: a strict dotted quad or RFC 4291 text), "ADDRESS#ENDPOINT" or "ENDPOINT"
// alone (ReachAddress empty: the writer looks the name up). Sets Protocol, Address, the endpoint
// parts and ReachAddress (canonical texts); false with a Chinese reason, item left as it was.
bool ParseWriteTarget(const std::string& text, TDNSItem& item, std::string* reason = nullptr);
