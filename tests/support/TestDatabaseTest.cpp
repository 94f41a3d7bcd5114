// Throwaway databases, embedded and through a server: made, filled, read
// back byte for byte by a second attachment, and gone at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "devdb/DevDatabase.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/TestDatabase.h"

namespace paysync::testsupport {
namespace {

using devdb::TRows;

// Runs one set of checks twice, against an embedded database and against one on the shared private
// server. The mode is the test parameter: the fixture's Make turns it into a fresh database, which
// the test then owns through a unique_ptr. Destroying that object is what drops the database, so
// tests that check the drop reset the pointer themselves and then look for the file.
enum class TMode { Embedded, Server };

void PrintTo(TMode mode, std::ostream* out) { *out << (mode == TMode::Server ? "server" : "embedded"); }

class TestDatabase_ : public ::testing::TestWithParam<TMode> {
protected:
    // SharedServer is called only in server mode, so Make does not touch it in the embedded runs.
    std::unique_ptr<TTestDatabase> Make() {
        return GetParam() == TMode::Server ? std::make_unique<TTestDatabase>(SharedServer())
                                           : std::make_unique<TTestDatabase>();
    }
};

TEST_P(TestDatabase_, IsMadeFilledAndDropped) {
    auto db = Make();
    // A copy, because the path is still needed after the reset has destroyed db.
    const std::string path = db->Path();
    ASSERT_TRUE(std::filesystem::exists(path));
    if (GetParam() == TMode::Server) {
        EXPECT_EQ(db->Name(), SharedServer().DatabaseName(path));
        EXPECT_EQ(std::filesystem::path(path).parent_path(), SharedServer().DatabaseFolder());
    } else {
        EXPECT_EQ(db->Name(), path);
    }
    EXPECT_EQ(db->Query("SELECT MON$SQL_DIALECT FROM MON$DATABASE"), (TRows{{"1"}}));

    db->WithSchema(true);
    EXPECT_EQ(db->Query("SELECT doc_number FROM Documents WHERE doc_id = 2002"), (TRows{{"NP-131/2025"}}));
    db.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_P(TestDatabase_, PassesWin1251BytesBothWays) {
    auto db = Make();
    db->Execute("CREATE TABLE T (v VARCHAR(300))");
    std::string bytes;
    // Byte 0 is left out, so the string has 255 bytes and fits the column of 300. The counter is
    // an int because a char could not reach 256.
    for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
    db->Execute("INSERT INTO T VALUES (" + devdb::Literal(bytes) + ")");
    EXPECT_EQ(db->Query("SELECT v, OCTET_LENGTH(v) FROM T"), (TRows{{bytes, "255"}}));
}

TEST_P(TestDatabase_, EachIsItsOwn) {
    auto first = Make();
    auto second = Make();
    EXPECT_NE(first->Path(), second->Path());
    first->Execute("CREATE TABLE T (id INTEGER)");
    EXPECT_THROW(second->Query("SELECT id FROM T"), devdb::EDevError);
}

TEST_P(TestDatabase_, GoesEvenWhenATestLeftItOpen) {
    auto db = Make();
    const std::string path = db->Path();
    // Still attached while db is destroyed; it closes only at the end of the test.
    auto held = std::make_unique<devdb::TDevConnection>(db->Connect());
    db.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A run against another Firebird than the machine's names its version in
// PAYSYNC_TEST_ENGINE: the databases must be that engine's, embedded and on
// the private servers alike, or the run tests something else than it says.
TEST_P(TestDatabase_, IsOnTheEngineTheRunNames) {
    const char* wanted = std::getenv("PAYSYNC_TEST_ENGINE");
    // An empty value counts as unset: compared as a prefix of length 0, it would match any engine.
    if (!wanted || !*wanted) GTEST_SKIP() << "PAYSYNC_TEST_ENGINE is not set";
    auto db = Make();
    const TRows rows = db->Query("SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE");
    ASSERT_EQ(rows.size(), 1u);
    const std::string engine = rows[0][0].value_or("<null>");
    // Compares only as many characters as were asked for: "3.0" accepts an engine "3.0.11".
    EXPECT_EQ(engine.substr(0, std::strlen(wanted)), wanted) << "engine " << engine;
}

INSTANTIATE_TEST_SUITE_P(Modes, TestDatabase_, ::testing::Values(TMode::Embedded, TMode::Server),
                         [](const auto& row) { return row.param == TMode::Server ? "Server" : "Embedded"; });

}  // namespace
}  // namespace paysync::testsupport
