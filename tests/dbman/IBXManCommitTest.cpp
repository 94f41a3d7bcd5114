// Ending the manager's unit of work: commit and rollback, retaining or not,
// without a transaction, a transaction that cannot start, and a commit the
// database refuses.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "dbman/ibx/IBError.h"
#include "dbman/IBXMan.h"
#include "tests/dbman/ManagerFixture.h"

namespace paysync {
namespace {

using dbmantest::IBXManTest;
using dbmantest::Lines;
using dbmantest::TMode;
using testsupport::TLogCapture;

// ---------------------------------------------------------------------------
// Connection and transaction states

TEST_P(IBXManTest, CommitWithoutRetainingCommitsAndDisconnects) {
    auto m = NewManager();
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'uno' where id = 1"));
    m->Commit(false);
    EXPECT_FALSE(Connected(*m));
    EXPECT_FALSE(InTransaction(*m));
    // The manager is disconnected by now, so the names are read through another connection and
    // show what was really committed.
    EXPECT_EQ(Names(), "uno,two,three");
    // Starting a transaction from the disconnected state has to attach first, which the two checks
    // below confirm.
    EXPECT_TRUE(m->StartTransaction());
    EXPECT_TRUE(Connected(*m));
    EXPECT_TRUE(InTransaction(*m));
}

TEST_P(IBXManTest, CommitRetainingKeepsWorkingAndIsSeenByOthers) {
    auto m = NewManager();
    // The cursor is opened before the commit and stands on id 1, so that the Next after it can
    // show whether reading goes on at id 2.
    TDataSet* ds = m->GetDS("all", "select id from items order by id");
    ASSERT_NE(ds, nullptr);
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'dos' where id = 2"));
    m->Commit(true);
    EXPECT_TRUE(Connected(*m));
    EXPECT_TRUE(InTransaction(*m));
    EXPECT_EQ(Names(), "one,dos,three");
    // Retaining keeps the cursors of the transaction open.
    EXPECT_TRUE(ds->Active());
    ds->Next();
    EXPECT_EQ(ds->Fields(0).AsInteger(), 2);
}

TEST_P(IBXManTest, RollbackDiscardsTheUnit) {
    auto m = NewManager();
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'lost' where id = 1"));
    // A failed statement returns false and leaves the unit open; the earlier update is still
    // pending until the rollback discards it.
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
    // Committing after the retaining rollback shows that the update is really gone: had it only
    // been left pending, this would write 'lost'.
    m->Commit(false);
    EXPECT_EQ(Names(), "one,two,three");
}

TEST_P(IBXManTest, CommitAndRollbackWithoutTransactionLeaveTheConnectionOpen) {
    auto m = NewManager();
    // Ends the transaction and disconnects, so that opening the database component directly gives
    // a connection without a transaction.
    m->Commit(false);
    m->fdatabase->Open();  // Idle: connected, no transaction
    for (bool retaining : {false, true}) {
        // With no transaction to end, even a call without retaining must not disconnect, unlike
        // Commit(false) inside a unit of work.
        m->Commit(retaining);
        m->Rollback(retaining);
        EXPECT_TRUE(Connected(*m));
        EXPECT_FALSE(InTransaction(*m));
    }
    // Idle: OpenDB changes nothing, StartTransaction starts one.
    log.Clear();
    // The log was cleared just before, so OpenDB accounts for the one line, and the unchanged size
    // after StartTransaction shows that it added none.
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
    // Attaching still succeeds with this line; only the start of the transaction fails, which is
    // why the manager ends up connected.
    m->ftransaction->Params.emplace_back("lock_write=NO_SUCH_TABLE");
    // The order matters: OpenDB goes first, while disconnected, so it attaches and then fails to
    // start. On the connection this leaves it would start nothing and so not raise, hence
    // StartTransaction makes the second attempt.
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
    EXPECT_TRUE(m->OpenDB()) << "Idle: OpenDB looks at the connection only";
    EXPECT_FALSE(InTransaction(*m));
    // Takes off the line added above, which must still be the last one, so that a start can
    // succeed again.
    m->ftransaction->Params.pop_back();
    EXPECT_TRUE(m->StartTransaction());
    EXPECT_TRUE(InTransaction(*m));
    m->Commit(false);
    // Commit(false) disconnected the manager, so each closing call below gets a freshly opened
    // connection without a transaction.
    m->fdatabase->Open();
    m->CloseDB();
    EXPECT_FALSE(Connected(*m)) << "CloseDB closes an Idle connection";
    m->fdatabase->Open();
    m->DisconnectDB(0);
    EXPECT_FALSE(Connected(*m)) << "DisconnectDB(0) closes an Idle connection";
}

// A commit the database refuses: a commit trigger that raises while a row
// is named "refuse".
class RefusedCommit : public IBXManTest {
protected:
    // The base fixture is built first, so the items table exists when the trigger is made, and the
    // exception has to come before the trigger that names it. The trigger fires for commits on any
    // connection, but one that cannot see the uncommitted 'refuse' row passes.
    RefusedCommit() {
        dbmantest::Run(db, {"CREATE EXCEPTION refused 'commit refused'",
                            "CREATE TRIGGER refuse ON TRANSACTION COMMIT AS BEGIN\n"
                            "  IF (EXISTS(SELECT 1 FROM items WHERE name = 'refuse')) THEN EXCEPTION refused;\nEND"});
    }
};

TEST_P(RefusedCommit, CommitRaisesAndLeavesTheTransactionToRollBack) {
    auto m = NewManager();
    // One manager runs both rounds. The first ends disconnected by Rollback(false), so ExecSQL in
    // the second has to attach and start a transaction by itself.
    for (bool retaining : {true, false}) {
        ASSERT_TRUE(m->ExecSQL("upd", "update items set name = 'refuse' where id = 1"));
        log.Clear();
        try {
            m->Commit(retaining);
            FAIL() << "refused commit reported as done";
        } catch (const ibx::EIBError& e) {
            EXPECT_NE(e.Message.ToStd().find("commit refused"), std::string::npos) << e.Message.ToStd();
            // The failure is raised and also kept in flastError with the same text, while nothing
            // is written to the log.
            EXPECT_EQ(m->flastError, e.Message);
        }
        EXPECT_TRUE(log.Texts().empty());
        EXPECT_TRUE(Connected(*m));
        EXPECT_TRUE(InTransaction(*m));
        m->Rollback(false);
        EXPECT_FALSE(Connected(*m));
        EXPECT_EQ(Names(), "one,two,three");
    }
}

TEST_P(RefusedCommit, CloseDBRaisesAndKeepsTheConnection) {
    auto m = NewManager();
    ASSERT_TRUE(m->ExecSQL("upd", "update items set name = 'refuse' where id = 1"));
    // CloseDB tries to commit the pending update, so the refusal comes out of it and the
    // connection stays open for the caller to roll back.
    EXPECT_THROW(m->CloseDB(), ibx::EIBError);
    EXPECT_TRUE(Connected(*m));
    EXPECT_TRUE(InTransaction(*m));
}

TEST_P(RefusedCommit, DestructionLogsRollsBackAndDetaches) {
    auto m = NewManager();
    TDataSet* self = m->GetDS("self", "select current_connection from rdb$database");
    ASSERT_NE(self, nullptr);
    // The attachment number has to be read while the manager lives; after reset only another
    // connection can ask the monitoring tables about it.
    const std::string id = self->Fields(0).AsString().ToStd();
    ASSERT_TRUE(m->ExecSQL("upd", "update items set name = 'refuse' where id = 2"));
    log.Clear();
    // An exception leaving a noexcept destructor would end the process, so the refused commit can
    // only show up as a log line.
    static_assert(std::is_nothrow_destructible_v<TIBXMan>);
    m.reset();
    ASSERT_EQ(log.Texts().size(), 1u);
    // rfind from position 0 returns 0 only when the text starts with the prefix.
    EXPECT_EQ(log.Texts()[0].rfind("TIBXMan.destroy  exception : ", 0), 0u) << log.Texts()[0];
    EXPECT_NE(log.Texts()[0].find("commit refused"), std::string::npos);
    EXPECT_EQ(Names(), "one,two,three");
    EXPECT_EQ(Scalar("select count(*) from mon$attachments where mon$attachment_id = " + id), "0");
}

// GoogleTest instantiates each suite by its own name, so this derived fixture needs its own list
// of modes.
INSTANTIATE_TEST_SUITE_P(Modes, RefusedCommit, ::testing::Values(TMode::Embedded, TMode::Server),
                         dbmantest::ModeTestName);

}  // namespace
}  // namespace paysync
