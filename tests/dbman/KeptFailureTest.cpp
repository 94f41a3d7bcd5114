// The manager keeps the last failure of an operation that handles its
// failures whole: flastFailure raises it again as it was raised, a client
// failure with its ISC codes, beside the message in flastError.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "dbman/IBXMan.h"
#include "dbman/ibx/IBError.h"
#include "tests/dbman/DatabaseFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestDatabase.h"

namespace paysync {
namespace {

struct TKeptCase {
    const char* name;
    std::function<bool(TIBXMan&)> failingCall;  // true when the call reported its failure
    int32_t iscCode;                             // 0: not a client failure
};

void PrintTo(const TKeptCase& c, std::ostream* os) { *os << c.name; }

class KeptFailureTest : public ::testing::TestWithParam<TKeptCase> {
protected:
    KeptFailureTest() {
        dbmantest::Run(fdb, {"CREATE TABLE items (id INTEGER NOT NULL PRIMARY KEY)", "INSERT INTO items VALUES (1)",
                             "CREATE EXCEPTION e_refused 'refused by the test'",
                             "CREATE TRIGGER t_refuse ON TRANSACTION COMMIT AS BEGIN "
                             "IF (EXISTS(SELECT 1 FROM items WHERE id = 2)) THEN EXCEPTION e_refused; END"});
    }
    testsupport::TTestDatabase fdb;
    testsupport::TLogCapture flog;
};

TEST_P(KeptFailureTest, RaisesTheFailureAsItWasRaised) {
    TIBXMan m(dbmantest::NameOf(fdb), dbmantest::UserOf(fdb), dbmantest::PasswordOf(fdb), "", "");
    EXPECT_FALSE(m.flastFailure);
    ASSERT_TRUE(GetParam().failingCall(m));
    ASSERT_TRUE(m.flastFailure);
    try {
        std::rethrow_exception(m.flastFailure);
    } catch (const ibx::EIBError& e) {
        EXPECT_TRUE(e.HasErrorCode(GetParam().iscCode)) << e.Message.View();
        EXPECT_NE(m.flastError.ToStd().find(e.Message.ToStd()), std::string::npos) << m.flastError.ToStd();
    } catch (const Exception& e) {
        EXPECT_EQ(GetParam().iscCode, 0) << "not kept as a client failure: " << e.Message.View();
        EXPECT_EQ(e.Message, m.flastError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, KeptFailureTest,
    ::testing::Values(
        TKeptCase{"GetDS", [](TIBXMan& m) { return m.GetDS("q", "select nosuchcolumn from items") == nullptr; },
                  ibx::isc::DSQLError},
        TKeptCase{"ExecSQL", [](TIBXMan& m) { return !m.ExecSQL("q", "insert into items values (1)"); },
                  ibx::isc::UniqueKeyViolation},
        TKeptCase{"RefreshDS", [](TIBXMan& m) { return m.RefreshDS("ghost") == nullptr; }, 0},
        TKeptCase{"Commit",
                  [](TIBXMan& m) {
                      // A commit is not handled: it raises, and keeps what it raised.
                      EXPECT_TRUE(m.ExecSQL("q", "insert into items values (2)"));
                      try {
                          m.Commit(false);
                      } catch (const Exception&) {
                          return true;
                      }
                      return false;
                  },
                  335544517 /* isc_except: the commit trigger's exception */}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace paysync
