// The row texts bind the display, the sorting and the ranking, so their exact bytes matter.
#include "speedtest/RowText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>

namespace {

TDNSItem Item(std::uint8_t state, double avg = 0, int fails = 0, THijack hijack = THijack::Unchecked) {
    TDNSItem i;
    i.State = state;
    i.AvgTime = avg;
    i.FailCount = fails;
    i.Hijack = hijack;
    return i;
}

} // namespace

TEST(RowText, TimeTexts) {
    struct Case {
        TDNSItem item;
        const char* text;
    } cases[] = {
        {Item(wylib::tsDone, 12.3456), "  12.35"},
        {Item(wylib::tsDone, 1234.5), "1234.50"},
        {Item(wylib::tsDone, 12345.678), "12345.68"},
        {Item(wylib::tsDone, 0), "   0.00"},
        {Item(wylib::tsNoResponse, 5), "没响应"},
        {Item(wylib::tsTesting, 5), "测速中..."},
        {Item(wylib::tsWaiting, 5), "待测速"},
        {Item(7, 5), "待测速"},
        // Only a server the check caught reads so; any other verdict shows its time.
        {Item(wylib::tsDone, 3.5, 0, THijack::Hijacking), "劫持"},
        {Item(wylib::tsDone, 3.5, 0, THijack::Honest), "   3.50"},
        {Item(wylib::tsDone, 3.5, 0, THijack::Unknown), "   3.50"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeText(c.item), c.text) << "state " << int(c.item.State) << " avg " << c.item.AvgTime;
}

TEST(RowText, FailTexts) {
    EXPECT_EQ(FailText(Item(wylib::tsDone, 1, 1), 3), "1/3 ");
    EXPECT_EQ(FailText(Item(wylib::tsNoResponse, 0, 3), 3), "3/3 ");
    EXPECT_EQ(FailText(Item(wylib::tsDone, 1, 0), 10), "0/10 ");
    // Waiting or testing hides a count left from an earlier test.
    EXPECT_EQ(FailText(Item(wylib::tsWaiting, 0, 2), 3), "...");
    EXPECT_EQ(FailText(Item(wylib::tsTesting, 0, 2), 3), "...");
}

TEST(RowText, DecimalPointIgnoresLocale) {
    // Many desktop locales use a decimal comma; the table's texts always use ".".
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the locale should use a decimal comma";
    EXPECT_EQ(TimeText(Item(wylib::tsDone, 12.5)), "  12.50");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(RowText, ElapsedTexts) {
    EXPECT_EQ(ElapsedText(61234), "01:01.234");
    EXPECT_EQ(ElapsedText(3600000), "00:00.000");
    EXPECT_EQ(ElapsedText(59999), "00:59.999");
    EXPECT_EQ(ElapsedText(0xFFFFFFFFu), "02:47.295");
}
