// Turning a candidate text (lines of "address,place[,attribute...]") into candidate records.
#pragma once

#include "DNSItem.h"

#include "wylib/Wynet.h"

#include <string>
#include <vector>

#include <cstddef>

// A line of the list worth telling its writer about, counted from 1, as it stands in the text.
struct TListLine {
    int Line = 0;
    std::string Text;
    std::string Address = {}; // for a line that gave a candidate: the address it was read as
    // For a skipped line: the family its address field looks like (IPv6 when it holds a ':'), so
    // its writer is told which address it failed to be.
    wylib::TAddressFamily Family = wylib::TAddressFamily::IPv4;
    // Why, in a Chinese sentence, when the line is told about for more than its address's family
    // or form: an endpoint it skipped, an attribute it ignored.
    std::string Reason = {};
};
using TSkippedLine = TListLine;

// Replaces items with one waiting record per line whose address field is an address of either
// family (read by wylib::ParseAddress: IPv6 as RFC 4291 writes it, without a zone id; IPv4 by the
// classic rules, 255.255.255.255 refused as inet_addr refuses it), its Address the canonical
// text of that address (wylib::FormatAddress), or an encrypted endpoint (the field holds "://";
// read by ParseEndpoint). The other lines are dropped; those that are neither blank nor a comment
// (a '#' first) are reported in skipped when it is given, a refused endpoint with its Reason.
// Lines whose IPv4 address is written in another form than the dotted quad a person types
// ("10.1", "010.0.0.1", "0x0a.0.0.1") give their candidate and are reported in otherForms when it
// is given: such a text may name another server than its writer meant. An IPv6 text reads one
// way only; written otherwise than canonically ("2001:DB8:0::1") it is not reported.
//
// The place is the second field as it stands. Each later field, trimmed, is an attribute: the
// word filter (any case) sets Filtering; on an endpoint's line an IP address (as a person types
// it, wylib::ReadAddress) sets ReachAddress to its canonical text. Empty fields are nothing. An
// attribute of neither kind, an address on a plain address's line, a second address or one that
// does not read is ignored, the line still giving its candidate, and reported in attributeNotes
// with its Reason when it is given. A plain "address,place" line reads as it always did.
void ParseCandidates(const std::string& text, std::vector<TDNSItem>& items,
                     std::vector<TSkippedLine>* skipped = nullptr, std::vector<TListLine>* otherForms = nullptr,
                     std::vector<TListLine>* attributeNotes = nullptr);

// A candidate file is a list a person wrote; anything larger is no such list (/dev/zero, a disk
// image) and is refused before it fills the memory.
inline constexpr std::size_t kCandidateFileMaxBytes = 16u << 20;

// Reads a candidate file in the same format, in UTF-8 (a byte-order mark allowed), UTF-16 with
// its mark, or GBK/GB18030; the records' texts are UTF-8. False with a readable error when it
// cannot be read or is larger than kCandidateFileMaxBytes.
bool LoadCandidateFile(const std::string& path, std::vector<TDNSItem>& items, std::string& error,
                       std::vector<TSkippedLine>* skipped = nullptr, std::vector<TListLine>* otherForms = nullptr,
                       std::vector<TListLine>* attributeNotes = nullptr);
