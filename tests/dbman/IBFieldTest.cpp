// Fields against a real database: the column types a document schema
// uses, read as text, integer and number, in both dialects, and found by
// name.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "rtl/DB.h"
#include "rtl/SysUtils.h"
#include "tests/dbman/DatabaseFixture.h"

namespace paysync::ibx {
namespace {

using dbmantest::TConnection;
using dbmantest::TDb;

// ---------------------------------------------------------------------------
// Column types

// A case per column: the text of its value, and the number it reads as
// (nullopt where the conversion must fail).
struct TTypeCase {
    const char* column;
    const char* asString;
    // Holds nullopt where AsFloat must raise EConvertError, as for the text 'text'.
    std::optional<double> asFloat;
    // Separate from asFloat because a value can be a number and still not an int32_t: 9000000000
    // reads as 9e9 but is above 2147483647.
    std::optional<int32_t> asInteger;
};

// Row 1 fills every column and row 2 sets k alone, so each other column is NULL there. The tests
// order by k to meet the values first and the NULLs second.
const std::vector<std::string> kDialect3Types = {
    "CREATE TABLE types (k INTEGER, c CHAR(5), vc VARCHAR(10), nv VARCHAR(10), s SMALLINT, i INTEGER,"
    " b BIGINT, n NUMERIC(9,2), n4 NUMERIC(18,4), dc DECIMAL(15,2), f FLOAT, dp DOUBLE PRECISION, dt DATE,"
    " tm TIME, ts TIMESTAMP, bl BLOB SUB_TYPE TEXT)",
    "INSERT INTO types VALUES (1, 'ab', 'text', ' 4.5 ', -12, 123456, 9000000000, 12.34, -0.0501, 99.5, 0.25,"
    " 2.5, '2025-12-19', '14:03:07', '2025-12-19 14:03:07', 'blob text')",
    "INSERT INTO types (k) VALUES (2)",
};

// GoogleTest finds this by argument-dependent lookup and shows the column name for a failing case
// instead of the bytes of the struct.
void PrintTo(const TTypeCase& c, std::ostream* os) { *os << c.column; }

class Dialect3Types : public ::testing::TestWithParam<TTypeCase> {
protected:
    // One database serves all the cases of the suite, since creating one per column would repeat
    // the same work. The cases must therefore only read from it.
    static void SetUpTestSuite() { db = new TDb(3, kDialect3Types); }
    static void TearDownTestSuite() {
        delete db;
        db = nullptr;
    }
    static TDb* db;
};

TDb* Dialect3Types::db = nullptr;

TEST_P(Dialect3Types, ReadsValuesAndNulls) {
    const TTypeCase& c = GetParam();
    TConnection conn(*db);
    TIBQuery& q = conn.Open(AnsiString("select ") + c.column + " from types order by k");
    EXPECT_EQ(conn.database.SQLDialect(), 3);
    // The reference is kept across Next below: the same field object has to show the value of
    // whichever row is current.
    TField& f = q.Fields(0);
    EXPECT_FALSE(f.IsNull());
    EXPECT_EQ(f.AsString().ToStd(), c.asString);
    if (c.asFloat)
        EXPECT_DOUBLE_EQ(f.AsFloat(), *c.asFloat);
    else
        EXPECT_THROW(f.AsFloat(), EConvertError);
    if (c.asInteger)
        EXPECT_EQ(f.AsInteger(), *c.asInteger);
    else
        EXPECT_THROW(f.AsInteger(), EConvertError);
    // On the NULL row every conversion gives an empty value and none raises, even for a column
    // such as vc whose text cannot be read as a number.
    q.Next();
    EXPECT_TRUE(f.IsNull());
    EXPECT_EQ(f.AsString().ToStd(), "");
    EXPECT_EQ(f.AsFloat(), 0.0);
    EXPECT_EQ(f.AsInteger(), 0);
}

const double kTs = EncodeDateTime(2025, 12, 19, 14, 3, 7);
const double kDate = EncodeDateTime(2025, 12, 19);
// A time without a date counts from 30.12.1899, day zero of TDateTime, so only the fraction
// remains: 14:03:07 is 50587 of 86400 seconds, about 0.5855.
const double kTime = EncodeDateTime(1899, 12, 30, 14, 3, 7);
// nullopt_t converts to both optional types, so one name serves the number and the integer column
// of the table.
constexpr std::nullopt_t kFails = std::nullopt;

// CHAR(5) pads 'ab' to five characters. Integers are rounded, not cut: 12.34 gives 12, 99.5 gives
// 100, and 2.5 gives 3, where rounding halves to even would give 2. The text ' 4.5 ' is a number
// despite its blanks but fails as an integer. The lambda names each test after its column, so
// column names must stay unique.
INSTANTIATE_TEST_SUITE_P(
    Columns, Dialect3Types,
    ::testing::Values(TTypeCase{"c", "ab   ", kFails, kFails}, TTypeCase{"vc", "text", kFails, kFails},
                      TTypeCase{"nv", " 4.5 ", 4.5, kFails}, TTypeCase{"s", "-12", -12, -12},
                      TTypeCase{"i", "123456", 123456, 123456}, TTypeCase{"b", "9000000000", 9e9, kFails},
                      TTypeCase{"n", "12.34", 12.34, 12}, TTypeCase{"n4", "-0.0501", -0.0501, 0},
                      TTypeCase{"dc", "99.5", 99.5, 100}, TTypeCase{"f", "0.25", 0.25, 0},
                      TTypeCase{"dp", "2.5", 2.5, 3}, TTypeCase{"dt", "19.12.2025", kDate, kFails},
                      TTypeCase{"tm", "14:03:07", kTime, kFails}, TTypeCase{"ts", "19.12.2025 14:03:07", kTs, kFails},
                      TTypeCase{"bl", "blob text", kFails, kFails}),
    [](const auto& row) { return std::string(row.param.column); });

TEST(Dialect1Types, NumericArrivesAsADoubleHoldingTheValue) {
    TDb db(1, {"CREATE TABLE t (n NUMERIC(15,2), d DATE, i INTEGER)", "INSERT INTO t VALUES (1234567.89, '19.12.2025 14:03:07', 7)"});
    TConnection conn(db);
    TIBQuery& q = conn.Open("select n, d, i, n * 2 from t");
    EXPECT_EQ(conn.database.SQLDialect(), 1);
    EXPECT_EQ(conn.database.DBSQLDialect(), 1);
    EXPECT_EQ(q.Fields(0).AsString().ToStd(), "1234567.89");
    EXPECT_DOUBLE_EQ(q.Fields(0).AsFloat(), 1234567.89);
    // A dialect-1 DATE is a timestamp.
    EXPECT_EQ(q.Fields(1).AsString().ToStd(), "19.12.2025 14:03:07");
    EXPECT_EQ(q.Fields(2).AsInteger(), 7);
    // The computed column has to print without stray binary digits too: 1234567.89 * 2 is
    // 2469135.78.
    EXPECT_EQ(q.Fields(3).AsString().ToStd(), "2469135.78");
    // In dialect 1 a double-quoted text is a constant, as the payment
    // statements write their values.
    q.Close();
    // Inside the double quotes a doubled quote stands for one, while the apostrophe needs no
    // doubling.
    EXPECT_EQ(conn.Open("select \"it's \"\"so\"\"\" from rdb$database").Fields(0).AsString().ToStd(), "it's \"so\"");
}

TEST(Fields, ByNameIgnoresCaseAndReportsMissingOnes) {
    TDb db(3);
    TConnection conn(db);
    // The server turns the unquoted aliases into ONE and keeps the quoted one as lower-case two,
    // so the lookups below cover both spellings. Two columns share the name ONE, and the plain
    // name finds the first.
    TIBQuery& q = conn.Open("select 1 as One, 2 as \"two\", 3 as one from rdb$database");
    EXPECT_EQ(q.FieldByName("one").AsInteger(), 1);
    EXPECT_EQ(q.FieldByName("TWO").AsInteger(), 2);
    // The second "ONE" gets a number so that it can be found.
    EXPECT_EQ(q.FieldByName("one_1").AsInteger(), 3);
    try {
        q.FieldByName("three");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message.ToStd(), "Field 'three' not found");
    }
    // Three columns make 0 to 2 the valid indexes; one past each end must raise.
    EXPECT_THROW(q.Fields(3), EDatabaseError);
    EXPECT_THROW(q.Fields(-1), EDatabaseError);
}

}  // namespace
}  // namespace paysync::ibx
