// The manager when its server goes away: a server of the test's own is
// killed under it and started again on the same port.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "dbman/IBXMan.h"
#include "dbman/ibx/IBError.h"
#include "tests/dbman/DatabaseFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/TestDatabase.h"

namespace paysync {
namespace {

// Each test runs a server of its own, so killing it disturbs no other test. The fixture creates
// one row, (1, 0), and the tests change its v through the manager and then read it back through db
// to see what was really stored.
class LostServer : public ::testing::Test {
protected:
    LostServer() {
        server.Start();
        db = std::make_unique<testsupport::TTestDatabase>(server);
        dbmantest::Run(*db, {"CREATE TABLE t (k INTEGER NOT NULL PRIMARY KEY, v INTEGER)",
                             "INSERT INTO t VALUES (1, 0)"});
    }
    // This body runs before the members are destroyed, so a test that ends with its server killed
    // still has one running when db goes.
    ~LostServer() override {
        // The database is dropped through the server.
        if (!server.Running()) server.Start();
    }

    std::unique_ptr<TIBXMan> NewManager() {
        return std::make_unique<TIBXMan>(dbmantest::NameOf(*db), dbmantest::UserOf(*db), dbmantest::PasswordOf(*db),
                                         "", "");
    }
    // Reads through db rather than the manager's attachment, so uncommitted work of the manager
    // does not show.
    std::string Value() { return dbmantest::Scalar(*db, "select v from t where k = 1"); }
    static bool Connected(TIBXMan& m) { return m.fdatabase->Connected(); }
    static bool InTransaction(TIBXMan& m) { return m.ftransaction->InTransaction(); }

    // Must be declared before db: members are destroyed in reverse order, and db needs the server
    // until it is gone.
    testsupport::TPrivateServer server;
    std::unique_ptr<testsupport::TTestDatabase> db;
    testsupport::TLogCapture log;
};

TEST_F(LostServer, HandledFailuresSayTheConnectionIsLost) {
    auto m = NewManager();
    ASSERT_TRUE(m->ExecSQL("u", "update t set v = 1 where k = 1"));
    server.Kill();
    // With fraiseOnError not set, the failure shows only as a null result and a text in
    // flastError.
    EXPECT_EQ(m->GetDS("q", "select v from t"), nullptr);
    EXPECT_FALSE(m->flastError.IsEmpty());
    // The dead attachment is dropped, so the connection reads as closed.
    EXPECT_FALSE(Connected(*m));
    EXPECT_FALSE(InTransaction(*m));
    m->fraiseOnError = true;
    try {
        // The attachment is already dropped, so this statement fails for want of a connection, not
        // on a dead one. That too must count as a lost connection, and not as a conflict, which a
        // caller might handle differently.
        m->ExecSQL("u", "update t set v = 2 where k = 1");
        FAIL() << "no exception with the server gone";
    } catch (const ibx::EIBError& e) {
        EXPECT_TRUE(e.IsConnectionLost()) << e.Message.ToStd();
        EXPECT_FALSE(e.IsConflict());
    }
}

// gfix against the server's database, as its administrator would run it.
void Gfix(testsupport::TPrivateServer& server, testsupport::TTestDatabase& db, const std::string& options) {
    // Error output is joined to the pipe so that a failing gfix explains itself in the assertion's
    // message.
    const std::string command = "gfix " + options + " -user SYSDBA -password '" + server.Password() + "' '" +
                                db.Name() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // pclose waits for gfix to end and returns its exit status, so the next step of the test finds
    // the change already made.
    ASSERT_EQ(pclose(pipe), 0) << output;
}

TEST_F(LostServer, DatabaseShutDownUnderTheManagerCountsAsLost) {
    auto m = NewManager();
    ASSERT_TRUE(m->ExecSQL("u", "update t set v = 1 where k = 1"));
    // Here the server itself keeps running: only the database goes offline, and force 0 detaches
    // its clients without waiting.
    Gfix(server, *db, "-shut full -force 0");
    m->fraiseOnError = true;
    try {
        m->GetDS("q", "select v from t");
        FAIL() << "read from a database that was shut down";
    } catch (const ibx::EIBError& e) {
        EXPECT_TRUE(e.IsConnectionLost()) << e.Message.ToStd();
    }
    EXPECT_FALSE(Connected(*m));
    // The update was lost with the attachment, so a commit that returned normally would report
    // work that was never stored.
    EXPECT_THROW(m->Commit(false), ibx::EIBError);
    Gfix(server, *db, "-online");
    ASSERT_TRUE(m->StartTransaction());
    EXPECT_NE(m->GetDS("q", "select v from t"), nullptr);
    m->Commit(false);
    // Still the fixture's 0: the update to 1 was never committed, and the second unit only read.
    EXPECT_EQ(Value(), "0");
}

TEST_F(LostServer, TheNextUnitConnectsAgainAndTheLostWorkIsGone) {
    auto m = NewManager();
    ASSERT_TRUE(m->ExecSQL("u", "update t set v = 1 where k = 1"));
    server.Kill();
    EXPECT_FALSE(m->ExecSQL("u", "update t set v = 2 where k = 1"));
    // Nothing to connect to: the failure reaches the caller.
    try {
        m->StartTransaction();
        FAIL() << "started without a server";
    } catch (const ibx::EIBError& e) {
        EXPECT_TRUE(e.IsConnectionLost()) << e.Message.ToStd();
    }
    // Must not raise although there is no connection left to roll back on.
    m->Rollback(false);
    server.Start();
    ASSERT_TRUE(m->StartTransaction());
    TDataSet* ds = m->GetDS("q", "select v from t where k = 1");
    ASSERT_NE(ds, nullptr);
    // The new unit sees 0, neither the lost 1 nor the refused 2.
    EXPECT_EQ(ds->Fields(0).AsInteger(), 0);
    ASSERT_TRUE(m->ExecSQL("u", "update t set v = 3 where k = 1"));
    m->Commit(false);
    EXPECT_EQ(Value(), "3");
}

TEST_F(LostServer, CommitAfterTheLossFailsEvenWhenAStatementConnectedAgain) {
    auto m = NewManager();
    ASSERT_TRUE(m->ExecSQL("a", "update t set v = 1 where k = 1"));
    server.Kill();
    server.Start();
    // The first statement after the restart finds the attachment dead; the
    // next one connects again and starts a new transaction.
    EXPECT_FALSE(m->ExecSQL("b", "update t set v = 2 where k = 1"));
    EXPECT_TRUE(m->ExecSQL("c", "insert into t values (2, 2)"));
    try {
        // The open transaction holds only the insert, as the first update died with the old
        // server. Committing it would store half a unit, so the manager has to remember the loss
        // across the reconnect and refuse.
        m->Commit(false);
        FAIL() << "a unit that lost its first statement was committed";
    } catch (const ibx::EIBError& e) {
        EXPECT_TRUE(e.IsConnectionLost()) << e.Message.ToStd();
        EXPECT_EQ(m->flastError, e.Message);
    }
    m->Rollback(false);
    // One row means the insert was undone as well.
    EXPECT_EQ(dbmantest::Scalar(*db, "select count(*) from t"), "1");
    EXPECT_EQ(Value(), "0");
    // The loss is reported once: the next unit commits.
    ASSERT_TRUE(m->StartTransaction());
    ASSERT_TRUE(m->ExecSQL("a", "update t set v = 4 where k = 1"));
    m->Commit(false);
    EXPECT_EQ(Value(), "4");
}

TEST_F(LostServer, CommitWithTheServerGoneRaises) {
    auto m = NewManager();
    ASSERT_TRUE(m->ExecSQL("a", "update t set v = 1 where k = 1"));
    server.Kill();
    try {
        m->Commit(false);
        FAIL() << "commit reported as done";
    } catch (const ibx::EIBError& e) {
        EXPECT_TRUE(e.IsConnectionLost()) << e.Message.ToStd();
    }
    EXPECT_FALSE(Connected(*m));
    m->Rollback(false);
    // Value needs a server, so it is started again before the check.
    server.Start();
    EXPECT_EQ(Value(), "0");
}

TEST_F(LostServer, DestructionAndCreationWithoutAServerNeitherHangNorCrash) {
    auto m = NewManager();
    ASSERT_NE(m->GetDS("q", "select v from t"), nullptr);
    server.Kill();
    // An exception leaving a noexcept destructor ends the program, so failures while closing have
    // to stay inside it.
    static_assert(std::is_nothrow_destructible_v<TIBXMan>);
    m.reset();
    // Cleared so that the last log line below can only come from the failed creation.
    log.Clear();
    try {
        // The constructor connects at once, so it raises here, having logged the same message
        // first.
        NewManager();
        FAIL() << "created without a server";
    } catch (const ibx::EIBError& e) {
        EXPECT_TRUE(e.IsConnectionLost()) << e.Message.ToStd();
        EXPECT_EQ(log.Texts().back(), "TIBXMan.create  exception : " + e.Message.ToStd());
    }
}

TEST_F(LostServer, CloseDBWithTheServerGoneRaisesAndLeavesItClosed) {
    auto m = NewManager();
    server.Kill();
    EXPECT_THROW(m->CloseDB(), ibx::EIBError);
    EXPECT_FALSE(Connected(*m));
    // Closing again when already closed must not raise, although the first close did.
    m->CloseDB();
    server.Start();
    EXPECT_TRUE(m->OpenDB());
    // OpenDB also starts a transaction, so the manager is ready for statements.
    EXPECT_TRUE(InTransaction(*m));
}

}  // namespace
}  // namespace paysync
