// The unit of work through the manager's operations: the state each step
// leaves, what the commit says, and that a loss ends with the unit it
// belongs to.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dbman/IBXMan.h"
#include "dbman/UnitOfWork.h"
#include "dbman/ibx/IBError.h"
#include "tests/dbman/ManagerFixture.h"

namespace paysync {
namespace {

using dbmantest::IBXManTest;

// Every attachment of the database but the asking one is cut off.
constexpr const char* kCutOthers = "delete from mon$attachments where mon$attachment_id <> current_connection";

struct TUnitCase {
    const char* name;
    std::function<void(TIBXMan&, testsupport::TTestDatabase&)> steps;
    TUnitState running;       // the state after the steps
    bool commitRefused;       // the commit raises ECommitRefused
    TUnitState ended;         // the state after the commit (and a roll-back when refused)
    const char* namesAfter;   // the items' names after it
};

class UnitOfWorkTest : public IBXManTest {};

TEST_P(UnitOfWorkTest, StatesAndCommitOutcomes) {
    const TUnitCase cases[] = {
        {"ReadOnly", [](TIBXMan& m, auto&) { ASSERT_NE(m.GetDS("q", "select id from items"), nullptr); },
         TUnitState::Begun, false, TUnitState::Committed, "one,two,three"},
        {"RowsLocked",
         [](TIBXMan& m, auto&) {
             ASSERT_NE(m.GetDS("q", "select id from items where id = 1 with lock"), nullptr);
             m.Unit().NoteRowsLocked();
         },
         TUnitState::RowsLocked, false, TUnitState::Committed, "one,two,three"},
        {"Written", [](TIBXMan& m, auto&) { ASSERT_TRUE(m.ExecSQL("u", "update items set name = 'uno' where id = 1")); },
         TUnitState::Written, false, TUnitState::Committed, "uno,two,three"},
        {"RefusedByTheServer",
         [](TIBXMan& m, auto&) { ASSERT_TRUE(m.ExecSQL("u", "update items set name = 'refuse' where id = 1")); },
         TUnitState::Written, true, TUnitState::RolledBack, "one,two,three"},
        // The first statement after the cut finds its attachment gone; the
        // next one connects again in a new transaction of the same unit,
        // whose commit then fails: nothing of the unit is stored.
        {"LostAndConnectedAgain",
         [](TIBXMan& m, testsupport::TTestDatabase& database) {
             ASSERT_TRUE(m.ExecSQL("u", "update items set name = 'uno' where id = 1"));
             dbmantest::Run(database, {kCutOthers});
             EXPECT_FALSE(m.ExecSQL("u", "update items set name = 'dos' where id = 2"));
             EXPECT_TRUE(m.Unit().HasLoss());
             ASSERT_TRUE(m.ExecSQL("u", "update items set name = 'tres' where id = 3"));
         },
         TUnitState::Written, true, TUnitState::RolledBack, "one,two,three"},
    };
    dbmantest::Run(db, {"CREATE EXCEPTION e_refused 'refused by the test'",
                        "CREATE TRIGGER t_refuse ON TRANSACTION COMMIT AS BEGIN "
                        "IF (EXISTS(SELECT 1 FROM items WHERE name = 'refuse')) THEN EXCEPTION e_refused; END"});
    for (const TUnitCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = NewManager();
        EXPECT_EQ(m->Unit().State(), TUnitState::Begun) << "a new manager has its unit begun";
        c.steps(*m, db);
        EXPECT_EQ(m->Unit().State(), c.running);
        EXPECT_TRUE(m->Unit().Running());
        bool refused = false;
        try {
            EXPECT_EQ(m->Unit().Commit(false), TCommitOutcome::Committed);
        } catch (const ibx::ECommitRefused& e) {
            refused = true;
            EXPECT_EQ(m->Unit().State(), TUnitState::Refused) << e.Message.ToStd();
            EXPECT_EQ(m->flastError, e.Message);
            m->Rollback(false);
        }
        EXPECT_EQ(refused, c.commitRefused);
        EXPECT_EQ(m->Unit().State(), c.ended);
        EXPECT_FALSE(m->Unit().HasLoss());
        EXPECT_EQ(Names(), c.namesAfter);
        // Whatever the last unit met, the next one starts clean and stores.
        ASSERT_TRUE(m->StartTransaction());
        EXPECT_EQ(m->Unit().State(), TUnitState::Begun);
        ASSERT_TRUE(m->ExecSQL("u", "update items set price = 7 where id = 2"));
        m->Commit(false);
        EXPECT_EQ(m->Unit().State(), TUnitState::Committed);
        EXPECT_EQ(Scalar("select cast(price as integer) from items where id = 2"), "7");
        dbmantest::Run(db, {"update items set name = case id when 1 then 'one' when 2 then 'two' else 'three' end"});
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, UnitOfWorkTest, ::testing::Values(dbmantest::TMode::Embedded, dbmantest::TMode::Server),
                         dbmantest::ModeTestName);

}  // namespace
}  // namespace paysync
