// The result table as a CSV file, the one format the window's export and `lumarodns-cli test
// --csv` write, so a spreadsheet opens either with the Chinese intact.
#pragma once

#include <array>
#include <string>
#include <vector>

// The table's columns, as its header shows them.
inline constexpr std::array<const char*, 4> kResultColumns = {"DNS地址", "所在地", "响应时间(毫秒)", "失败率"};

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line break, quotes doubled.
// A field that a spreadsheet would take for a formula (it starts with =, +, -, @, a tab or a
// carriage return) gets a leading apostrophe, so a place name from a downloaded list cannot run.
std::string CsvField(const std::string& text);

// UTF-8 with a byte-order mark (spreadsheet programs read the Chinese then), the header line,
// then one line per row in the order given, lines ended by CR LF. Each row holds the texts of
// the columns above as the table shows them; the blanks that align the time and the failures in
// the table are dropped, so the times read as numbers (their "." stays whatever the locale).
std::string ResultTableCsv(const std::vector<std::array<std::string, 4>>& rows);
// The same with columns of the caller's (the table's four and the hijack check's): the header's
// texts, then each row's, every field from the third on without its blanks.
std::string ResultTableCsv(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);
