// Reads of at most one row: the first of a kind prepared and fetched, the
// later ones in one call with the kept description, and both ways finding
// the same row, no row, or failing on two; a description that no longer fits
// falls back to preparing; the rows read "with lock" are locked either way.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dbman/IBXMan.h"
#include "dbman/RowShapes.h"
#include "devdb/DevDatabase.h"
#include "tests/dbman/ManagerFixture.h"

namespace paysync {
namespace {

using dbmantest::IBXManTest;

TEST(RowShapesKind, NumbersComparedWithBecomeOneMark) {
    const struct {
        const char* sql;
        const char* kind;
    } cases[] = {
        {"select a from t where id = 12 with lock", "select a from t where id = # with lock"},
        {"select a1, t$2, b_3 from t2 where id=-7", "select a1, t$2, b_3 from t2 where id=-#"},
        {"select x from t where p >= 1.25 and s = 'v = 3' and \"Q = 4\" < 5", "select x from t where p >= # and s = 'v = 3' and \"Q = 4\" < #"},
        {"select 'it''s = 9' from t where id = 0", "select 'it''s = 9' from t where id = #"},
        {"select 7, cast(n as char(5)), n + 1 from t where id = - 3", "select 7, cast(n as char(5)), n + 1 from t where id = - #"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TRowShapes::KindOf(c.sql).ToStd(), c.kind) << c.sql;
}

// Each text twice with another key of the same kind: the first read is
// prepared, the second goes in one call; both must see what the table holds.
TEST_P(IBXManTest, GetRowFindsTheRowNoRowOrFailsOnTwoEitherWay) {
    auto m = NewManager();
    const struct {
        const char* first;
        const char* second;
        const char* name1;  // null: no row; "" : the read fails
        const char* name2;
    } cases[] = {
        {"select name, price from items where id = 1", "select name, price from items where id = 2", "one", "two"},
        {"select name, price from items where id = 98", "select name, price from items where id = 99", nullptr, nullptr},
        {"select name, price from items where id = 3", "select name, price from items where id = 97", "three", nullptr},
        {"select name, price from items where id > 2", "select name, price from items where id > 0", "three", ""},
        {"select name, price from items where id < 9", "select name, price from items where id < 3", "", ""},
    };
    for (const auto& c : cases) {
        for (int pass = 0; pass < 2; ++pass) {
            const char* sql = pass == 0 ? c.first : c.second;
            const char* expected = pass == 0 ? c.name1 : c.name2;
            SCOPED_TRACE(sql);
            m->flastError = AnsiString();
            TDataSet* ds = m->GetRow("row", sql);
            if (expected && !*expected) {
                EXPECT_EQ(ds, nullptr);
                EXPECT_NE(m->flastError.View().find("multiple rows in singleton select"), std::string_view::npos)
                    << m->flastError.ToStd();
                EXPECT_FALSE(m->FindDS("row")->Active());
                continue;
            }
            ASSERT_NE(ds, nullptr) << m->flastError.ToStd();
            ASSERT_TRUE(ds->Active());
            if (!expected) {
                EXPECT_TRUE(ds->IsEmpty());
                EXPECT_TRUE(ds->Eof());
                continue;
            }
            ASSERT_FALSE(ds->IsEmpty());
            EXPECT_EQ(ds->FieldByName("name").AsString().ToStd(), expected);
            EXPECT_EQ(ds->FieldCount(), 2);
            EXPECT_EQ(ds->FieldByName("price").IsNull(), std::string(expected) == "three");
            ds->Next();
            EXPECT_TRUE(ds->Eof());
        }
    }
    // A kind of text is kept once, whatever keys it named; a read that
    // failed keeps nothing.
    EXPECT_EQ(m->frowShapes->Count(), 2u);
    // The failed reads left the transaction usable.
    ASSERT_NE(m->GetDS("all", "select count(*) from items"), nullptr);
}

// The description kept from the first read (a VARCHAR(40)) no longer fits
// once the column is wider and holds a longer text: the server says so, and
// the read is prepared again; the new description is kept.
TEST_P(IBXManTest, GetRowPreparesAgainWhenTheKeptDescriptionDoesNotFit) {
    auto m = NewManager();
    TDataSet* ds = m->GetRow("n", "select name from items where id = 1");
    ASSERT_NE(ds, nullptr) << m->flastError.ToStd();
    EXPECT_EQ(ds->Fields(0).AsString().ToStd(), "one");
    m->Commit(false);  // ends the attachment; the descriptions stay the manager's

    const std::string wide(60, 'w');
    db.Execute("alter table items alter name type varchar(80)");
    db.Execute("update items set name = '" + wide + "' where id = 2");
    m->StartTransaction();
    for (const auto& [id, name] : {std::pair{2, wide}, std::pair{1, std::string("one")}, std::pair{2, wide}}) {
        ds = m->GetRow("n", "select name from items where id = " + IntToStr(id));
        ASSERT_NE(ds, nullptr) << m->flastError.ToStd();
        ASSERT_FALSE(ds->IsEmpty());
        EXPECT_EQ(ds->Fields(0).AsString().ToStd(), name) << id;
    }
    EXPECT_EQ(m->frowShapes->Count(), 1u);
}

// The lock a read "with lock" takes holds against another connection, for
// the read that was prepared and for the one sent in one call alike.
TEST_P(IBXManTest, GetRowWithLockLocksTheRowEitherWay) {
    auto m = NewManager();
    auto lockable = [&](int id) {
        devdb::TDevConnection other = db.Connect();
        other.Begin();
        bool taken = true;
        try {
            other.Query("select id from items where id = " + std::to_string(id) + " with lock");
        } catch (const std::exception&) {
            taken = false;
        }
        other.Rollback();
        return taken;
    };
    for (int id : {1, 2}) {
        m->StartTransaction();
        ASSERT_TRUE(lockable(id));
        TDataSet* ds = m->GetRow("lock", "select name from items where id = " + IntToStr(id) + " with lock");
        ASSERT_NE(ds, nullptr) << m->flastError.ToStd();
        EXPECT_FALSE(ds->IsEmpty());
        EXPECT_FALSE(lockable(id)) << "id " << id;
        m->Rollback(false);
        EXPECT_TRUE(lockable(id));
    }
}

}  // namespace
}  // namespace paysync
