// The result table described once: its columns in order, each with the title every table shows
// above it, the window's designed width, the order a header click sorts it in, the tables it
// stands in and the text of its cell for a record. The windows, the CLI's table and CSV, the
// window's export, the report and the chart's axis all draw their columns from here: a column
// is one row in ResultColumns.cpp and, where its cell needs a text of its own, one function in
// RowText.
#pragma once

#include "candidates/DNSItem.h"

#include <string>
#include <vector>

// The columns code refers to by name; the table's order is that of ResultColumns.cpp.
enum class TResultColumnId { Rank, Address, Location, Time, Fastest, Slowest, Failures, Current, Hijack };

// How a header click orders a column's texts (model/SortCompare.h).
enum class TColumnOrder {
    Address,      // as addresses: IPv4 before IPv6, each numerically
    ResponseTime, // as numbers, the unmeasured after them, "劫持" last
    Text,         // by the texts' GB18030 bytes
};

// The tables a column stands in.
enum class TResultTable {
    Window,  // the candidate table of both windows, and the window's export
    Console, // lumarodns-cli test's table and --csv
    Report,  // the report's table of every result
};

// What a cell's text may depend on besides its record.
struct TCellContext {
    int Attempts = 3; // attempts per server in the test the record comes from
    int Rank = 0;     // the record's place among the ranked servers, 1 first; 0: not ranked
};

// The texts of one row, one per column of its table, in the table's order.
using TRowTexts = std::vector<std::string>;

struct TResultColumn {
    TResultColumnId Id;
    const char* Title;
    int Width; // the window's designed width in pixels at 100 %; the least it opens with
    TColumnOrder Order;
    std::vector<TResultTable> Tables;
    // Shown only when the test ran the hijack check (never in the window, whose columns are fixed).
    bool HijackCheckOnly = false;
    // A number: right-aligned in the report, and outside the window without the blanks that
    // align it in the table.
    bool Number = false;
    std::string (*Text)(const TDNSItem& item, const TCellContext& context) = nullptr;
    // The CSV's titles of this column when it is more than one field, and those fields of a
    // cell's text; empty: the column's own title and text.
    std::vector<const char*> CsvTitles = {};
    std::vector<std::string> (*CsvFields)(const std::string& text) = nullptr;
    // Outside the window shown only when the test measured the servers the machine uses now
    // beside the list (every test of the window does).
    bool CurrentOnly = false;
};

// Every column, in the order the tables show them.
const std::vector<TResultColumn>& ResultColumnTable();
const TResultColumn& ResultColumn(TResultColumnId id);
// The columns of one table; the hijack check's only when it ran, the current servers' mark only
// when they were measured.
std::vector<const TResultColumn*> ResultColumns(TResultTable table, bool hijackChecked = false,
                                                bool currentMeasured = false);
// Where a column stands in columns; -1 when it is not there.
int ColumnIndex(const std::vector<const TResultColumn*>& columns, TResultColumnId id);
// A record's row in those columns.
TRowTexts RowTexts(const std::vector<const TResultColumn*>& columns, const TDNSItem& item, const TCellContext& context);
