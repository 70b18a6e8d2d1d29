// The result table as a CSV file, the one format the window's export and `lumarodns-cli test
// --csv` write, so a spreadsheet opens either with the Chinese intact.
#pragma once

#include "speedtest/ResultColumns.h"

#include <string>
#include <vector>

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line break, quotes doubled.
// A field that a spreadsheet would take for a formula (it starts with =, +, -, @, a tab or a
// carriage return) gets a leading apostrophe, so a place name from a downloaded list cannot run.
std::string CsvField(const std::string& text);

// UTF-8 with a byte-order mark (spreadsheet programs read the Chinese then), the header line,
// then one line per row in the order given, lines ended by CR LF. Each row holds the texts of
// the columns as a table shows them; a column of numbers loses the blanks that align it in the
// table, so the times read as numbers (their "." stays whatever the locale). A column may be
// more than one field in the file (the failures "1/3 " as the failed attempts and all attempts,
// "..." before the server is measured standing whole in the first).
std::string ResultTableCsv(const std::vector<const TResultColumn*>& columns, const std::vector<TRowTexts>& rows);
// The same in the window's columns.
std::string ResultTableCsv(const std::vector<TRowTexts>& rows);
