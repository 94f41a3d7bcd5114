// Every client handle given back: statements, transactions and attachments
// as the server's monitoring tables show them to a second client, on every
// path of the manager, and memory that stays flat over many units of work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "dbman/IBXMan.h"
#include "dbman/ibx/IBError.h"
#include "rtl/SysUtils.h"
#include "tests/dbman/DatabaseFixture.h"
#include "tests/support/LogCapture.h"

namespace paysync::ibx {
namespace {

using dbmantest::TDb;
using dbmantest::TMode;

// ---------------------------------------------------------------------------
// Every handle given back

// Statements and attachments as the server's monitoring tables show them to
// a second client.
class Handles : public ::testing::TestWithParam<TMode> {
protected:
    Handles()
        : db(1,
             {"CREATE TABLE t (k INTEGER NOT NULL PRIMARY KEY, bl BLOB SUB_TYPE TEXT)", "INSERT INTO t VALUES (1, 'b')",
              "CREATE PROCEDURE p (a INTEGER) RETURNS (b INTEGER) AS BEGIN b = a; END"},
             GetParam()) {}

    int Statements(const std::string& attachment) {
        return std::stoi(db.Scalar("select count(*) from mon$statements where mon$attachment_id = " + attachment));
    }
    int Attachments(const std::string& attachment) {
        return std::stoi(db.Scalar("select count(*) from mon$attachments where mon$attachment_id = " + attachment));
    }

    TDb db;
};

TEST_P(Handles, EveryPathGivesItsStatementsBack) {
    auto m = std::make_unique<TIBXMan>(AnsiString(db.Name()), db.User(), db.Password(), "", "");
    TDataSet* self = m->GetDS("self", "select current_connection from rdb$database");
    ASSERT_NE(self, nullptr);
    const std::string id = self->Fields(0).AsString().ToStd();
    EXPECT_EQ(Statements(id), 1);
    TParams params;
    for (int round = 0; round < 50; ++round) {
        ASSERT_NE(m->GetDS("a", "select k, bl from t"), nullptr);
        ASSERT_EQ(m->GetDS("b", "select nosuchcolumn from t"), nullptr);
        ASSERT_TRUE(m->ExecSQL("c", "update t set bl = 'x' where k = 1"));
        ASSERT_FALSE(m->ExecSQL("d", "insert into t values (1, 'dup')"));
        ASSERT_FALSE(m->ExecSQL("e", "no sql at all"));
        params.Clear();
        params.Add("a").SetInteger(round);
        ASSERT_TRUE(m->ExecProc("p", params));
        EXPECT_THROW(m->ExecProc("nosuchproc", params), EIBError);
        m->GetProcParams("p");
        m->GetSQLParams("select :x from t");
    }
    // self, a: one prepared statement per registered select; the update and
    // the insert of c and d ran without a statement of their own, and
    // nothing of the procedures or failures is left.
    EXPECT_EQ(Statements(id), 2);
    EXPECT_EQ(db.Scalar("select count(*) from mon$transactions where mon$attachment_id = " + id), "1");
    m->FreeDS("a");
    m->FreeDS("c");
    EXPECT_EQ(Statements(id), 1);
    m->Commit(false);
    EXPECT_EQ(Attachments(id), 0);
    ASSERT_TRUE(m->StartTransaction());
    self = m->GetDS("self", "select current_connection from rdb$database");
    const std::string second = self->Fields(0).AsString().ToStd();
    m.reset();
    EXPECT_EQ(Attachments(second), 0);
}

// ExecSQL runs a plain UPDATE, INSERT or DELETE without preparing it and
// prepares every other text; either way the statement does its work.
TEST_P(Handles, ExecSQLDoesTheWorkOfEveryKindOfText) {
    auto m = std::make_unique<TIBXMan>(AnsiString(db.Name()), db.User(), db.Password(), "", "");
    const struct {
        const char* sql;
        const char* check;
        const char* expected;
    } cases[] = {
        {"update t set bl = 'plain' where k = 1", "select bl from t where k = 1", "plain"},
        {" \r\n  UPDATE t set bl = 'blanks first' where k = 1", "select bl from t where k = 1", "blanks first"},
        {"/* note */ update t set bl = 'comment first' where k = 1", "select bl from t where k = 1", "comment first"},
        {"update t set bl = 'why?' where k = 1", "select bl from t where k = 1", "why?"},
        {"update t set bl = 'r' where k = 1 returning k", "select bl from t where k = 1", "r"},
        {"execute block as begin update t set bl = 'block' where k = 1; end", "select bl from t where k = 1", "block"},
        {"insert into t values (2, 'two')", "select count(*) from t", "2"},
        {"delete from t where k = 2", "select count(*) from t", "1"},
        {"select k from t", "select bl from t where k = 1", "block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_TRUE(m->ExecSQL("x", c.sql)) << m->flastError.ToStd();
        m->Commit(true);
        EXPECT_EQ(db.Scalar(c.check), c.expected);
    }
}

TEST_P(Handles, FailedCreationLeavesNoAttachment) {
    const int before = std::stoi(db.Scalar("select count(*) from mon$attachments"));
    testsupport::TLogCapture log;
    EXPECT_THROW(TIBXMan(AnsiString(db.Name()), db.User(), db.Password(), "", "lock_write"), EDatabaseError);
    EXPECT_EQ(std::stoi(db.Scalar("select count(*) from mon$attachments")), before);
}

// Resident memory of the process, in kilobytes.
long ResidentKB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Units of work as the payment calls run them: connect and start, read a
// row by key, update it, commit and disconnect. PAYSYNC_LONG_TESTS runs
// 10,000 of them; the default run is short.
TEST_P(Handles, UnitsOfWorkKeepMemoryFlat) {
    const int units = std::getenv("PAYSYNC_LONG_TESTS") ? 10000 : 200;
    testsupport::TLogCapture log;
    TIBXMan m(AnsiString(db.Name()), db.User(), db.Password(), "", "");
    m.Commit(false);
    auto unit = [&](int i) {
        ASSERT_TRUE(m.StartTransaction());
        TDataSet* ds = m.GetDS("GetRow", "select k, bl from t where k = 1");
        ASSERT_NE(ds, nullptr);
        ASSERT_FALSE(ds->Eof());
        ASSERT_TRUE(m.ExecSQL("UpdateRow", "update t set bl = '" + IntToStr(i) + "' where k = 1"));
        m.Commit(false);
        log.Clear();
    };
    for (int i = 0; i < units / 4; ++i) unit(i);
    const long warm = ResidentKB();
    for (int i = units / 4; i < units; ++i) unit(i);
    const long grown = ResidentKB() - warm;
    RecordProperty("resident_growth_kB", int(grown));
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed blocks in quarantine, so the resident size
    // grows by design; its leak check at exit covers this build.
    (void)grown;
#else
    EXPECT_LT(grown, 4096) << "kB grown over " << units - units / 4 << " units";
#endif
    EXPECT_EQ(db.Scalar("select bl from t where k = 1"), std::to_string(units - 1));
}

INSTANTIATE_TEST_SUITE_P(Modes, Handles, ::testing::Values(TMode::Embedded, TMode::Server),
                         dbmantest::ModeTestName);

}  // namespace
}  // namespace paysync::ibx
