// The manager tests' database and fixture, instantiated once for the test
// cases of every file that uses it.
#include "tests/dbman/ManagerFixture.h"

namespace paysync::dbmantest {

// Prepares the database the manager tests start from: the fixture's constructor runs these
// statements in order, so the table exists before its rows go in. The third item has a null price.
// The procedure adds a null argument as 0 and counts it in missing, so add_up(NULL, 5) gives total
// 5 and missing 1.
const std::vector<std::string> kManagerSchema = {
    "CREATE TABLE items (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40), price NUMERIC(15,2))",
    "INSERT INTO items VALUES (1, 'one', 1.5)",
    "INSERT INTO items VALUES (2, 'two', 2.25)",
    "INSERT INTO items VALUES (3, 'three', NULL)",
    "CREATE PROCEDURE add_up (a INTEGER, b INTEGER) RETURNS (total INTEGER, missing INTEGER) AS\n"
    "BEGIN\n"
    "  total = COALESCE(a, 0) + COALESCE(b, 0);\n"
    "  missing = 0;\n"
    "  IF (a IS NULL) THEN missing = missing + 1;\n"
    "  IF (b IS NULL) THEN missing = missing + 1;\n"
    "END",
};

// dbp is declared before db in the class, so the database exists by the time the reference is
// bound to it.
IBXManTest::IBXManTest() : dbp(NewDatabase(GetParam())), db(*dbp) { dbmantest::Run(db, kManagerSchema); }

std::unique_ptr<TIBXMan> IBXManTest::NewManager(const AnsiString& trParams) {
    return std::make_unique<TIBXMan>(Name(), UserOf(db), PasswordOf(db), "", trParams);
}

INSTANTIATE_TEST_SUITE_P(Modes, IBXManTest, ::testing::Values(TMode::Embedded, TMode::Server), ModeTestName);

}  // namespace paysync::dbmantest
