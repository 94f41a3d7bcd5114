// The connection's SQL dialect against real databases: asked at the first
// attachment to a database name and kept for the later ones, asked again for
// another name and after a lost connection.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dbman/ibx/IBError.h"
#include "tests/dbman/DatabaseFixture.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/TestDatabase.h"

namespace paysync::ibx {
namespace {

using dbmantest::TConnection;
using dbmantest::TDb;

// What one Open of the connection finds: the database's dialect it reports,
// and whether a double-quoted text is a constant (dialect 1) or a name
// (dialect 3) in what it prepares.
struct TSeen {
    int32_t dbDialect;
    int32_t sqlDialect;
    bool quotesAreText;
};

bool operator==(const TSeen& a, const TSeen& b) {
    return a.dbDialect == b.dbDialect && a.sqlDialect == b.sqlDialect && a.quotesAreText == b.quotesAreText;
}

std::ostream& operator<<(std::ostream& os, const TSeen& s) {
    return os << "{db " << s.dbDialect << ", sql " << s.sqlDialect << ", quotes "
              << (s.quotesAreText ? "text" : "names") << "}";
}

constexpr TSeen kDialect1 = {1, 1, true};
constexpr TSeen kDialect3 = {3, 3, false};

// Opens the connection on name, runs one statement, closes it again.
TSeen OpenOnce(TConnection& c, const std::string& name) {
    c.database.DatabaseName = AnsiString(name);
    c.database.Open();
    TSeen seen{c.database.DBSQLDialect(), c.database.SQLDialect(), false};
    try {
        seen.quotesAreText = c.Open("select \"x\" from rdb$database").Fields(0).AsString().ToStd() == "x";
    } catch (const EIBError&) {
        // Dialect 3: "x" names a column that does not exist.
    }
    c.query.Close();
    c.database.Close();
    return seen;
}

// gfix on the database file, as its administrator would change the dialect.
// The file of a private server's database is its version's, which may not be
// the client's (served).
void SetDialect3(const std::string& name, const std::string& password, bool served = false) {
    std::string command = (served ? testsupport::ToolCommand("gfix") : std::string("gfix")) + " -user SYSDBA";
    if (!password.empty()) command += " -password '" + password + "'";
    command += " -sql_dialect 3 '" + name + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ASSERT_EQ(pclose(pipe), 0) << output;
}

TEST(ConnectionDialect, AskedOncePerDatabaseName) {
    TDb one(1);
    TDb three(3);
    TConnection c(one);
    EXPECT_EQ(c.database.DBSQLDialect(), 0) << "known before any attachment";

    // Each step: the database the connection is pointed at, whether the
    // administrator turns the first database into dialect 3 before it, and
    // what the connection then finds.
    struct TStep {
        const char* what;
        TDb* db;
        bool raiseFirstTo3;
        TSeen expected;
    };
    const std::vector<TStep> steps = {
        {"first attach asks", &one, false, kDialect1},
        {"same name again takes the kept answer", &one, true, kDialect1},
        {"another name asks", &three, false, kDialect3},
        {"back to the first name asks again and sees its new dialect", &one, false, kDialect3},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.raiseFirstTo3) SetDialect3(one.Path(), "");
        EXPECT_EQ(OpenOnce(c, step.db->Name()), step.expected);
    }
}

TEST(ConnectionDialect, AskedAgainAfterALostConnection) {
    testsupport::TPrivateServer server;
    server.Start();
    auto db = std::make_unique<testsupport::TTestDatabase>(server);
    TConnection c(*db);
    EXPECT_EQ(OpenOnce(c, db->Name()), kDialect1);

    c.database.Open();
    c.transaction.StartTransaction();
    server.Kill();
    try {
        c.Open("select 1 from rdb$database");
        FAIL() << "no failure with the server gone";
    } catch (const EIBError& e) {
        EXPECT_TRUE(e.IsConnectionLost()) << e.Message.ToStd();
    }
    EXPECT_FALSE(c.database.Connected());
    // Changed while no server runs: the file is reached directly.
    SetDialect3(db->Path(), "", true);
    server.Start();
    EXPECT_EQ(OpenOnce(c, db->Name()), kDialect3);
}

}  // namespace
}  // namespace paysync::ibx
