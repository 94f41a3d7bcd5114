// Trim, StringReplace, AnsiQuotedStr, the case folders and the line splitter
// on any byte string; arguments stay as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/SysUtils.h"

namespace paysync {
namespace {

using std::string_literals::operator""s;

// Runs the string functions over tables of input and expected output, with results compared as
// std::string so that zero bytes and codes above 127 count like the rest. Where a test keeps its
// input in a variable named argument, it compares that variable with the original text after the
// call, which shows that the function worked on a copy. Literals with the s suffix keep their
// embedded zero bytes, which a plain literal would lose on conversion.
TEST(Trim, RemovesCodesUpTo32AtBothEnds) {
    struct TCase {
        std::string text, expected;
    };
    // The 0xA0 row depends on bytes being compared as unsigned: as a signed char 0xA0 is -96,
    // which is below 32 and would be trimmed.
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
    // A text trimmed to nothing has a null Data(), not a pointer to an empty text.
    EXPECT_EQ(Trim("   ").Data(), nullptr);
}

TEST(StringReplace, AllOccurrencesFirstOnlyAndIgnoringCase) {
    struct TCase {
        std::string text, from, to;
        unsigned flags;
        std::string expected;
    };
    // In "aaa" the match at the first two letters gives "b" and the search goes on behind them,
    // where a single "a" is too short to match, hence "ba". rfIgnoreCase also pairs the Cyrillic
    // letters 0xC0 and 0xE0, which LowerCase and UpperCase leave alone.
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
    // Only the quote passed in is doubled, and quotes already in pairs are doubled again: a"b""c
    // has 6 characters, 3 of them quotes, so the result has 6 + 3 + 2 = 11.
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

TEST(LowerAndUpperCase, FoldAsciiLettersOnly) {
    struct TCase {
        std::string text, lower, upper;
    };
    // The neighbours catch a range that is one too wide: adding 32 to "@" (64) would give "`"
    // (96), and to "[" (91) would give "{" (123).
    const TCase cases[] = {
        {"", "", ""},
        {"Isc_DPB_User_Name", "isc_dpb_user_name", "ISC_DPB_USER_NAME"},
        {"@[`{ 09_$", "@[`{ 09_$", "@[`{ 09_$"},  // the neighbours of the letters stay
        {"\xC0\xE0\xA8\xB8", "\xC0\xE0\xA8\xB8", "\xC0\xE0\xA8\xB8"},  // Cyrillic letters stay
        {"A\0z"s, "a\0z"s, "A\0Z"s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const AnsiString argument(c.text);
        EXPECT_EQ(LowerCase(argument).ToStd(), c.lower);
        EXPECT_EQ(UpperCase(argument).ToStd(), c.upper);
        EXPECT_EQ(argument.ToStd(), c.text);
    }
}

TEST(SplitLines, EndsLinesAtCRLFOrLFOrCRAndKeepsBlankOnes) {
    struct TCase {
        std::string text;
        std::vector<std::string> lines;
    };
    // A line end closes a line and does not open another, so "a\r\n" is one line and "\r\n" is one
    // blank line, while an empty text has none.
    const TCase cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n\r", {"a", ""}},  // LF then CR: two line ends, not one
        {"\r\n", {""}},
        {"\r\n\r\n", {"", ""}},
        {" a = b \t", {" a = b \t"}},  // lines as they stand
        {"x\0y\n"s, {"x\0y"s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        std::vector<std::string> lines;
        // The argument is a temporary, so the lines must hold their own text and not point into
        // it.
        for (const AnsiString& line : SplitLines(AnsiString(c.text))) lines.push_back(line.ToStd());
        EXPECT_EQ(lines, c.lines);
    }
}

}  // namespace
}  // namespace paysync
