#include "ResultCsv.h"

#include "wylib/Wystring.h"

#include <cctype>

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

namespace {

bool AllDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (!std::isdigit(c))
            return false;
    return true;
}

// "1/3 " as {"1", "3"}; any other text whole, beside an empty field.
std::array<std::string, 2> FailureFields(const std::string& text) {
    const std::string trimmed = wylib::TrimControl(text);
    const std::size_t slash = trimmed.find('/');
    if (slash != std::string::npos) {
        const std::string failed = trimmed.substr(0, slash), attempts = trimmed.substr(slash + 1);
        if (AllDigits(failed) && AllDigits(attempts))
            return {failed, attempts};
    }
    return {trimmed, ""};
}

} // namespace

std::string ResultTableCsv(const std::vector<std::vector<std::string>>& rows,
                           const std::vector<std::string>& moreColumns) {
    std::string out = "\xEF\xBB\xBF";
    const auto line = [&](const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i)
                out += ',';
            out += CsvField(fields[i]);
        }
        out += "\r\n";
    };
    std::vector<std::string> header(kResultCsvColumns.begin(), kResultCsvColumns.end());
    header.insert(header.end(), moreColumns.begin(), moreColumns.end());
    line(header);
    for (const std::vector<std::string>& cells : rows) {
        std::vector<std::string> fields;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i == 3) {
                const std::array<std::string, 2> failures = FailureFields(cells[i]);
                fields.insert(fields.end(), failures.begin(), failures.end());
            } else {
                fields.push_back(i >= 2 ? wylib::TrimControl(cells[i]) : cells[i]);
            }
        }
        line(fields);
    }
    return out;
}

std::string ResultTableCsv(const std::vector<std::array<std::string, 4>>& rows) {
    std::vector<std::vector<std::string>> cells;
    cells.reserve(rows.size());
    for (const auto& row : rows)
        cells.emplace_back(row.begin(), row.end());
    return ResultTableCsv(cells, {});
}
