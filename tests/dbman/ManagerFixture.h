// The fixture of the manager's tests: a throwaway database with a small
// items table and a procedure, embedded or through the shared server (every
// case runs both ways), the log captured, and a second client to check what
// the manager stored.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbman/IBXMan.h"
#include "rtl/AnsiString.h"
#include "tests/dbman/DatabaseFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestDatabase.h"

namespace paysync::dbmantest {

/// Log texts, in order.
using Lines = std::vector<std::string>;

/// items (id, name, price) with the rows one, two and three, and the
/// procedure add_up (a, b) returning (total, missing).
extern const std::vector<std::string> kManagerSchema;

/// Instantiated for both modes (ManagerFixture.cpp).
class IBXManTest : public ::testing::TestWithParam<TMode> {
protected:
    IBXManTest();

    std::unique_ptr<TIBXMan> NewManager(const AnsiString& trParams = "");
    AnsiString Name() { return NameOf(db); }
    bool Connected(TIBXMan& m) { return m.fdatabase->Connected(); }
    bool InTransaction(TIBXMan& m) { return m.ftransaction->InTransaction(); }
    std::string Scalar(const std::string& sql) { return dbmantest::Scalar(db, sql); }
    /// The names of the items, in id order, joined by commas.
    std::string Names() { return Scalar("select list(name, ',') from (select name from items order by id)"); }

    std::unique_ptr<testsupport::TTestDatabase> dbp;
    testsupport::TTestDatabase& db;
    testsupport::TLogCapture log;
};

}  // namespace paysync::dbmantest
