// The InterBase manager against a real database: creation, the connection
// and transaction states, named datasets and statements, stored procedures,
// the failures it handles and the log lines it writes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbman/IBXMan.h"
#include "dbman/ibx/IBError.h"
#include "log/ODSLog.h"
#include "tests/dbman/DatabaseFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/TestDatabase.h"

namespace paysync {
namespace {

using dbmantest::TMode;
using testsupport::TLogCapture;
using Lines = std::vector<std::string>;

// The tests rely on these exact rows: ids 1 to 3, and a NULL price on the last. In add_up, missing
// counts the NULL inputs, so a NULL can be told from a zero: (2, NULL) gives total 2 and missing
// 1, while (2, 0) gives total 2 and missing 0.
const std::vector<std::string> kSchema = {
    "CREATE TABLE items (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40), price NUMERIC(15,2))",
    "INSERT INTO items VALUES (1, 'one', 1.5)",
    "INSERT INTO items VALUES (2, 'two', 2.25)",
    "INSERT INTO items VALUES (3, 'three', NULL)",
    "CREATE PROCEDURE add_up (a INTEGER, b INTEGER) RETURNS (total INTEGER, missing INTEGER) AS\n"
    "BEGIN\n"
    "  total = COALESCE(a, 0) + COALESCE(b, 0);\n"
    "  missing = 0;\n"
    "  IF (a IS NULL) THEN missing = missing + 1;\n"
    "  IF (b IS NULL) THEN missing = missing + 1;\n"
    "END",
};

// Every case runs embedded and through the private server.
class IBXManTest : public ::testing::TestWithParam<TMode> {
protected:
    // The database is created first, then db is bound to it, and the schema runs in the body once
    // all members exist.
    IBXManTest() : dbp(dbmantest::NewDatabase(GetParam())), db(*dbp) { dbmantest::Run(db, kSchema); }

    // Construction already connects and starts a transaction, so a test gets a manager ready for
    // work. trParams holds extra transaction lines, separated by line breaks. A test keeps the
    // manager as a local, so it is destroyed before the fixture's database.
    std::unique_ptr<TIBXMan> NewManager(const AnsiString& trParams = "") {
        return std::make_unique<TIBXMan>(Name(), dbmantest::UserOf(db), dbmantest::PasswordOf(db), "", trParams);
    }
    AnsiString Name() { return dbmantest::NameOf(db); }
    bool Connected(TIBXMan& m) { return m.fdatabase->Connected(); }
    bool InTransaction(TIBXMan& m) { return m.ftransaction->InTransaction(); }
    // Reads through the test database's own access and not through a manager, so it sees only what
    // a manager has committed.
    std::string Scalar(const std::string& sql) { return dbmantest::Scalar(db, sql); }
    // The inner select fixes the order before list joins the names, so the fresh schema gives
    // "one,two,three". Rows whose name is NULL leave no entry.
    std::string Names() { return Scalar("select list(name, ',') from (select name from items order by id)"); }

    // Must stay declared before db: members are initialised in declaration order, and db is bound
    // to the object this pointer owns.
    std::unique_ptr<testsupport::TTestDatabase> dbp;
    testsupport::TTestDatabase& db;
    // Declared last, so the capture ends before the database is released.
    TLogCapture log;
};

// Supplies the suffix of each test's name. GoogleTest needs these to be unique and made of
// letters, digits and underscores.
std::string ModeName(const ::testing::TestParamInfo<TMode>& info) { return dbmantest::ModeName(info.param); }

// ---------------------------------------------------------------------------
// Creation

struct TLoginCase {
    const char* user;
    const char* password;
    // The expected text of the connection's parameter list, line breaks included.
    const char* params;
};

// GoogleTest finds this function through the namespace of TLoginCase and uses it to name the case
// in its output; otherwise it would print the raw bytes of the struct.
void PrintTo(const TLoginCase& c, std::ostream* os) { *os << "user '" << c.user << "' password '" << c.password << "'"; }

class CreationParams : public ::testing::TestWithParam<TLoginCase> {};

TEST_P(CreationParams, BuildsOneLinePerNonEmptyValue) {
    const TLoginCase& c = GetParam();
    // The suite's parameter is a login and not a mode, so the test makes its own database instead
    // of using the IBXManTest fixture.
    testsupport::TTestDatabase db;
    TLogCapture log;
    // Embedded opens need no password, and with no user name the engine
    // takes the process's own: every case connects.
    TIBXMan m(dbmantest::NameOf(db), c.user, c.password, "unused", "");
    // An empty value leaves out its whole line instead of writing an empty "PASSWORD=", and each
    // line that is written ends with a line break.
    EXPECT_EQ(m.fdatabase->Params.ToStd(), c.params);
    EXPECT_TRUE(m.fdatabase->Connected());
}

INSTANTIATE_TEST_SUITE_P(Logins, CreationParams,
                         ::testing::Values(TLoginCase{"SYSDBA", "secret", "User_Name=SYSDBA\r\nPASSWORD=secret\r\n"},
                                           TLoginCase{"SYSDBA", "", "User_Name=SYSDBA\r\n"},
                                           TLoginCase{"", "", ""}));

TEST(IBXManServer, RefusedLoginIsTheServersMessage) {
    // Logins are checked by the server and not by an embedded open, so this test always goes
    // through the shared server.
    testsupport::TTestDatabase db(testsupport::SharedServer());
    TLogCapture log;
    // The empty string matters as well: it sends no password line at all, and the server must
    // answer that with the same refusal.
    for (const char* password : {"wrong", ""}) {
        try {
            TIBXMan m(dbmantest::NameOf(db), "SYSDBA", password, "", "");
            // ADD_FAILURE lets the loop go on to the second password, where FAIL would leave the
            // test.
            ADD_FAILURE() << "logged in with password '" << password << "'";
        } catch (const ibx::EIBError& e) {
            EXPECT_TRUE(e.HasErrorCode(ibx::isc::Login)) << e.Message.ToStd();
            EXPECT_NE(e.Message.ToStd().find("user name and password are not defined"), std::string::npos)
                << e.Message.ToStd();
            EXPECT_EQ(log.Texts().back(), "TIBXMan.create  exception : " + e.Message.ToStd());
            // Searching for an empty string succeeds at position 0, so without this guard the
            // empty password would be reported as shown in the message.
            if (*password) {
                EXPECT_EQ(e.Message.ToStd().find(password), std::string::npos) << "the password shows";
            }
        }
    }
}

TEST_P(IBXManTest, CreationLeavesWorkingStateWithDefaults) {
    auto m = NewManager();
    EXPECT_TRUE(Connected(*m));
    EXPECT_TRUE(InTransaction(*m));
    EXPECT_EQ(m->fdbName, Name());
    EXPECT_EQ(m->fdatabase->DatabaseName, Name());
    EXPECT_FALSE(m->fdatabase->LoginPrompt);
    EXPECT_EQ(m->fdatabase->TraceFlags, 0u);
    EXPECT_EQ(m->fparamPrefix.ToStd(), ":");
    EXPECT_EQ(m->fnowLiteral.ToStd(), "now");
    EXPECT_TRUE(m->fcloseDBonFreeDS);
    EXPECT_TRUE(m->fcommitOnFree);
    EXPECT_FALSE(m->fraiseOnError);
    EXPECT_FALSE(m->fkeepProcs);
    EXPECT_TRUE(m->flastError.IsEmpty());
    EXPECT_EQ(m->fdataSets->Count(), 0);
    EXPECT_EQ(m->fprocs->Count(), 0);
    EXPECT_EQ(m->GetDatabase(), m->fdatabase.get());
    EXPECT_EQ(m->ftransaction->DefaultDatabase(), m->fdatabase.get());
    // Connecting and starting the transaction together write this single line.
    EXPECT_EQ(log.Texts(), Lines{"IBXMan - > OpenDB"});
    // A dialect-1 database lowers the connection's dialect.
    EXPECT_EQ(m->fdatabase->SQLDialect(), 1);
}

TEST_P(IBXManTest, TransactionParamsFollowTheExtraLines) {
    // The temporary manager lives until the end of the full expression, so reading through its
    // transaction here is valid.
    EXPECT_EQ(NewManager()->ftransaction->ParamsText().ToStd(), "read_committed\r\nrec_version\r\nnowait\r\n");
    // The caller's lines come first and the three defaults follow. The last extra line gets a line
    // break even though the argument has none.
    EXPECT_EQ(NewManager("write\r\nno_auto_undo")->ftransaction->ParamsText().ToStd(),
              "write\r\nno_auto_undo\r\nread_committed\r\nrec_version\r\nnowait\r\n");
}

TEST_P(IBXManTest, CreationFailureLogsAndRaisesTheServersMessage) {
    // The message is searched for the file path, while the connection is made with the name that
    // Name() gives.
    const std::string missing = db.Path() + ".missing";
    const AnsiString name = Name() + ".missing";
    try {
        TIBXMan m(name, dbmantest::UserOf(db), dbmantest::PasswordOf(db), "", "");
        FAIL() << "created on a missing database";
    } catch (const ibx::EIBError& e) {
        EXPECT_NE(e.Message.ToStd().find(missing), std::string::npos) << e.Message.ToStd();
        EXPECT_TRUE(e.HasErrorCode(ibx::isc::IOError)) << e.Message.ToStd();
        // Exactly two entries are expected: the attempt, and the failure logged with the same
        // message that the caller catches.
        ASSERT_EQ(log.Texts().size(), 2u);
        EXPECT_EQ(log.Texts()[0], "IBXMan - > OpenDB");
        EXPECT_EQ(log.Texts()[1], "TIBXMan.create  exception : " + e.Message.ToStd());
    }
}

TEST(IBXManCreation, EmptyDatabaseNameFailsBeforeAnyServerIsAsked) {
    TLogCapture log;
    EXPECT_THROW(TIBXMan(AnsiString(""), "SYSDBA", "", "", ""), EDatabaseError);
    // A name of blanks alone is refused just like an empty one.
    EXPECT_THROW(TIBXMan(AnsiString("   "), "SYSDBA", "", "", ""), EDatabaseError);
}

TEST_P(IBXManTest, UnknownTransactionParameterFailsCreation) {
    // The constructor applies the transaction lines, so a bad one means no manager is created at
    // all. The message names the offending line.
    EXPECT_THROW(NewManager("no_such_option"), EDatabaseError);
    ASSERT_FALSE(log.Texts().empty());
    EXPECT_EQ(log.Texts().back(), "TIBXMan.create  exception : Unknown transaction parameter: no_such_option");
}

// ---------------------------------------------------------------------------
// Connection and transaction states

TEST_P(IBXManTest, CommitWithoutRetainingCommitsAndDisconnects) {
    auto m = NewManager();
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'uno' where id = 1"));
    // With false, Commit ends the transaction and closes the connection too, which is why both
    // states are checked afterwards.
    m->Commit(false);
    EXPECT_FALSE(Connected(*m));
    EXPECT_FALSE(InTransaction(*m));
    EXPECT_EQ(Names(), "uno,two,three");
    // StartTransaction reconnects by itself when the connection is closed; no OpenDB call is
    // needed before it.
    EXPECT_TRUE(m->StartTransaction());
    EXPECT_TRUE(Connected(*m));
    EXPECT_TRUE(InTransaction(*m));
}

TEST_P(IBXManTest, CommitRetainingKeepsWorkingAndIsSeenByOthers) {
    auto m = NewManager();
    TDataSet* ds = m->GetDS("all", "select id from items order by id");
    ASSERT_NE(ds, nullptr);
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'dos' where id = 2"));
    m->Commit(true);
    EXPECT_TRUE(Connected(*m));
    EXPECT_TRUE(InTransaction(*m));
    // The second client sees the new name while the manager's transaction is still in progress.
    EXPECT_EQ(Names(), "one,dos,three");
    // Retaining keeps the cursors of the transaction open.
    EXPECT_TRUE(ds->Active());
    // The dataset was opened before the commit and stood on id 1. Moving on to id 2 shows that its
    // cursor still delivers rows.
    ds->Next();
    EXPECT_EQ(ds->Fields(0).AsInteger(), 2);
}

TEST_P(IBXManTest, RollbackDiscardsTheUnit) {
    auto m = NewManager();
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'lost' where id = 1"));
    // A rejected statement in between neither ends the transaction nor saves the earlier update;
    // the rollback discards the unit as a whole.
    EXPECT_FALSE(m->ExecSQL("bad", "update items set nosuchcolumn = 1"));
    m->Rollback(false);
    EXPECT_FALSE(Connected(*m));
    EXPECT_FALSE(InTransaction(*m));
    EXPECT_EQ(Names(), "one,two,three");
}

TEST_P(IBXManTest, RollbackRetainingDiscardsAndKeepsWorking) {
    auto m = NewManager();
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'lost' where id = 1"));
    m->Rollback(true);
    EXPECT_TRUE(Connected(*m));
    EXPECT_TRUE(InTransaction(*m));
    // This commit has nothing left to write. Had the rollback merely kept the transaction going,
    // "lost" would reach the database here.
    m->Commit(false);
    EXPECT_EQ(Names(), "one,two,three");
}

TEST_P(IBXManTest, CommitAndRollbackWithoutTransactionLeaveTheConnectionOpen) {
    auto m = NewManager();
    m->Commit(false);
    // Opening the database object directly bypasses the manager, which would also have started a
    // transaction.
    m->fdatabase->Open();  // Idle: connected, no transaction
    for (bool retaining : {false, true}) {
        // Without a transaction even the non-retaining forms do nothing, so the disconnect that
        // normally follows Commit(false) does not happen either.
        m->Commit(retaining);
        m->Rollback(retaining);
        EXPECT_TRUE(Connected(*m));
        EXPECT_FALSE(InTransaction(*m));
    }
    // Idle: OpenDB changes nothing, StartTransaction starts one.
    log.Clear();
    EXPECT_TRUE(m->OpenDB());
    EXPECT_FALSE(InTransaction(*m));
    EXPECT_EQ(log.Texts(), Lines{"IBXMan - > OpenDB"});
    EXPECT_TRUE(m->StartTransaction());
    EXPECT_TRUE(InTransaction(*m));
    EXPECT_TRUE(log.Texts().size() == 1) << "StartTransaction logs nothing";
}

TEST_P(IBXManTest, TransactionThatCannotStartLeavesIdle) {
    auto m = NewManager();
    m->Commit(false);
    // The line is accepted as a parameter, and the refusal comes when the transaction starts,
    // because the table does not exist.
    m->ftransaction->Params.emplace_back("lock_write=NO_SUCH_TABLE");
    // The two attempts begin in different states. OpenDB starts from a closed connection, connects
    // and then fails; StartTransaction finds the connection already open and fails in the same
    // way. Both must end connected and without a transaction.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt == 0)
                m->OpenDB();
            else
                m->StartTransaction();
            FAIL() << "a transaction on a missing table started";
        } catch (const ibx::EIBError& e) {
            EXPECT_NE(e.Message.ToStd().find("NO_SUCH_TABLE"), std::string::npos) << e.Message.ToStd();
        }
        EXPECT_TRUE(Connected(*m));
        EXPECT_FALSE(InTransaction(*m));
    }
    // The bad line is still in Params, yet this returns true: with the connection open, OpenDB
    // does not try to start a transaction.
    EXPECT_TRUE(m->OpenDB()) << "Idle: OpenDB looks at the connection only";
    EXPECT_FALSE(InTransaction(*m));
    // Removing the line is enough to recover, and the open connection can be used again without
    // reconnecting.
    m->ftransaction->Params.pop_back();
    EXPECT_TRUE(m->StartTransaction());
    EXPECT_TRUE(InTransaction(*m));
    // Closing here and opening the database directly gives the connected state without a
    // transaction again, which CloseDB must end although it has nothing to commit.
    m->Commit(false);
    m->fdatabase->Open();
    m->CloseDB();
    EXPECT_FALSE(Connected(*m)) << "CloseDB closes an Idle connection";
    m->fdatabase->Open();
    m->DisconnectDB(0);
    EXPECT_FALSE(Connected(*m)) << "DisconnectDB(0) closes an Idle connection";
}

TEST_P(IBXManTest, OpenDBOnOpenConnectionOnlyLogs) {
    auto m = NewManager();
    log.Clear();
    const auto* handle = &m->ftransaction->Handle();
    // The raw handle identifies the running transaction. If it is unchanged, OpenDB did not
    // quietly end that transaction and start another.
    const uintptr_t before = handle->Raw();
    EXPECT_TRUE(m->OpenDB());
    EXPECT_EQ(handle->Raw(), before);
    EXPECT_EQ(log.Texts(), Lines{"IBXMan - > OpenDB"});
    // From a closed connection the same call does real work: it connects and starts a transaction.
    m->Commit(false);
    EXPECT_TRUE(m->OpenDB());
    EXPECT_TRUE(Connected(*m));
    EXPECT_TRUE(InTransaction(*m));
}

TEST_P(IBXManTest, CloseDBCommitsClosesAndLogsEveryTime) {
    auto m = NewManager();
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'eins' where id = 1"));
    log.Clear();
    m->CloseDB();
    // The second call finds nothing open and must not fail; it still writes its line.
    m->CloseDB();
    EXPECT_FALSE(Connected(*m));
    EXPECT_EQ(log.Texts(), (Lines{"IBXMan - > CloseDB", "IBXMan - > CloseDB"}));
    EXPECT_EQ(Names(), "eins,two,three");
}

TEST_P(IBXManTest, CloseDBWithSwitchOffOnlyLogs) {
    auto m = NewManager();
    // The switch turns CloseDB into a log entry: there is no commit and no disconnect, so pending
    // work stays pending.
    m->fcloseDBonFreeDS = false;
    log.Clear();
    m->CloseDB();
    EXPECT_TRUE(Connected(*m));
    EXPECT_TRUE(InTransaction(*m));
    EXPECT_EQ(log.Texts(), Lines{"IBXMan - > CloseDB ->  fcloseDBonFreeDS = false => not CloseDB"});
}

TEST_P(IBXManTest, DisconnectDBModeZeroCommitsAndCloses) {
    auto m = NewManager();
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'ein' where id = 1"));
    log.Clear();
    // Mode 1 leaves the connection open. Mode 0 below commits before it closes, since the update
    // is visible afterwards, and neither call writes to the log.
    m->DisconnectDB(1);
    EXPECT_TRUE(Connected(*m));
    m->DisconnectDB(0);
    EXPECT_FALSE(Connected(*m));
    EXPECT_FALSE(InTransaction(*m));
    EXPECT_TRUE(log.Texts().empty());
    EXPECT_EQ(Names(), "ein,two,three");
}

TEST_P(IBXManTest, DestructionCommitsAnOpenTransaction) {
    auto m = NewManager();
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'kept' where id = 3"));
    // A dataset is left open on purpose: destruction has to commit and disconnect even with a
    // cursor still in use.
    ASSERT_NE(m->GetDS("open", "select * from items"), nullptr);
    // The manager must be gone before the names are read, because its destructor does the commit.
    m.reset();
    EXPECT_EQ(Names(), "one,two,kept");
}

TEST_P(IBXManTest, DestructionWithoutCommitOnFreeRollsBack) {
    auto m = NewManager();
    // This decides the fate of work still pending at destruction: true commits it, false rolls it
    // back.
    m->fcommitOnFree = false;
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'gone' where id = 3"));
    m.reset();
    EXPECT_EQ(Names(), "one,two,three");
}

// A commit the database refuses: a commit trigger that raises while a row
// is named "refuse".
class RefusedCommit : public IBXManTest {
protected:
    // The base constructor has already created items, which the trigger reads. The trigger runs
    // inside the committing transaction and therefore sees that transaction's own uncommitted
    // "refuse" row; other clients do not see it and can commit.
    RefusedCommit() {
        dbmantest::Run(db, {"CREATE EXCEPTION refused 'commit refused'",
                            "CREATE TRIGGER refuse ON TRANSACTION COMMIT AS BEGIN\n"
                            "  IF (EXISTS(SELECT 1 FROM items WHERE name = 'refuse')) THEN EXCEPTION refused;\nEND"});
    }
};

TEST_P(RefusedCommit, CommitRaisesAndLeavesTheTransactionToRollBack) {
    auto m = NewManager();
    // Both forms of Commit must fail alike. The rollback at the end of the first round
    // disconnects, so the second round's ExecSQL reconnects and starts afresh.
    for (bool retaining : {true, false}) {
        ASSERT_TRUE(m->ExecSQL("upd", "update items set name = 'refuse' where id = 1"));
        log.Clear();
        try {
            m->Commit(retaining);
            FAIL() << "refused commit reported as done";
        } catch (const ibx::EIBError& e) {
            EXPECT_NE(e.Message.ToStd().find("commit refused"), std::string::npos) << e.Message.ToStd();
            // Commit raises although fraiseOnError is off, and it also stores the message in
            // flastError. It writes nothing to the log.
            EXPECT_EQ(m->flastError, e.Message);
        }
        EXPECT_TRUE(log.Texts().empty());
        EXPECT_TRUE(Connected(*m));
        EXPECT_TRUE(InTransaction(*m));
        // The transaction survives the refused commit, so the caller has to end it; rolling back
        // drops the row that the trigger objects to.
        m->Rollback(false);
        EXPECT_FALSE(Connected(*m));
        EXPECT_EQ(Names(), "one,two,three");
    }
}

TEST_P(RefusedCommit, CloseDBRaisesAndKeepsTheConnection) {
    auto m = NewManager();
    ASSERT_TRUE(m->ExecSQL("upd", "update items set name = 'refuse' where id = 1"));
    // The commit inside CloseDB fails before the disconnect, so the connection and the pending
    // work are kept. The manager's destructor then meets the same refusal at the end of the test.
    EXPECT_THROW(m->CloseDB(), ibx::EIBError);
    EXPECT_TRUE(Connected(*m));
    EXPECT_TRUE(InTransaction(*m));
}

TEST_P(RefusedCommit, DestructionLogsRollsBackAndDetaches) {
    auto m = NewManager();
    // The connection's own id is read while it is alive, so that its attachment can be looked up
    // after the manager is gone.
    TDataSet* self = m->GetDS("self", "select current_connection from rdb$database");
    ASSERT_NE(self, nullptr);
    const std::string id = self->Fields(0).AsString().ToStd();
    ASSERT_TRUE(m->ExecSQL("upd", "update items set name = 'refuse' where id = 2"));
    log.Clear();
    // An exception leaving a destructor would normally end the program, so the refused commit may
    // appear only in the log.
    EXPECT_NO_THROW(m.reset());
    ASSERT_EQ(log.Texts().size(), 1u);
    // A result of 0 from rfind with start position 0 means that the entry begins with this text.
    EXPECT_EQ(log.Texts()[0].rfind("TIBXMan.destroy  exception : ", 0), 0u) << log.Texts()[0];
    EXPECT_NE(log.Texts()[0].find("commit refused"), std::string::npos);
    EXPECT_EQ(Names(), "one,two,three");
    // No attachment with the saved id remains, so the connection was closed even though the commit
    // had failed.
    EXPECT_EQ(Scalar("select count(*) from mon$attachments where mon$attachment_id = " + id), "0");
}

// ---------------------------------------------------------------------------
// Named datasets

TEST_P(IBXManTest, GetDSOpensOnFirstRowAndReadsForward) {
    auto m = NewManager();
    log.Clear();
    TDataSet* ds = m->GetDS("Items", "select id, name, price from items order by id");
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(log.Texts(), (Lines{"IBXMan - > OpenDB", "TIBXMan.GetDS  : select id, name, price from items order by id"}));
    std::vector<std::string> seen;
    // GetDS leaves the dataset on its first row, so the loop reads before it moves.
    for (; !ds->Eof(); ds->Next())
        seen.push_back(ds->FieldByName("NAME").AsString().ToStd() + "/" + ds->Fields(2).AsString().ToStd() +
                       (ds->FieldByName("price").IsNull() ? "/null" : ""));
    // A NULL price reads as empty text and IsNull() adds its mark, which gives "three//null" for
    // the last row.
    EXPECT_EQ(seen, (std::vector<std::string>{"one/1.5", "two/2.25", "three//null"}));
    EXPECT_TRUE(ds->Active());
    EXPECT_EQ(m->FindDS("items"), ds);
}

TEST_P(IBXManTest, GetDSOnEmptyResultIsOpenAndAtEnd) {
    auto m = NewManager();
    TDataSet* ds = m->GetDS("none", "select * from items where id < 0");
    // An empty result is a success. Null is returned for a failed open, so callers must use Eof()
    // or IsEmpty() to find out that there are no rows.
    ASSERT_NE(ds, nullptr);
    EXPECT_TRUE(ds->Active());
    EXPECT_TRUE(ds->Eof());
    EXPECT_TRUE(ds->IsEmpty());
}

TEST_P(IBXManTest, GetDSInactiveLeavesTheQueryClosedWithItsText) {
    auto m = NewManager();
    TDataSet* ds = m->GetDS("later", "select * from items", false);
    ASSERT_NE(ds, nullptr);
    EXPECT_FALSE(ds->Active());
    AnsiString sql;
    m->GetDSSQL("LATER", sql);
    // The text is kept as lines, so it reads back with a line break that the caller never passed.
    EXPECT_EQ(sql.ToStd(), "select * from items\r\n");
    EXPECT_TRUE(m->ReopenDS("later"));
    EXPECT_TRUE(ds->Active());
}

TEST_P(IBXManTest, SecondGetDSUnderOneNameReusesTheObject) {
    auto m = NewManager();
    TDataSet* first = m->GetDS("Dinfo", "select name from items where id = 1");
    ASSERT_NE(first, nullptr);
    TDataSet* second = m->GetDS("dinfo", "select name from items where id = 2");
    // The name is matched without regard to case and the existing object is reopened with the new
    // text. Whoever still holds the first pointer now reads the second query's rows.
    EXPECT_EQ(second, first);
    EXPECT_EQ(m->fdataSets->Count(), 1);
    // The spelling from the first call stays in the list.
    EXPECT_EQ(m->fdataSets->Name(0).ToStd(), "Dinfo");
    EXPECT_EQ(second->Fields(0).AsString().ToStd(), "two");
}

TEST_P(IBXManTest, ExecSQLUnderTheNameOfAnOpenDatasetClosesIt) {
    auto m = NewManager();
    TDataSet* ds = m->GetDS("Dinfo", "select name from items");
    ASSERT_NE(ds, nullptr);
    // ExecSQL and GetDS share one set of names. Running a statement under "dinfo" therefore closes
    // the open dataset and replaces its text instead of adding a second entry.
    EXPECT_TRUE(m->ExecSQL("dinfo", "update items set name = 'x' where id = 1"));
    EXPECT_FALSE(ds->Active());
    EXPECT_EQ(m->fdataSets->Count(), 1);
    AnsiString sql;
    m->GetDSSQL("Dinfo", sql);
    EXPECT_EQ(sql.ToStd(), "update items set name = 'x' where id = 1\r\n");
}

TEST_P(IBXManTest, RejectedGetDSReturnsNullAndLogsThreeEntries) {
    auto m = NewManager();
    log.Clear();
    // The line break in this text tells the log entries apart: the first shows the text as passed,
    // with a bare newline, and the last shows the stored lines.
    EXPECT_EQ(m->GetDS("bad", "select nosuchcolumn\nfrom items"), nullptr);
    const std::string message = m->flastError.ToStd();
    EXPECT_NE(message.find("NOSUCHCOLUMN"), std::string::npos) << message;
    EXPECT_EQ(log.Texts(), (Lines{"IBXMan - > OpenDB", "TIBXMan.GetDS  : select nosuchcolumn\nfrom items",
                                  "GetDS exception : " + message,
                                  "GetDS : select nosuchcolumn\r\nfrom items\r\n"}));
    EXPECT_TRUE(InTransaction(*m));
    // The failed dataset stays registered under its name although the caller received null.
    EXPECT_FALSE(m->FindDS("bad")->Active());
}

TEST_P(IBXManTest, RejectedGetDSRaisesWhenAsked) {
    auto m = NewManager();
    m->fraiseOnError = true;
    try {
        m->GetDS("bad", "select nosuchcolumn from items");
        FAIL() << "no exception";
    } catch (const ibx::EIBError& e) {
        EXPECT_EQ(e.Message, m->flastError);
        // The exception carries the server's SQL code, here the one for an unknown column.
        EXPECT_EQ(e.SQLCode(), -206);
    }
}

TEST_P(IBXManTest, FailureOnTheFirstRowIsHandledAndOnALaterOneRaised) {
    auto m = NewManager();
    // On the first row id is 1, so the divisor is 0 and the error occurs while GetDS is still
    // opening the query; it is handled there.
    EXPECT_EQ(m->GetDS("div", "select 1 / (id - 1) from items order by id"), nullptr);
    EXPECT_NE(m->flastError.ToStd().find("divide by zero"), std::string::npos) << m->flastError.ToStd();
    // The ids 1, 2 and 3 give 6/2 = 3, 6/1 = 6 and a division by zero, so this query fails only on
    // its third row, after GetDS has returned.
    TDataSet* ds = m->GetDS("div", "select 6 / (3 - id) from items order by id");
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->Fields(0).AsInteger(), 3);
    ds->Next();
    EXPECT_EQ(ds->Fields(0).AsInteger(), 6);
    // Reading on is the dataset's own business: its failure reaches the
    // reader, and the dataset then reads as finished.
    EXPECT_THROW(ds->Next(), ibx::EIBError);
    ds->Next();
    EXPECT_TRUE(ds->Eof());
    EXPECT_TRUE(InTransaction(*m));
    // The failed read does no lasting damage: the same name takes a new query in the same
    // transaction.
    ds = m->GetDS("div", "select count(*) from items");
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->Fields(0).AsInteger(), 3);
}

TEST_P(IBXManTest, GetDSRaisesWhenItCannotConnect) {
    auto m = NewManager();
    m->Commit(false);
    // The commit above disconnected, so this name takes effect on the next connect, which must
    // then fail.
    m->fdatabase->DatabaseName = Name() + ".gone";
    // A failed connect raises even though fraiseOnError is off, and flastError stays empty; that
    // switch covers rejected statements and not a lost connection.
    EXPECT_THROW(m->GetDS("q", "select * from items"), ibx::EIBError);
    EXPECT_THROW(m->ExecSQL("q", "delete from items"), ibx::EIBError);
    EXPECT_TRUE(m->flastError.IsEmpty());
    EXPECT_EQ(Names(), "one,two,three");
}

TEST_P(IBXManTest, GetDSReconnectsAfterCommit) {
    auto m = NewManager();
    m->Commit(false);
    TDataSet* ds = m->GetDS("one", "select name from items where id = 1");
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->Fields(0).AsString().ToStd(), "one");
    // Unlike a retaining commit, this one ends the transaction and the connection, so the dataset
    // is closed with them.
    m->Commit(false);
    EXPECT_FALSE(ds->Active());
}

TEST_P(IBXManTest, FreeAndCloseOfUnknownNamesChangeNothing) {
    auto m = NewManager();
    TDataSet* ds = m->GetDS("kept", "select * from items");
    ASSERT_NE(ds, nullptr);
    log.Clear();
    m->FreeDS("nosuch");
    m->CloseDS("nosuch");
    // FreeDS logs its call even for an unknown name, while CloseDS leaves no entry.
    EXPECT_EQ(log.Texts(), Lines{"IBXMan -> freeds nosuch"});
    EXPECT_TRUE(ds->Active());
    EXPECT_EQ(m->fdataSets->Count(), 1);
    m->CloseDS("KEPT");
    EXPECT_FALSE(ds->Active());
    // Closing keeps the dataset registered with its text, so it can be reopened by name. It can
    // also be closed through its pointer, as the next call does.
    ASSERT_TRUE(m->ReopenDS("kept"));
    m->CloseDS(ds);
    EXPECT_FALSE(ds->Active());
    // Freeing removes the entry from the list, so ds must not be used after this call.
    m->FreeDS("Kept");
    EXPECT_EQ(m->FindDS("kept"), nullptr);
    EXPECT_EQ(m->fdataSets->Count(), 0);
}

TEST_P(IBXManTest, RefreshDSReturnsToTheRowItStoodOn) {
    auto m = NewManager();
    TDataSet* ds = m->GetDS("r2", "select id from items order by id");
    ASSERT_NE(ds, nullptr);
    ds->Next();
    EXPECT_TRUE(m->ExecSQL("ins", "insert into items (id, name) values (0, 'zero')"));
    // The row is restored by its position and not by its key. The dataset stood on row 2, which
    // was id 2; with id 0 inserted in front, row 2 is now id 1.
    EXPECT_EQ(m->RefreshDS("R2"), ds);
    EXPECT_EQ(ds->RecNo(), 2);
    EXPECT_EQ(ds->Fields(0).AsInteger(), 1);
}

struct TNotFoundCase {
    const char* operation;
    const char* message;
};

TEST_P(IBXManTest, UnregisteredNamesAreHandledWithTheNameInTheMessage) {
    auto m = NewManager();
    TDataSource source;
    const TNotFoundCase cases[] = {
        {"RefreshDS", "ghost query not found"},
        {"ReopenDS", "ghost dataset not found"},
        {"GetDSParams", "ghost dataset not found"},
        {"SetDSDataSource", "ghost dataset not found"},
    };
    // Returns true when the operation reported its failure, whether as null or as false. The last
    // return catches whatever is left, so a new case needs its own branch above it.
    auto call = [&](const std::string& op) {
        if (op == "RefreshDS") return m->RefreshDS("ghost") == nullptr;
        if (op == "ReopenDS") return !m->ReopenDS("ghost");
        if (op == "GetDSParams") return m->GetDSParams("ghost") == nullptr;
        return !m->SetDSDataSource("ghost", &source);
    };
    // Each operation runs twice: first it must report the failure and store the message, then it
    // must raise the same message.
    for (const TNotFoundCase& c : cases) {
        m->fraiseOnError = false;
        m->flastError = AnsiString();
        EXPECT_TRUE(call(c.operation)) << c.operation;
        EXPECT_EQ(m->flastError.ToStd(), c.message) << c.operation;
        m->fraiseOnError = true;
        try {
            call(c.operation);
            ADD_FAILURE() << c.operation << " did not raise";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message.ToStd(), c.message) << c.operation;
        }
    }
}

// ---------------------------------------------------------------------------
// Statements

TEST_P(IBXManTest, ExecSQLLogsAndCountsAnUpdateOfNoRowAsDone) {
    auto m = NewManager();
    log.Clear();
    // The server accepts a statement that touches no row, so this counts as done.
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'x' where id = 99"));
    EXPECT_EQ(log.Texts(), (Lines{"IBXMan - > OpenDB", "TIBXMan.ExecSQL > sql  : update items set name = 'x' where id = 99"}));
}

TEST_P(IBXManTest, RejectedExecSQLKeepsTheTransactionAndEarlierWork) {
    auto m = NewManager();
    EXPECT_TRUE(m->ExecSQL("a", "update items set name = 'first' where id = 1"));
    // The log is emptied after the successful update, so the last entry checked below belongs to
    // the rejected insert.
    log.Clear();
    EXPECT_FALSE(m->ExecSQL("b", "insert into items (id) values (1)"));
    const std::string message = m->flastError.ToStd();
    EXPECT_NE(message.find("PRIMARY"), std::string::npos) << message;
    EXPECT_EQ(log.Texts().back(), "TIBXMan.ExecSQL exception : " + message);
    EXPECT_TRUE(InTransaction(*m));
    // The commit shows that the first update outlived the duplicate key error, and it also
    // disconnects, so the last ExecSQL must reconnect before it can raise.
    m->Commit(false);
    EXPECT_EQ(Names(), "first,two,three");
    m->fraiseOnError = true;
    EXPECT_THROW(m->ExecSQL("b", "insert into items (id) values (1)"), ibx::EIBError);
}

// ExecSQL takes every kind of text: statements without rows run at once,
// the rest prepared, and what each did is checked by a second client.
TEST_P(IBXManTest, ExecSQLRunsEveryKindOfStatement) {
    struct TCase {
        const char* sql;
        const char* error;  // nullptr: done; else a part of the server's message
        const char* names;  // the names a second client reads afterwards
    };
    const TCase cases[] = {
        // A dialect-1 database reads the double-quoted text as a constant.
        {"update items set name = \"uno\" where id = 1", nullptr, "uno,two,three"},
        {"/* gone */ delete from items where id = 3", nullptr, "uno,two"},
        {"insert into items (id, name) values (4, 'four') returning id", nullptr, "uno,two,four"},
        {"select name from items", nullptr, "uno,two,four"},
        {"update items set name = 'x' where id = ?", "Statement needs 1 parameter values, got 0", "uno,two,four"},
        {"update items set nosuchcolumn = 1", "Column unknown\r\nNOSUCHCOLUMN", "uno,two,four"},
        {"insert into items (id) values (2)", "PRIMARY", "uno,two,four"},
        {"update items set name = 'dos' where id = 2", nullptr, "uno,dos,four"},
    };
    // The cases build on each other in one database, so adding, removing or moving one changes the
    // names expected after it.
    auto m = NewManager();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.sql);
        // Success is not assumed to empty the error text, so it is reset before each case.
        m->flastError = AnsiString();
        log.Clear();
        EXPECT_EQ(m->ExecSQL("q", c.sql), c.error == nullptr);
        if (c.error) {
            EXPECT_NE(m->flastError.ToStd().find(c.error), std::string::npos) << m->flastError.ToStd();
            EXPECT_EQ(log.Texts().back(), "TIBXMan.ExecSQL exception : " + m->flastError.ToStd());
        } else {
            EXPECT_TRUE(m->flastError.IsEmpty()) << m->flastError.ToStd();
        }
        // Even the rejected statements must leave the transaction running, or the retaining commit
        // below would have nothing to act on.
        EXPECT_TRUE(InTransaction(*m));
        m->Commit(true);
        EXPECT_EQ(Names(), c.names);
    }
}

TEST_P(IBXManTest, ParametersReachTheServerAndTheLog) {
    auto m = NewManager();
    TParams params;
    params.Add("ID").SetInteger(7);
    params.Add("NAME").SetString("seven");
    log.Clear();
    // The names differ in case from the markers and :price has no value at all; the insert still
    // works and leaves price NULL.
    EXPECT_TRUE(m->ExecSQL("ins", "insert into items (id, name, price) values (:id, :name, :price)", params));
    EXPECT_EQ(log.Texts(), (Lines{"IBXMan - > OpenDB", "Getds : ins params  :  \nID=7\r\nNAME=seven"}));

    log.Clear();
    TParams key;
    key.Add("id").SetInteger(7);
    key.Add("unused").SetString("u");
    // The list holds one value more than the query has markers. The extra one is logged but
    // otherwise ignored.
    TDataSet* ds = m->GetDS("sel", "select name, price from items where id = :ID", key, true, false);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(log.Texts(),
              (Lines{"GetDS : select name, price from items where id = :ID", "Getds : sel params  :  id7;unusedu"}));
    EXPECT_EQ(ds->Fields(0).AsString().ToStd(), "seven");
    EXPECT_TRUE(ds->Fields(1).IsNull());
    // The query's own list is built from the text; "unused" is not in it.
    TParams* own = m->GetDSParams("sel");
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(own->Count(), 1);
    EXPECT_EQ(own->Items(0).Name.ToStd(), "ID");
    EXPECT_EQ(own->Items(0).AsInteger(), 7);
}

TEST_P(IBXManTest, MarkersWithoutValues) {
    auto m = NewManager();
    // A marker that the query lists but nobody gave a value fails the call.
    EXPECT_EQ(m->GetDS("q", "select name from items where id = :id"), nullptr);
    EXPECT_EQ(m->flastError.ToStd(), "Parameter 'id' has no value");
    TParams only;
    only.Add("id").SetInteger(1);
    // This form of GetDS answers the same kind of failure with a closed dataset, where the plain
    // form above returned null.
    TDataSet* ds = m->GetDS("p", "select name from items where id = :id or name = :other", only, true, false);
    ASSERT_NE(ds, nullptr);
    EXPECT_FALSE(ds->Active());
    EXPECT_EQ(m->flastError.ToStd(), "Parameter 'other' has no value");
    // A value cleared to null is a value.
    only.Add("other").Clear();
    // Without a value for :other the call above failed. Marked as bound, the null is sent, and
    // since name = NULL matches nothing, id = 1 alone selects the row.
    only.Items(1).Bound = true;
    ds = m->GetDS("p", "select name from items where id = :id or name = :other", only, true, false);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->Fields(0).AsString().ToStd(), "one");
    // ExecSQL runs its text as it stands: its list is emptied, so a marker
    // goes as NULL.
    EXPECT_TRUE(m->ExecSQL("u", "update items set price = :p where id = 1"));
    m->Commit(false);
    EXPECT_EQ(Scalar("select price from items where id = 1"), "<null>");
}

TEST_P(IBXManTest, NothingIsLoggedWithTheLogOff) {
    auto m = NewManager();
    log.Clear();
    // Switched off only after creation and the clearing, so the empty capture speaks for ExecSQL
    // alone.
    LogEnabled = false;
    TParams params;
    params.Add("id").SetInteger(1);
    EXPECT_TRUE(m->ExecSQL("p", "update items set name = name where id = :id", params));
    EXPECT_TRUE(log.Texts().empty());
}

TEST_P(IBXManTest, RejectedGetDSWithParamsReturnsTheClosedDataset) {
    auto m = NewManager();
    TParams params;
    params.Add("id").SetString("not a number");
    log.Clear();
    // The text value reaches the comparison with an INTEGER column when the query opens; that is
    // where it is rejected.
    TDataSet* ds = m->GetDS("p", "select name from items where id = :id", params, true, false);
    ASSERT_NE(ds, nullptr);
    EXPECT_FALSE(ds->Active());
    EXPECT_FALSE(m->flastError.IsEmpty());
    const Lines texts = log.Texts();
    // Two entries describe the call and two its failure; the indexes checked below depend on that
    // order.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2], "GetDS exception : " + m->flastError.ToStd());
    EXPECT_EQ(texts[3], "GetDS : select name from items where id = :id\r\n");
}

TEST_P(IBXManTest, GetDSWithParamsConnectsByItself) {
    auto m = NewManager();
    // Leaves the manager disconnected, the state this form of GetDS must recover from without
    // help.
    m->Commit(false);
    TParams params;
    params.Add("id").SetInteger(2);
    TDataSet* ds = m->GetDS("p", "select name from items where id = :id", params, true, false);
    ASSERT_NE(ds, nullptr);
    ASSERT_TRUE(ds->Active());
    EXPECT_EQ(ds->Fields(0).AsString().ToStd(), "two");
    EXPECT_TRUE(Connected(*m));
    EXPECT_TRUE(InTransaction(*m));
}

TEST_P(IBXManTest, DataSourceGivesTheParameterValues) {
    auto m = NewManager();
    TDataSet* master = m->GetDS("master", "select id from items where id >= 2 order by id");
    ASSERT_NE(master, nullptr);
    // Prepared but not opened: :id gets its value from the data source, which is attached below.
    ASSERT_NE(m->GetDS("detail", "select name from items where id = :id", false), nullptr);
    TDataSource source;
    source.DataSet = master;
    ASSERT_TRUE(m->SetDSDataSource("DETAIL", &source));
    std::vector<std::string> names;
    for (; !master->Eof(); master->Next()) {
        // The detail is run again for every master row, ids 2 and 3, with the id that the master
        // stands on at that moment.
        ASSERT_TRUE(m->ReopenDS("detail"));
        names.push_back(m->FindDS("detail")->Fields(0).AsString().ToStd());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"two", "three"}));
}

TEST_P(IBXManTest, SQLParamsComeFromTheTextAlone) {
    auto m = NewManager();
    auto none = m->GetSQLParams("select * from items");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->Count(), 0);
    // Quoted text is skipped and :a repeats :A, so three markers outside the quotes give two
    // parameters.
    auto some = m->GetSQLParams("select ':skip' from nowhere where a = :A and b = :b and c = :a");
    ASSERT_NE(some, nullptr);
    ASSERT_EQ(some->Count(), 2);
    EXPECT_EQ(some->Items(0).Name.ToStd(), "A");
    EXPECT_EQ(some->Items(1).Name.ToStd(), "b");
}

// ---------------------------------------------------------------------------
// Stored procedures

TEST_P(IBXManTest, ExecProcReturnsInputsAndOutputs) {
    auto m = NewManager();
    TParams params;
    params.Add("A").SetInteger(2);
    params.Add("b").SetInteger(40);
    // The procedure has no parameter of this name. It is not an error; the name is simply gone
    // from the list afterwards.
    params.Add("extra").SetInteger(1);
    log.Clear();
    EXPECT_TRUE(m->ExecProc("add_up", params));
    EXPECT_EQ(log.Texts(), (Lines{"IBXMan - > OpenDB", "IBXMan - ExecProc -> add_up"}));
    // The caller's list is replaced by the procedure's own four: the inputs A and B, then TOTAL
    // and MISSING. With 2 and 40, TOTAL is 42.
    ASSERT_EQ(params.Count(), 4);
    EXPECT_EQ(params.ParamByName("TOTAL").AsInteger(), 42);
    EXPECT_EQ(params.ParamByName("MISSING").AsInteger(), 0);
    EXPECT_EQ(params.ParamByName("A").AsInteger(), 2);
    EXPECT_EQ(params.FindParam("extra"), nullptr);
    // Procedure objects are dropped after the call unless fkeepProcs is set.
    EXPECT_EQ(m->fprocs->Count(), 0);
}

TEST_P(IBXManTest, ExecProcWithEmptyParamsSendsNulls) {
    auto m = NewManager();
    TParams params;
    // Inputs without a value are sent as NULL and do not fail the call, so total is 0 and missing
    // counts both of them.
    EXPECT_TRUE(m->ExecProc("ADD_UP", params));
    ASSERT_EQ(params.Count(), 4);
    EXPECT_EQ(params.ParamByName("total").AsInteger(), 0);
    EXPECT_EQ(params.ParamByName("missing").AsInteger(), 2);
    EXPECT_TRUE(params.ParamByName("a").IsNull());
}

TEST_P(IBXManTest, ExecProcKeepsProceduresWhenAsked) {
    auto m = NewManager();
    m->fkeepProcs = true;
    TParams params;
    params.Add("a").SetInteger(1);
    EXPECT_TRUE(m->ExecProc("add_up", params));
    TDataSet* kept = m->fprocs->Find("ADD_UP");
    ASSERT_NE(kept, nullptr);
    // A new list without "a" is used, so that value can only come from the kept object.
    TParams again;
    again.Add("b").SetInteger(5);
    EXPECT_TRUE(m->ExecProc("Add_Up", again));
    EXPECT_EQ(m->fprocs->Count(), 1);
    EXPECT_EQ(m->fprocs->Find("add_up"), kept);
    // The kept procedure keeps the value of "a" from the first call.
    EXPECT_EQ(again.ParamByName("total").AsInteger(), 6);
}

TEST_P(IBXManTest, ExecProcOfAMissingProcedureRaisesEitherWay) {
    auto m = NewManager();
    TParams params;
    for (bool raise : {false, true}) {
        m->fraiseOnError = raise;
        // A procedure that the server does not know raises whatever fraiseOnError says, and it
        // leaves flastError empty. A failure inside an existing procedure follows the switch
        // instead.
        EXPECT_THROW(m->ExecProc("no_such_proc", params), ibx::EIBError);
    }
    EXPECT_TRUE(m->flastError.IsEmpty());
}

TEST_P(IBXManTest, ProcedureNamesNeverAddSQL) {
    auto m = NewManager();
    TParams params;
    // The names carry arguments, a further clause, a second statement, nothing at all, and quotes.
    // Each must be refused before any SQL is built from it.
    for (const char* name : {"add_up(1, 2)", "add_up returning_values :x", "x; delete from items", "", "\"add_up\""}) {
        try {
            // An EIBError would mean that the server had seen the text, so it is caught first and
            // counts as a failure of the test.
            m->ExecProc(name, params);
            ADD_FAILURE() << name << " was executed";
        } catch (const ibx::EIBError& e) {
            ADD_FAILURE() << name << " reached the server: " << e.Message.ToStd();
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message.ToStd(), std::string("Procedure name is not valid: ") + name);
        }
    }
    EXPECT_EQ(Names(), "one,two,three");
    // A plain name the database does not know gets the server's own words.
    try {
        // This name is well formed and passes the check, so the answer comes from the server,
        // which reports it in upper case.
        m->ExecProc("no_such_proc", params);
        FAIL();
    } catch (const ibx::EIBError& e) {
        EXPECT_NE(e.Message.ToStd().find("NO_SUCH_PROC"), std::string::npos) << e.Message.ToStd();
    }
}

TEST_P(IBXManTest, FailedExecProcNamesTheProcedure) {
    dbmantest::Run(db, {"CREATE EXCEPTION boom 'it went boom'", "CREATE PROCEDURE fails AS BEGIN EXCEPTION boom; END"});
    auto m = NewManager();
    TParams params;
    // The error is raised by the procedure's own body, so with the switch off it is handled and
    // reported as false.
    EXPECT_FALSE(m->ExecProc("fails", params));
    const AnsiString handled = m->flastError;
    m->fraiseOnError = true;
    try {
        m->ExecProc("fails", params);
        FAIL() << "no exception";
    } catch (const ibx::EIBError& e) {
        EXPECT_NE(e.Message.ToStd().find("it went boom"), std::string::npos) << e.Message.ToStd();
        // The stored text is the server's message with "in fails" joined on directly, without a
        // space. The exception itself carries the message without that addition.
        EXPECT_EQ(handled.ToStd(), e.Message.ToStd() + "in fails");
        EXPECT_EQ(m->flastError, handled);
    }
}

TEST_P(IBXManTest, ProcParamsComeFromTheMetadata) {
    auto m = NewManager();
    auto params = m->GetProcParams("add_up");
    // Inputs come before outputs, and the names are in upper case because the database stores
    // unquoted names that way.
    ASSERT_EQ(params->Count(), 4);
    EXPECT_EQ(params->Items(0).Name.ToStd(), "A");
    EXPECT_EQ(params->Items(3).Name.ToStd(), "MISSING");
    EXPECT_EQ(params->Items(3).ParamType, TParam::TParamType::Output);
    // Here an unknown procedure gives an empty list and sets flastError, where ExecProc raises.
    auto none = m->GetProcParams("no_such_proc");
    EXPECT_EQ(none->Count(), 0);
    EXPECT_FALSE(m->flastError.IsEmpty());
}

// ---------------------------------------------------------------------------
// The rest of the interface

TEST_P(IBXManTest, BetweenClauseKeepsItsPartsAsGiven) {
    auto m = NewManager();
    // The parts are joined unchecked and untrimmed with fixed spaces around them, so empty
    // arguments still give the bare words. The " x " below keeps its own blanks as well.
    EXPECT_EQ(m->BetweenClause("", "", "").ToStd(), "  between  and  ");
    EXPECT_EQ(m->BetweenClause("d.date", "'01.01.2025'", " x ").ToStd(), " d.date between '01.01.2025' and  x  ");
}

TEST_P(IBXManTest, LastInsertIdIsUnsupported) {
    auto m = NewManager();
    try {
        // This raises although fraiseOnError is off, so callers cannot rely on a special return
        // value.
        m->GetLastInsertId();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message.ToStd(), "IBX - unsupported feature");
    }
}

// Runs each case of the fixture twice, once per mode, with the mode's name in the test name.
INSTANTIATE_TEST_SUITE_P(Modes, IBXManTest, ::testing::Values(TMode::Embedded, TMode::Server), ModeName);
// A derived fixture is a suite of its own; the line above does not cover it, and without this one
// its tests would not run.
INSTANTIATE_TEST_SUITE_P(Modes, RefusedCommit, ::testing::Values(TMode::Embedded, TMode::Server), ModeName);

}  // namespace
}  // namespace paysync
