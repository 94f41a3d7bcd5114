// The conversions the command makes between what the user types or reads
// and what the library takes: Windows-1251 and UTF-8, ISO dates, amounts,
// table widths.
#include <gtest/gtest.h>

#include "cli/Cp1251.h"
#include "cli/TextTable.h"
#include "cli/Values.h"

namespace paysync::cli {
namespace {

TEST(Cp1251, EveryDefinedByteRoundTripsThroughUtf8) {
    for (int b = 1; b < 256; ++b) {
        if (b == 0x98) continue;  // the one byte the code page leaves undefined
        const std::string byte(1, char(b));
        EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(byte)), byte) << std::hex << b;
    }
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xEF\xBF\xBD");
}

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
    for (const std::string text : {"\xC0\xAF", "\xD0", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80", "\x80", "中", "😀"})
        EXPECT_THROW(Utf8ToCp1251(text), std::invalid_argument) << text;
}

TEST(IsoDate, BecomesTheDateTimeValue) {
    const std::pair<const char*, double> cases[] = {
        {"1899-12-30", 0.0},          {"2009-07-06T12:00", 40000.5}, {"2009-07-06 06:00", 40000.25},
        {"2009-07-06T18:00:00", 40000.75}, {"1899-12-29", -1.0},        {"2024-02-29", 45351.0},
    };
    for (const auto& [text, value] : cases) EXPECT_DOUBLE_EQ(ParseIsoDateTime(text), value) << text;
    for (const char* bad : {"", "2025-1-01", "2025/12/19", "2025-12-19T", "2025-12-19T14", "2025-12-19T14:3",
                            "2025-12-19T14:03:5", "2025-12-19T24:00", "2025-00-10", "2025-04-31", "2023-02-29"})
        EXPECT_THROW(ParseIsoDateTime(bad), std::invalid_argument) << bad;
}

TEST(Amount, AcceptsPlainDecimalsOnly) {
    EXPECT_DOUBLE_EQ(ParseAmount("12.5"), 12.5);
    EXPECT_DOUBLE_EQ(ParseAmount("-3.40"), -3.4);
    EXPECT_DOUBLE_EQ(ParseAmount("7"), 7.0);
    EXPECT_DOUBLE_EQ(ParseAmount(".5"), 0.5);
    for (const char* bad : {"", ".", "-", "1.2.3", "1,5", "1e2", "nan", "0x10", " 1", "1 ", "--1"})
        EXPECT_THROW(ParseAmount(bad), std::invalid_argument) << bad;
}

TEST(TextTable, AlignsByCharactersNotBytes) {
    TTextTable table({"name", "value"});
    table.AddRow({"Анулирана", "1"});
    table.AddRow({"ab", "two\nlines"});
    EXPECT_EQ(table.Render(),
              "  name       value\n"
              "  ---------  -----\n"
              "  Анулирана  1\n"
              "  ab         two\n"
              "             lines\n");
    EXPECT_THROW(table.AddRow({"a", "b", "c"}), std::invalid_argument);
}

TEST(TextTable, CellTextEscapesControlCharacters) {
    EXPECT_EQ(CellText("a\tb\x1b[31m"), "a\\x09b\\x1B[31m");
    EXPECT_EQ(CellText("line 1\r\nline 2\n"), "line 1\nline 2");
}

}  // namespace
}  // namespace paysync::cli
