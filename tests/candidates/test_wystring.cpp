// The text helpers that split the candidate list.
#include "wylib/Wystring.h"

#include <gtest/gtest.h>

using wylib::FindNthChar;
using wylib::GetField;
using wylib::MatchSeparator;
using wylib::SplitText;
using Fields = std::vector<std::string>;

namespace {
const std::vector<std::string> kLineEnds = {"\r\n", "\r", "\n"};
}

TEST(Wystring, SplitText) {
    struct Case {
        const char* text;
        Fields fields;
    } cases[] = {
        {"", {""}},
        {"\nx\n", {"", "x", ""}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"abc", {"abc"}},
        {"a\n", {"a", ""}},
    };
    for (const Case& c : cases) {
        Fields out = {"old"};
        SplitText(c.text, kLineEnds, out);
        EXPECT_EQ(out, c.fields) << "text: " << c.text;
    }
}

TEST(Wystring, SplitTextTakesFirstMatchingSeparator) {
    Fields out;
    // With the short separator first, "\r\n" counts as two line ends.
    SplitText("a\r\nb", {"\r", "\n", "\r\n"}, out);
    EXPECT_EQ(out, (Fields{"a", "", "b"}));
    SplitText("a--b-c", {"--", "-"}, out);
    EXPECT_EQ(out, (Fields{"a", "b", "c"}));
}

TEST(Wystring, MatchSeparator) {
    EXPECT_EQ(MatchSeparator("ab\r\n", 2, kLineEnds), 2);
    EXPECT_EQ(MatchSeparator("ab\r", 2, kLineEnds), 1);
    EXPECT_EQ(MatchSeparator("ab\r", 1, kLineEnds), 0);
    // A separator longer than what remains cannot match.
    EXPECT_EQ(MatchSeparator("a-", 1, {"--"}), 0);
}

TEST(Wystring, FindNthChar) {
    EXPECT_EQ(FindNthChar("a,b,c", 0, 0, ','), -1);
    EXPECT_EQ(FindNthChar("a,b,c", 3, 0, ','), 2);
    EXPECT_EQ(FindNthChar("a,b,c", 0, 1, ','), 1);
    EXPECT_EQ(FindNthChar("a,b,c", 0, 2, ','), 3);
    EXPECT_EQ(FindNthChar("a,b,c", 2, 1, ','), 3);
    EXPECT_EQ(FindNthChar("a,b,c", 0, 3, ','), 6);
}

TEST(Wystring, GetField) {
    struct Case {
        const char* text;
        int index;
        const char* field;
    } cases[] = {
        {"a,b,c", 0, "a"}, {"a,b,c", 1, "b"}, {"a,b,c", 2, "c"}, {"a,b,c", 3, ""}, {"a,,c", 1, ""},
        {"abc", 0, "abc"}, {"abc", 1, ""},    {"", 0, ""},       {",x", 0, ""},    {"x,", 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetField(c.text, c.index, ','), c.field) << c.text << " #" << c.index;
}

TEST(Wystring, NumbersIgnoreLocaleAndJunk) {
    double d = -1;
    EXPECT_TRUE(wylib::ParseDouble("  12.35", d));
    EXPECT_DOUBLE_EQ(d, 12.35);
    EXPECT_TRUE(wylib::ParseDouble("\t7 \r\n", d));
    EXPECT_DOUBLE_EQ(d, 7);
    for (const char* bad : {"", "待测速", "12.3x", "1,5", "nan", "inf"})
        EXPECT_FALSE(wylib::ParseDouble(bad, d)) << bad;
    long long i = 0;
    EXPECT_TRUE(wylib::ParseInt(" 25 ", i));
    EXPECT_EQ(i, 25);
    EXPECT_TRUE(wylib::ParseInt("050", i));
    EXPECT_EQ(i, 50);
    for (const char* bad : {"", "25a", "1.0", " ", "0x10"})
        EXPECT_FALSE(wylib::ParseInt(bad, i)) << bad;
}
