// The manager's named datasets: opening, reusing, refreshing, closing and
// freeing them by name, and the failures it handles or raises.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
// Named datasets

TEST_P(IBXManTest, GetDSOpensOnFirstRowAndReadsForward) {
    auto m = NewManager();
    log.Clear();
    TDataSet* ds = m->GetDS("Items", "select id, name, price from items order by id");
    ASSERT_NE(ds, nullptr);
    // GetDS makes sure of the connection before it logs the statement, hence this order.
    EXPECT_EQ(log.Texts(), (Lines{"IBXMan - > OpenDB", "TIBXMan.GetDS  : select id, name, price from items order by id"}));
    std::vector<std::string> seen;
    // GetDS already stands on the first row, so the loop starts without a call to First. A null
    // price reads as an empty string, and only IsNull tells it apart, which gives "three//null".
    for (; !ds->Eof(); ds->Next())
        seen.push_back(ds->FieldByName("NAME").AsString().ToStd() + "/" + ds->Fields(2).AsString().ToStd() +
                       (ds->FieldByName("price").IsNull() ? "/null" : ""));
    EXPECT_EQ(seen, (std::vector<std::string>{"one/1.5", "two/2.25", "three//null"}));
    EXPECT_TRUE(ds->Active());
    // Names are matched without regard to case: "Items" is found as "items".
    EXPECT_EQ(m->FindDS("items"), ds);
}

TEST_P(IBXManTest, GetDSOnEmptyResultIsOpenAndAtEnd) {
    auto m = NewManager();
    TDataSet* ds = m->GetDS("none", "select * from items where id < 0");
    // An empty result is no failure. Null is kept for rejected statements, so callers must test
    // Eof to learn that there are no rows.
    ASSERT_NE(ds, nullptr);
    EXPECT_TRUE(ds->Active());
    EXPECT_TRUE(ds->Eof());
    EXPECT_TRUE(ds->IsEmpty());
}

TEST_P(IBXManTest, GetDSInactiveLeavesTheQueryClosedWithItsText) {
    auto m = NewManager();
    // With false the statement is stored under the name but not run; ReopenDS runs the stored text
    // later.
    TDataSet* ds = m->GetDS("later", "select * from items", false);
    ASSERT_NE(ds, nullptr);
    EXPECT_FALSE(ds->Active());
    AnsiString sql;
    m->GetDSSQL("LATER", sql);
    EXPECT_EQ(sql.ToStd(), "select * from items\r\n");
    EXPECT_TRUE(m->ReopenDS("later"));
    EXPECT_TRUE(ds->Active());
}

TEST_P(IBXManTest, SecondGetDSUnderOneNameReusesTheObject) {
    auto m = NewManager();
    TDataSet* first = m->GetDS("Dinfo", "select name from items where id = 1");
    ASSERT_NE(first, nullptr);
    TDataSet* second = m->GetDS("dinfo", "select name from items where id = 2");
    // Both calls return one object, so a pointer kept from the first call now shows the rows of
    // the second statement.
    EXPECT_EQ(second, first);
    EXPECT_EQ(m->fdataSets->Count(), 1);
    // The list keeps the spelling of the first call.
    EXPECT_EQ(m->fdataSets->Name(0).ToStd(), "Dinfo");
    EXPECT_EQ(second->Fields(0).AsString().ToStd(), "two");
}

TEST_P(IBXManTest, ExecSQLUnderTheNameOfAnOpenDatasetClosesIt) {
    auto m = NewManager();
    TDataSet* ds = m->GetDS("Dinfo", "select name from items");
    ASSERT_NE(ds, nullptr);
    // ExecSQL and GetDS share one list of names. Executing under the name of an open dataset
    // closes its cursor and replaces its SQL, so a later reopen would run the update.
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
    EXPECT_EQ(m->GetDS("bad", "select nosuchcolumn\nfrom items"), nullptr);
    const std::string message = m->flastError.ToStd();
    EXPECT_NE(message.find("NOSUCHCOLUMN"), std::string::npos) << message;
    // The statement is logged twice in different forms: first as the caller gave it, with its bare
    // LF, and after the error as the query holds it, with CR LF line ends.
    EXPECT_EQ(log.Texts(), (Lines{"IBXMan - > OpenDB", "TIBXMan.GetDS  : select nosuchcolumn\nfrom items",
                                  "GetDS exception : " + message,
                                  "GetDS : select nosuchcolumn\r\nfrom items\r\n"}));
    EXPECT_TRUE(InTransaction(*m));
    // The failed query stays registered under its name, closed, and the transaction goes on.
    EXPECT_FALSE(m->FindDS("bad")->Active());
}

TEST_P(IBXManTest, RejectedGetDSRaisesWhenAsked) {
    auto m = NewManager();
    m->fraiseOnError = true;
    try {
        m->GetDS("bad", "select nosuchcolumn from items");
        FAIL() << "no exception";
    } catch (const ibx::EIBError& e) {
        // With fraiseOnError on, flastError is still filled before the exception reaches the
        // caller.
        EXPECT_EQ(e.Message, m->flastError);
        EXPECT_EQ(e.SQLCode(), -206);
    }
}

TEST_P(IBXManTest, FailureOnTheFirstRowIsHandledAndOnALaterOneRaised) {
    auto m = NewManager();
    // Id 1 comes first, so 1 / (1 - 1) fails while GetDS fetches the first row, and GetDS handles
    // it like a rejected statement.
    EXPECT_EQ(m->GetDS("div", "select 1 / (id - 1) from items order by id"), nullptr);
    EXPECT_NE(m->flastError.ToStd().find("divide by zero"), std::string::npos) << m->flastError.ToStd();
    // Ids 1, 2 and 3 give 6 / 2 = 3, 6 / 1 = 6 and a division by zero, so the failure waits until
    // the second Next.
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
    // The name and the transaction stay usable after the failed read.
    ds = m->GetDS("div", "select count(*) from items");
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->Fields(0).AsInteger(), 3);
}

TEST_P(IBXManTest, GetDSRaisesWhenItCannotConnect) {
    auto m = NewManager();
    // Disconnecting first makes the next call connect again, which is when the changed database
    // name takes effect.
    m->Commit(false);
    m->fdatabase->DatabaseName = Name() + ".gone";
    EXPECT_THROW(m->GetDS("q", "select * from items"), ibx::EIBError);
    EXPECT_THROW(m->ExecSQL("q", "delete from items"), ibx::EIBError);
    // A failed connect raises although fraiseOnError is off, and it is not recorded in flastError,
    // so checking for null or false does not cover it.
    EXPECT_TRUE(m->flastError.IsEmpty());
    EXPECT_EQ(Names(), "one,two,three");
}

TEST_P(IBXManTest, GetDSReconnectsAfterCommit) {
    auto m = NewManager();
    m->Commit(false);
    TDataSet* ds = m->GetDS("one", "select name from items where id = 1");
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->Fields(0).AsString().ToStd(), "one");
    m->Commit(false);
    // A non-retaining commit disconnects and so closes the dataset, but the object stays and can
    // be asked for its state.
    EXPECT_FALSE(ds->Active());
}

TEST_P(IBXManTest, FreeAndCloseOfUnknownNamesChangeNothing) {
    auto m = NewManager();
    TDataSet* ds = m->GetDS("kept", "select * from items");
    ASSERT_NE(ds, nullptr);
    log.Clear();
    m->FreeDS("nosuch");
    m->CloseDS("nosuch");
    // FreeDS logs the name before it knows whether it exists; CloseDS logs nothing.
    EXPECT_EQ(log.Texts(), Lines{"IBXMan -> freeds nosuch"});
    EXPECT_TRUE(ds->Active());
    EXPECT_EQ(m->fdataSets->Count(), 1);
    m->CloseDS("KEPT");
    EXPECT_FALSE(ds->Active());
    // A closed dataset stays registered with its text, which is what lets it be reopened. Only
    // FreeDS takes it off the list, and ds is not touched after that.
    ASSERT_TRUE(m->ReopenDS("kept"));
    m->CloseDS(ds);
    EXPECT_FALSE(ds->Active());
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
    EXPECT_EQ(m->RefreshDS("R2"), ds);
    // The position is restored by row number, not by key. Before the refresh row 2 was id 2; with
    // id 0 sorted in front, row 2 is now id 1.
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
    // Brings the null pointers and the false results to one form: true means that the operation
    // failed.
    auto call = [&](const std::string& op) {
        if (op == "RefreshDS") return m->RefreshDS("ghost") == nullptr;
        if (op == "ReopenDS") return !m->ReopenDS("ghost");
        if (op == "GetDSParams") return m->GetDSParams("ghost") == nullptr;
        return !m->SetDSDataSource("ghost", &source);
    };
    for (const TNotFoundCase& c : cases) {
        // The pass before left raising on and its message in place. Both are reset so that an old
        // text cannot pass for the new one.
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

}  // namespace
}  // namespace paysync
