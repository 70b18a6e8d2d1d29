// The result table as a CSV file, the one format the window's export and `lumarodns-cli test
// --csv` write, so a spreadsheet opens either with the Chinese intact.
#pragma once

#include <array>
#include <string>
#include <vector>

// The file's columns: the table's (DNS地址, 所在地, 响应时间(毫秒), 失败率), with its failures
// ("1/3 ") as two numbers, the failed attempts and all attempts. Spreadsheets read "1/3" as the
// 3rd of January (and "12/20" as a date too); two numbers stay numbers a sheet can compute with.
inline constexpr std::array<const char*, 5> kResultCsvColumns = {"DNS地址", "所在地", "响应时间(毫秒)", "失败次数",
                                                                 "测速次数"};

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line break, quotes doubled.
// A field that a spreadsheet would take for a formula (it starts with =, +, -, @, a tab or a
// carriage return) gets a leading apostrophe, so a place name from a downloaded list cannot run.
std::string CsvField(const std::string& text);

// UTF-8 with a byte-order mark (spreadsheet programs read the Chinese then), the header line,
// then one line per row in the order given, lines ended by CR LF. Each row holds the texts of
// the table's columns as the table shows them; the blanks that align the time and the failures
// in the table are dropped, so the times read as numbers (their "." stays whatever the locale).
// A failure text "%d/%d " becomes its two numbers; any other ("..." before the server is
// measured) stays whole in the first of the two columns.
std::string ResultTableCsv(const std::vector<std::array<std::string, 4>>& rows);
// The same with columns after the table's (the hijack check's): their titles, and each row as
// the table's four texts followed by one text per further column, kept as they are but for
// their blanks.
std::string ResultTableCsv(const std::vector<std::vector<std::string>>& rows,
                           const std::vector<std::string>& moreColumns);
