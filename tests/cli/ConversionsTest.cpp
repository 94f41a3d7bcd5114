// The conversions the command makes between what the user types or reads
// and what the library takes: Windows-1251 and UTF-8, ISO dates, amounts,
// table widths.
#include <gtest/gtest.h>

#include "cli/Cp1251.h"
#include "cli/TextTable.h"
#include "cli/Values.h"

namespace paysync::cli {
namespace {

// The loop starts at 1, so the zero byte is not tried. A round trip over the rest also shows that
// no two bytes share a character: if two did, the way back could return just one of them and the
// other would fail here.
TEST(Cp1251, EveryDefinedByteRoundTripsThroughUtf8) {
    for (int b = 1; b < 256; ++b) {
        if (b == 0x98) continue;  // the one byte the code page leaves undefined
        const std::string byte(1, char(b));
        EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(byte)), byte) << std::hex << b;
    }
    // The undefined byte has a way out but no way back: it decodes to U+FFFD, the replacement
    // character, instead of throwing.
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xEF\xBF\xBD");
}

// The round trip alone would pass with a table that is wrong the same way in both directions, so
// these pairs pin real characters, each checked both ways.
TEST(Cp1251, KnownCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xC0\xED. 12", "Ан. 12"}, {"\xFF\xE0", "яа"}, {"\xA8\xB8", "Ёё"}, {"\xB9 5", "№ 5"},
        {"\x88", "€"},              {"\xA5\xB4", "Ґґ"}, {"abc", "abc"},
    };
    for (const auto& [bytes, utf8] : cases) {
        EXPECT_EQ(Cp1251ToUtf8(bytes), utf8);
        EXPECT_EQ(Utf8ToCp1251(utf8), bytes);
    }
}

TEST(Cp1251, RejectsWhatItCannotConvert) {
    // In order: an overlong form of the slash, a lead byte without its second byte, a surrogate, a
    // five-byte form, a lone continuation byte, then two well-formed characters that the code page
    // does not have. Broken input and unmappable input throw the same exception type.
    for (const std::string text : {"\xC0\xAF", "\xD0", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80", "\x80", "中", "😀"})
        EXPECT_THROW(Utf8ToCp1251(text), std::invalid_argument) << text;
}

TEST(IsoDate, BecomesTheDateTimeValue) {
    // The value counts days from 1899-12-30, with the time as the fraction of a day: 06:00 is
    // 6/24, or 0.25. Dates before the start are negative. The time may follow a T or a space, and
    // both it and its seconds may be left out.
    const std::pair<const char*, double> cases[] = {
        {"1899-12-30", 0.0},          {"2009-07-06T12:00", 40000.5}, {"2009-07-06 06:00", 40000.25},
        {"2009-07-06T18:00:00", 40000.75}, {"1899-12-29", -1.0},        {"2024-02-29", 45351.0},
    };
    for (const auto& [text, value] : cases) EXPECT_DOUBLE_EQ(ParseIsoDateTime(text), value) << text;
}

// Each wrong date names the part that is wrong.
TEST(IsoDate, RefusedWithThePartThatIsWrong) {
    // Text of the wrong shape gets the general message; text of the right shape with a part out of
    // range gets that part, its value and its limits. The limit of a day comes from month and
    // year, so April ends at 30 and February 2100 at 28.
    const std::pair<const char*, const char*> cases[] = {
        {"", "is not a date"},
        {"2025-1-01", "is not a date"},
        {"2025/12/19", "is not a date"},
        {"2025-12-19T", "is not a date"},
        {"2025-12-19T14", "is not a date"},
        {"2025-12-19T14:3", "is not a date"},
        {"2025-12-19T14:03:5", "is not a date"},
        {"2025-12-19T24:00", "hour 24 is not an hour (00 to 23)"},
        {"2025-12-19T25:00", "hour 25 is not an hour (00 to 23)"},
        {"2025-12-19T14:60", "minute 60 is not a minute (00 to 59)"},
        {"2025-12-19 14:03:61", "second 61 is not a second (00 to 59)"},
        {"2025-00-10", "month 00 is not a month (01 to 12)"},
        {"2025-13-01", "month 13 is not a month (01 to 12)"},
        {"2025-04-31", "day 31 is not a day of April 2025 (01 to 30)"},
        {"2023-02-29", "day 29 is not a day of February 2023 (01 to 28)"},
        {"2100-02-29", "day 29 is not a day of February 2100 (01 to 28)"},
        {"2025-12-00", "day 00 is not a day of December 2025 (01 to 31)"},
        {"0000-01-01", "year 0000 is not a year"},
    };
    for (const auto& [text, message] : cases) {
        try {
            ParseIsoDateTime(text);
            // Reached only if nothing was thrown. The try block is used instead of EXPECT_THROW
            // because the message has to be looked at too.
            ADD_FAILURE() << text << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << text << ": " << e.what();
        }
    }
    // The other side of the century rule: 2000 divides by 400 and 2100 does not. 2000-01-01 is
    // 36526, and 59 days later is 36585.
    EXPECT_DOUBLE_EQ(ParseIsoDateTime("2000-02-29"), 36585.0);  // 2000 is a leap year
}

TEST(Amount, AcceptsPlainDecimalsOnly) {
    EXPECT_DOUBLE_EQ(ParseAmount("12.5").Value, 12.5);
    EXPECT_DOUBLE_EQ(ParseAmount("-3.40").Value, -3.4);
    EXPECT_DOUBLE_EQ(ParseAmount("7").Value, 7.0);
    EXPECT_DOUBLE_EQ(ParseAmount(".5").Value, 0.5);
    // A general number parser would take several of these, such as the exponent, nan and the
    // hexadecimal form. A decimal comma, blanks around the number and a plus sign are refused as
    // well.
    for (const char* bad : {"", ".", "-", "1.2.3", "1,5", "1e2", "nan", "0x10", " 1", "1 ", "--1", "+1"})
        EXPECT_THROW(ParseAmount(bad), std::invalid_argument) << bad;
}

struct TAmountCase {
    const char* Text;
    // Digits that count, not digits typed: 12.50 has 2 and 1, because the last zero adds nothing.
    int IntegerDigits, Decimals;
    bool Negative;
    const char* Refusal;  // of CheckAmount against NUMERIC(15, 2), without --allow-negative; "" when taken
};

TEST(Amount, DigitsAndTheColumnsRange) {
    // NUMERIC(15, 2) leaves 15 - 2 = 13 digits before the point, so 9999999999999.99 is the last
    // amount taken and 10000000000000, with 14, is refused. The digit counts are expected for
    // refused amounts too: ParseAmount takes them all and CheckAmount does the refusing.
    const TAmountCase cases[] = {
        {"12.50", 2, 1, false, ""},
        {"0012.500", 2, 1, false, ""},  // zeros that change nothing are no digits
        {"0", 0, 0, false, ""},
        {"-0.00", 0, 0, false, ""},  // minus zero is no negative amount
        {"9999999999999.99", 13, 2, false, ""},
        {"10000000000000", 14, 0, false, "is larger than ti_paidsum holds (at most 9999999999999.99)"},
        {"9999999999999999.99", 16, 2, false, "is larger than ti_paidsum holds"},
        {"99999999999999999999", 20, 0, false, "is larger than ti_paidsum holds"},
        {"0.001", 0, 3, false, "'0.001' has 3 decimals; ti_paidsum keeps 2"},
        {"1.005", 1, 3, false, "has 3 decimals"},
        {"-5", 1, 0, true, "'-5' is negative; add --allow-negative"},
    };
    // The default range is the one of the amount columns; its largest value is checked below.
    const TAmountRange numeric15_2;
    for (const auto& c : cases) {
        const TAmount amount = ParseAmount(c.Text);
        EXPECT_EQ(amount.IntegerDigits, c.IntegerDigits) << c.Text;
        EXPECT_EQ(amount.Decimals, c.Decimals) << c.Text;
        EXPECT_EQ(amount.Negative, c.Negative) << c.Text;
        if (*c.Refusal == '\0') {
            EXPECT_NO_THROW(CheckAmount(amount, numeric15_2, "ti_paidsum", false)) << c.Text;
            continue;
        }
        try {
            CheckAmount(amount, numeric15_2, "ti_paidsum", false);
            ADD_FAILURE() << c.Text << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.Refusal), std::string::npos) << c.Text << ": " << e.what();
        }
    }
    // The flag lifts the refusal of the sign: the same -5 was refused in the table above.
    EXPECT_NO_THROW(CheckAmount(ParseAmount("-5"), numeric15_2, "ti_paidsum", true));
    EXPECT_EQ(numeric15_2.Largest(), "9999999999999.99");
    // 9 digits with 2 decimals leave 7 before the point.
    EXPECT_EQ((TAmountRange{9, 2}.Largest()), "9999999.99");
}

TEST(TextTable, NumbersStandOnTheRight) {
    // The second list marks the columns set to the right, heading included. The receipt number is
    // text, so its 7 stays on the left under 0000412.
    TTextTable table({"ti_toid", "ti_fnum", "ti_paidsum"}, {true, false, true});
    table.AddRow({"101", "0000412", "120.00"});
    table.AddRow({"5", "7", "-0.50"});
    EXPECT_EQ(table.Render(),
              "  ti_toid  ti_fnum  ti_paidsum\n"
              "  -------  -------  ----------\n"
              "      101  0000412      120.00\n"
              "        5  7             -0.50\n");
}

TEST(TextTable, AlignsByCharactersNotBytes) {
    // Without the second list all columns stand on the left.
    TTextTable table({"name", "value"});
    // The name has 9 characters but 18 bytes in UTF-8. Padding by bytes would make the column
    // twice as wide as its 9 dashes.
    table.AddRow({"Анулирана", "1"});
    // A line break inside a cell continues on a line of its own, under its column, with the other
    // column left blank.
    table.AddRow({"ab", "two\nlines"});
    EXPECT_EQ(table.Render(),
              "  name       value\n"
              "  ---------  -----\n"
              "  Анулирана  1\n"
              "  ab         two\n"
              "             lines\n");
    // A row must not have more cells than there are headings.
    EXPECT_THROW(table.AddRow({"a", "b", "c"}), std::invalid_argument);
}

TEST(TextTable, CellTextEscapesControlCharacters) {
    // Tab and escape come out as visible text, so a stored value cannot move or colour the
    // terminal.
    EXPECT_EQ(CellText("a\tb\x1b[31m"), "a\\x09b\\x1B[31m");
    // The carriage return is dropped and the inner line break kept. The break at the end goes too,
    // or the cell would take an extra empty line in the table.
    EXPECT_EQ(CellText("line 1\r\nline 2\n"), "line 1\nline 2");
}

}  // namespace
}  // namespace paysync::cli
