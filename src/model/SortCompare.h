// The orders of the candidate table's columns: addresses as numbers (IPv4 before IPv6), response
// times as numbers with the unmeasured rows after them, everything else as text in the GBK byte
// order that Chinese users know from their own system.
#pragma once

#include "speedtest/ResultColumns.h"

#include <string>

// -1, 0 or 1 as the first address stands before, with or after the second: every IPv4 address
// before every IPv6 one, each family numerically (wylib::TIpAddress's order; the texts are read
// by wylib::ParseAddress, so two spellings of one address are equal). A text that is no address
// counts as 255.255.255.255, like the classic inet_addr: after the IPv4 addresses, before the
// IPv6 ones. An encrypted endpoint's text (tls://, https://) goes after all of them, endpoints
// in the byte order of their texts.
int CompareAddress(const std::string& first, const std::string& second);

// -1, 0 or 1 by the numbers the texts show ("%7.2f"). A text that is no number ("测速中...",
// "待测速", "没响应") goes after every measured time; two such texts compare as text, except
// that "劫持" goes after all of them.
int CompareResponseTime(const std::string& first, const std::string& second);

// -1, 0 or 1 by the unsigned bytes of the texts' GB18030 (GBK) encodings, the
// shorter first when one begins the other; case-sensitive, independent of the locale.
int CompareAnsiText(const std::string& first, const std::string& second);

// The GB18030 encoding of a UTF-8 text; ASCII stays as it is. Bytes that are no valid UTF-8
// are kept as they are, so every text still has a fixed place in the order.
std::string ToGb18030(const std::string& utf8);

// -1, 0 or 1: the two texts of a column in that column's order.
int CompareColumnTexts(TColumnOrder order, const std::string& first, const std::string& second);
