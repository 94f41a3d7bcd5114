// Moving over the rows of a dataset: forward-only and buffered.
#include <gtest/gtest.h>

#include <vector>

#include "rtl/DB.h"
#include "tests/dbman/DatabaseFixture.h"

namespace paysync::ibx {
namespace {

using dbmantest::TConnection;
using dbmantest::TDb;

// ---------------------------------------------------------------------------
// Reading forward and buffered

TEST(Reading, ForwardOnlyKeepsNoRowsBehindButBufferedMovesBack) {
    TDb db(1, {"CREATE TABLE t (k INTEGER)", "INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)", "INSERT INTO t VALUES (3)"});
    TConnection conn(db);
    TIBQuery& q = conn.Open("select k from t order by k");
    EXPECT_EQ(q.RecNo(), 1);
    // MoveBy returns the rows really moved, not the rows asked for: from row 1 of 3 only two steps
    // are left, so 5 gives 2 and stops on value 3.
    EXPECT_EQ(q.MoveBy(5), 2);
    EXPECT_EQ(q.Fields(0).AsInteger(), 3);
    EXPECT_EQ(q.MoveBy(-2), -2);
    EXPECT_EQ(q.Fields(0).AsInteger(), 1);
    q.Close();
    // Set between Close and Open, so the same statement text now runs forward-only; any step back
    // then raises instead of returning 0.
    q.UniDirectional = true;
    q.Open();
    q.Next();
    EXPECT_EQ(q.RecNo(), 2);
    EXPECT_THROW(q.MoveBy(-1), EDatabaseError);
    EXPECT_THROW(q.First(), EDatabaseError);
    // Row 2 is current here: the first Next reaches row 3, and the second finds nothing more and
    // sets Eof.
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
    // Runs before anything is read, so both rows must still reach the loop.
    q.FetchAll();
    std::vector<int32_t> seen;
    for (; !q.Eof(); q.Next()) seen.push_back(q.Fields(0).AsInteger());
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2}));
}

}  // namespace
}  // namespace paysync::ibx
