// The record of what a call writes, without a server: the statements the
// record renders, the comparison forms, and the rules that settle a lost
// commit from the rows read back.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/WrittenRows.h"

namespace paysync {
namespace {

/// A field of a locked read, holding one value or NULL.
class TValueField : public TField {
public:
    explicit TValueField(std::optional<std::string> text, double number = 0) : ftext(std::move(text)), fnumber(number) {}
    AnsiString FieldName() const override { return "f"; }
    AnsiString AsString() const override { return ftext ? AnsiString(*ftext) : AnsiString(); }
    int32_t AsInteger() const override { return int32_t(fnumber); }
    double AsFloat() const override { return fnumber; }
    bool IsNull() const override { return !ftext; }

private:
    std::optional<std::string> ftext;
    double fnumber;
};

// ---------------------------------------------------------------------------
// What the record renders is what it compares

TEST(WrittenRows, RendersTheStatementFromTheColumnsItRecords) {
    TWrittenRows written;
    TValueField oldNumber(std::nullopt), oldFlags(std::string("0000"));
    const AnsiString sql = written.Update("Update TaxInfo set ", " where ti_toid = ", 7)
                               .Text("ti_fnum = ", "5\"1", &oldNumber)
                               .Integer(", ti_fid = ", 9)
                               .DateTime(", ti_fdate = ", 46010.5)
                               .Amount(", ti_paidsum = ", 12.5)
                               .Text(", ti_flags = ", "1000", &oldFlags)
                               .Sql();
    EXPECT_EQ(sql.ToStd(), "Update TaxInfo set ti_fnum = \"5\"\"1\", ti_fid = 9, ti_fdate = \"19.12.2025 12:00\", "
                           "ti_paidsum =   12.50, ti_flags = \"1000\" where ti_toid = 7");
    ASSERT_EQ(written.Rows().size(), 1u);
    const TWrittenRow& row = written.Rows()[0];
    EXPECT_EQ(row.Table, "TaxInfo");
    EXPECT_EQ(row.KeyColumn, "ti_toid");
    EXPECT_EQ(row.Key, 7);
    struct TExpected {
        const char* name;
        bool beforeKnown;
        std::optional<std::string> before;
        std::string after;
    };
    const TExpected expected[] = {
        {"ti_fnum", true, std::nullopt, "5\"1"},       // the text itself, quotes single
        {"ti_fid", false, std::nullopt, "9"},
        {"ti_fdate", false, std::nullopt, "19.12.2025 12:00:00"},  // the literal's minute, seconds zero
        {"ti_paidsum", false, std::nullopt, "  12.50"},
        {"ti_flags", true, std::string("0000"), "1000"},
    };
    ASSERT_EQ(row.Columns.size(), std::size(expected));
    for (size_t i = 0; i < row.Columns.size(); ++i) {
        const TWrittenColumn& column = row.Columns[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(column.Name, expected[i].name);
        EXPECT_EQ(column.BeforeKnown, expected[i].beforeKnown);
        EXPECT_EQ(column.Before.Null, !expected[i].before);
        if (expected[i].before) {
            EXPECT_EQ(column.Before.Text, *expected[i].before);
        }
        EXPECT_FALSE(column.After.Null);
        EXPECT_EQ(column.After.Text, expected[i].after);
    }
    EXPECT_EQ(ReadBackSQL(row).ToStd(), "select ti_fnum, ti_fid, ti_fdate, ti_paidsum, ti_flags from TaxInfo where "
                                        "ti_toid = 7 with lock");
    EXPECT_EQ(VersionSQL(row).ToStd(), "select rdb$record_version from TaxInfo where ti_toid = 7");
}

TEST(WrittenRows, ASecondUpdateOfTheRowKeepsTheFirstBeforeAndTakesTheNewValue) {
    TWrittenRows written;
    TValueField flags(std::string("0000"));
    written.Update("Update TaxInfo set ", " where ti_toid = ", 1).Text("ti_flags = ", "1000", &flags).Sql();
    TValueField flagsAgain(std::string("1000"));
    const AnsiString sql =
        written.Update("Update TaxInfo set ", " where ti_toid = ", 1).Text("ti_flags = ", "1010", &flagsAgain).Sql();
    EXPECT_EQ(sql.ToStd(), "Update TaxInfo set ti_flags = \"1010\" where ti_toid = 1");
    ASSERT_EQ(written.Rows().size(), 1u);
    ASSERT_EQ(written.Rows()[0].Columns.size(), 1u);
    EXPECT_EQ(written.Rows()[0].Columns[0].Before.Text, "0000");
    EXPECT_EQ(written.Rows()[0].Columns[0].After.Text, "1010");
}

TEST(WrittenRows, ValuesWithoutALiteralAreRefused) {
    TWrittenRows written;
    EXPECT_THROW(written.Update("Update t set ", " where k = ", 1).Amount("a = ", std::nan("")), EConvertError);
    EXPECT_THROW(written.Update("Update t set ", " where k = ", 1).DateTime("d = ", 1e9), EConvertError);
}

// ---------------------------------------------------------------------------
// The settlement rules

TCellValue Text(const char* text) {
    TCellValue cell;
    cell.Null = false;
    cell.Text = text;
    return cell;
}
const TCellValue kNull;

/// One written column: its value before (when known) and after.
struct TCol {
    const char* name;
    std::optional<TCellValue> before;
    TCellValue after;
};

/// One row read back: whether it is there, its cells by name, and the
/// transaction of its committed version (0: not known).
struct TNow {
    const char* table;
    int32_t key;
    bool exists;
    std::vector<std::pair<const char*, TCellValue>> cells;
    int64_t version;
};

constexpr int64_t kOwn = 1042;   // the lost unit's transaction
constexpr int64_t kOther = 1043;  // another desk's, or the one before the unit's lock

struct TSettleCase {
    const char* name;
    bool existed;              // the written row (table t, key 1) existed under its lock
    std::vector<TCol> columns;
    std::vector<TNow> now;
    TReadBackOutcome outcome;
    int64_t own = kOwn;        // the unit's own number from its lock reads; 0 on a server without it
    bool secondRow = false;    // the same columns written to row (t, 2) as well
};

void PrintTo(const TSettleCase& c, std::ostream* os) { *os << c.name; }

TWrittenRows Record(const TSettleCase& c) {
    // Built the way the procedures build it: a field for each known Before.
    TWrittenRows written;
    written.SetOwnTransaction(c.own);
    std::vector<std::unique_ptr<TValueField>> fields;
    for (int32_t key = 1; key <= (c.secondRow ? 2 : 1); ++key) {
        TRowUpdate update = written.Update("Update t set ", " where k = ", key, c.existed);
        for (const TCol& column : c.columns) {
            TField* before = nullptr;
            if (column.before) {
                fields.push_back(std::make_unique<TValueField>(
                    column.before->Null ? std::nullopt : std::optional<std::string>(column.before->Text.ToStd())));
                before = fields.back().get();
            }
            update.Text(column.name, column.after.Text, before);
        }
    }
    return written;
}

class SettlementRules : public ::testing::TestWithParam<TSettleCase> {};

TEST_P(SettlementRules, OutcomeOfTheRowsReadBack) {
    const TSettleCase& c = GetParam();
    const TWrittenRows written = Record(c);
    std::vector<TRowNow> now;
    for (const TNow& row : c.now) {
        TRowNow found;
        found.Table = row.table;
        found.Key = row.key;
        found.Exists = row.exists;
        found.Version = row.version;
        for (const auto& [name, cell] : row.cells) found.Cells.emplace_back(name, cell);
        now.push_back(std::move(found));
    }
    EXPECT_EQ(Compare(written, now), c.outcome);
}

using O = TReadBackOutcome;
std::vector<TCol> Wrote() { return {{"a = ", Text("old"), Text("new")}, {", b = ", {}, Text("x")}}; }

INSTANTIATE_TEST_SUITE_P(
    Rows, SettlementRules,
    ::testing::Values(
        // Stored: the unit's own version, whatever the texts.
        TSettleCase{"OwnVersion", true, Wrote(), {{"t", 1, true, {{"a", Text("new")}, {"b", Text("x")}}, kOwn}},
                    O::Stored},
        TSettleCase{"OwnVersionOnOneOfTwoRows", true, Wrote(),
                    {{"t", 1, true, {{"a", Text("later")}, {"b", Text("y")}}, kOther},
                     {"t", 2, true, {{"a", Text("new")}, {"b", Text("x")}}, kOwn}},
                    O::Stored, kOwn, true},
        TSettleCase{"LetterCaseOfNamesIgnored", true, {{"a = ", Text("old"), Text("new")}},
                    {{"T", 1, true, {{"A", Text("new")}}, kOwn}}, O::Stored},
        // Texts never prove a commit: another desk can write the same ones.
        TSettleCase{"WrittenTextsInAnothersVersion", true, Wrote(),
                    {{"t", 1, true, {{"a", Text("new")}, {"b", Text("x")}}, kOther}}, O::Unknown},
        TSettleCase{"WrittenTextsVersionUnknown", true, Wrote(),
                    {{"t", 1, true, {{"a", Text("new")}, {"b", Text("x")}}, 0}}, O::Unknown},
        // Not stored: as read under the lock, in another's version, a value changed.
        TSettleCase{"AsBeforeInAnothersVersion", true, Wrote(),
                    {{"t", 1, true, {{"a", Text("old")}, {"b", Text("y")}}, kOther}}, O::NotStored},
        TSettleCase{"AsBeforeVersionUnknown", true, Wrote(),
                    {{"t", 1, true, {{"a", Text("old")}, {"b", Text("y")}}, 0}}, O::Unknown},
        TSettleCase{"AsBeforeOnOneOfTwoRows", true, Wrote(),
                    {{"t", 1, true, {{"a", Text("old")}, {"b", Text("y")}}, kOther},
                     {"t", 2, true, {{"a", Text("other")}, {"b", Text("y")}}, kOther}},
                    O::Unknown, kOwn, true},
        TSettleCase{"AsBeforeOnBothRows", true, Wrote(),
                    {{"t", 1, true, {{"a", Text("old")}, {"b", Text("y")}}, kOther},
                     {"t", 2, true, {{"a", Text("old")}, {"b", Text("z")}}, kOther}},
                    O::NotStored, kOwn, true},
        // A server that gives no transaction numbers settles nothing.
        TSettleCase{"OwnNumberUnknownAsWritten", true, Wrote(),
                    {{"t", 1, true, {{"a", Text("new")}, {"b", Text("x")}}, 0}}, O::Unknown, 0},
        TSettleCase{"OwnNumberUnknownAsBefore", true, Wrote(),
                    {{"t", 1, true, {{"a", Text("old")}, {"b", Text("y")}}, kOther}}, O::Unknown, 0},
        // Unchanged, but nothing the call would have changed: tells nothing.
        TSettleCase{"UnchangedButNotTelling", true, {{"a = ", Text("same"), Text("same")}, {", b = ", {}, Text("x")}},
                    {{"t", 1, true, {{"a", Text("same")}, {"b", Text("y")}}, kOther}}, O::Unknown},
        TSettleCase{"SomeAsWrittenSomeAsBefore", true,
                    {{"a = ", Text("old"), Text("new")}, {", b = ", Text("b0"), Text("b1")}},
                    {{"t", 1, true, {{"a", Text("new")}, {"b", Text("b0")}}, kOther}}, O::Unknown},
        TSettleCase{"NeitherWrittenNorBefore", true, {{"a = ", Text("old"), Text("new")}},
                    {{"t", 1, true, {{"a", Text("other")}}, kOther}}, O::Unknown},
        TSettleCase{"NullIsNotEmptyText", true, {{"a = ", kNull, Text("")}}, {{"t", 1, true, {{"a", kNull}}, kOther}},
                    O::NotStored},
        TSettleCase{"RowGone", true, {{"a = ", Text("old"), Text("new")}}, {{"t", 1, false, {}, 0}}, O::Unknown},
        // An update of a missing row writes nothing: it proves nothing either way.
        TSettleCase{"MissingRowStillMissing", false, {{"a = ", {}, Text("new")}}, {{"t", 1, false, {}, 0}},
                    O::Unknown},
        TSettleCase{"MissingRowNowThere", false, {{"a = ", {}, Text("new")}},
                    {{"t", 1, true, {{"a", Text("new")}}, kOther}}, O::Unknown},
        TSettleCase{"RowNotReadBack", true, {{"a = ", Text("old"), Text("new")}},
                    {{"t", 2, true, {{"a", Text("old")}}, kOther}}, O::Unknown},
        TSettleCase{"ColumnNotReadBack", true, {{"a = ", Text("old"), Text("new")}, {", b = ", Text("b0"), Text("b1")}},
                    {{"t", 1, true, {{"a", Text("old")}}, kOther}}, O::Unknown},
        // Matched by name, not by position.
        TSettleCase{"CellsInAnotherOrder", true, {{"a = ", Text("a0"), Text("a1")}, {", b = ", Text("b0"), Text("b1")}},
                    {{"t", 1, true, {{"b", Text("b0")}, {"a", Text("a0")}}, kOther}}, O::NotStored}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace paysync
