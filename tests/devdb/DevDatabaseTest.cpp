// The development-database client on the embedded engine: databases made
// and dropped, values read back as the texts its header promises, bytes
// passed unchanged, transactions kept apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "devdb/DevDatabase.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestEnvironment.h"

namespace paysync::devdb {
namespace {

using testsupport::TTestDatabase;

// Runs SQL through TDevConnection, TDevCursor and TTestDatabase and compares the rows as texts,
// with SQL NULL as an empty optional. The tests of creating and dropping manage the life of a
// database themselves, the two plain fixtures hold a new one for each test, and the parameterised
// suite shares one among its cases. The transaction tests set attachments against each other: one
// changes a row and keeps its transaction open while another reads or writes that row. What was
// really committed is then read through the fixture's database, not through the connection under
// test.
std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

/// The one value of a query that gives one row of one column.
std::optional<std::string> Single(TDevConnection& connection, const std::string& sql) {
    const TRows rows = connection.Query(sql);
    // The row count is tested first, so an empty result never reaches rows[0]. The failure is not
    // fatal: the caller goes on with nullopt, which equals no expected text.
    if (rows.size() != 1 || rows[0].size() != 1) {
        ADD_FAILURE() << sql << " gave " << rows.size() << " rows";
        return std::nullopt;
    }
    return rows[0][0];
}

TEST(DevDatabase, CreatesADialectOneWin1251DatabaseAndDropsIt) {
    const std::string path = (testsupport::TempFolder() / testsupport::UniqueName()).string() + ".fdb";
    const TLogin login;
    CreateDatabase(path, login);
    ASSERT_TRUE(std::filesystem::exists(path));
    {
        // This connection has to close at the end of the block, because a drop fails while an
        // attachment is open.
        TDevConnection connection(path, login);
        EXPECT_EQ(Single(connection, "SELECT MON$SQL_DIALECT FROM MON$DATABASE"), "1");
        // The system column is blank-padded CHAR, hence Trimmed. A failed query arrives as an
        // empty text and fails the comparison instead of throwing.
        EXPECT_EQ(Trimmed(Single(connection, "SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE").value_or("")),
                  "WIN1251");
    }
    // A second create on the same file fails and leaves the database as it was.
    EXPECT_THROW(CreateDatabase(path, login), EDevError);
    // The temporary connection is gone at the end of this statement, so it does not stand in the
    // way of the drop below.
    EXPECT_NO_THROW(TDevConnection(path, login).Query("SELECT 1 FROM RDB$DATABASE"));

    DropDatabase(path, login);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DevDatabase, DropFailsWhileAnotherAttachmentHoldsTheDatabase) {
    TTestDatabase db;
    {
        TDevConnection holder = db.Connect();
        EXPECT_THROW(DropDatabase(db.Name(), db.Login()), EDevError);
        EXPECT_TRUE(std::filesystem::exists(db.Path()));
    }
    // The holder was destroyed at the brace above; the same database that refused to be dropped
    // can now go.
    db.Drop();
    EXPECT_FALSE(std::filesystem::exists(db.Path()));
}

TEST(DevDatabase, FailuresCarryTheClientMessageAndCode) {
    const std::string missing = (testsupport::TempFolder() / "no-such.fdb").string();
    try {
        // The attachment is made in the constructor, so the error is expected here; FAIL is
        // reached only if the attach succeeded.
        TDevConnection connection(missing, TLogin{});
        FAIL() << "attached to a missing database";
    } catch (const EDevError& error) {
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
        EXPECT_NE(error.Code(), 0);
    }

    TTestDatabase db;
    try {
        db.Query("SELECT no_such_column FROM RDB$DATABASE");
        FAIL() << "a bad column was accepted";
    } catch (const EDevError& error) {
        const std::string message = error.what();
        // The server folds an unquoted identifier to upper case, so the message names the column
        // differently from the query text.
        EXPECT_NE(message.find("NO_SUCH_COLUMN"), std::string::npos) << message;
        EXPECT_NE(message.find('\n'), std::string::npos) << "every line of the status: " << message;
        EXPECT_EQ(error.SqlCode(), -206);
    }
}

class DevDatabaseValues : public ::testing::Test {
protected:
    TTestDatabase fdb;
};

TEST_F(DevDatabaseValues, EveryByteOfAWin1251TextPassesUnchanged) {
    fdb.Execute("CREATE TABLE T (id INTEGER, v VARCHAR(300), c CHAR(4), b BLOB SUB_TYPE TEXT)");
    std::string bytes;
    // Byte 0 is left out, which gives 255 bytes with byte n at position n counted from 1. That is
    // why OCTET_LENGTH is 255 and SUBSTRING from 192 must give the byte 192. The apostrophe is
    // among them, so Literal has to carry it through the SQL text.
    for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
    fdb.Execute("INSERT INTO T VALUES (1, " + Literal(bytes) + ", " + Literal("\xC0\xFF") + ", " +
                Literal(bytes) + ")");
    // Read by a second attachment, through the raw bytes of each type.
    EXPECT_EQ(fdb.Query("SELECT v, c, b, OCTET_LENGTH(v) FROM T"),
              (TRows{{bytes, std::string("\xC0\xFF  "), bytes, "255"}}));
    // Compared by the server, not only by this client: the upper half is
    // what the literal said, byte for byte.
    EXPECT_EQ(fdb.Query("SELECT ASCII_VAL(SUBSTRING(v FROM 192 FOR 1)), ASCII_VAL(SUBSTRING(v FROM 255 FOR 1)) "
                        "FROM T"),
              (TRows{{"192", "255"}}));
}

// The expression is put into a one-row SELECT. A text of nullopt expects SQL NULL, which is
// distinct from the empty string of EmptyVarchar.
struct TValueCase {
    const char* name;
    const char* expression;
    std::optional<std::string> text;
};

// GoogleTest finds this by argument-dependent lookup and shows the SQL expression when a case
// fails.
void PrintTo(const TValueCase& row, std::ostream* out) { *out << row.expression; }

// The database is static because the suite-level hooks are: it is made before the first case and
// deleted after the last. Sharing it holds as long as the cases only read.
class DevDatabaseValueText : public ::testing::TestWithParam<TValueCase> {
protected:
    static void SetUpTestSuite() { fdb = new TTestDatabase; }
    static void TearDownTestSuite() {
        delete fdb;
        fdb = nullptr;
    }
    static TTestDatabase* fdb;
};

TTestDatabase* DevDatabaseValueText::fdb = nullptr;

TEST_P(DevDatabaseValueText, ReadsAsItsText) {
    EXPECT_EQ(fdb->Query(std::string("SELECT ") + GetParam().expression + " FROM RDB$DATABASE"),
              (TRows{{GetParam().text}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DevDatabaseValueText,
    ::testing::Values(
        // NUMERIC(15,2) of dialect 1 is a DOUBLE: the shortest text of the value.
        TValueCase{"Numeric15Whole", "CAST(120.00 AS NUMERIC(15,2))", "120"},
        TValueCase{"Numeric15Cents", "CAST(85.40 AS NUMERIC(15,2))", "85.4"},
        TValueCase{"Numeric15Small", "CAST(-0.07 AS NUMERIC(15,2))", "-0.07"},
        TValueCase{"Numeric15Large", "CAST(123456789012.34 AS NUMERIC(15,2))", "123456789012.34"},
        TValueCase{"DoubleTenth", "CAST(0.1 AS DOUBLE PRECISION)", "0.1"},
        TValueCase{"DoubleNoExponent", "CAST(100000 AS DOUBLE PRECISION)", "100000"},
        TValueCase{"DoubleTiny", "CAST(0.000001 AS DOUBLE PRECISION)", "0.000001"},
        TValueCase{"FloatHalf", "CAST(0.5 AS FLOAT)", "0.5"},
        // Shorter NUMERICs are scaled integers: exactly their scale's digits.
        TValueCase{"Numeric9Negative", "CAST(-0.5 AS NUMERIC(9,2))", "-0.50"},
        TValueCase{"Numeric4Short", "CAST(12.3 AS NUMERIC(4,1))", "12.3"},
        TValueCase{"Numeric9Zero", "CAST(0 AS NUMERIC(9,3))", "0.000"},
        TValueCase{"SmallintNegative", "CAST(-32768 AS SMALLINT)", "-32768"},
        TValueCase{"IntegerLowest", "CAST(-2147483648 AS INTEGER)", "-2147483648"},
        TValueCase{"IntegerHighest", "CAST(2147483647 AS INTEGER)", "2147483647"},
        TValueCase{"Timestamp", "CAST('31.12.1999 23:59:59' AS TIMESTAMP)", "31.12.1999 23:59:59"},
        TValueCase{"TimestampFraction", "CAST('01.02.2003 04:05:06.0789' AS TIMESTAMP)", "01.02.2003 04:05:06.0789"},
        TValueCase{"DateOfDialectOneHasTime", "CAST('29.02.2024' AS DATE)", "29.02.2024 00:00:00"},
        TValueCase{"Char", "CAST('ab' AS CHAR(4))", "ab  "},
        TValueCase{"EmptyVarchar", "CAST('' AS VARCHAR(5))", ""},
        TValueCase{"Null", "CAST(NULL AS INTEGER)", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

class DevDatabaseTransactions : public ::testing::Test {
protected:
    void SetUp() override {
        fdb.Execute("CREATE TABLE T (id INTEGER NOT NULL PRIMARY KEY, v INTEGER)");
        fdb.Execute("INSERT INTO T VALUES (1, 10)");
    }
    // Reads outside the connection under test, so it sees committed values only. A missing row
    // makes at(0) throw, which fails the test.
    std::optional<std::string> Value() { return fdb.Query("SELECT v FROM T WHERE id = 1").at(0).at(0); }

    TTestDatabase fdb;
};

TEST_F(DevDatabaseTransactions, CommitIsSeenByAnotherAttachmentRollbackIsNot) {
    TDevConnection connection = fdb.Connect();
    connection.Begin();
    EXPECT_TRUE(connection.InTransaction());
    connection.Execute("UPDATE T SET v = 20 WHERE id = 1");
    EXPECT_EQ(Single(connection, "SELECT v FROM T WHERE id = 1"), "20");
    EXPECT_EQ(Value(), "10");
    connection.Rollback();
    EXPECT_FALSE(connection.InTransaction());
    EXPECT_EQ(Value(), "10");

    // The same connection can begin again once its last transaction has ended.
    connection.Begin();
    connection.Execute("UPDATE T SET v = 30 WHERE id = 1");
    connection.Commit();
    EXPECT_EQ(Value(), "30");
}

TEST_F(DevDatabaseTransactions, DestructionRollsAnOpenTransactionBack) {
    {
        TDevConnection connection = fdb.Connect();
        connection.Begin();
        connection.Execute("UPDATE T SET v = 20 WHERE id = 1");
    }
    EXPECT_EQ(Value(), "10");
}

TEST_F(DevDatabaseTransactions, AConflictFailsAtOnce) {
    TDevConnection holder = fdb.Connect();
    holder.Begin();
    holder.Execute("UPDATE T SET v = 20 WHERE id = 1");
    TDevConnection other = fdb.Connect();
    // No Begin came before, so the statement runs in a transaction of its own. It must fail
    // without waiting: the holder commits further down on this same thread, and a waiting update
    // would never return.
    EXPECT_THROW(other.Execute("UPDATE T SET v = 30 WHERE id = 1"), EDevError);
    holder.Commit();
    // The failed statement's own transaction was rolled back, not left open.
    EXPECT_FALSE(other.InTransaction());
    // With the holder's 20 committed the same statement succeeds and commits by itself, so the
    // other attachment reads 30.
    other.Execute("UPDATE T SET v = 30 WHERE id = 1");
    EXPECT_EQ(Value(), "30");
}

TEST_F(DevDatabaseTransactions, MisuseIsRefused) {
    TDevConnection connection = fdb.Connect();
    EXPECT_THROW(connection.Commit(), EDevError);
    EXPECT_THROW(connection.Rollback(), EDevError);
    connection.Begin();
    // The refused second Begin leaves the first transaction open, which is why the Rollback below
    // does not throw.
    EXPECT_THROW(connection.Begin(), EDevError);
    connection.Rollback();
}

TEST_F(DevDatabaseTransactions, ReadOnlyTransactionWritesNothingAndReadsPastALockedRow) {
    TDevConnection holder = fdb.Connect();
    holder.Begin();
    holder.Execute("UPDATE T SET v = 20 WHERE id = 1");
    TDevConnection reader = fdb.Connect();
    reader.BeginReadOnly();
    // The row another transaction holds reads as last committed, at once.
    EXPECT_EQ(Single(reader, "SELECT v FROM T WHERE id = 1"), "10");
    // The refused insert does not end the reader's transaction: BeginReadOnly is still refused
    // after it and Commit still works.
    EXPECT_THROW(reader.Execute("INSERT INTO T VALUES (2, 20)"), EDevError);
    EXPECT_THROW(reader.BeginReadOnly(), EDevError);
    reader.Commit();
    holder.Commit();
    // Row 1 with the holder's 20 and no row 2 shows that the refused insert left nothing behind.
    EXPECT_EQ(fdb.Query("SELECT id, v FROM T"), (TRows{{"1", "20"}}));
}

TEST_F(DevDatabaseTransactions, CursorsReadRowByRowSideBySide) {
    fdb.Execute("INSERT INTO T VALUES (2, NULL)");
    fdb.Execute("INSERT INTO T VALUES (3, 30)");
    TDevConnection connection = fdb.Connect();
    EXPECT_THROW(TDevCursor(connection, "SELECT id FROM T"), EDevError);  // no transaction
    connection.BeginReadOnly();
    // Neither of these failed cursors ends the transaction; the two below open in the same one.
    EXPECT_THROW(TDevCursor(connection, "UPDATE T SET v = 1"), EDevError);
    EXPECT_THROW(TDevCursor(connection, "SELECT nothing FROM T"), EDevError);
    TDevCursor up(connection, "SELECT id, v FROM T ORDER BY id");
    TDevCursor down(connection, "SELECT id FROM T ORDER BY id DESC");
    EXPECT_EQ(up.Columns(), 2u);
    TRow a, b;
    TRows ups, downs;
    // The cursors advance in turn, pairing ids 1 and 3, 2 and 2, 3 and 1, so neither may disturb
    // the other's position or row.
    while (up.Fetch(a)) {
        ups.push_back(a);
        ASSERT_TRUE(down.Fetch(b));
        downs.push_back(b);
    }
    EXPECT_FALSE(down.Fetch(b));
    // The loop has already met the end of this cursor; a further Fetch gives false again instead
    // of throwing.
    EXPECT_FALSE(up.Fetch(a));
    EXPECT_EQ(ups, (TRows{{"1", "10"}, {"2", std::nullopt}, {"3", "30"}}));
    EXPECT_EQ(downs, (TRows{{"3"}, {"2"}, {"1"}}));
}

TEST_F(DevDatabaseTransactions, ExecuteProcedureAndReturningGiveTheirRow) {
    fdb.Execute("CREATE PROCEDURE P (a INTEGER) RETURNS (b INTEGER) AS BEGIN b = a * 2; END");
    // The procedure has no SUSPEND; its output values come back as one row, here 21 * 2 = 42.
    EXPECT_EQ(fdb.Query("EXECUTE PROCEDURE P 21"), (TRows{{"42"}}));
    EXPECT_EQ(fdb.Query("UPDATE T SET v = 11 WHERE id = 1 RETURNING v"), (TRows{{"11"}}));
    // Without RETURNING the update has no output, so the result has no rows at all, not one empty
    // row.
    EXPECT_EQ(fdb.Query("UPDATE T SET v = 12 WHERE id = 1"), TRows{});
}

}  // namespace
}  // namespace paysync::devdb
