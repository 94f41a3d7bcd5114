// Trim, StringReplace and AnsiQuotedStr on any byte string; arguments stay
// as they were.
#include <gtest/gtest.h>

#include <string>

#include "rtl/SysUtils.h"

namespace paysync {
namespace {

using std::string_literals::operator""s;

TEST(Trim, RemovesCodesUpTo32AtBothEnds) {
    struct TCase {
        std::string text, expected;
    };
    const TCase cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"  abc  ", "abc"},
        {"\t\r\n\x01 a b \x1F\x20", "a b"},
        {"\0x\0"s, "x"},
        {" \t \n ", ""},
        {"\xA0x\xA0", "\xA0x\xA0"},  // no-break space (160) and other high codes stay
        {"\xC0\xC1 ", "\xC0\xC1"},
        {"!", "!"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const AnsiString argument(c.text);
        EXPECT_EQ(Trim(argument).ToStd(), c.expected);
        EXPECT_EQ(argument.ToStd(), c.text);
    }
    EXPECT_EQ(Trim("   ").Data(), nullptr);
}

TEST(StringReplace, AllOccurrencesFirstOnlyAndIgnoringCase) {
    struct TCase {
        std::string text, from, to;
        unsigned flags;
        std::string expected;
    };
    const TCase cases[] = {
        {"1,5,0", ",", ".", rfReplaceAll, "1.5.0"},
        {"1,5,0", ",", ".", 0, "1.5,0"},
        {"aaa", "aa", "b", rfReplaceAll, "ba"},        // left to right, no overlaps
        {"aa", "a", "aa", rfReplaceAll, "aaaa"},       // the new text is not searched again
        {"abc", "", "x", rfReplaceAll, "abc"},         // an empty pattern matches nothing
        {"", "a", "b", rfReplaceAll, ""},
        {"ab", "abc", "x", rfReplaceAll, "ab"},
        {"a\"b\"", "\"", "\"\"", rfReplaceAll, "a\"\"b\"\""},
        {"x,y", ",", "", rfReplaceAll, "xy"},
        {"a\0b\0"s, "\0"s, "-", rfReplaceAll, "a-b-"},
        {"Dinfo dINFO", "dinfo", "q", rfReplaceAll | rfIgnoreCase, "q q"},
        {"\xC0\xE0", "\xE0", "-", rfReplaceAll | rfIgnoreCase, "--"},  // Cyrillic А and а
        {"\xC0\xE0", "\xE0", "-", rfReplaceAll, "\xC0-"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text + " | " + c.from));
        const AnsiString argument(c.text);
        EXPECT_EQ(StringReplace(argument, c.from, c.to, c.flags).ToStd(), c.expected);
        EXPECT_EQ(argument.ToStd(), c.text);
    }
}

TEST(AnsiQuotedStr, EnclosesAndDoublesTheQuote) {
    struct TCase {
        std::string text;
        char quote;
        std::string expected;
    };
    const TCase cases[] = {
        {"", '"', "\"\""},
        {"abc", '"', "\"abc\""},
        {"\"", '"', "\"\"\"\""},
        {"a\"b\"\"c", '"', "\"a\"\"b\"\"\"\"c\""},
        {"it's \"x\"", '\'', "'it''s \"x\"'"},
        {"\xC0\n\0"s, '"', "\"\xC0\n\0\""s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const AnsiString argument(c.text);
        EXPECT_EQ(AnsiQuotedStr(argument, c.quote).ToStd(), c.expected);
        EXPECT_EQ(argument.ToStd(), c.text);
    }
}

}  // namespace
}  // namespace paysync
