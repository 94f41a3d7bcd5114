// Format: the conversions the payment texts use, alignment and cutting,
// NaN and the infinities, bad formats, and the decimal separator that
// depends on DecimalSeparator alone, never on the C locale.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <limits>

#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "tests/support/CommaLocale.h"

namespace paysync {
namespace {

// Runs Format and IntToStr on small inputs and compares the result with an exact text. Tables of
// TFormatCase rows go through FormatOf, which turns a row's argument vector into the list Format
// takes; rows with a bad format are judged by the exception they raise. Two process-wide settings
// come into play: DecimalSeparator, changed through TSeparator, and the C locale, changed through
// TCommaLocale. Both are held as local objects, so the change ends with the enclosing block.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct TFormatCase {
    const char* format;
    std::vector<TFormatArg> args;
    // Left empty in the table of bad formats, where the exception is checked and this field is not
    // read.
    std::string expected;
};

AnsiString FormatOf(const TFormatCase& c) {
    // Format takes an initializer list; the table keeps its arguments in a
    // vector, so spread up to three of them.
    switch (c.args.size()) {
        case 0: return Format(c.format, {});
        case 1: return Format(c.format, {c.args[0]});
        case 2: return Format(c.format, {c.args[0], c.args[1]});
        // Takes exactly three arguments: a row with a fourth would lose it here without notice, so
        // a longer row needs a case of its own.
        default: return Format(c.format, {c.args[0], c.args[1], c.args[2]});
    }
}

TEST(Format, Conversions) {
    // Width counts the whole text, sign included, while the precision of %d counts digits only:
    // "%.3d" of -7 pads 7 to 007 and then puts the minus in front, giving four characters.
    const TFormatCase cases[] = {
        {"%d", {0}, "0"},
        {"%d", {-3}, "-3"},
        {"%d", {INT32_MIN}, "-2147483648"},
        {"%d", {int64_t(INT64_MIN)}, "-9223372036854775808"},
        {"%5d|%-5d|", {42, 42}, "   42|42   |"},
        {"%.3d", {-7}, "-007"},
        {"%s", {"abc"}, "abc"},
        {"[%s]", {AnsiString()}, "[]"},
        {"%5s|%-5s|", {"ab", "ab"}, "   ab|ab   |"},
        {"%2s", {"abcdef"}, "abcdef"},  // a width never cuts
        {"%.2s", {"abcdef"}, "ab"},
        {"%f", {1.5}, "1.50"},
        {"%.0f", {2.4}, "2"},
        {"%.3f", {-0.5}, "-0.500"},
        {"%7.2f", {-0.001}, "   0.00"},  // rounds to zero: no minus sign
        {"%7.2f", {1e15}, "1000000000000000.00"},
        {"%7.2f", {-1e-300}, "   0.00"},
        {"%.2f", {0.125}, "0.13"},  // an exact tie: half away from zero
        {"%.2f", {-0.125}, "-0.13"},
        {"%.2f", {0.375}, "0.38"},
        {"%.0f", {2.5}, "3"},
        {"%.0f", {-0.5}, "-1"},
        {"%.2f", {2.675}, "2.67"},  // as a double just below the tie
        {"%.2f", {1.005}, "1.00"},
        {"%.2f", {0.285}, "0.28"},
        {"%.2f", {9.999}, "10.00"},  // the carry runs into a new digit
        {"%.1f", {-99.96}, "-100.0"},
        {"%.3f", {5e-324}, "0.000"},  // the smallest double: 1074 decimals
        {"%.2f", {-5e-324}, "0.00"},
        {"%.0f", {9007199254740993.0}, "9007199254740992"},  // beyond 2^53 the double itself
        {"100%% %d%%", {5}, "100% 5%"},
        {"no conversions", {}, "no conversions"},
        {"%s/%s", {"!\xC0\xED. 123", "19.12.25"}, "!\xC0\xED. 123/19.12.25"},
        {"Select * from TaxInfo where TI_TOID = %d", {1234}, "Select * from TaxInfo where TI_TOID = 1234"},
        {"pdec_paysum=%7.2f", {12.5}, "pdec_paysum=  12.50"},
        {"%D %S %F", {1, "x", 2.0}, "1 x 2.00"},
        {"%d", {1, 2}, "1"},  // arguments left over are not used
    };
    for (const TFormatCase& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatOf(c).ToStd(), c.expected);
    }
}

TEST(Format, PaymentLine) {
    // Width and precision are both 14, so the first column is 14 bytes wide for any text: "123"
    // gets 11 blanks in front, and the 15 bytes of "!\xC0\xED. 1234567890" lose their last digit.
    // The sum has only a minimum width, so 1234567.89 takes 10 characters and makes the line
    // longer.
    const char* line = "%14.14s/%s %7.2f";
    const TFormatCase cases[] = {
        {line, {"123", "19.12.25", 12.5}, "           123/19.12.25   12.50"},
        {line, {"!\xC0\xED. 123", "19.12.25", -12.5}, "      !\xC0\xED. 123/19.12.25  -12.50"},
        {line, {"12345678901234567890", "19.12.25", 12.5}, "12345678901234/19.12.25   12.50"},
        {line, {"!\xC0\xED. 1234567890", "19.12.25", -1.0}, "!\xC0\xED. 123456789/19.12.25   -1.00"},
        {line, {"", "19.12.25", 1234567.891}, "              /19.12.25 1234567.89"},
    };
    for (const TFormatCase& c : cases) {
        // The format is the same in each row, so the expected text is what tells the rows apart in
        // a failure.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FormatOf(c).ToStd(), c.expected);
    }
}

TEST(Format, StringArgumentsKeepEveryByte) {
    // The length is given because the text holds a zero byte; built from the bare literal, the
    // view would end after "a".
    const AnsiString bytes(std::string_view("a\0\"\xFF", 4));
    EXPECT_EQ(Format("<%s>", {bytes}).View(), std::string_view("<a\0\"\xFF>", 6));
    // The zero byte counts towards the width like any other: 4 bytes in a width of 6 leave two
    // blanks.
    EXPECT_EQ(Format("%6s", {bytes}).View(), std::string_view("  a\0\"\xFF", 6));
}

TEST(Format, NaNAndInfinitiesGiveAText) {
    // The precision has no effect on these words, but width and alignment do: "-INF" is 4
    // characters, so it gets three blanks in front at width 7 and one behind at "-5".
    const TFormatCase cases[] = {
        {"%7.2f", {kNaN}, "    NAN"},
        {"%7.2f", {kInf}, "    INF"},
        {"%7.2f", {-kInf}, "   -INF"},
        {"%f", {kNaN}, "NAN"},
        {"%-5f|", {-kInf}, "-INF |"},
    };
    for (const TFormatCase& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FormatOf(c).ToStd(), c.expected);
    }
}

TEST(Format, BadFormatsRaiseConvertErrorNamingTheFormat) {
    // Argument types are not converted to suit the format: an integer for %f fails just as a
    // fraction for %d does.
    const TFormatCase cases[] = {
        {"%d", {"text"}, ""},
        {"%d", {1.5}, ""},
        {"%s", {1}, ""},
        {"%f", {1}, ""},
        {"%d %d", {1}, ""},     // missing argument
        {"%x", {1}, ""},        // unknown conversion
        {"trailing %", {1}, ""},
        {"%5", {1}, ""},
    };
    for (const TFormatCase& c : cases) {
        SCOPED_TRACE(c.format);
        try {
            FormatOf(c);
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "no exception";
        } catch (const EConvertError& e) {
            EXPECT_NE(e.Message.ToStd().find(c.format), std::string::npos) << e.Message.ToStd();
        }
    }
}

// Sets DecimalSeparator for one test and puts "." back.
class TSeparator {
public:
    // The initializer reads the old separator before the body overwrites it.
    explicit TSeparator(char c) : fold(DecimalSeparator) { DecimalSeparator = c; }
    ~TSeparator() { DecimalSeparator = fold; }

private:
    char fold;
};

TEST(Format, FloatsUseDecimalSeparatorOnly) {
    {
        // Lives in a block of its own so that its destructor has run before the last check, which
        // expects the point again.
        const TSeparator comma(',');
        EXPECT_EQ(Format("%7.2f", {12.5}).ToStd(), "  12,50");
        EXPECT_EQ(Format("%d", {-1234567}).ToStd(), "-1234567");  // no thousands separator
    }
    EXPECT_EQ(Format("%7.2f", {12.5}).ToStd(), "  12.50");
}

TEST(Format, DecimalCommaLocaleChangesNothing) {
    const testsupport::TCommaLocale locale;
    if (!locale.Active()) GTEST_SKIP() << "no decimal-comma C locale: " << locale.Description();
    // Makes sure the comma is really in force; under a locale with a point the checks below would
    // pass and show nothing.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(Format("%14.14s/%s %7.2f", {"123", "19.12.25", 12.5}).ToStd(), "           123/19.12.25   12.50");
    EXPECT_EQ(Format("%.3f|%d", {-1234.5, 1234567}).ToStd(), "-1234.500|1234567");
    EXPECT_EQ(IntToStr(-1234567).ToStd(), "-1234567");
}

TEST(IntToStr, Limits) {
    EXPECT_EQ(IntToStr(0).ToStd(), "0");
    // The lowest value has no positive counterpart in 64 bits, so its digits cannot be had by
    // simply negating it first.
    EXPECT_EQ(IntToStr(INT64_MIN).ToStd(), "-9223372036854775808");
    EXPECT_EQ(IntToStr(INT32_MAX).ToStd(), "2147483647");
}

}  // namespace
}  // namespace paysync
