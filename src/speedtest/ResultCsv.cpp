#include "ResultCsv.h"

#include "wylib/Wystring.h"

std::string CsvField(const std::string& text) {
    std::string field = text;
    if (!field.empty() && std::string("=+-@\t\r").find(field.front()) != std::string::npos)
        field = '\'' + field;
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string ResultTableCsv(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    std::string out = "\xEF\xBB\xBF";
    const auto line = [&](const std::vector<std::string>& cells) {
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i)
                out += ',';
            out += CsvField(i >= 2 ? wylib::TrimControl(cells[i]) : cells[i]);
        }
        out += "\r\n";
    };
    line(header);
    for (const auto& row : rows)
        line(row);
    return out;
}

std::string ResultTableCsv(const std::vector<std::array<std::string, 4>>& rows) {
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size());
    for (const auto& row : rows)
        cells.emplace_back(row.begin(), row.end());
    return ResultTableCsv(std::vector<std::string>(kResultColumns.begin(), kResultColumns.end()), cells);
}
