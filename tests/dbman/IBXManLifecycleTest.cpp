// The manager's life: creation with its login and transaction lines, the
// failures of creation, opening and closing the connection, destruction,
// and the rest of its interface.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "dbman/ibx/IBError.h"
#include "dbman/IBXMan.h"
#include "tests/dbman/ManagerFixture.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/TestDatabase.h"

namespace paysync {
namespace {

using dbmantest::IBXManTest;
using dbmantest::Lines;
using dbmantest::TMode;
using testsupport::TLogCapture;

// ---------------------------------------------------------------------------
// Creation

struct TLoginCase {
    // An empty user or password stands for a login value that is left out of the list, not for one
    // with an empty value.
    const char* user;
    const char* password;
    const char* values;  // the connection's login values, each as "name=value;"
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TLoginCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TLoginCase& c, std::ostream* os) { *os << "user '" << c.user << "' password '" << c.password << "'"; }

class CreationParams : public ::testing::TestWithParam<TLoginCase> {};

TEST_P(CreationParams, PassesOneValuePerNonEmptyLoginAndNoText) {
    const TLoginCase& c = GetParam();
    // Locals are destroyed in reverse order, so the manager declared last disconnects before the
    // database object goes.
    testsupport::TTestDatabase db;
    TLogCapture log;
    // Embedded opens need no password, and with no user name the engine
    // takes the process's own: every case connects.
    TIBXMan m(dbmantest::NameOf(db), c.user, c.password, "unused", "");
    // The login travels as separate values and not as parameter text. As text, the password
    // "line\r\nrole=X" would split into the two lines PASSWORD=line and role=X; as a value it
    // stays one password.
    EXPECT_EQ(m.fdatabase->Params.ToStd(), "");
    std::string values;
    for (const ibx::TParamLine& v : m.fdatabase->Values) values += v.Name.ToStd() + "=" + v.Value.ToStd() + ";";
    EXPECT_EQ(values, c.values);
    EXPECT_TRUE(m.fdatabase->Connected());
}

INSTANTIATE_TEST_SUITE_P(Logins, CreationParams,
                         ::testing::Values(TLoginCase{"SYSDBA", "secret", "User_Name=SYSDBA;PASSWORD=secret;"},
                                           TLoginCase{"SYSDBA", "line\r\nrole=X", "User_Name=SYSDBA;PASSWORD=line\r\nrole=X;"},
                                           TLoginCase{"SYSDBA", "", "User_Name=SYSDBA;"},
                                           TLoginCase{"", "", ""}));

TEST(IBXManServer, RefusedLoginIsTheServersMessage) {
    // This needs a real server, because an embedded open does not check the password.
    testsupport::TTestDatabase db(testsupport::SharedServer());
    TLogCapture log;
    // The empty password sends no PASSWORD value at all, yet the server answers it with the same
    // error as a wrong one.
    for (const char* password : {"wrong", ""}) {
        try {
            TIBXMan m(dbmantest::NameOf(db), "SYSDBA", password, "", "");
            ADD_FAILURE() << "logged in with password '" << password << "'";
        } catch (const ibx::EIBError& e) {
            EXPECT_TRUE(e.HasErrorCode(ibx::isc::Login)) << e.Message.ToStd();
            EXPECT_NE(e.Message.ToStd().find("user name and password are not defined"), std::string::npos)
                << e.Message.ToStd();
            // The log collects the entries of both passes, so the newest one is compared instead
            // of a count.
            EXPECT_EQ(log.Texts().back(), "TIBXMan.create  exception : " + e.Message.ToStd());
            // An empty string is found at position 0 of every text, so the search makes sense only
            // for the password that has characters.
            if (*password) {
                EXPECT_EQ(e.Message.ToStd().find(password), std::string::npos) << "the password shows";
            }
        }
    }
}

TEST_P(IBXManTest, CreationLeavesWorkingStateWithDefaults) {
    auto m = NewManager();
    EXPECT_TRUE(Connected(*m));
    EXPECT_TRUE(InTransaction(*m));
    EXPECT_EQ(m->fdbName, Name());
    EXPECT_EQ(m->fdatabase->DatabaseName, Name());
    EXPECT_FALSE(m->fdatabase->LoginPrompt);
    EXPECT_EQ(m->fdatabase->TraceFlags, 0u);
    EXPECT_EQ(m->fparamPrefix.ToStd(), ":");
    EXPECT_EQ(m->fnowLiteral.ToStd(), "now");
    // Many tests lean on these defaults: CloseDB really closes, destruction commits, and a
    // rejected statement gives null or false with the text in flastError instead of an exception.
    EXPECT_TRUE(m->fcloseDBonFreeDS);
    EXPECT_TRUE(m->fcommitOnFree);
    EXPECT_FALSE(m->fraiseOnError);
    EXPECT_FALSE(m->fkeepProcs);
    EXPECT_TRUE(m->flastError.IsEmpty());
    EXPECT_EQ(m->fdataSets->Count(), 0);
    EXPECT_EQ(m->fprocs->Count(), 0);
    EXPECT_EQ(m->GetDatabase(), m->fdatabase.get());
    EXPECT_EQ(m->ftransaction->DefaultDatabase(), m->fdatabase.get());
    // Creation connects through OpenDB, which leaves this one entry; tests that compare the log
    // later clear it first.
    EXPECT_EQ(log.Texts(), Lines{"IBXMan - > OpenDB"});
    // A dialect-1 database lowers the connection's dialect.
    EXPECT_EQ(m->fdatabase->SQLDialect(), 1);
}

TEST_P(IBXManTest, TransactionParamsFollowTheExtraLines) {
    // The three fixed lines come last, after any extra ones, and the extra text needs no line end
    // of its own. Creation starts a transaction with these lines, so the second check also shows
    // that the database accepts the combination.
    EXPECT_EQ(NewManager()->ftransaction->ParamsText().ToStd(), "read_committed\r\nrec_version\r\nnowait\r\n");
    EXPECT_EQ(NewManager("write\r\nno_auto_undo")->ftransaction->ParamsText().ToStd(),
              "write\r\nno_auto_undo\r\nread_committed\r\nrec_version\r\nnowait\r\n");
}

TEST_P(IBXManTest, CreationFailureLogsAndRaisesTheServersMessage) {
    // The error message quotes the file's path, while the manager is given the connection name, so
    // both are built with the same suffix.
    const std::string missing = db.Path() + ".missing";
    const AnsiString name = Name() + ".missing";
    try {
        TIBXMan m(name, dbmantest::UserOf(db), dbmantest::PasswordOf(db), "", "");
        FAIL() << "created on a missing database";
    } catch (const ibx::EIBError& e) {
        EXPECT_NE(e.Message.ToStd().find(missing), std::string::npos) << e.Message.ToStd();
        EXPECT_TRUE(e.HasErrorCode(ibx::isc::IOError)) << e.Message.ToStd();
        // OpenDB logs before it connects, and the constructor adds the failure before it passes
        // the exception on. No object exists afterwards to ask for flastError, so the log and the
        // exception are the only traces.
        ASSERT_EQ(log.Texts().size(), 2u);
        EXPECT_EQ(log.Texts()[0], "IBXMan - > OpenDB");
        EXPECT_EQ(log.Texts()[1], "TIBXMan.create  exception : " + e.Message.ToStd());
    }
}

TEST(IBXManCreation, EmptyDatabaseNameFailsBeforeAnyServerIsAsked) {
    TLogCapture log;
    EXPECT_THROW(TIBXMan(AnsiString(""), "SYSDBA", "", "", ""), EDatabaseError);
    // A name made of blanks alone is refused like an empty one.
    EXPECT_THROW(TIBXMan(AnsiString("   "), "SYSDBA", "", "", ""), EDatabaseError);
}

TEST_P(IBXManTest, UnknownTransactionParameterFailsCreation) {
    // The lines are turned into a parameter block when creation starts its transaction, so an
    // unknown word fails there and not at a later call.
    EXPECT_THROW(NewManager("no_such_option"), EDatabaseError);
    ASSERT_FALSE(log.Texts().empty());
    EXPECT_EQ(log.Texts().back(), "TIBXMan.create  exception : Unknown transaction parameter: no_such_option");
}

// ---------------------------------------------------------------------------
// Opening, closing and destruction

TEST_P(IBXManTest, OpenDBOnOpenConnectionOnlyLogs) {
    auto m = NewManager();
    log.Clear();
    // An unchanged raw handle proves that the same transaction goes on; InTransaction alone would
    // also be true after a commit followed by a new start.
    const auto* handle = &m->ftransaction->Handle();
    const uintptr_t before = handle->Raw();
    EXPECT_TRUE(m->OpenDB());
    EXPECT_EQ(handle->Raw(), before);
    EXPECT_EQ(log.Texts(), Lines{"IBXMan - > OpenDB"});
    // From a closed connection OpenDB both connects and starts a transaction, unlike on a
    // connection that is open without one.
    m->Commit(false);
    EXPECT_TRUE(m->OpenDB());
    EXPECT_TRUE(Connected(*m));
    EXPECT_TRUE(InTransaction(*m));
}

TEST_P(IBXManTest, CloseDBCommitsClosesAndLogsEveryTime) {
    auto m = NewManager();
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'eins' where id = 1"));
    log.Clear();
    m->CloseDB();
    // The second call finds the connection closed already: it still logs, but does not raise.
    m->CloseDB();
    EXPECT_FALSE(Connected(*m));
    EXPECT_EQ(log.Texts(), (Lines{"IBXMan - > CloseDB", "IBXMan - > CloseDB"}));
    EXPECT_EQ(Names(), "eins,two,three");
}

TEST_P(IBXManTest, CloseDBWithSwitchOffOnlyLogs) {
    auto m = NewManager();
    // The switch stops CloseDB as a whole, so the transaction is left open along with the
    // connection.
    m->fcloseDBonFreeDS = false;
    log.Clear();
    m->CloseDB();
    EXPECT_TRUE(Connected(*m));
    EXPECT_TRUE(InTransaction(*m));
    EXPECT_EQ(log.Texts(), Lines{"IBXMan - > CloseDB ->  fcloseDBonFreeDS = false => not CloseDB"});
}

TEST_P(IBXManTest, DisconnectDBModeZeroCommitsAndCloses) {
    auto m = NewManager();
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'ein' where id = 1"));
    log.Clear();
    // Mode 1 leaves the connection open; mode 0 commits and closes it. Neither logs anything,
    // unlike CloseDB.
    m->DisconnectDB(1);
    EXPECT_TRUE(Connected(*m));
    m->DisconnectDB(0);
    EXPECT_FALSE(Connected(*m));
    EXPECT_FALSE(InTransaction(*m));
    EXPECT_TRUE(log.Texts().empty());
    EXPECT_EQ(Names(), "ein,two,three");
}

TEST_P(IBXManTest, DestructionCommitsAnOpenTransaction) {
    auto m = NewManager();
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'kept' where id = 3"));
    // Leaves a cursor open on purpose: it must not keep the destructor from committing.
    ASSERT_NE(m->GetDS("open", "select * from items"), nullptr);
    m.reset();
    EXPECT_EQ(Names(), "one,two,kept");
}

TEST_P(IBXManTest, DestructionWithoutCommitOnFreeRollsBack) {
    auto m = NewManager();
    // With the switch off, work that was not committed explicitly is lost when the manager goes.
    m->fcommitOnFree = false;
    EXPECT_TRUE(m->ExecSQL("upd", "update items set name = 'gone' where id = 3"));
    m.reset();
    EXPECT_EQ(Names(), "one,two,three");
}

// ---------------------------------------------------------------------------
// The rest of the interface

TEST_P(IBXManTest, BetweenClauseKeepsItsPartsAsGiven) {
    auto m = NewManager();
    // The parts are joined as " " + field + " between " + from + " and " + to + " ", so three
    // empty parts leave only the fixed words and blanks. Nothing is trimmed or quoted: the caller
    // brings the quotes of a date.
    EXPECT_EQ(m->BetweenClause("", "", "").ToStd(), "  between  and  ");
    EXPECT_EQ(m->BetweenClause("d.date", "'01.01.2025'", " x ").ToStd(), " d.date between '01.01.2025' and  x  ");
}

TEST_P(IBXManTest, LastInsertIdIsUnsupported) {
    auto m = NewManager();
    try {
        // This raises although fraiseOnError is off, so callers cannot rely on a return value
        // here.
        m->GetLastInsertId();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message.ToStd(), "IBX - unsupported feature");
    }
}

}  // namespace
}  // namespace paysync
