// Splitting scripts into statements: where a ";" ends one and where it does not.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "schema/Scripts.h"

namespace paysync::schema {
namespace {

using devdb::EDevError;

// Checks how SplitStatements cuts a script into statements. Each table row pairs a script with the
// exact list expected from it, and one parameterized test compares the two. Separate tests require
// EDevError when a literal, quoted name or comment is still open at the end, and run the built-in
// schema and sample scripts through the splitter.
struct TSplitCase {
    const char* name;
    std::string script;
    std::vector<std::string> statements;
};

void PrintTo(const TSplitCase& row, std::ostream* out) { *out << row.name; }

// The trailing underscore matters: a class called SplitStatements would hide the function of that
// name inside the test.
class SplitStatements_ : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(SplitStatements_, GivesTheStatementsOfTheScript) {
    EXPECT_EQ(SplitStatements(GetParam().script), GetParam().statements);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitStatements_,
    ::testing::Values(
        TSplitCase{"Empty", "", {}},
        TSplitCase{"OnlyBlanksAndSeparators", " ;\n\t;\r\n; ", {}},
        TSplitCase{"TwoStatements", "SELECT 1 FROM T;\nSELECT 2 FROM T;\n",
                   {"SELECT 1 FROM T", "SELECT 2 FROM T"}},
        TSplitCase{"LastWithoutSeparator", "A;\n  B  ", {"A", "B"}},
        TSplitCase{"SeparatorInLiteral", "INSERT INTO T VALUES ('a;b');C",
                   {"INSERT INTO T VALUES ('a;b')", "C"}},
        TSplitCase{"DoubledQuoteInLiteral", "X 'it''s; here';Y", {"X 'it''s; here'", "Y"}},
        TSplitCase{"EmptyLiteral", "X '';Y", {"X ''", "Y"}},
        TSplitCase{"SeparatorInQuotedName", "SELECT \"a;b\" FROM T;Z", {"SELECT \"a;b\" FROM T", "Z"}},
        TSplitCase{"LineComment", "A -- one; two\nB;C", {"A  B", "C"}},
        TSplitCase{"LineCommentAtEnd", "A; -- the end; really", {"A"}},
        TSplitCase{"BlockComment", "A /* x; y\n z */ B;C", {"A   B", "C"}},
        TSplitCase{"CommentMarksInLiteral", "X '-- /* ;';Y", {"X '-- /* ;'", "Y"}},
        TSplitCase{"QuoteInComment", "A /* it's */;B -- don't\n;C", {"A", "B", "C"}},
        TSplitCase{"LoneDash", "X = 1 - 2;Y", {"X = 1 - 2", "Y"}},
        TSplitCase{"Win1251Bytes", "X '\xC0\xE1\xE2;\xFF';Y", {"X '\xC0\xE1\xE2;\xFF'", "Y"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SplitStatements, RejectsWhatIsNotClosed) {
    // In the last script the doubled quote is a character of the literal, not its end, so the
    // literal is still open.
    for (const char* script : {"A 'open; B", "A \"open; B", "A /* open; B", "A 'it''s"}) {
        EXPECT_THROW(SplitStatements(script), EDevError) << script;
    }
}

TEST(SplitStatements, SplitsTheBuiltInScripts) {
    const auto schema = SplitStatements(SchemaScript());
    ASSERT_FALSE(schema.empty());
    // With position 0, rfind looks only at the start, so this is a prefix test.
    EXPECT_EQ(schema.front().rfind("CREATE TABLE Documents", 0), 0u) << schema.front();
    // Holds only while no literal or quoted name in the schema contains a semicolon; such a
    // statement would fail here even if split correctly.
    for (const auto& statement : schema) EXPECT_EQ(statement.find(';'), std::string::npos) << statement;
    const auto sample = SplitStatements(SampleScript());
    ASSERT_FALSE(sample.empty());
    for (const auto& statement : sample) EXPECT_EQ(statement.rfind("INSERT INTO ", 0), 0u) << statement;
}

}  // namespace
}  // namespace paysync::schema
