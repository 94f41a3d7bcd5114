// The manager's statements: ExecSQL of every kind of text, parameters and
// markers with and without values, data sources, and the log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbman/ibx/IBError.h"
#include "log/ODSLog.h"
#include "dbman/IBXMan.h"
#include "tests/dbman/ManagerFixture.h"

namespace paysync {
namespace {

using dbmantest::IBXManTest;
using dbmantest::Lines;
using dbmantest::TMode;
using testsupport::TLogCapture;

// ---------------------------------------------------------------------------
// Statements

TEST_P(IBXManTest, ExecSQLLogsAndCountsAnUpdateOfNoRowAsDone) {
    auto m = NewManager();
    log.Clear();
    // An update that matches no row still returns true: the result says whether the server
    // accepted the statement, not whether anything changed.
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'x' where id = 99"));
    EXPECT_EQ(log.Texts(), (Lines{"IBXMan - > OpenDB", "TIBXMan.ExecSQL > sql  : update items set name = 'x' where id = 99"}));
}

TEST_P(IBXManTest, RejectedExecSQLKeepsTheTransactionAndEarlierWork) {
    auto m = NewManager();
    EXPECT_TRUE(m->ExecSQL("a", "update items set name = 'first' where id = 1"));
    log.Clear();
    // Id 1 already exists, so the primary key refuses the insert. Only this statement fails; the
    // update before it stays pending and goes in with the commit below.
    EXPECT_FALSE(m->ExecSQL("b", "insert into items (id) values (1)"));
    const std::string message = m->flastError.ToStd();
    EXPECT_NE(message.find("PRIMARY"), std::string::npos) << message;
    EXPECT_EQ(log.Texts().back(), "TIBXMan.ExecSQL exception : " + message);
    EXPECT_TRUE(InTransaction(*m));
    m->Commit(false);
    EXPECT_EQ(Names(), "first,two,three");
    // The same rejection now leaves as an exception instead of a false result. Commit(false)
    // closed the connection, so this call also has to reconnect first.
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
    // One manager and one database serve all the cases, so their order matters: the row with id 4
    // inserted by the third case appears in every later names value.
    auto m = NewManager();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.sql);
        // The error is cleared by hand so that the checks below judge this statement alone and not
        // an earlier case.
        m->flastError = AnsiString();
        log.Clear();
        EXPECT_EQ(m->ExecSQL("q", c.sql), c.error == nullptr);
        if (c.error) {
            EXPECT_NE(m->flastError.ToStd().find(c.error), std::string::npos) << m->flastError.ToStd();
            EXPECT_EQ(log.Texts().back(), "TIBXMan.ExecSQL exception : " + m->flastError.ToStd());
        } else {
            EXPECT_TRUE(m->flastError.IsEmpty()) << m->flastError.ToStd();
        }
        EXPECT_TRUE(InTransaction(*m));
        // A retaining commit shows the work to the second client while the manager stays connected
        // and in its transaction for the next case.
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
    // No value is given for :price, yet the call succeeds and the column is stored as NULL, as the
    // read further down confirms.
    EXPECT_TRUE(m->ExecSQL("ins", "insert into items (id, name, price) values (:id, :name, :price)", params));
    EXPECT_EQ(log.Texts(), (Lines{"IBXMan - > OpenDB", "Getds : ins params  :  \nID=7\r\nNAME=seven"}));

    log.Clear();
    TParams key;
    key.Add("id").SetInteger(7);
    key.Add("unused").SetString("u");
    // Names match without regard to case, so the value added as "id" fills :ID. This log form puts
    // name and value together, "id7;unusedu", where ExecSQL writes "ID=7" on a line of its own.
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
    // With a parameter list, a failed GetDS returns the dataset closed instead of null, so callers
    // must look at Active() or flastError.
    TDataSet* ds = m->GetDS("p", "select name from items where id = :id or name = :other", only, true, false);
    ASSERT_NE(ds, nullptr);
    EXPECT_FALSE(ds->Active());
    EXPECT_EQ(m->flastError.ToStd(), "Parameter 'other' has no value");
    // A value cleared to null is a value.
    only.Add("other").Clear();
    // Bound marks the null as given. In SQL, name = NULL is not true for any row, so only id = 1
    // matches and the result is "one".
    only.Items(1).Bound = true;
    ds = m->GetDS("p", "select name from items where id = :id or name = :other", only, true, false);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->Fields(0).AsString().ToStd(), "one");
    // ExecSQL runs its text as it stands: its list is emptied, so a marker
    // goes as NULL.
    EXPECT_TRUE(m->ExecSQL("u", "update items set price = :p where id = 1"));
    // The second client behind Scalar sees committed work only, so the commit must come before the
    // read.
    m->Commit(false);
    EXPECT_EQ(Scalar("select price from items where id = 1"), "<null>");
}

TEST_P(IBXManTest, NothingIsLoggedWithTheLogOff) {
    auto m = NewManager();
    // The capture is emptied after creation, which logs its own line, so that any entry found at
    // the end would come from ExecSQL.
    log.Clear();
    LogEnabled = false;
    TParams params;
    params.Add("id").SetInteger(1);
    EXPECT_TRUE(m->ExecSQL("p", "update items set name = name where id = :id", params));
    EXPECT_TRUE(log.Texts().empty());
}

TEST_P(IBXManTest, RejectedGetDSWithParamsReturnsTheClosedDataset) {
    auto m = NewManager();
    TParams params;
    // SetString accepts the text; the failure comes when the query is opened, because the value
    // cannot be compared with an INTEGER column.
    params.Add("id").SetString("not a number");
    log.Clear();
    TDataSet* ds = m->GetDS("p", "select name from items where id = :id", params, true, false);
    ASSERT_NE(ds, nullptr);
    EXPECT_FALSE(ds->Active());
    EXPECT_FALSE(m->flastError.IsEmpty());
    const Lines texts = log.Texts();
    // The four entries are the text and the parameters, written before opening, then the error and
    // the text again. The last one is read from stored lines and so ends with a line break.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2], "GetDS exception : " + m->flastError.ToStd());
    EXPECT_EQ(texts[3], "GetDS : select name from items where id = :id\r\n");
}

TEST_P(IBXManTest, GetDSWithParamsConnectsByItself) {
    auto m = NewManager();
    // This disconnects, so GetDS has to bring back both the connection and the transaction before
    // it can open the query.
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
    // The detail stays closed here because its :id has no value yet, and opening it would fail.
    ASSERT_NE(m->GetDS("detail", "select name from items where id = :id", false), nullptr);
    TDataSource source;
    source.DataSet = master;
    ASSERT_TRUE(m->SetDSDataSource("DETAIL", &source));
    std::vector<std::string> names;
    for (; !master->Eof(); master->Next()) {
        // Each reopening takes id from the master's current row: 2 gives "two", then 3 gives
        // "three".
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
    // The quoted ':skip' is text and not a marker, and :A and :a are one parameter under its first
    // spelling, which leaves two names. The schema has no table nowhere, so the list cannot depend
    // on the server knowing the tables.
    auto some = m->GetSQLParams("select ':skip' from nowhere where a = :A and b = :b and c = :a");
    ASSERT_NE(some, nullptr);
    ASSERT_EQ(some->Count(), 2);
    EXPECT_EQ(some->Items(0).Name.ToStd(), "A");
    EXPECT_EQ(some->Items(1).Name.ToStd(), "b");
}

}  // namespace
}  // namespace paysync
