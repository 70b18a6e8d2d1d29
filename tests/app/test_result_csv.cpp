// The result table as CSV: the bytes a spreadsheet gets from the window's export and from
// lumarodns-cli test --csv, and what a real spreadsheet import makes of them.
#include "speedtest/RowText.h"
#include "candidates/DNSItem.h"
#include "speedtest/ResultCsv.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/XmlCheck.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <fstream>
#include <string>

using testsupport::XPathCount;
using testsupport::XPathValue;

namespace {

TDNSItem Item(const char* address, const char* location, std::uint8_t state, double avg, int fails,
              bool current = false) {
    TDNSItem i;
    i.Current = current;
    i.Address = address;
    i.Location = location;
    i.State = state;
    i.AvgTime = avg;
    i.FailCount = fails;
    return i;
}

TRowTexts Row(const TDNSItem& item, int testCount) {
    return {item.Address, item.Location, TimeText(item), FailText(item, testCount), CurrentText(item)};
}

// Under a locale with a decimal comma, as many desktops run the window; restored afterwards.
class DecimalComma {
public:
    DecimalComma() : FSaved(std::setlocale(LC_ALL, nullptr)) {
        FOn = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8");
    }
    ~DecimalComma() { std::setlocale(LC_ALL, FSaved.c_str()); }
    bool On() const { return FOn && std::string(std::localeconv()->decimal_point) == ","; }

private:
    std::string FSaved;
    bool FOn = false;
};

} // namespace

namespace {

std::vector<TRowTexts> SmallTable() {
    return {
        Row(Item("223.5.5.5", "浙江杭州 阿里", wylib::tsDone, 12.3456, 0), 3),
        Row(Item("1.2.4.8", "北京,中国 \"SDNS\"", wylib::tsDone, 1234.5, 1), 3),
        Row(Item("8.8.8.8", " 美国", wylib::tsNoResponse, 0, 3, true), 3),
        Row(Item("9.9.9.9", "=HYPERLINK(\"x\")", wylib::tsWaiting, 0, 0), 3),
    };
}

const char kSmallTableCsv[] = "\xEF\xBB\xBF"
                              "DNS地址,所在地,响应时间(毫秒),失败次数,测速次数,当前\r\n"
                              "223.5.5.5,浙江杭州 阿里,12.35,0,3,\r\n"
                              "1.2.4.8,\"北京,中国 \"\"SDNS\"\"\",1234.50,1,3,\r\n"
                              "8.8.8.8, 美国,没响应,3,3,当前\r\n"
                              "9.9.9.9,\"'=HYPERLINK(\"\"x\"\")\",待测速,...,,\r\n";

} // namespace

TEST(ResultCsv, SmallTableBytes) {
    EXPECT_EQ(ResultTableCsv(SmallTable()), kSmallTableCsv);
}

TEST(ResultCsv, DecimalPointUnderADecimalCommaLocale) {
    DecimalComma comma;
    if (!comma.On())
        GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_EQ(ResultTableCsv(SmallTable()), kSmallTableCsv);
}

TEST(ResultCsv, FieldQuoting) {
    const struct {
        const char* Text;
        const char* Field;
    } cases[] = {
        {"", ""},
        {"plain 文字", "plain 文字"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@sum", "'@sum"},
        {"=1+1", "'=1+1"},
        {"\tx", "'\tx"},
        {"a=b", "a=b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CsvField(c.Text), c.Field) << c.Text;
}

TEST(ResultCsv, EmptyTableIsTheHeaderAlone) {
    EXPECT_EQ(ResultTableCsv({}), "\xEF\xBB\xBF"
                                  "DNS地址,所在地,响应时间(毫秒),失败次数,测速次数,当前\r\n");
}

TEST(ResultCsv, FurtherColumnsFollowTheFailures) {
    const std::vector<TRowTexts> rows = {
        {"10.0.0.1", "甲", "   5.00", "1/3 ", "正常"},
        {"10.0.0.2", "乙", "劫持", "0/3 ", "劫持"},
        {"10.0.0.3", "丙", "没响应", "3/3 ", "未知"},
    };
    EXPECT_EQ(ResultTableCsv(ResultColumns(TResultTable::Console, true), rows),
              "\xEF\xBB\xBF"
              "DNS地址,所在地,响应时间(毫秒),失败次数,测速次数,劫持检测\r\n"
              "10.0.0.1,甲,5.00,1,3,正常\r\n"
              "10.0.0.2,乙,劫持,0,3,劫持\r\n"
              "10.0.0.3,丙,没响应,3,3,未知\r\n");
    // With the servers in use measured, their mark comes before the hijack check's verdict.
    const std::vector<TRowTexts> marked = {{"10.0.0.1", "甲", "   5.00", "1/3 ", "当前", "正常"}};
    EXPECT_EQ(ResultTableCsv(ResultColumns(TResultTable::Console, true, true), marked),
              "\xEF\xBB\xBF"
              "DNS地址,所在地,响应时间(毫秒),失败次数,测速次数,当前,劫持检测\r\n"
              "10.0.0.1,甲,5.00,1,3,当前,正常\r\n");
}

#ifdef LUMARO_SSCONVERT
// The file as a spreadsheet program imports it with its default settings: Gnumeric's ssconvert
// (which, like LibreOffice's default import, reads "1/3" as the 3rd of January) turns it into
// its own XML, whose cells carry their types. Every failure count must arrive as the number it
// is, never as a date; the times as numbers; the texts as written.
TEST(ResultCsv, ASpreadsheetKeepsTheFailuresAsNumbers) {
    if (std::string(LUMARO_SSCONVERT).empty())
        GTEST_SKIP() << "ssconvert is missing: scripts/setup.sh --test installs gnumeric";
    struct TCase {
        TDNSItem Item;
        int TestCount;
        const char *Time, *Failed, *Attempts; // what the cells must read; nullptr: an empty cell
    };
    const TCase cases[] = {
        {Item("10.0.0.1", "北京", wylib::tsDone, 12.3456, 1), 3, "12.35", "1", "3"},     // 3 January
        {Item("10.0.0.2", "上海", wylib::tsDone, 1234.5, 12), 20, "1234.5", "12", "20"}, // 20 December
        {Item("10.0.0.3", "广州", wylib::tsDone, 7, 0), 3, "7", "0", "3"},
        {Item("10.0.0.4", "深圳", wylib::tsNoResponse, 0, 2), 2, "没响应", "2", "2"}, // 2 February
        {Item("10.0.0.5", "成都", wylib::tsWaiting, 0, 0), 3, "待测速", "...", nullptr},
    };
    std::vector<TRowTexts> rows;
    for (const TCase& c : cases)
        rows.push_back(Row(c.Item, c.TestCount));
    TTempDir dir;
    const std::string csv = dir.File("结果.csv"), sheet = dir.File("结果.gnumeric");
    std::ofstream(csv, std::ios::binary) << ResultTableCsv(rows);
    // Its settings in memory and its home in the test's folder: it leaves nothing of its own behind.
    const auto r =
        testsupport::RunProcess({LUMARO_SSCONVERT, csv, sheet},
                                {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "GSETTINGS_BACKEND=memory", "HOME=" + dir.Path()});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;

    const auto cell = [&](int row, int column) {
        return "//*[local-name()='Cell'][@Row='" + std::to_string(row) + "'][@Col='" + std::to_string(column) + "']";
    };
    const auto value = [&](int row, int column) { return XPathValue(sheet, "string(" + cell(row, column) + ")"); };
    // Gnumeric's value types: 40 a number, 60 a text.
    const auto type = [&](int row, int column) {
        return XPathValue(sheet, "string(" + cell(row, column) + "/@ValueType)");
    };
    const auto format = [&](int row, int column) {
        return XPathValue(sheet, "string(" + cell(row, column) + "/@ValueFormat)");
    };
    EXPECT_EQ(value(0, 3), "失败次数");
    EXPECT_EQ(value(0, 4), "测速次数");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        const int row = static_cast<int>(i) + 1;
        EXPECT_EQ(value(row, 0), c.Item.Address);
        EXPECT_EQ(value(row, 1), c.Item.Location);
        const std::pair<int, const char*> fields[] = {{2, c.Time}, {3, c.Failed}, {4, c.Attempts}};
        for (const auto& [column, expected] : fields) {
            if (!expected) {
                EXPECT_EQ(XPathCount(sheet, "count(" + cell(row, column) + ")"), 0) << c.Item.Address;
                continue;
            }
            const std::string text = value(row, column);
            const bool number = std::isdigit(static_cast<unsigned char>(expected[0]));
            EXPECT_EQ(type(row, column), number ? "40" : "60")
                << c.Item.Address << " column " << column << ": " << text;
            EXPECT_EQ(format(row, column), "") << c.Item.Address << " column " << column; // a date has one
            if (number && !text.empty())
                EXPECT_DOUBLE_EQ(std::stod(text), std::stod(expected)) << c.Item.Address << " column " << column;
            else
                EXPECT_EQ(text, expected) << c.Item.Address << " column " << column;
        }
    }
}
#endif
