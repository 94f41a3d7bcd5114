// Failures of the client as EIBError: every line of the server's message,
// the ISC and SQL codes, the SQLSTATE, and the kinds callers tell apart (a conflict, not
// a lost connection).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbman/IBXMan.h"
#include "dbman/ibx/IBDatabase.h"
#include "dbman/ibx/IBError.h"
#include "tests/dbman/DatabaseFixture.h"
#include "tests/support/LogCapture.h"

namespace paysync::ibx {
namespace {

using dbmantest::TConnection;
using dbmantest::TDb;
using dbmantest::TMode;

// ---------------------------------------------------------------------------
// Errors

TEST(Errors, RejectedSQLKeepsEveryLineAndTheCodes) {
    // An empty embedded dialect-1 database is enough, since the statement fails in parsing before
    // any table matters.
    TDb db;
    TConnection conn(db);
    try {
        conn.Open("selec 1 from rdb$database");
        FAIL();
    } catch (const EIBError& e) {
        // The lines of the server's message are joined by CR LF, and the last one is the offending
        // token itself.
        EXPECT_EQ(e.Message.ToStd(),
                  "Dynamic SQL Error\r\nSQL error code = -104\r\nToken unknown - line 1, column 1\r\nselec");
        EXPECT_EQ(e.IBErrorCode(), isc::DSQLError);
        EXPECT_EQ(e.SQLCode(), -104);
        EXPECT_EQ(e.SQLState().ToStd(), "42000");
        EXPECT_FALSE(e.IsConnectionLost());
        EXPECT_FALSE(e.IsConflict());
    }
    EXPECT_TRUE(conn.database.Connected()) << "a rejected statement keeps the connection";
    // Nobody started a transaction explicitly: opening the query did, and the failure leaves it
    // active for the caller to end.
    EXPECT_TRUE(conn.transaction.InTransaction());
}

TEST(Errors, MissingDatabaseIsTheServersMessage) {
    TDb db;
    // A bare database component, without transaction or query, so that the failure can only come
    // from attaching.
    TIBDatabase database;
    database.DatabaseName = AnsiString(db.Path() + ".none");
    database.Params = "User_Name=SYSDBA";
    try {
        database.Open();
        FAIL();
    } catch (const EIBError& e) {
        // Only the path is looked for, so the check does not depend on the wording around it.
        EXPECT_NE(e.Message.ToStd().find(db.Path() + ".none"), std::string::npos) << e.Message.ToStd();
        EXPECT_TRUE(e.HasErrorCode(isc::IOError)) << e.Message.ToStd();
        EXPECT_EQ(e.SQLState().ToStd(), "08001");
    }
    EXPECT_FALSE(database.Connected());
}

// A column of a Firebird 4 type the server is told to send as it is (the
// library asks for the older forms unless the parameters say otherwise): a
// client that does not know the type fails with what mends it. Needs a
// Firebird 4 server; a Firebird 4 client knows the type and reads it.
TEST(Errors, UnknownTypeSaysWhatMendsIt) {
    std::unique_ptr<TDb> made;
    try {
        made = std::make_unique<TDb>(1, std::vector<std::string>{"create table T (x timestamp with time zone)"},
                                     TMode::Server);
    } catch (const devdb::EDevError& e) {
        GTEST_SKIP() << "the server has no Firebird 4 types: " << e.what();
    }
    const TDb& db = *made;
    TConnection conn(AnsiString(db.Name()), db.Params() + "\r\nset_bind=time zone to native");
    try {
        conn.Open("select * from T");
        GTEST_SKIP() << "the client knows TIMESTAMP WITH TIME ZONE";
    } catch (const EIBError& e) {
        EXPECT_EQ(e.Message.ToStd(), std::string(kUnknownTypeHint) + "Data type unknown");
        EXPECT_EQ(e.IBErrorCode(), isc::DataTypeUnknown);
    }
    TConnection legacy(db);
    EXPECT_NO_THROW(legacy.Open("select * from T")) << "the library's own setting";
}

class Conflicts : public ::testing::TestWithParam<TMode> {};

TEST_P(Conflicts, SecondWriterOfARowGetsAConflictAtOnce) {
    TDb db(1, {"CREATE TABLE t (k INTEGER, v INTEGER)", "INSERT INTO t VALUES (1, 0)"}, GetParam());
    // Declared before the managers, so it is destroyed after them and covers their destructors as
    // well.
    testsupport::TLogCapture log;
    TIBXMan first(AnsiString(db.Name()), db.User(), db.Password(), "", "");
    TIBXMan second(AnsiString(db.Name()), db.User(), db.Password(), "", "");
    // Left uncommitted on purpose: the first manager's transaction holds the changed row until its
    // commit further down.
    ASSERT_TRUE(first.ExecSQL("u", "update t set v = 1 where k = 1"));
    // nowait: the second fails at once instead of waiting for the first.
    EXPECT_FALSE(second.ExecSQL("u", "update t set v = 2 where k = 1"));
    // With fraiseOnError off, a failure shows as a false result and its text in flastError. Once
    // the flag is set, the same failure arrives as an EIBError whose codes can be examined.
    EXPECT_NE(second.flastError.ToStd().find("concurrent transaction number is"), std::string::npos)
        << second.flastError.ToStd();
    second.fraiseOnError = true;
    try {
        second.ExecSQL("u", "update t set v = 2 where k = 1");
        FAIL();
    } catch (const EIBError& e) {
        EXPECT_TRUE(e.IsConflict());
        EXPECT_FALSE(e.IsConnectionLost());
        EXPECT_TRUE(e.HasErrorCode(isc::UpdateConflict) || e.HasErrorCode(isc::Deadlock)) << e.Message.ToStd();
        EXPECT_EQ(e.SQLState().ToStd(), "40001");
    }
    // The conflict undoes only the failed statement. The transaction goes on, which the read after
    // the first manager's commit relies on.
    EXPECT_TRUE(second.ftransaction->InTransaction());
    first.Commit(false);
    // read_committed with rec_version: the second sees the committed value
    // within its own transaction, and now may write.
    TDataSet* ds = second.GetDS("v", "select v from t");
    // Fatal, because the next line dereferences the dataset.
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->Fields(0).AsInteger(), 1);
    // The same statement that failed twice now succeeds, as no other transaction holds the row.
    // fraiseOnError is still set, so a failure would throw here.
    EXPECT_TRUE(second.ExecSQL("u", "update t set v = 2 where k = 1"));
    second.Commit(false);
    // The second client sees committed data only, so this must follow the commit. The value went
    // from 0 to 1 by the first manager and to 2 by the second.
    EXPECT_EQ(db.Scalar("select v from t"), "2");
}

INSTANTIATE_TEST_SUITE_P(Modes, Conflicts, ::testing::Values(TMode::Embedded, TMode::Server),
                         dbmantest::ModeTestName);

}  // namespace
}  // namespace paysync::ibx
