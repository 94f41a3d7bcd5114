// The data outputs' writer: where a CSV field is quoted, how NULL and an
// empty text stay apart, which bytes a JSON string escapes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/DataWriter.h"

namespace paysync::cli {
namespace {

// A comma, a double quote, a line feed or a carriage return brings quotes around the field, and an
// inner quote is doubled. A tab or a semicolon does not.
TEST(DataWriter, CsvFieldsQuotedOnlyWhenTheyMustBe) {
    const struct {
        std::string text, field;
    } cases[] = {
        {"", ""},
        {"doc_id=1001", "doc_id=1001"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"tab\there; semicolon", "tab\there; semicolon"},
    };
    for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

// NULL writes nothing between the commas and an empty text writes two quotes, so a reader of the
// output can tell them apart.
TEST(DataWriter, CsvRecordKeepsNullApartFromEmpty) {
    EXPECT_EQ(TCsvRecord().Field("t").Value(std::nullopt).Value(std::string()).Value("x,y").Line("\r\n"),
              "t,,\"\",\"x,y\"\r\n");
    // A record with a single NULL is therefore an empty line.
    EXPECT_EQ(TCsvRecord().Value(std::nullopt).Line("\n"), "\n");
    EXPECT_EQ(TCsvRecord().Value(std::string()).Line("\n"), "\"\"\n");
}

TEST(DataWriter, JsonStringsEscapeQuotesBackslashesAndControls) {
    const struct {
        std::string utf8, json;
    } cases[] = {
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"one\ntwo", "\"one\\ntwo\""},
        {"\t\r\x01\x7f", "\"\\u0009\\u000d\\u0001\\u007f\""},
        {"\xd0\x9f\xd1\x80", "\"\xd0\x9f\xd1\x80\""},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonString(c.utf8), c.json) << c.json;
}

// Number takes its value as text and writes it without quotes.
TEST(DataWriter, JsonObjectOnOneLine) {
    EXPECT_EQ(TJsonObject().Text(), "{}");
    EXPECT_EQ(TJsonObject().String("kind", "doc-price").Number("line", "3").Null("stored").Text(),
              "{\"kind\": \"doc-price\", \"line\": 3, \"stored\": null}");
}

}  // namespace
}  // namespace paysync::cli
