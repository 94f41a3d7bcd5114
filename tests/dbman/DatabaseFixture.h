// What the manager and connection-layer tests share: a throwaway database
// reached embedded or through the shared private server, the manager's login
// for it, a second client to look at what was stored, and a small connection
// of the layer's own to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dbman/ibx/IBDatabase.h"
#include "dbman/ibx/IBQuery.h"
#include "dbman/ibx/IBTransaction.h"
#include "rtl/AnsiString.h"
#include "tests/support/TestDatabase.h"

namespace paysync::dbmantest {

/// How a test reaches its database.
enum class TMode { Embedded, Server };

/// The name of the mode, for test names.
std::string ModeName(TMode mode);

/// A case row's text for a test name: line ends and bytes from 128 up
/// escaped as \xHH, so that the name stays on one line.
std::string Escaped(const std::string& s);
inline void PrintTo(TMode mode, std::ostream* os) { *os << ModeName(mode); }
/// The mode's name as the last part of a parameterized test's name.
inline std::string ModeTestName(const ::testing::TestParamInfo<TMode>& info) { return ModeName(info.param); }

/// A new empty dialect-1 WIN1251 database, embedded or on the shared server.
std::unique_ptr<testsupport::TTestDatabase> NewDatabase(TMode mode);

/// Runs each statement in a transaction of its own (a procedure body is
/// one statement).
void Run(testsupport::TTestDatabase& db, const std::vector<std::string>& statements);

/// The single value of a one-row, one-column query by the second client
/// ("<null>" for null).
std::string Scalar(testsupport::TTestDatabase& db, const std::string& sql);

/// Turns the (embedded, unattached) database into a dialect-3 one.
void MakeDialect3(testsupport::TTestDatabase& db);

/// The database's name, user name and password as the manager takes them.
AnsiString NameOf(const testsupport::TTestDatabase& db);
AnsiString UserOf(const testsupport::TTestDatabase& db);
AnsiString PasswordOf(const testsupport::TTestDatabase& db);
/// "User_Name=...\r\nPASSWORD=...": the connection parameter text.
AnsiString ParamsOf(const testsupport::TTestDatabase& db);

/// A throwaway database of either dialect, reached embedded or through the
/// shared server, for the connection-layer tests.
class TDb {
public:
    /// Dialect 1 statements run through the second client; a dialect-3
    /// database is set up through the layer itself, as the second client
    /// speaks dialect 1 only.
    explicit TDb(int dialect = 1, const std::vector<std::string>& statements = {}, TMode mode = TMode::Embedded);

    std::string Name() const { return fdb->Name(); }
    std::string Path() const { return fdb->Path(); }
    AnsiString Params() const { return ParamsOf(*fdb); }
    AnsiString User() const { return UserOf(*fdb); }
    AnsiString Password() const { return PasswordOf(*fdb); }
    devdb::TRows Query(const std::string& sql) { return fdb->Query(sql); }
    std::string Scalar(const std::string& sql) { return dbmantest::Scalar(*fdb, sql); }

private:
    std::unique_ptr<testsupport::TTestDatabase> fdb;
};

/// The components wired as the manager wires them (read_committed,
/// rec_version, nowait), with one query on the database.
class TConnection {
public:
    explicit TConnection(const TDb& db);
    /// The same on a database of the test's own (on a server it starts).
    explicit TConnection(const testsupport::TTestDatabase& db);
    /// Sets the query's text and opens it.
    ibx::TIBQuery& Open(const AnsiString& sql);
    /// Sets the query's text and runs it.
    void Exec(const AnsiString& sql);

    /// The same on a database by name, with the parameter text given.
    TConnection(const AnsiString& name, const AnsiString& params);

    ibx::TIBDatabase database;
    ibx::TIBTransaction transaction;
    ibx::TIBQuery query;
};

}  // namespace paysync::dbmantest
