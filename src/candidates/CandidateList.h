// Turning a candidate text (lines of "address,place") into candidate records.
#pragma once

#include "DNSItem.h"

#include <string>
#include <vector>

#include <cstddef>

// A line that gave no candidate, counted from 1, as it stands in the text.
struct TSkippedLine {
    int Line = 0;
    std::string Text;
};

// Replaces items with one waiting record per line whose address field is an IPv4 address (read
// by wylib::ParseIPv4), its Address the canonical text of that address. The other lines are dropped; those that are not blank are reported in skipped when it is given.
void ParseCandidates(const std::string& text, std::vector<TDNSItem>& items,
                     std::vector<TSkippedLine>* skipped = nullptr);

// A candidate file is a list a person wrote; anything larger is no such list (/dev/zero, a disk
// image) and is refused before it fills the memory.
inline constexpr std::size_t kCandidateFileMaxBytes = 16u << 20;

// Reads a candidate file in the same format, in UTF-8 (a byte-order mark allowed), UTF-16 with
// its mark, or GBK/GB18030; the records' texts are UTF-8. False with a readable error when it
// cannot be read or is larger than kCandidateFileMaxBytes.
bool LoadCandidateFile(const std::string& path, std::vector<TDNSItem>& items, std::string& error,
                       std::vector<TSkippedLine>* skipped = nullptr);
