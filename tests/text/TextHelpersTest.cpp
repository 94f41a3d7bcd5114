// The texts in which values are written into SQL statements: the amount,
// the date-time, doubled double quotes and commas turned into points.
#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>

#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "tests/support/CommaLocale.h"
#include "text/CommaToPoint.h"
#include "text/strAndcode.h"

namespace paysync {
namespace {

using std::string_literals::operator""s;

// Compares the texts made for SQL statements with exact expected strings, blanks included. The
// amount table is shared by two tests, one under the usual settings and one under a C locale with
// a decimal comma, because the result must be the same in both. The quote and comma tests also
// check that the argument is left as it was.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct TAmountCase {
    double value;
    const char* expected;
};
// The width of seven includes sign and point: -3 gets two blanks before "-3.00". It is a minimum,
// so 12345.68 keeps its eight characters. A negative value that rounds to zero loses its sign.
const TAmountCase kAmounts[] = {
    {0, "   0.00"},
    {-3, "  -3.00"},
    {12.5, "  12.50"},
    {12345.678, "12345.68"},
    {-12345.678, "-12345.68"},
    {-0.5, "  -0.50"},  // the blanks stand before the sign
    {0.004, "   0.00"},
    {-0.004, "   0.00"},
    {9999.999, "10000.00"},
    {0.125, "   0.13"},  // a tie, exact in binary: half away from zero
    {-1.375, "  -1.38"},
    {2.675, "   2.67"},  // below the tie as a double
    {1234567890.12, "1234567890.12"},
    {kNaN, "    NAN"},
    {kInf, "    INF"},
    {-kInf, "   -INF"},
};

TEST(AmountText, TwoDecimalsRightAlignedInSeven) {
    for (const TAmountCase& c : kAmounts) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(AmountText(c.value).ToStd(), c.expected);
    }
}

// Sets DecimalSeparator for one test and puts the old one back.
class TSeparator {
public:
    // The old value is saved in the initialiser, before the body overwrites the global.
    explicit TSeparator(char c) : fold(DecimalSeparator) { DecimalSeparator = c; }
    ~TSeparator() { DecimalSeparator = fold; }

private:
    char fold;
};

TEST(AmountText, PointEvenWhenTheSeparatorIsAComma) {
    // Needs a name: an unnamed temporary would put the old separator back at the end of this
    // statement.
    const TSeparator comma(',');
    EXPECT_EQ(AmountText(12.5).ToStd(), "  12.50");
    EXPECT_EQ(AmountText(-3).ToStd(), "  -3.00");
}

TEST(TextHelpers, DecimalCommaLocaleChangesNothing) {
    const testsupport::TCommaLocale locale;
    if (!locale.Active()) GTEST_SKIP() << "no decimal-comma C locale: " << locale.Description();
    // Proves that the locale really took effect; otherwise the loop would merely repeat the first
    // test.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    for (const TAmountCase& c : kAmounts) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(AmountText(c.value).ToStd(), c.expected);
    }
    EXPECT_EQ(DateTimeToText(40000.5).ToStd(), "06.07.2009 12:00");
}

TEST(DateTimeToText, DayMonthYearHourMinute) {
    struct TCase {
        TDateTime value;
        const char* expected;
    };
    // The whole part counts days from 30.12.1899 and the fraction is the time of day. For
    // 40000.999 that is 1438.56 minutes, cut to 23:58. Before the start the fraction still runs
    // forward: -1.25 is the day before, at 06:00.
    const TCase cases[] = {
        {40000.5, "06.07.2009 12:00"},
        {0, "30.12.1899 00:00"},
        {40000.999, "06.07.2009 23:58"},
        {EncodeDateTime(2025, 12, 19, 14, 7, 59, 999), "19.12.2025 14:07"},
        {-1.25, "29.12.1899 06:00"},
        {-693593, "01.01.0001 00:00"},
        {EncodeDateTime(999, 3, 4, 5, 6), "04.03.0999 05:06"},
        {2958465.999, "31.12.9999 23:58"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.value);
        const AnsiString text = DateTimeToText(c.value);
        EXPECT_EQ(text.ToStd(), c.expected);
        EXPECT_EQ(text.Length(), 16);
    }
}

TEST(DateTimeToText, OutsideYears1To9999RaisesInsteadOfWriting) {
    // The first two values lie one day outside the range: -693593 is still 01.01.0001, and 2958465
    // is 31.12.9999.
    for (const TDateTime value : {-693594.0, 2958466.0, -1e18, 1e18, kNaN, kInf, -kInf}) {
        SCOPED_TRACE(value);
        EXPECT_THROW(DateTimeToText(value), EConvertError);
    }
}

TEST(EscapeQuotes, DoublesEveryDoubleQuoteAndNothingElse) {
    struct TCase {
        std::string text, expected;
    };
    // The s suffix keeps the text after an embedded zero byte, where a plain literal would end.
    const TCase cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"\"", "\"\""},
        {"\"abc\"", "\"\"abc\"\""},
        {"a\"\"b", "a\"\"\"\"b"},
        {"it's", "it's"},  // single quotes are left alone
        {"\xC0\0\"\n"s, "\xC0\0\"\"\n"s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const AnsiString argument(c.text);
        EXPECT_EQ(EscapeQuotes(argument).ToStd(), c.expected);
        EXPECT_EQ(argument.ToStd(), c.text);
        // The temporary result is gone by now, so a count above 1 would mean a share was kept; an
        // empty string has no block and counts 0.
        EXPECT_EQ(argument.RefCount(), c.text.empty() ? 0 : 1);
    }
}

TEST(CommaToPoint, EveryCommaAndNothingElse) {
    struct TCase {
        std::string text, expected;
    };
    // The last case has a comma behind a zero byte, so the replacement must go by length.
    const TCase cases[] = {
        {"1,5,0", "1.5.0"}, {"", ""}, {",", "."}, {"12.50", "12.50"}, {"  -3,00", "  -3.00"}, {"a;b\0,"s, "a;b\0."s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const AnsiString argument(c.text);
        EXPECT_EQ(CommaToPoint(argument).ToStd(), c.expected);
        EXPECT_EQ(argument.ToStd(), c.text);
    }
}

}  // namespace
}  // namespace paysync
