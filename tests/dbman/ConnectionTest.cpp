// The connection layer against a real database: parameter blocks from the
// parameter texts, the column types a document schema uses, blobs, bytes
// that pass unconverted, the error mapping and the release of every handle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbman/IBXMan.h"
#include "dbman/ibx/ClientLibrary.h"
#include "dbman/ibx/IBError.h"
#include "dbman/ibx/ParamBlocks.h"
#include "dbman/ibx/IBDatabase.h"
#include "dbman/ibx/IBQuery.h"
#include "dbman/ibx/IBTransaction.h"
#include "rtl/SysUtils.h"
#include "tests/dbman/DatabaseFixture.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/LogCapture.h"

#include <unistd.h>

namespace paysync::ibx {
namespace {

using dbmantest::TMode;

// Appends byte by byte, so a zero or a value from 128 up is kept: Bytes({1, 29, 0}) has length 3,
// where a string made from a plain literal would stop at the zero.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += char(v);
    return s;
}

// ---------------------------------------------------------------------------
// Parameter texts and blocks

TEST(ParamText, SplitsLinesAtTheFirstEqualsSign) {
    // CR LF, a lone LF and a lone CR each end a line, and the blank line gives no entry, hence
    // four and not five. Blanks around a name are cut but those of a value stay, because they may
    // belong to it: " User_Name = SYSDBA" gives the value " SYSDBA". Only the first equals sign
    // splits, so a password may contain one.
    const auto lines = SplitParamText(" User_Name = SYSDBA\r\n\r\nPASSWORD=a=b \nnowait\rrole=r");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].Name.ToStd(), "User_Name");
    EXPECT_EQ(lines[0].Value.ToStd(), " SYSDBA");
    EXPECT_EQ(lines[1].Name.ToStd(), "PASSWORD");
    EXPECT_EQ(lines[1].Value.ToStd(), "a=b ");
    EXPECT_EQ(lines[2].Name.ToStd(), "nowait");
    EXPECT_TRUE(lines[2].Value.IsEmpty());
    EXPECT_EQ(lines[3].Name.ToStd(), "role");
    EXPECT_TRUE(SplitParamText("").empty());
}

// The transaction keeps its parameter text as lines: blank ones and blanks
// around names stay (the block skips and trims them), and ParamsText ends
// every line with CR LF.
TEST(TransactionParams, TextSplitsIntoTheLinesAsTheyStand) {
    struct TCase {
        std::string text;
        std::vector<std::string> lines;
        std::string asText;
    };
    // LF followed by CR is two line ends, not one pair: in the last case LF ends "read" and CR
    // ends an empty third line. A line end at the very end of a text does not open a further line.
    const TCase cases[] = {
        {"", {}, ""},
        {"read_committed\r\nrec_version\r\nnowait", {"read_committed", "rec_version", "nowait"},
         "read_committed\r\nrec_version\r\nnowait\r\n"},
        {"write\n\n nowait \r", {"write", "", " nowait "}, "write\r\n\r\n nowait \r\n"},
        {"wait\rread\n\r", {"wait", "read", ""}, "wait\r\nread\r\n\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        TIBTransaction transaction;
        // The line set beforehand shows that SetParamsText replaces the list and does not add to
        // it, even when the new text has no lines.
        transaction.Params = {"left over"};
        transaction.SetParamsText(AnsiString(c.text));
        std::vector<std::string> lines;
        for (const AnsiString& line : transaction.Params) lines.push_back(line.ToStd());
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(transaction.ParamsText().ToStd(), c.asText);
        EXPECT_NO_THROW(BuildTPB(SplitParamText(transaction.ParamsText())));
    }
}

// SQL gives back the text exactly as it was set, while SQLText normalises its line ends. A text
// that already ends with CR LF gets no second one, and each of two CRs in a row ends a line, so
// "a\r\rb" comes out with a blank line in the middle.
TEST(QueryText, SQLTextEndsEveryLineWithCRLF) {
    struct TCase {
        std::string sql, text;
    };
    const TCase cases[] = {
        {"", ""},
        {"select 1 from rdb$database", "select 1 from rdb$database\r\n"},
        {"select 1\nfrom t\r\n", "select 1\r\nfrom t\r\n"},
        {"a\r\rb", "a\r\n\r\nb\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sql));
        TIBQuery query;
        query.SetSQL(AnsiString(c.sql));
        EXPECT_EQ(query.SQL().ToStd(), c.sql);
        EXPECT_EQ(query.SQLText().ToStd(), c.text);
    }
}

// The expected block is a std::string because it may hold zero bytes, such as the length of an
// empty password.
struct TBlockCase {
    const char* text;
    std::string block;
};

// Case rows print as their first text, with line ends and bytes from 128
// up escaped, so that test names stay on one line.
std::string Escaped(const std::string& s) {
    // The loop variable below must be unsigned: a negative char would fall under the escape branch
    // with an index outside the digits. A carriage return, 13, is split into 0 and 13 and prints
    // as \x0D.
    static const char digits[] = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : s) {
        if (c >= 32 && c < 127) {
            r += char(c);
        } else {
            r += "\\x";
            r += digits[c >> 4];
            r += digits[c & 15];
        }
    }
    return r;
}

// The test framework finds this function by argument-dependent lookup, so it has to stay in the
// namespace of TBlockCase.
void PrintTo(const TBlockCase& c, std::ostream* os) { *os << Escaped(c.text); }

// Holds no state; it is a class of its own so that the connection cases and the transaction cases
// can be instantiated as separate suites.
class DPBTable : public ::testing::TestWithParam<TBlockCase> {};

TEST_P(DPBTable, EncodesEachLine) {
    EXPECT_EQ(BuildDPB(SplitParamText(GetParam().text)), GetParam().block);
}

// A block opens with the version byte, even for an empty text. Each line then adds a code, a
// length and the value, so "PASSWORD=pw" becomes 29, 2, 'p', 'w'. Names match in either case and
// with or without the isc_dpb_ prefix. A repeated name is written again in its place, not merged,
// and an empty value is written with length 0, not left out.
INSTANTIATE_TEST_SUITE_P(
    Lines, DPBTable,
    ::testing::Values(TBlockCase{"", Bytes({1})},
                      TBlockCase{"User_Name=SYSDBA\r\nPASSWORD=pw\r\n",
                                 Bytes({1, 28, 6, 'S', 'Y', 'S', 'D', 'B', 'A', 29, 2, 'p', 'w'})},
                      TBlockCase{"isc_dpb_user_name=u\nuser=v", Bytes({1, 28, 1, 'u', 28, 1, 'v'})},
                      TBlockCase{"PASSWORD=", Bytes({1, 29, 0})},
                      TBlockCase{"lc_ctype=WIN1251", Bytes({1, 48, 7, 'W', 'I', 'N', '1', '2', '5', '1'})},
                      TBlockCase{"sql_role_name=R", Bytes({1, 60, 1, 'R'})}));

// The length of a value takes one byte, so 255 is the longest that fits; 256 would wrap to 0. Too
// long a value has to raise an error and not be cut.
TEST(DPB, RejectsUnknownNamesAndOverlongValues) {
    EXPECT_THROW(BuildDPB(SplitParamText("no_such_thing=1")), EDatabaseError);
    EXPECT_THROW(BuildDPB(SplitParamText("PASSWORD=" + std::string(256, 'x'))), EDatabaseError);
    EXPECT_NO_THROW(BuildDPB(SplitParamText("PASSWORD=" + std::string(255, 'x'))));
}

class TPBTable : public ::testing::TestWithParam<TBlockCase> {};

TEST_P(TPBTable, EncodesEachLine) {
    EXPECT_EQ(BuildTPB(SplitParamText(GetParam().text)), GetParam().block);
}

// Transaction options are a single byte each, in the order of the lines, after the version byte 3.
// Only a table lock carries data: "lock_write=ITEMS" becomes 11, the length 5 and the name, and
// the sharing mode on the next line must follow it directly.
INSTANTIATE_TEST_SUITE_P(
    Lines, TPBTable,
    ::testing::Values(TBlockCase{"", Bytes({3})},
                      TBlockCase{"read_committed\r\nrec_version\r\nnowait\r\n", Bytes({3, 15, 17, 7})},
                      TBlockCase{"isc_tpb_write\nCONCURRENCY\nwait", Bytes({3, 9, 2, 6})},
                      TBlockCase{"lock_write=ITEMS\nshared", Bytes({3, 11, 5, 'I', 'T', 'E', 'M', 'S', 3})}));

// The first name lacks a letter. It must be refused and not skipped, since a dropped option would
// silently run the transaction with another isolation than the one asked for.
TEST(TPB, RejectsUnknownNamesAndTableItemsWithoutATable) {
    EXPECT_THROW(BuildTPB(SplitParamText("read_commited")), EDatabaseError);
    EXPECT_THROW(BuildTPB(SplitParamText("lock_read")), EDatabaseError);
}

// ---------------------------------------------------------------------------
// A throwaway database of either dialect, and a small connection of the
// layer's own to it

class TConnection;

// Owns its database for the length of one test. Query and Scalar read past the layer under test,
// so they check it independently, and they see a test's changes only after it has committed them.
class TDb {
public:
    /// Dialect 1 statements run through the second client; a dialect-3
    /// database is set up through the layer itself, as the second client
    /// speaks dialect 1 only.
    explicit TDb(int dialect = 1, const std::vector<std::string>& statements = {}, TMode mode = TMode::Embedded);

    std::string Name() const { return fdb->Name(); }
    std::string Path() const { return fdb->Path(); }
    AnsiString Params() const { return dbmantest::ParamsOf(*fdb); }
    AnsiString User() const { return dbmantest::UserOf(*fdb); }
    AnsiString Password() const { return dbmantest::PasswordOf(*fdb); }
    devdb::TRows Query(const std::string& sql) { return fdb->Query(sql); }
    std::string Scalar(const std::string& sql) { return dbmantest::Scalar(*fdb, sql); }

private:
    std::unique_ptr<testsupport::TTestDatabase> fdb;
};

// Wires the three objects by pointer: the query to the transaction and the transaction to the
// database. It opens nothing itself, so the first Open or Exec has to bring about the connection
// and the transaction.
class TConnection {
public:
    explicit TConnection(const TDb& db) {
        database.DatabaseName = AnsiString(db.Name());
        database.Params = db.Params();
        transaction.Params = {"read_committed", "rec_version", "nowait"};
        transaction.SetDefaultDatabase(&database);
        query.SetTransaction(&transaction);
    }
    // Every call uses the one query object, so the reference returned is the same each time and
    // the rows of an earlier statement go with the next. Tests that still have rows open call
    // Close first.
    TIBQuery& Open(const AnsiString& sql) {
        query.SetSQL(sql);
        query.Open();
        return query;
    }
    // Leaves the transaction open; the caller commits when others are to see the change.
    void Exec(const AnsiString& sql) {
        query.SetSQL(sql);
        query.ExecSQL();
    }

    // Members are destroyed in reverse order, so the query and the transaction go before the
    // database they point to. Keep this order.
    TIBDatabase database;
    TIBTransaction transaction;
    TIBQuery query;
};

// Defined after TConnection because the route for dialect 3 needs the complete class. Every
// dialect other than 1 takes that route.
TDb::TDb(int dialect, const std::vector<std::string>& statements, TMode mode) : fdb(dbmantest::NewDatabase(mode)) {
    if (dialect == 1) {
        dbmantest::Run(*fdb, statements);
        return;
    }
    dbmantest::MakeDialect3(*fdb);
    // Passing the half-built object is allowed here: fdb is already set, and the connection reads
    // nothing else of it.
    TConnection connection(*this);
    for (const std::string& sql : statements) {
        connection.Exec(AnsiString(sql));
        // A table can be used by later statements only once its creation is committed, so each
        // statement gets its own commit. The next Exec works in a new transaction.
        connection.transaction.Commit();
    }
}

// ---------------------------------------------------------------------------
// Column types

// A case per column: the text of its value, and the number it reads as
// (nullopt where the conversion must fail).
struct TTypeCase {
    // The column name goes into the select, and also serves as the printed form and as the name of
    // the test case, so it must be unique and made of letters and digits.
    const char* column;
    const char* asString;
    std::optional<double> asFloat;
    std::optional<int32_t> asInteger;
};

// Three statements, the first two built from adjoining literals. Row 1 has a value in every column
// and row 2 has only its key, so ordering by k gives first the value and then the NULL. The blanks
// in ' 4.5 ' are there for the number conversion, which has to ignore them.
const std::vector<std::string> kDialect3Types = {
    "CREATE TABLE types (k INTEGER, c CHAR(5), vc VARCHAR(10), nv VARCHAR(10), s SMALLINT, i INTEGER,"
    " b BIGINT, n NUMERIC(9,2), n4 NUMERIC(18,4), dc DECIMAL(15,2), f FLOAT, dp DOUBLE PRECISION, dt DATE,"
    " tm TIME, ts TIMESTAMP, bl BLOB SUB_TYPE TEXT)",
    "INSERT INTO types VALUES (1, 'ab', 'text', ' 4.5 ', -12, 123456, 9000000000, 12.34, -0.0501, 99.5, 0.25,"
    " 2.5, '2025-12-19', '14:03:07', '2025-12-19 14:03:07', 'blob text')",
    "INSERT INTO types (k) VALUES (2)",
};

// Without this the framework would print the raw bytes of the struct.
void PrintTo(const TTypeCase& c, std::ostream* os) { *os << c.column; }

class Dialect3Types : public ::testing::TestWithParam<TTypeCase> {
protected:
    // The database is made once for all the column cases, since creating one per case would be
    // slow and the cases only read. A case that writes would disturb the others.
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
    // The field follows the query's current row, so the same reference reads the value now and the
    // NULL after Next.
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
    q.Next();
    EXPECT_TRUE(f.IsNull());
    EXPECT_EQ(f.AsString().ToStd(), "");
    // A NULL reads as zero or empty text without an error, even in columns whose values do not
    // convert. Only IsNull tells it from a real zero.
    EXPECT_EQ(f.AsFloat(), 0.0);
    EXPECT_EQ(f.AsInteger(), 0);
}

// Times are day numbers with the time of day as the fraction. 19 December 2025 is day 46010, and
// 14:03:07 is 50587 of 86400 seconds, about 0.5855. A TIME column has no date, so it reads as that
// fraction on day 0, 30 December 1899.
const double kTs = EncodeDateTime(2025, 12, 19, 14, 3, 7);
const double kDate = EncodeDateTime(2025, 12, 19);
const double kTime = EncodeDateTime(1899, 12, 30, 14, 3, 7);
constexpr std::nullopt_t kFails = std::nullopt;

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

// Dialect 1 stores a NUMERIC of more than nine digits as a double, so the scale does not come with
// exact digits. The text must still be the short decimal form, without the tail of the binary
// fraction, also for the computed column: 1234567.89 * 2 gives 2469135.78.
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
    EXPECT_EQ(q.Fields(3).AsString().ToStd(), "2469135.78");
    // In dialect 1 a double-quoted text is a constant, as the payment
    // statements write their values.
    q.Close();
    // Inside the constant a doubled quote stands for one quote, while the apostrophe needs no
    // escape.
    EXPECT_EQ(conn.Open("select \"it's \"\"so\"\"\" from rdb$database").Fields(0).AsString().ToStd(), "it's \"so\"");
}

TEST(Fields, ByNameIgnoresCaseAndReportsMissingOnes) {
    TDb db(3);
    TConnection conn(db);
    // The server turns an unquoted alias into capitals and keeps a quoted one as written, so the
    // names arrive as ONE, two and ONE. The lookup has to match "TWO" with the lower-case name all
    // the same.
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
    // Three columns give the positions 0 to 2, so 3 is the first one past the end.
    EXPECT_THROW(q.Fields(3), EDatabaseError);
    EXPECT_THROW(q.Fields(-1), EDatabaseError);
}

// ---------------------------------------------------------------------------
// Parameters, blobs and bytes

TEST(Parameters, EachKindGoesInAndComesBack) {
    TDb db(3, {"CREATE TABLE t (k INTEGER, n NUMERIC(15,2), f DOUBLE PRECISION, v VARCHAR(20), ts TIMESTAMP, bl BLOB SUB_TYPE TEXT)"});
    TConnection conn(db);
    conn.query.SetSQL("insert into t values (:k, :n, :f, :v, :ts, :bl)");
    TParams& p = conn.query.Params();
    // The six parameters are known from the text alone, before the statement is executed.
    ASSERT_EQ(p.Count(), 6);
    p.ParamByName("k").SetInteger(1);
    p.ParamByName("n").SetFloat(10.25);
    // A text may be set for a numeric column; the conversion to 2.5 takes place on the server.
    p.ParamByName("f").SetString("2.5");
    p.ParamByName("v").SetString("it's");
    p.ParamByName("ts").SetDateTime(kTs);
    p.ParamByName("bl").SetString("in a blob");
    conn.query.ExecSQL();
    // Cleared values go as NULL; the others keep their values.
    p.ParamByName("k").SetInteger(2);
    // Clear affects this one parameter. The statement is executed again without a new SetSQL, so
    // those not touched, such as f and v, go in with the values of the first row.
    p.ParamByName("n").Clear();
    p.ParamByName("bl").Clear();
    conn.query.ExecSQL();
    // The second client reads in a transaction of its own and would find no rows before this
    // commit.
    conn.transaction.Commit();
    EXPECT_EQ(db.Query("select k, n, f, v, ts, bl from t order by k"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {"1", "10.25", "2.5", "it's", "19.12.2025 14:03:07", "in a blob"},
                  {"2", std::nullopt, "2.5", "it's", "19.12.2025 14:03:07", std::nullopt}}));
}

TEST(Parameters, ManyColumnsAndMarkersAreDescribed) {
    TDb db;
    TConnection conn(db);
    std::string sql = "select ";
    // The cast is needed because the server cannot tell the type of a bare marker in a select
    // list. Each column adds 1 to its own parameter, so a swapped or lost position shows: p7 is
    // set to 70 and column 7 must read 71.
    for (int i = 0; i < 40; ++i) sql += (i ? ", " : "") + std::string("cast(:p") + std::to_string(i) + " as integer) + 1";
    sql += " from rdb$database";
    conn.query.SetSQL(AnsiString(sql));
    ASSERT_EQ(conn.query.Params().Count(), 40);
    for (int i = 0; i < 40; ++i) conn.query.Params().Items(i).SetInteger(i * 10);
    conn.query.Open();
    ASSERT_EQ(conn.query.FieldCount(), 40);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(conn.query.Fields(i).AsInteger(), i * 10 + 1) << i;
}

TEST(Parameters, ValueThatDoesNotConvertIsTheServersError) {
    TDb db(3, {"CREATE TABLE t (k INTEGER)"});
    TConnection conn(db);
    conn.query.SetSQL("insert into t values (:k)");
    // The layer accepts the text without checking it against the column, so the error arises in
    // ExecSQL as the server's own and no row is written.
    conn.query.Params().ParamByName("k").SetString("abc");
    try {
        conn.query.ExecSQL();
        FAIL();
    } catch (const EIBError& e) {
        EXPECT_NE(e.Message.ToStd().find("conversion error"), std::string::npos) << e.Message.ToStd();
    }
    EXPECT_EQ(db.Scalar("select count(*) from t"), "0");
}

TEST(Blobs, LongTextsWithEveryByteRoundTrip) {
    TDb db(1, {"CREATE TABLE t (k INTEGER, bl BLOB SUB_TYPE TEXT, raw BLOB SUB_TYPE 0)"});
    std::string text;
    // Runs through the bytes 1 to 255 over and over: i = 254 gives 255 and i = 255 gives 1 again.
    // At 100000 bytes the text is longer than one blob segment can be, 65535, so it has to be
    // written and read in pieces.
    for (int i = 0; i < 100000; ++i) text += char(1 + i % 255);
    // The zero byte is added by count because a literal would end at it. The words behind it are
    // lost if any step measures the text up to the first zero. The whole is 100011 bytes long.
    text += std::string(1, '\0') + "after zero";
    {
        TConnection conn(db);
        conn.query.SetSQL("insert into t values (:k, :bl, :raw)");
        // One statement is executed with a long, an empty and a short value in turn, so bytes left
        // from the long one would show up in the later rows.
        for (int k = 1; k <= 3; ++k) {
            conn.query.Params().ParamByName("k").SetInteger(k);
            const std::string value = k == 1 ? text : k == 2 ? "" : "short";
            conn.query.Params().ParamByName("bl").SetString(AnsiString(value));
            conn.query.Params().ParamByName("raw").SetString(AnsiString(value));
            conn.query.ExecSQL();
        }
        conn.transaction.Commit();
    }
    // A new connection reads the rows, so they come from the database and not from anything the
    // writing connection still held.
    TConnection conn(db);
    TIBQuery& q = conn.Open("select bl, raw, char_length(bl) from t order by k");
    EXPECT_EQ(q.Fields(0).AsString().ToStd(), text);
    EXPECT_EQ(q.Fields(1).AsString().ToStd(), text);
    EXPECT_EQ(q.Fields(2).AsInteger(), int32_t(text.size()));
    q.Next();
    // An empty text is stored as an empty blob, which is not NULL; a NULL takes a call of Clear.
    EXPECT_FALSE(q.Fields(0).IsNull());
    EXPECT_EQ(q.Fields(0).AsString().ToStd(), "");
    q.Next();
    EXPECT_EQ(q.Fields(1).AsString().ToStd(), "short");
}

TEST(Bytes, TextsPassUnconvertedBothWays) {
    TDb db(1, {"CREATE TABLE t (k INTEGER, v VARCHAR(40), c CHAR(4), bl BLOB SUB_TYPE TEXT)"});
    // Windows-1251 letters, as the cash desk sends them.
    const std::string text = "\xCF\xEB\xE0\xF2\xB8\xE6 \xB9 7";
    TConnection conn(db);
    // Row 1 carries the bytes inside the SQL text and row 2 as parameters. Both ways must store
    // the same, so the loop below expects equal rows.
    conn.Exec(AnsiString("insert into t values (1, '" + text + "', '\xC0\xC1', '" + text + "')"));
    conn.query.SetSQL("insert into t values (2, :v, :c, :bl)");
    conn.query.Params().ParamByName("v").SetString(AnsiString(text));
    conn.query.Params().ParamByName("c").SetString("\xC0\xC1");
    conn.query.Params().ParamByName("bl").SetString(AnsiString(text));
    conn.query.ExecSQL();
    TIBQuery& q = conn.Open("select v, c, bl, octet_length(v) from t order by k");
    for (int row = 0; row < 2; ++row, q.Next()) {
        EXPECT_EQ(q.Fields(0).AsString().ToStd(), text);
        // CHAR(4) pads the two letters with two blanks.
        EXPECT_EQ(q.Fields(1).AsString().ToStd(), "\xC0\xC1  ");
        EXPECT_EQ(q.Fields(2).AsString().ToStd(), text);
        // The text is 10 bytes long. Had it been converted to UTF-8 on the way in, each Cyrillic
        // letter would take two bytes and the server's count would be higher.
        EXPECT_EQ(q.Fields(3).AsInteger(), int32_t(text.size()));
    }
    // The server compares them as Windows-1251 text: upper() knows the letters.
    conn.query.Close();
    // The letter \xB8 becomes \xA8, 16 places lower, while the others move by 32. Only a server
    // that knows the character set gets both right.
    EXPECT_EQ(conn.Open("select upper(v) from t where k = 1").Fields(0).AsString().ToStd(),
              "\xCF\xCB\xC0\xD2\xA8\xC6 \xB9 7");
}

// ---------------------------------------------------------------------------
// Reading forward and buffered

TEST(Reading, ForwardOnlyKeepsNoRowsBehindButBufferedMovesBack) {
    TDb db(1, {"CREATE TABLE t (k INTEGER)", "INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)", "INSERT INTO t VALUES (3)"});
    TConnection conn(db);
    TIBQuery& q = conn.Open("select k from t order by k");
    EXPECT_EQ(q.RecNo(), 1);
    // MoveBy returns the steps really made, not those asked for: from row 1 of 3 only two are
    // possible, and the query then stands on row 3.
    EXPECT_EQ(q.MoveBy(5), 2);
    EXPECT_EQ(q.Fields(0).AsInteger(), 3);
    EXPECT_EQ(q.MoveBy(-2), -2);
    EXPECT_EQ(q.Fields(0).AsInteger(), 1);
    q.Close();
    // The same text is opened again, now forward only; the mode is changed while the query is
    // closed.
    q.UniDirectional = true;
    q.Open();
    q.Next();
    EXPECT_EQ(q.RecNo(), 2);
    // Going back must raise an error, as the rows behind are no longer held; returning 0 would
    // look like the start of the rows.
    EXPECT_THROW(q.MoveBy(-1), EDatabaseError);
    EXPECT_THROW(q.First(), EDatabaseError);
    q.Next();
    q.Next();
    EXPECT_TRUE(q.Eof());
    EXPECT_EQ(q.Fields(0).AsInteger(), 3) << "the last row stays current at the end";
}

TEST(Reading, FetchAllOnAForwardOnlyQueryKeepsTheRowsAhead) {
    TDb db(1, {"CREATE TABLE t (k INTEGER)", "INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)"});
    TConnection conn(db);
    conn.query.UniDirectional = true;
    TIBQuery& q = conn.Open("select k from t order by k");
    // Forward only drops the rows already passed, not those ahead. Fetching everything must leave
    // the query on the first row, so the loop still sees 1 and 2.
    q.FetchAll();
    std::vector<int32_t> seen;
    for (; !q.Eof(); q.Next()) seen.push_back(q.Fields(0).AsInteger());
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2}));
}

// ---------------------------------------------------------------------------
// Errors

TEST(Errors, RejectedSQLKeepsEveryLineAndTheCodes) {
    TDb db;
    TConnection conn(db);
    try {
        conn.Open("selec 1 from rdb$database");
        FAIL();
    } catch (const EIBError& e) {
        // The server reports an error as a list of messages, and all of them are joined with CR
        // LF, down to the rejected word itself.
        EXPECT_EQ(e.Message.ToStd(),
                  "Dynamic SQL Error\r\nSQL error code = -104\r\nToken unknown - line 1, column 1\r\nselec");
        // The general code comes from the head of that list, while the SQL code -104 names the
        // kind of failure. Callers decide by these and the two flags below, not by the text.
        EXPECT_EQ(e.IBErrorCode(), isc::DSQLError);
        EXPECT_EQ(e.SQLCode(), -104);
        EXPECT_FALSE(e.IsConnectionLost());
        EXPECT_FALSE(e.IsConflict());
    }
    EXPECT_TRUE(conn.database.Connected()) << "a rejected statement keeps the connection";
    EXPECT_TRUE(conn.transaction.InTransaction());
}

TEST(Errors, MissingDatabaseIsTheServersMessage) {
    TDb db;
    TIBDatabase database;
    // A file beside the existing database, so the directory is there and only the file is missing.
    database.DatabaseName = AnsiString(db.Path() + ".none");
    database.Params = "User_Name=SYSDBA";
    try {
        database.Open();
        FAIL();
    } catch (const EIBError& e) {
        EXPECT_NE(e.Message.ToStd().find(db.Path() + ".none"), std::string::npos) << e.Message.ToStd();
        EXPECT_TRUE(e.HasErrorCode(isc::IOError)) << e.Message.ToStd();
    }
    EXPECT_FALSE(database.Connected());
}

class Conflicts : public ::testing::TestWithParam<TMode> {};

// Two managers write the same row. The first keeps its change uncommitted while the second tries,
// first with errors returned and then with errors raised, and the second gets through once the
// first has committed.
TEST_P(Conflicts, SecondWriterOfARowGetsAConflictAtOnce) {
    TDb db(1, {"CREATE TABLE t (k INTEGER, v INTEGER)", "INSERT INTO t VALUES (1, 0)"}, GetParam());
    testsupport::TLogCapture log;
    TIBXMan first(AnsiString(db.Name()), db.User(), db.Password(), "", "");
    TIBXMan second(AnsiString(db.Name()), db.User(), db.Password(), "", "");
    ASSERT_TRUE(first.ExecSQL("u", "update t set v = 1 where k = 1"));
    // nowait: the second fails at once instead of waiting for the first.
    EXPECT_FALSE(second.ExecSQL("u", "update t set v = 2 where k = 1"));
    EXPECT_NE(second.flastError.ToStd().find("concurrent transaction number is"), std::string::npos)
        << second.flastError.ToStd();
    // Until now a failure came back as false with the text in flastError; from here on it is
    // thrown. The setting stays on, so a failure of the later calls would end the test with an
    // exception.
    second.fraiseOnError = true;
    try {
        second.ExecSQL("u", "update t set v = 2 where k = 1");
        FAIL();
    } catch (const EIBError& e) {
        EXPECT_TRUE(e.IsConflict());
        EXPECT_FALSE(e.IsConnectionLost());
        // The server may put either code on the same conflict, so both are accepted.
        EXPECT_TRUE(e.HasErrorCode(isc::UpdateConflict) || e.HasErrorCode(isc::Deadlock)) << e.Message.ToStd();
    }
    // A refused update does not end the transaction; the caller may try again in it, as is done
    // below.
    EXPECT_TRUE(second.ftransaction->InTransaction());
    first.Commit(false);
    // read_committed with rec_version: the second sees the committed value
    // within its own transaction, and now may write.
    TDataSet* ds = second.GetDS("v", "select v from t");
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->Fields(0).AsInteger(), 1);
    EXPECT_TRUE(second.ExecSQL("u", "update t set v = 2 where k = 1"));
    second.Commit(false);
    // Read by the second client after both commits, so the later write is the one that stands.
    EXPECT_EQ(db.Scalar("select v from t"), "2");
}

TEST(Errors, MissingClientLibraryIsAClearException) {
    TDb db;
    testsupport::TLogCapture log;
    SetClientLibraryNameForTests("libpaysync-no-such-client.so.2");
    try {
        TIBXMan m(AnsiString(db.Name()), db.User(), db.Password(), "", "");
        SetClientLibraryNameForTests("");
        FAIL() << "created without a client library";
    } catch (const EIBError&) {
        // An EIBError stands for an answer of the server, which can only come if some client
        // library was loaded in spite of the name.
        SetClientLibraryNameForTests("");
        FAIL() << "the server was reached";
    } catch (const Exception& e) {
        SetClientLibraryNameForTests("");
        EXPECT_EQ(e.Message.ToStd().rfind("The database client library cannot be loaded (libpaysync-no-such-client.so.2: ", 0),
                  0u)
            << e.Message.ToStd();
        ASSERT_FALSE(log.Texts().empty());
        EXPECT_EQ(log.Texts().back(), "TIBXMan.create  exception : " + e.Message.ToStd());
    }
    // The failed attempt must not count as loaded, or the next connection would not try again.
    EXPECT_FALSE(ClientLibraryLoaded());
    // The default library is found again afterwards.
    TIBXMan m(AnsiString(db.Name()), db.User(), db.Password(), "", "");
    EXPECT_TRUE(ClientLibraryLoaded());
}

TEST(Errors, LibraryWithoutTheClientEntryPointsIsRefused) {
    TDb db;
    SetClientLibraryNameForTests("libm.so.6");
    try {
        TIBDatabase database;
        database.DatabaseName = AnsiString(db.Name());
        database.Open();
        SetClientLibraryNameForTests("");
        FAIL();
    } catch (const Exception& e) {
        SetClientLibraryNameForTests("");
        // The message has to give both the library and the function that it lacks, so that a wrong
        // library can be told from a missing one.
        EXPECT_NE(e.Message.ToStd().find("libm.so.6: no entry point isc_attach_database"), std::string::npos)
            << e.Message.ToStd();
    }
}

// ---------------------------------------------------------------------------
// Every handle given back

// Statements and attachments as the server's monitoring tables show them to
// a second client.
class Handles : public ::testing::TestWithParam<TMode> {
protected:
    Handles()
        : db(1,
             {"CREATE TABLE t (k INTEGER NOT NULL PRIMARY KEY, bl BLOB SUB_TYPE TEXT)", "INSERT INTO t VALUES (1, 'b')",
              "CREATE PROCEDURE p (a INTEGER) RETURNS (b INTEGER) AS BEGIN b = a; END"},
             GetParam()) {}

    // The monitoring tables keep one snapshot for a whole transaction, so the count is current
    // only when the client reads it in a new transaction.
    int Statements(const std::string& attachment) {
        return std::stoi(db.Scalar("select count(*) from mon$statements where mon$attachment_id = " + attachment));
    }
    int Attachments(const std::string& attachment) {
        return std::stoi(db.Scalar("select count(*) from mon$attachments where mon$attachment_id = " + attachment));
    }

    TDb db;
};

TEST_P(Handles, EveryPathGivesItsStatementsBack) {
    // Held by pointer so that it can be destroyed in the middle of the test, and the server asked
    // afterwards what is left of it.
    auto m = std::make_unique<TIBXMan>(AnsiString(db.Name()), db.User(), db.Password(), "", "");
    TDataSet* self = m->GetDS("self", "select current_connection from rdb$database");
    ASSERT_NE(self, nullptr);
    const std::string id = self->Fields(0).AsString().ToStd();
    // The one statement is the select that fetched the id, which stays registered as "self" until
    // it is freed.
    EXPECT_EQ(Statements(id), 1);
    TParams params;
    // Each round repeats the same names and failures, so a path that loses even one statement
    // would leave 50 more in the final count.
    for (int round = 0; round < 50; ++round) {
        ASSERT_NE(m->GetDS("a", "select k, bl from t"), nullptr);
        ASSERT_EQ(m->GetDS("b", "select nosuchcolumn from t"), nullptr);
        ASSERT_TRUE(m->ExecSQL("c", "update t set bl = 'x' where k = 1"));
        ASSERT_FALSE(m->ExecSQL("d", "insert into t values (1, 'dup')"));
        ASSERT_FALSE(m->ExecSQL("e", "no sql at all"));
        // Without this the list would grow by one parameter each round, and the procedure takes
        // just one.
        params.Clear();
        params.Add("a").SetInteger(round);
        ASSERT_TRUE(m->ExecProc("p", params));
        // ExecProc throws here, although ExecSQL reports its failures by returning false with the
        // same settings.
        EXPECT_THROW(m->ExecProc("nosuchproc", params), EIBError);
        m->GetProcParams("p");
        m->GetSQLParams("select :x from t");
    }
    // self, a: one prepared statement per registered select; the update and
    // the insert of c and d ran without a statement of their own, and
    // nothing of the procedures or failures is left.
    EXPECT_EQ(Statements(id), 2);
    // No commit took place in the 50 rounds, so one transaction has carried all the work, failures
    // included.
    EXPECT_EQ(db.Scalar("select count(*) from mon$transactions where mon$attachment_id = " + id), "1");
    m->FreeDS("a");
    // The name "c" was used for an update and holds no statement, so freeing it changes nothing
    // and the count falls by one, from 2 to 1.
    m->FreeDS("c");
    EXPECT_EQ(Statements(id), 1);
    // Commit with false also gives up the connection, so the attachment is gone. StartTransaction
    // then connects anew, and the id has to be read again because a new attachment gets its own.
    m->Commit(false);
    EXPECT_EQ(Attachments(id), 0);
    ASSERT_TRUE(m->StartTransaction());
    self = m->GetDS("self", "select current_connection from rdb$database");
    const std::string second = self->Fields(0).AsString().ToStd();
    m.reset();
    EXPECT_EQ(Attachments(second), 0);
}

// ExecSQL runs a plain UPDATE, INSERT or DELETE without preparing it and
// prepares every other text; either way the statement does its work.
TEST_P(Handles, ExecSQLDoesTheWorkOfEveryKindOfText) {
    auto m = std::make_unique<TIBXMan>(AnsiString(db.Name()), db.User(), db.Password(), "", "");
    // The cases run in this order on one database and build on each other: the insert makes two
    // rows, the delete goes back to one, and the last select finds the text of the block
    // statement. The question mark stands inside a literal and must not be taken for a parameter.
    // Leading blanks, a leading comment and a RETURNING clause must not keep the update from being
    // carried out.
    const struct {
        const char* sql;
        const char* check;
        const char* expected;
    } cases[] = {
        {"update t set bl = 'plain' where k = 1", "select bl from t where k = 1", "plain"},
        {" \r\n  UPDATE t set bl = 'blanks first' where k = 1", "select bl from t where k = 1", "blanks first"},
        {"/* note */ update t set bl = 'comment first' where k = 1", "select bl from t where k = 1", "comment first"},
        {"update t set bl = 'why?' where k = 1", "select bl from t where k = 1", "why?"},
        {"update t set bl = 'r' where k = 1 returning k", "select bl from t where k = 1", "r"},
        {"execute block as begin update t set bl = 'block' where k = 1; end", "select bl from t where k = 1", "block"},
        {"insert into t values (2, 'two')", "select count(*) from t", "2"},
        {"delete from t where k = 2", "select count(*) from t", "1"},
        {"select k from t", "select bl from t where k = 1", "block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_TRUE(m->ExecSQL("x", c.sql)) << m->flastError.ToStd();
        // Commit with true keeps the manager usable for the next case, and makes the change
        // visible to the second client.
        m->Commit(true);
        EXPECT_EQ(db.Scalar(c.check), c.expected);
    }
}

TEST_P(Handles, FailedCreationLeavesNoAttachment) {
    // The count includes the attachment of the client that asks, so it is compared with its
    // earlier value and not with zero.
    const int before = std::stoi(db.Scalar("select count(*) from mon$attachments"));
    testsupport::TLogCapture log;
    // A table lock without a table is refused when the transaction block is built, and the
    // constructor then throws. No object exists whose destructor could disconnect, so the
    // constructor itself must leave no attachment behind.
    EXPECT_THROW(TIBXMan(AnsiString(db.Name()), db.User(), db.Password(), "", "lock_write"), EDatabaseError);
    EXPECT_EQ(std::stoi(db.Scalar("select count(*) from mon$attachments")), before);
}

// Resident memory of the process, in kilobytes.
long ResidentKB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    // The second number in statm counts resident pages; with pages of 4096 bytes each one is 4 kB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Units of work as the payment calls run them: connect and start, read a
// row by key, update it, commit and disconnect. PAYSYNC_LONG_TESTS runs
// 10,000 of them; the default run is short.
TEST_P(Handles, UnitsOfWorkKeepMemoryFlat) {
    const int units = std::getenv("PAYSYNC_LONG_TESTS") ? 10000 : 200;
    testsupport::TLogCapture log;
    TIBXMan m(AnsiString(db.Name()), db.User(), db.Password(), "", "");
    // Gives up the connection made by the constructor, so that the first unit connects for itself
    // like all the others.
    m.Commit(false);
    // A failed ASSERT leaves only this lambda, which is why it returns nothing; the loops go on
    // with the next unit.
    auto unit = [&](int i) {
        ASSERT_TRUE(m.StartTransaction());
        TDataSet* ds = m.GetDS("GetRow", "select k, bl from t where k = 1");
        ASSERT_NE(ds, nullptr);
        ASSERT_FALSE(ds->Eof());
        ASSERT_TRUE(m.ExecSQL("UpdateRow", "update t set bl = '" + IntToStr(i) + "' where k = 1"));
        m.Commit(false);
        // The captured log texts would otherwise pile up and be measured as growth.
        log.Clear();
    };
    // The first quarter, 50 of 200 units, is run before measuring, so that caches and the
    // allocator have reached their usual size and only lasting growth is counted.
    for (int i = 0; i < units / 4; ++i) unit(i);
    const long warm = ResidentKB();
    for (int i = units / 4; i < units; ++i) unit(i);
    const long grown = ResidentKB() - warm;
    RecordProperty("resident_growth_kB", int(grown));
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed blocks in quarantine, so the resident size
    // grows by design; its leak check at exit covers this build.
    (void)grown;
#else
    // The limit is the same for both run lengths: 4096 kB is about 27 kB a unit over 150 units,
    // but only about half a kB over 7500, so the long run finds much smaller leaks.
    EXPECT_LT(grown, 4096) << "kB grown over " << units - units / 4 << " units";
#endif
    // The numbering runs on through both loops, so the last unit wrote units - 1, which is 199 in
    // the short run.
    EXPECT_EQ(db.Scalar("select bl from t where k = 1"), std::to_string(units - 1));
}

// Adapts the name function of the fixture to the signature that the framework calls.
std::string ModeName(const ::testing::TestParamInfo<TMode>& info) { return dbmantest::ModeName(info.param); }

// Each test of the suite runs twice, once with the embedded engine and once against a server, as
// conflicts have to be reported alike in both.
INSTANTIATE_TEST_SUITE_P(Modes, Conflicts, ::testing::Values(TMode::Embedded, TMode::Server), ModeName);
// Here the second mode checks that handles are given back across a server connection too, not just
// inside the process.
INSTANTIATE_TEST_SUITE_P(Modes, Handles, ::testing::Values(TMode::Embedded, TMode::Server), ModeName);

}  // namespace
}  // namespace paysync::ibx
