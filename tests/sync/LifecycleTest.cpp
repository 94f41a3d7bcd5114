// InitSyncDLL, TestDB and FreeSyncDll through the C entry points: the states
// the host drives the library through, what each reports, and the log lines
// of a start that fails.
#include <string>
#include <vector>

#include "dbman/ibx/ClientLibrary.h"
#include "sync/SyncDLL.h"
#include "log/ODSLog.h"
#include "rtl/SysUtils.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/sync/SyncFixture.h"

namespace paysync::synctest {
namespace {

using testsupport::TLogCapture;
using testsupport::TPrivateServer;
using testsupport::TTestDatabase;

/// Frees the library's manager at the end of a test body, before the
/// databases of the body are dropped.
struct TFreeAtEnd {
    // Locals are destroyed in reverse order, so a test declares this after its databases: the
    // manager then lets go of them before they are dropped. It also runs when an ASSERT leaves the
    // body early.
    ~TFreeAtEnd() { ::FreeSyncDll(); }
};

/// Starts from "Loaded" as far as DBMan goes: any manager an earlier test
/// left is freed first.
class LifecycleTest : public ::testing::Test {
protected:
    // DBMan is a global that outlives a single test, so freeing on both sides keeps one test's
    // manager out of the next, whatever state a failed test left.
    void SetUp() override { ::FreeSyncDll(); }
    void TearDown() override { ::FreeSyncDll(); }

    std::string Init(const TTestDatabase& db, const std::string& password) {
        return CallInit(db.Name(), db.Login().User, password);
    }
};

TEST_F(LifecycleTest, TestDbAndFreeBeforeInitDoNothing) {
    TLogCapture log(false);
    EXPECT_EQ(::TestDB(), 0);
    // The record is read straight after TestDB, before the FreeSyncDll calls below can replace it.
    EXPECT_FALSE(LastRaised().raised);
    ::FreeSyncDll();
    ::FreeSyncDll();
    EXPECT_FALSE(LastRaised().raised);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(LifecycleTest, FailedInitReportsAndLogsInOrder) {
    const std::string missing = (testsupport::TempFolder() / "no-such-folder" / "none.fdb").string();
    TLogCapture log(false);
    const std::string errorText = CallInit(missing, "SYSDBA", "x");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test, not a search of the whole text.
    ASSERT_EQ(errorText.rfind("Error: ", 0), 0u) << errorText;
    // Drops the 7 characters of "Error: ". The remaining message must come back word for word in
    // the exception line of the log.
    const std::string message = errorText.substr(7);
    EXPECT_NE(message.find("none.fdb"), std::string::npos) << message;
    EXPECT_FALSE(LastRaised().raised);
    EXPECT_EQ(DBMan, nullptr);
    EXPECT_EQ(::TestDB(), 0);

    const std::vector<std::string> texts = log.Texts();
    // Four is the smallest log that fits: the entry line, at least one manager line, the exception
    // line and the exit line. The check must be fatal, because the indexing and iterator
    // arithmetic below would run out of range on a shorter log.
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts.front(), "InitSyncDLL :  Enter In");
    EXPECT_EQ(texts[texts.size() - 2], "InitSyncDLL exception : " + message);
    EXPECT_EQ(texts.back(), "InitSyncDLL :  Exit");
    // The manager's own lines stand between them.
    EXPECT_NE(std::find(texts.begin() + 1, texts.end() - 2, "IBXMan - > OpenDB"), texts.end() - 2);
}

TEST_F(LifecycleTest, EmptyDatabaseNameFailsBeforeAnyServer) {
    const std::string errorText = CallInit("", "SYSDBA", "x");
    EXPECT_EQ(errorText, "Error: Database name is missing");
    EXPECT_EQ(DBMan, nullptr);
}

TEST_F(LifecycleTest, MissingClientLibraryIsReported) {
    ibx::SetClientLibraryNameForTests("libpaysync-no-such-client.so");
    TTestDatabase db;
    TFreeAtEnd freeAtEnd;
    const std::string errorText = Init(db, db.Login().Password);
    // The name is process-wide, so it is reset before the first ASSERT: a failure there returns at
    // once and would otherwise leave the bad name to every later test.
    ibx::SetClientLibraryNameForTests("");
    ASSERT_EQ(errorText.rfind("Error: ", 0), 0u);
    EXPECT_NE(errorText.find("libpaysync-no-such-client.so"), std::string::npos) << errorText;
    EXPECT_EQ(DBMan, nullptr);
    // The platform's library again.
    EXPECT_EQ(Init(db, db.Login().Password), "");
}

TEST_F(LifecycleTest, InitOpensTestDbClosesAndFreeGivesEverythingBack) {
    TTestDatabase db;
    TFreeAtEnd freeAtEnd;
    TLogCapture log(false);
    // Named strings rather than temporaries, so that their reference counts can still be read
    // after the library has been freed.
    AnsiString name(db.Name()), user(db.Login().User), password("any password");
    // Starts non-null, so the null check after the call proves that a successful start sets the
    // pointer itself.
    char* errorText = AnsiString("stale").Release();
    ::InitSyncDLL(name.Data(), user.Data(), password.Data(), 7, &errorText);
    EXPECT_EQ(errorText, nullptr);
    ASSERT_NE(DBMan, nullptr);
    EXPECT_TRUE(DBMan->GetDatabase()->Connected());
    EXPECT_EQ(DecimalSeparator, '.');
    EXPECT_TRUE(LogEnabled);

    // Discards the lines of the start, so that the exact comparison below covers TestDB alone.
    log.Clear();
    EXPECT_EQ(::TestDB(), 1);
    // Only the manager's own lines.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"IBXMan - > OpenDB", "IBXMan - > CloseDB"}));
    EXPECT_FALSE(DBMan->GetDatabase()->Connected());
    // The first TestDB left the connection closed, so this one has to open it again by itself.
    EXPECT_EQ(::TestDB(), 1);

    ::FreeSyncDll();
    EXPECT_FALSE(LastRaised().raised);
    EXPECT_EQ(DBMan, nullptr);
    // A count of 1 is the test's own reference; anything higher would mean the library still holds
    // the caller's string.
    EXPECT_EQ(name.RefCount(), 1);
    EXPECT_EQ(user.RefCount(), 1);
    EXPECT_EQ(password.RefCount(), 1);
    EXPECT_EQ(DecimalSeparator, '.');
    EXPECT_TRUE(LogEnabled);
    EXPECT_EQ(::TestDB(), 0);

    // Released: a new start works as the first did.
    EXPECT_EQ(Init(db, db.Login().Password), "");
    EXPECT_EQ(::TestDB(), 1);
}

TEST_F(LifecycleTest, SecondInitClosesAndDestroysTheEarlierManager) {
    TTestDatabase first, second;
    TFreeAtEnd freeAtEnd;
    first.WithSchema(false);
    second.WithSchema(false);
    ASSERT_EQ(Init(first, first.Login().Password), "");
    // No FreeSyncDll comes between the two starts: the second one has to release the first
    // database itself.
    ASSERT_EQ(Init(second, second.Login().Password), "");
    // Nothing holds the first database any more, so it can be dropped.
    EXPECT_NO_THROW(first.Drop());
    EXPECT_EQ(::TestDB(), 1);
}

TEST_F(LifecycleTest, FailedSecondInitKeepsTheEarlierManager) {
    TTestDatabase db;
    TFreeAtEnd freeAtEnd;
    db.WithSchema(false);
    db.Execute("insert into Documents (doc_id, doc_plugid) values (5, 3)");
    // The decree row shares key 5 with the document above, and the payment below is made on that
    // key.
    db.Execute("insert into punitivedecree (pdec_id) values (5)");
    ASSERT_EQ(Init(db, db.Login().Password), "");
    EXPECT_EQ(CallInit("", "SYSDBA", "x").rfind("Error: ", 0), 0u);
    EXPECT_EQ(::TestDB(), 1);
    EXPECT_EQ(CallDecree(5, "1", false, 2.5, 46010).errorText, "");
    // Reading the sum back through the test's own connection shows that the surviving manager
    // still writes to the database, not merely that it exists.
    EXPECT_EQ(db.Query("select pdec_paysum from punitivedecree"), (devdb::TRows{{"2.5"}}));
}

TEST_F(LifecycleTest, WrongPasswordOverTcpIsReported) {
    TTestDatabase db(testsupport::SharedServer());
    TFreeAtEnd freeAtEnd;
    // Adding to the real password gives a wrong one whatever the real one is.
    const std::string errorText = Init(db, db.Login().Password + "-wrong");
    ASSERT_EQ(errorText.rfind("Error: ", 0), 0u);
    EXPECT_NE(errorText.find("password"), std::string::npos) << errorText;
    EXPECT_EQ(::TestDB(), 0);
}

TEST_F(LifecycleTest, TestDbAfterTheServerWentAwayAnswersFalse) {
    TPrivateServer server;
    server.Start();
    {
        TTestDatabase db(server);
        db.WithSchema(false);
        ASSERT_EQ(Init(db, db.Login().Password), "");
        EXPECT_EQ(::TestDB(), 1);
        server.Kill();
        // TestDB turns the lost server into a plain 0 with nothing raised, while the payment call
        // below both raises and fills its error text.
        EXPECT_EQ(::TestDB(), 0);
        EXPECT_FALSE(LastRaised().raised);

        // A payment reports the lost server and raises it.
        TTaxCall call;
        call.toId = 1;
        call.writePayment = true;
        const TCallResult result = CallTax(call);
        EXPECT_TRUE(result.raised);
        // Payment errors start with "Error : ", with a space before the colon, unlike the "Error:
        // " of InitSyncDLL.
        EXPECT_EQ(result.errorText, "Error : " + result.raisedMessage);

        server.Start();
        EXPECT_EQ(::TestDB(), 1) << "the manager connects again";
        ::FreeSyncDll();
        EXPECT_FALSE(LastRaised().raised);
    }
}

TEST_F(LifecycleTest, FreeWhoseCloseFailsRaisesAndCanBeRetried) {
    TPrivateServer server;
    server.Start();
    TTestDatabase db(server);
    // TestDB is deliberately not called after this start: it would close the connection, and the
    // free below would have nothing left to fail on.
    ASSERT_EQ(Init(db, db.Login().Password), "");
    server.Kill();  // the open transaction cannot be committed any more
    ::FreeSyncDll();
    // Copied, because the next library call overwrites the record.
    const TCallResult first = LastRaised();
    EXPECT_TRUE(first.raised);
    EXPECT_NE(first.raisedMessage.find("connection"), std::string::npos) << first.raisedMessage;
    EXPECT_NE(DBMan, nullptr) << "the manager stays for a later try";
    // The retry needs a running server, and so does dropping the database when the body ends.
    server.Start();
    ::FreeSyncDll();
    EXPECT_FALSE(LastRaised().raised);
    EXPECT_EQ(DBMan, nullptr);
}

struct TNoManagerCase {
    const char* name;
    bool decree;
};

// The inherited SetUp frees any manager, which is what guarantees the state without one that these
// cases need.
class NoManagerTest : public LifecycleTest, public ::testing::WithParamInterface<TNoManagerCase> {};

TEST_P(NoManagerTest, PaymentWithoutInitFailsAndRaises) {
    // The lambda is called on the spot, so that filling in a tax call fits into one conditional
    // expression; both branches yield a TCallResult.
    const TCallResult result = GetParam().decree ? CallDecree(1, "1", false, 1, 46010) : [] {
        TTaxCall call;
        call.toId = 1;
        call.fnum = "1";
        call.writePayment = true;
        return CallTax(call);
    }();
    EXPECT_TRUE(result.raised);
    EXPECT_EQ(result.raisedMessage, "The database is not open: InitSyncDLL has not succeeded");
    EXPECT_EQ(result.errorText, "Error : " + result.raisedMessage);
    // The next call clears the record.
    EXPECT_EQ(::TestDB(), 0);
    EXPECT_FALSE(LastRaised().raised);
    EXPECT_EQ(LastRaised().raisedMessage, "");
}

// The generator makes the case name the test's suffix, as in
// Procedures/NoManagerTest.PaymentWithoutInitFailsAndRaises/Tax, so names must be unique and
// contain only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Procedures, NoManagerTest,
                         ::testing::Values(TNoManagerCase{"Tax", false}, TNoManagerCase{"Decree", true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace paysync::synctest
