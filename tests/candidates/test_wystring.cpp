// The text helpers that split the candidate list.
#include "wylib/Wystring.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace std::literals;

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

TEST(Wystring, IsValidUtf8) {
    const struct {
        const char* Text;
        bool Valid;
    } cases[] = {
        {"", true},
        {"ascii,text", true},
        {"本机 \xF0\x9F\x98\x80", true}, // three- and four-byte sequences
        {"\xB1\xBE\xBB\xFA", false},     // 本机 in GBK
        {"\xC0\xAF", false},             // overlong "/"
        {"\xED\xA0\x80", false},         // a surrogate
        {"\xF4\x90\x80\x80", false},     // past U+10FFFF
        {"\xE6\x9C", false},             // cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ(wylib::IsValidUtf8(c.Text), c.Valid) << c.Text;
}

TEST(Wystring, TextFileToUtf8ReadsWhatEditorsSave) {
    const struct {
        std::string Bytes;
        std::string Utf8;
    } cases[] = {
        {"1.2.3.4,本机\n", "1.2.3.4,本机\n"},
        {"\xEF\xBB\xBF"
         "1.2.3.4,本机\n",
         "1.2.3.4,本机\n"},                                   // UTF-8 mark dropped
        {"1.2.3.4,\xB1\xBE\xBB\xFA\r\n", "1.2.3.4,本机\r\n"}, // GBK
        {"1.2.3.4,\xB1\xB1\xBE\xA9\n5.6.7.8,\xC9\xCF\xBA\xA3", "1.2.3.4,北京\n5.6.7.8,上海"},
        // A UTF-8 file with a mark and one line added in GBK: each line keeps its text.
        {"\xEF\xBB\xBF"
         "1.2.3.4,本机\n5.6.7.8,\xB1\xBE\xBB\xFA\n",
         "1.2.3.4,本机\n5.6.7.8,本机\n"},
        {std::string("\xFF\xFE"
                     "1\0,\0\x2C\x67\r\0\n\0"sv),
         "1,本\r\n"}, // UTF-16LE: 本 is U+672C
        {std::string("\xFE\xFF\0"
                     "1\xD8\x3D\xDE\x00"sv),
         "1\xF0\x9F\x98\x80"}, // UTF-16BE, a surrogate pair
    };
    for (const auto& c : cases)
        EXPECT_EQ(wylib::TextFileToUtf8(c.Bytes), c.Utf8) << c.Bytes;
    // Bytes no encoding reads still give valid UTF-8, with the readable parts kept.
    for (const std::string& bytes : {std::string("a,\xFF\xFF\x80z"),
                                     std::string("\xEF\xBB\xBF"
                                                 "b,\xFF\n"),
                                     std::string("\xFF\xFEx\0\0\xD8"sv), std::string("x\x81")}) {
        const std::string text = wylib::TextFileToUtf8(bytes);
        EXPECT_TRUE(wylib::IsValidUtf8(text)) << bytes;
        EXPECT_NE(text.find_first_of("abx"), std::string::npos) << text;
    }
}

TEST(Wystring, EscapeControlKeepsTerminalsSafe) {
    const struct {
        const char* Text;
        const char* Escaped;
    } cases[] = {
        {"plain 本机 text", "plain 本机 text"},
        {"\x1B[2J", "\\027[2J"},
        {"bell\a tab\t nl\n del\x7F", "bell\\007 tab\\009 nl\\010 del\\127"},
        {"csi \xC2\x9B", "csi \\194\\155"}, // U+009B, the one-byte CSI of some terminals
        {"back\\slash", "back\\\\slash"},
        {"bad \xFF\xE6\x9C", "bad \\255\\230\\156"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wylib::EscapeControl(c.Text), c.Escaped) << c.Text;
        // And back, byte for byte: a name printed so is taken back in that form.
        EXPECT_EQ(wylib::UnescapeControl(c.Escaped), c.Text) << c.Escaped;
    }
    // A backslash that starts no escape stays as it is.
    for (const char* text : {"\\", "a\\", "\\256", "\\01x", "\\n", "C:\\net"})
        EXPECT_EQ(wylib::UnescapeControl(text), text) << text;
}
