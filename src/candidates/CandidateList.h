// Turning a candidate text (lines of "address,place") into candidate records.
#pragma once

#include "DNSItem.h"

#include <string>
#include <vector>

// Replaces items with one waiting record per line whose address field is an IPv4 address (read
// by wylib::ParseIPv4), its Address the canonical text of that address.
void ParseCandidates(const std::string& text, std::vector<TDNSItem>& items);

// Reads a candidate file in the same format; false with a readable error when it cannot be read.
bool LoadCandidateFile(const std::string& path, std::vector<TDNSItem>& items, std::string& error);
