// The result table as CSV: the bytes a spreadsheet gets from the window's export and from
// lumarodns-cli test --csv.
#include "speedtest/RowText.h"
#include "candidates/DNSItem.h"
#include "speedtest/ResultCsv.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

TDNSItem Item(const char* address, const char* location, std::uint8_t state, double avg, int fails) {
    TDNSItem i;
    i.Address = address;
    i.Location = location;
    i.State = state;
    i.AvgTime = avg;
    i.FailCount = fails;
    return i;
}

std::array<std::string, 4> Row(const TDNSItem& item, int testCount) {
    return {item.Address, item.Location, TimeText(item), FailText(item, testCount)};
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

std::vector<std::array<std::string, 4>> SmallTable() {
    return {
        Row(Item("223.5.5.5", "浙江杭州 阿里", wylib::tsDone, 12.3456, 0), 3),
        Row(Item("1.2.4.8", "北京,中国 \"SDNS\"", wylib::tsDone, 1234.5, 1), 3),
        Row(Item("8.8.8.8", " 美国", wylib::tsNoResponse, 0, 3), 3),
        Row(Item("9.9.9.9", "=HYPERLINK(\"x\")", wylib::tsWaiting, 0, 0), 3),
    };
}

const char kSmallTableCsv[] = "\xEF\xBB\xBF"
                              "DNS地址,所在地,响应时间(毫秒),失败率\r\n"
                              "223.5.5.5,浙江杭州 阿里,12.35,0/3\r\n"
                              "1.2.4.8,\"北京,中国 \"\"SDNS\"\"\",1234.50,1/3\r\n"
                              "8.8.8.8, 美国,没响应,3/3\r\n"
                              "9.9.9.9,\"'=HYPERLINK(\"\"x\"\")\",待测速,...\r\n";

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
                                  "DNS地址,所在地,响应时间(毫秒),失败率\r\n");
}
