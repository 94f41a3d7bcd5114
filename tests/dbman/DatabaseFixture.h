// What the manager and connection-layer tests share: a throwaway database
// reached embedded or through the shared private server, the manager's login
// for it, and a second client to look at what was stored.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "rtl/AnsiString.h"
#include "tests/support/TestDatabase.h"

namespace paysync::dbmantest {

/// How a test reaches its database.
enum class TMode { Embedded, Server };

/// The name of the mode, for test names.
std::string ModeName(TMode mode);
inline void PrintTo(TMode mode, std::ostream* os) { *os << ModeName(mode); }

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

}  // namespace paysync::dbmantest
