#include "ResultColumns.h"

#include "RowText.h"

#include <algorithm>
#include <array>

namespace {

using TTable = TResultTable;

std::string AddressCell(const TDNSItem& item, const TCellContext&) {
    return item.Address;
}
std::string LocationCell(const TDNSItem& item, const TCellContext&) {
    return item.Location;
}
std::string TimeCell(const TDNSItem& item, const TCellContext&) {
    return TimeText(item);
}
std::string FailCell(const TDNSItem& item, const TCellContext& context) {
    return FailText(item, context.Attempts);
}
std::string RankCell(const TDNSItem&, const TCellContext& context) {
    return RankText(context.Rank);
}
std::string FastestCell(const TDNSItem& item, const TCellContext&) {
    return FastestText(item);
}
std::string SlowestCell(const TDNSItem& item, const TCellContext&) {
    return SlowestText(item);
}
std::string CurrentCell(const TDNSItem& item, const TCellContext&) {
    return CurrentText(item);
}
std::string HijackCell(const TDNSItem& item, const TCellContext&) {
    return HijackCheckText(item);
}
std::vector<std::string> FailFields(const std::string& text) {
    const std::array<std::string, 2> fields = FailureFields(text);
    return {fields[0], fields[1]};
}

} // namespace

const std::vector<TResultColumn>& ResultColumnTable() {
    // Spreadsheets read "1/3" as the 3rd of January (and "12/20" as a date too): the CSV gives
    // the failures as two numbers a sheet can compute with.
    static const std::vector<TResultColumn> columns = {
        {TResultColumnId::Rank, "名次", 0, TColumnOrder::Text, {TTable::Report}, false, true, RankCell},
        {TResultColumnId::Address,
         "DNS地址",
         100,
         TColumnOrder::Address,
         {TTable::Window, TTable::Console, TTable::Report},
         false,
         false,
         AddressCell},
        {TResultColumnId::Location,
         "所在地",
         100,
         TColumnOrder::Text,
         {TTable::Window, TTable::Console, TTable::Report},
         false,
         false,
         LocationCell},
        {TResultColumnId::Time,
         "响应时间(毫秒)",
         82,
         TColumnOrder::ResponseTime,
         {TTable::Window, TTable::Console, TTable::Report},
         false,
         true,
         TimeCell},
        {TResultColumnId::Fastest,
         "最快(毫秒)",
         0,
         TColumnOrder::ResponseTime,
         {TTable::Report},
         false,
         true,
         FastestCell},
        {TResultColumnId::Slowest,
         "最慢(毫秒)",
         0,
         TColumnOrder::ResponseTime,
         {TTable::Report},
         false,
         true,
         SlowestCell},
        {TResultColumnId::Failures,
         "失败率",
         60,
         TColumnOrder::Text,
         {TTable::Window, TTable::Console, TTable::Report},
         false,
         true,
         FailCell,
         {"失败次数", "测速次数"},
         FailFields},
        {TResultColumnId::Current,
         "当前",
         36,
         TColumnOrder::Text,
         {TTable::Window, TTable::Console, TTable::Report},
         false,
         false,
         CurrentCell,
         {},
         nullptr,
         true},
        {TResultColumnId::Hijack,
         "劫持检测",
         0,
         TColumnOrder::Text,
         {TTable::Console, TTable::Report},
         true,
         false,
         HijackCell},
    };
    return columns;
}

const TResultColumn& ResultColumn(TResultColumnId id) {
    for (const TResultColumn& column : ResultColumnTable())
        if (column.Id == id)
            return column;
    return ResultColumnTable().front(); // every id has its row
}

std::vector<const TResultColumn*> ResultColumns(TResultTable table, bool hijackChecked, bool currentMeasured) {
    std::vector<const TResultColumn*> out;
    for (const TResultColumn& column : ResultColumnTable()) {
        const bool inTable = std::find(column.Tables.begin(), column.Tables.end(), table) != column.Tables.end();
        // The window's columns are fixed, and every test of the window measures the current servers.
        const bool current = currentMeasured || table == TResultTable::Window || !column.CurrentOnly;
        if (inTable && (hijackChecked || !column.HijackCheckOnly) && current)
            out.push_back(&column);
    }
    return out;
}

int ColumnIndex(const std::vector<const TResultColumn*>& columns, TResultColumnId id) {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i]->Id == id)
            return static_cast<int>(i);
    return -1;
}

TRowTexts RowTexts(const std::vector<const TResultColumn*>& columns, const TDNSItem& item,
                   const TCellContext& context) {
    TRowTexts texts;
    texts.reserve(columns.size());
    for (const TResultColumn* column : columns)
        texts.push_back(column->Text(item, context));
    return texts;
}
