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

std::string ResultTableCsv(const std::vector<const TResultColumn*>& columns, const std::vector<TRowTexts>& rows) {
    std::string out = "\xEF\xBB\xBF";
    const auto line = [&](const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i)
                out += ',';
            out += CsvField(fields[i]);
        }
        out += "\r\n";
    };
    std::vector<std::string> header;
    for (const TResultColumn* column : columns) {
        if (column->CsvTitles.empty())
            header.push_back(column->Title);
        else
            header.insert(header.end(), column->CsvTitles.begin(), column->CsvTitles.end());
    }
    line(header);
    for (const TRowTexts& cells : rows) {
        std::vector<std::string> fields;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::string cell = i < cells.size() ? cells[i] : std::string();
            if (columns[i]->CsvFields) {
                const std::vector<std::string> parts = columns[i]->CsvFields(cell);
                fields.insert(fields.end(), parts.begin(), parts.end());
            } else {
                fields.push_back(columns[i]->Number ? wylib::TrimControl(cell) : cell);
            }
        }
        line(fields);
    }
    return out;
}

std::string ResultTableCsv(const std::vector<TRowTexts>& rows) {
    return ResultTableCsv(ResultColumns(TResultTable::Window), rows);
}
