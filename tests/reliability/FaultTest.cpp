// Server faults against a private server: the server killed (SIGKILL) in
// the middle of a payment, between calls and during InitSyncDLL; the
// database shut down and brought back; the library's attachment deleted
// from a second connection; the connection lost during the commit.
//
// Whatever happens, a call ends within kCallBound, either completes or
// fails with "Error : " and a raised failure, and leaves no half-written
// payment (read back by a second client once the server is back); TestDB
// answers False while the server is gone and True once it is back; and the
// next payment works without a new InitSyncDLL.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include "tests/reliability/ReliabilityFixture.h"
#include "tests/support/PrivateServer.h"

namespace paysync::reliability {
namespace {

using testsupport::TPrivateServer;
using testsupport::TTestDatabase;

constexpr int32_t kTax = 1;        // the tax row the calls pay, of document kTaxDoc
constexpr int32_t kTaxDoc = 10;
constexpr int32_t kDecreeDoc = 20;  // a penal-decree document with its decree row

enum class THarm { Kill, Shutdown, DeleteAttachment };

const char* HarmName(THarm harm) {
    switch (harm) {
        case THarm::Kill: return "Kill";
        case THarm::Shutdown: return "Shutdown";
        default: return "DeleteAttachment";
    }
}

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        fserver.Start();
        fdb = std::make_unique<TTestDatabase>(fserver);
        fdb->WithSchema(false);
        Exec("insert into Documents (doc_id, doc_plugid) values (10, 1)");
        Exec("insert into TaxInfo (ti_toid, ti_docid, ti_flags, ti_coment) values (1, 10, '0000', 'first')");
        Exec("insert into TaxInfo (ti_toid, ti_docid, ti_fnum, ti_FallSum, ti_flags) "
             "values (2, 10, '555', 4.5, '1000')");
        Exec("insert into Documents (doc_id, doc_plugid, doc_fnum) values (20, 3, '1/01.12.25')");
        Exec("insert into punitivedecree (pdec_id, pdec_payinfo, pdec_paysum) "
             "values (20, '             1/01.12.25    5.00' || ascii_char(10), 5)");
        // Rows no call names; they must never change.
        Exec("insert into Documents (doc_id, doc_plugid, doc_fnum, Doc_Price) values (30, 1, '9', 3)");
        Exec("insert into TaxInfo (ti_toid, ti_docid, ti_fnum, ti_FallSum, ti_flags) values (31, 30, '9', 3, '1000')");
        Exec("insert into Documents (doc_id, doc_plugid) values (40, 3)");
        Exec("insert into punitivedecree (pdec_id, pdec_paysum) values (40, 0)");
        ASSERT_EQ(CallInit(fdb->Name(), "SYSDBA", fserver.Password()).errorText, "");
        fbefore = Snapshot(*fdb);
        fotherThanTax = Snapshot(*fdb, "ti_toid <> 1", "doc_id <> 10", "");
        fotherThanDecree = Snapshot(*fdb, "", "doc_id <> 20", "pdec_id <> 20");
    }

    void TearDown() override {
        FreeSyncDll();
        if (!fserver.Running()) fserver.Start();
        Online();
        // Whatever the fault, the library gives its attachments back.
        EXPECT_EQ(fdb->Query("select count(*) from mon$attachments where mon$attachment_id <> current_connection "
                             "and mon$remote_protocol is not null"),
                  (devdb::TRows{{"0"}}))
            << "attachments left open after FreeSyncDll";
        fdb.reset();
        fserver.Kill();  // its database is dropped: nothing to wait for
    }

    void Exec(const std::string& sql) { fdb->Execute(sql); }

    std::string Gfix(const std::string& args) {
        return "gfix " + args + " -user SYSDBA -password '" + fserver.Password() + "' '" + fdb->Name() + "'";
    }
    void Online() {
        if (fshut) {
            std::string out;
            ASSERT_EQ(RunCommand(Gfix("-online normal"), &out), 0) << out;
            fshut = false;
        }
    }

    void Harm(THarm harm) {
        switch (harm) {
            case THarm::Kill: fserver.Kill(); break;
            case THarm::Shutdown: {
                std::string out;
                ASSERT_EQ(RunCommand(Gfix("-shut full -force 0"), &out), 0) << out;
                fshut = true;
                break;
            }
            case THarm::DeleteAttachment: {
                devdb::TDevConnection second(fdb->Name(), fdb->Login());
                second.Execute("delete from mon$attachments where mon$attachment_id <> current_connection");
                break;
            }
        }
    }
    void Recover(THarm harm) {
        if (harm == THarm::Kill) fserver.Start();
        if (harm == THarm::Shutdown) Online();
    }
    static bool TakesServerDown(THarm harm) { return harm != THarm::DeleteAttachment; }

    void ExpectTestDB(bool expected, const char* when) {
        std::chrono::duration<double> took{};
        EXPECT_EQ(CallTestDB(took), expected) << "TestDB " << when;
        EXPECT_LT(took, kCallBound) << "TestDB " << when;
    }

    static void ExpectFailedInTime(const TCall& call, const char* what) {
        EXPECT_LT(call.took, kCallBound) << what;
        EXPECT_TRUE(call.FailedAsReported())
            << what << ": ErrorText \"" << call.errorText << "\", raised " << call.raised << " \""
            << call.raisedMessage << "\"";
    }
    static void ExpectSucceeded(const TCall& call, const char* what) {
        EXPECT_LT(call.took, kCallBound) << what;
        EXPECT_TRUE(call.Succeeded()) << what << ": ErrorText \"" << call.errorText << "\", raised \""
                                      << call.raisedMessage << "\"";
    }

    /// A tax payment with every step on (payment, cancellation, totals).
    static host::TaxPayment FullTaxCall() {
        host::TaxPayment args = DeskTax(kTax, "7001");
        args.markCancelled = true;
        return args;
    }

    /// The payment of FullTaxCall is there exactly once, whole, and nothing
    /// else changed.
    void ExpectTaxPaidOnce() {
        EXPECT_EQ(fdb->Query("select ti_fnum, ti_fid, ti_fdate, ti_paidsum, ti_FallSum, ti_flags, ti_coment "
                             "from TaxInfo where ti_toid = 1"),
                  (devdb::TRows{{"7001", "7", "19.12.2025 12:00:00", "12.5", "12.8", "1010",
                                 "!!! \xC0\xED\xF3\xEB\xE8\xF0\xE0\xED\xE0 : first - "
                                 "\xCE\xF1\xF2\xF0\xE8\xEA\xF1 \xCA\xE0\xF1\xE0"}}));
        EXPECT_EQ(fdb->Query("select doc_fnum, Doc_Price from Documents where doc_id = 10"),
                  (devdb::TRows{{"555;7001", "17.3"}}));
        EXPECT_EQ(Snapshot(*fdb, "ti_toid <> 1", "doc_id <> 10", ""), fotherThanTax);
    }
    void ExpectDecreePaidOnce() {
        EXPECT_EQ(fdb->Query("select pdec_payinfo, pdec_paysum, pdec_paydate from punitivedecree where pdec_id = 20"),
                  (devdb::TRows{{"             1/01.12.25    5.00\n          7002/19.12.25   12.50\n", "17.5",
                                 "19.12.2025 00:00:00"}}));
        EXPECT_EQ(fdb->Query("select doc_fnum from Documents where doc_id = 20"),
                  (devdb::TRows{{"1/01.12.25;7002/19.12.25"}}));
        EXPECT_EQ(Snapshot(*fdb, "", "doc_id <> 20", "pdec_id <> 20"), fotherThanDecree);
    }

    TPrivateServer fserver;
    std::unique_ptr<TTestDatabase> fdb;
    std::string fbefore;
    std::string fotherThanTax;     // every row but those of tax 1 and its document
    std::string fotherThanDecree;  // every row but those of decree document 20
    bool fshut = false;
};

// ---------------------------------------------------------------------------
// Harm in the middle of a call, right before one of its statements runs.

/// How long after the loss of its connection a harmed call may still run.
constexpr std::chrono::seconds kAfterLoss{2};

struct THarmCase {
    THarm harm;
    bool decree;        // SinhTakeInfoProcbyDoc, else SyncTaxInfoProc
    const char* before; // the statement (as the log shows it) before which the harm is done
    const char* label;
};

void PrintTo(const THarmCase& c, std::ostream* out) { *out << HarmName(c.harm) << " before " << c.before; }

class HarmDuringCall : public FaultTest, public ::testing::WithParamInterface<THarmCase> {};

TEST_P(HarmDuringCall, FailsWholeAndTheNextCallWorks) {
    const THarmCase& c = GetParam();

    TCall call;
    std::chrono::steady_clock::time_point harmed;
    {
        THarmOnLog harm(c.before, [&] {
            Harm(c.harm);
            harmed = std::chrono::steady_clock::now();
        });
        call = c.decree ? CallDecree(kDecreeDoc, "7002", false, 12.5, 46010.5) : CallTax(FullTaxCall());
        ASSERT_TRUE(harm.Done()) << "the call never logged " << c.before;
    }
    const auto afterLoss = std::chrono::steady_clock::now() - harmed;
    ExpectFailedInTime(call, "the harmed call");
    // A connection given up on is not waited on: the call ends soon after
    // the loss, not at its bound.
    EXPECT_LT(afterLoss, kAfterLoss) << "the harmed call";
    if (TakesServerDown(c.harm)) ExpectTestDB(false, "while the server is down");

    Recover(c.harm);
    EXPECT_EQ(Snapshot(*fdb), fbefore) << "the harmed call left part of its work";

    const TCall next = c.decree ? CallDecree(kDecreeDoc, "7002", false, 12.5, 46010.5) : CallTax(FullTaxCall());
    ExpectSucceeded(next, "the next call, without a new InitSyncDLL");
    if (c.decree)
        ExpectDecreePaidOnce();
    else
        ExpectTaxPaidOnce();
    ExpectTestDB(true, "once the server is back");
}

// The statements of each procedure in the order they run; a harm before the
// last one finds the earlier ones done in the open transaction.
const THarmCase kHarmCases[] = {
    {THarm::Kill, false, "Select * from TaxInfo", "TaxRead"},
    {THarm::Kill, false, "select ti_fnum, ti_flags, ti_coment", "TaxLock"},
    {THarm::Kill, false, "Update TaxInfo set ti_fnum", "TaxPayment"},
    {THarm::Kill, false, "Update TaxInfo set ti_flags", "TaxCancellation"},
    {THarm::Kill, false, "Select ti_docid", "TotalsDocId"},
    {THarm::Kill, false, "select doc_id, doc_fnum, Doc_Price, current_transaction from Documents", "TotalsLock"},
    {THarm::Kill, false, "Select distinct ti_fnum", "TotalsTaxes"},
    {THarm::Kill, false, "Update Documents set doc_fnum", "TotalsWrite"},
    {THarm::Kill, true, "Select doc_fnum,doc_plugid", "DecreeDocRead"},
    {THarm::Kill, true, "select doc_fnum, doc_plugid", "DecreeDocLock"},
    {THarm::Kill, true, "select pdec_payinfo", "DecreeRead"},
    {THarm::Kill, true, "select pdec_payinfo, pdec_paysum", "DecreeLock"},
    {THarm::Kill, true, "Update punitivedecree set pdec_paydate", "DecreeWrite"},
    {THarm::Kill, true, "Update documents set doc_fnum", "DecreeDocWrite"},
    {THarm::Shutdown, false, "Update TaxInfo set ti_flags", "TaxCancellation"},
    {THarm::Shutdown, false, "Update Documents set doc_fnum", "TotalsWrite"},
    {THarm::Shutdown, true, "Update documents set doc_fnum", "DecreeDocWrite"},
    {THarm::DeleteAttachment, false, "Update TaxInfo set ti_flags", "TaxCancellation"},
    {THarm::DeleteAttachment, false, "Update Documents set doc_fnum", "TotalsWrite"},
    {THarm::DeleteAttachment, true, "Update documents set doc_fnum", "DecreeDocWrite"},
};

INSTANTIATE_TEST_SUITE_P(Faults, HarmDuringCall, ::testing::ValuesIn(kHarmCases),
                         [](const auto& p) {
                             return std::string(HarmName(p.param.harm)) + "Before" + p.param.label;
                         });

// ---------------------------------------------------------------------------
// Harm between calls: with the connection InitSyncDLL left open, and with
// the connection closed by a finished call.

struct TBetweenCase {
    THarm harm;
    bool afterCall;  // a finished call (connection closed), else right after InitSyncDLL
};

void PrintTo(const TBetweenCase& c, std::ostream* out) {
    *out << HarmName(c.harm) << (c.afterCall ? " after a call" : " after InitSyncDLL");
}

class HarmBetweenCalls : public FaultTest, public ::testing::WithParamInterface<TBetweenCase> {};

TEST_P(HarmBetweenCalls, CallsFailWhileDownAndWorkOnceBack) {
    const TBetweenCase& c = GetParam();
    if (c.afterCall) {
        ExpectSucceeded(CallTax({.toId = 31, .fnum = "x", .writePayment = false, .updateDocument = false}),
                        "a call that writes nothing");
    }
    Harm(c.harm);
    if (!TakesServerDown(c.harm)) {
        // The library learns of the loss on its next call, which must fail
        // as reported (or reconnect and succeed).
        const TCall first = CallTax(FullTaxCall());
        EXPECT_TRUE(first.Succeeded() || first.FailedAsReported()) << first.errorText;
        if (first.Succeeded()) {
            ExpectTaxPaidOnce();
            return;
        }
    } else {
        ExpectTestDB(false, "while the server is down");
        ExpectFailedInTime(CallTax(FullTaxCall()), "a payment while the server is down");
        ExpectTestDB(false, "while the server is still down");
        ExpectFailedInTime(CallDecree(kDecreeDoc, "7002", false, 12.5, 46010.5), "a decree while the server is down");
    }
    Recover(c.harm);
    EXPECT_EQ(Snapshot(*fdb), fbefore);

    ExpectSucceeded(CallTax(FullTaxCall()), "the first payment once the server is back");
    ExpectTaxPaidOnce();
    ExpectTestDB(true, "once the server is back");
}

INSTANTIATE_TEST_SUITE_P(Faults, HarmBetweenCalls,
                         ::testing::Values(TBetweenCase{THarm::Kill, false}, TBetweenCase{THarm::Kill, true},
                                           TBetweenCase{THarm::Shutdown, false}, TBetweenCase{THarm::Shutdown, true},
                                           TBetweenCase{THarm::DeleteAttachment, false},
                                           TBetweenCase{THarm::DeleteAttachment, true}),
                         [](const auto& p) {
                             return std::string(HarmName(p.param.harm)) +
                                    (p.param.afterCall ? "AfterACall" : "AfterInit");
                         });

// ---------------------------------------------------------------------------
// Harm during InitSyncDLL, right before the manager connects.

void PrintTo(THarm harm, std::ostream* out) { *out << HarmName(harm); }

class HarmDuringInit : public FaultTest, public ::testing::WithParamInterface<THarm> {};

TEST_P(HarmDuringInit, FailsReportedAndKeepsTheEarlierManager) {
    // A second InitSyncDLL while the first manager is in place: its failure
    // keeps that manager, which works once the server is back.
    TCall init;
    {
        THarmOnLog harm("IBXMan - > OpenDB", [&] { Harm(GetParam()); });
        init = CallInit(fdb->Name(), "SYSDBA", fserver.Password());
        ASSERT_TRUE(harm.Done());
    }
    EXPECT_LT(init.took, kCallBound);
    EXPECT_EQ(init.errorText.rfind("Error: ", 0), 0u) << init.errorText;
    EXPECT_FALSE(init.raised) << init.raisedMessage;
    ExpectTestDB(false, "while the server is down");

    Recover(GetParam());
    ExpectSucceeded(CallTax(FullTaxCall()), "a payment through the earlier manager");
    ExpectTaxPaidOnce();
    ExpectTestDB(true, "once the server is back");
}

TEST_P(HarmDuringInit, WithoutAnEarlierManagerPaymentsFailUntilANewInit) {
    FreeSyncDll();
    TCall init;
    {
        THarmOnLog harm("IBXMan - > OpenDB", [&] { Harm(GetParam()); });
        init = CallInit(fdb->Name(), "SYSDBA", fserver.Password());
        ASSERT_TRUE(harm.Done());
    }
    EXPECT_LT(init.took, kCallBound);
    EXPECT_EQ(init.errorText.rfind("Error: ", 0), 0u) << init.errorText;
    Recover(GetParam());
    ExpectTestDB(false, "without a manager");
    ExpectFailedInTime(CallTax(FullTaxCall()), "a payment without a manager");
    EXPECT_EQ(Snapshot(*fdb), fbefore);

    ASSERT_EQ(CallInit(fdb->Name(), "SYSDBA", fserver.Password()).errorText, "");
    ExpectSucceeded(CallTax(FullTaxCall()), "a payment after the new InitSyncDLL");
    ExpectTaxPaidOnce();
}

INSTANTIATE_TEST_SUITE_P(Faults, HarmDuringInit, ::testing::Values(THarm::Kill, THarm::Shutdown),
                         [](const auto& p) { return std::string(HarmName(p.param)); });

// ---------------------------------------------------------------------------
// The connection lost while the server works on the commit: the client
// cannot know whether the payment was committed, and must say so.

// Killed 1.5 s into a commit that spins, and started again at once or not:
// back within the call's bound (5 s here), the read-back, tried again,
// finds the rows as they were (the server died before it committed) and the
// call says "not stored"; left down, the outcome stays unknown, and the
// call ends at its bound.
class KilledDuringCommit : public FaultTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledDuringCommit, SettledWhenBackWithinTheBound) {
    const bool restart = GetParam();
    setenv("PAYSYNC_CALL_TIMEOUT", "5", 1);
    // The commit of a transaction that changed TaxInfo spins for up to 30 s,
    // long enough to kill the server while it is in the commit.
    Exec("create table slow_commit (id integer)");
    Exec("insert into slow_commit values (1)");
    Exec("create trigger taxinfo_slow for TaxInfo after update as begin "
         "rdb$set_context('USER_TRANSACTION', 'SLOW_COMMIT', '1'); end");
    Exec("create trigger slow_commit_spin on transaction commit as "
         "declare variable deadline timestamp; begin "
         "if (rdb$get_context('USER_TRANSACTION', 'SLOW_COMMIT') = '1' and exists(select 1 from slow_commit)) then "
         "begin deadline = cast('now' as timestamp) + 30.0 / 86400; "
         "while (cast('now' as timestamp) < deadline) do begin end end end");
    fbefore = Snapshot(*fdb);
    // An attachment reads the database triggers when it opens: close the
    // one InitSyncDLL opened, so the call's attachment has them.
    ExpectTestDB(true, "before the call");

    std::thread killer;
    TCall call;
    {
        // The last statement is logged right before it runs; the commit
        // follows at once and spins.
        THarmOnLog harm("Update Documents set doc_fnum", [&] {
            killer = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                fserver.Kill();
                if (restart) fserver.Start();
            });
        });
        call = CallTax(FullTaxCall());
        ASSERT_TRUE(harm.Done());
    }
    killer.join();
    unsetenv("PAYSYNC_CALL_TIMEOUT");
    ExpectFailedInTime(call, "the call whose commit was cut off");
    char state[6] = {};
    const int32_t outcome = paysync_last_outcome(nullptr, state, nullptr, 0);
    if (restart) {
        EXPECT_EQ(call.errorText.rfind("Error : The payment was not stored and can be made again", 0), 0u)
            << call.errorText;
        EXPECT_LT(call.took, std::chrono::seconds(5));
        EXPECT_EQ(outcome, PAYSYNC_OUTCOME_NOT_STORED);
    } else {
        EXPECT_NE(call.errorText.find("The outcome of the commit is unknown"), std::string::npos) << call.errorText;
        EXPECT_NE(call.errorText.find("no read-back within the call's bound"), std::string::npos) << call.errorText;
        EXPECT_GE(call.took, std::chrono::milliseconds(4000));
        EXPECT_LT(call.took, std::chrono::milliseconds(5500));
        EXPECT_EQ(outcome, PAYSYNC_OUTCOME_UNKNOWN);
        EXPECT_STREQ(state, "08007");
        fserver.Start();
    }
    EXPECT_EQ(Snapshot(*fdb), fbefore) << "the commit never finished, so nothing may be there";
    Exec("delete from slow_commit");
    ExpectSucceeded(CallTax(FullTaxCall()), "the next payment");
    ExpectTaxPaidOnce();
}

INSTANTIATE_TEST_SUITE_P(Faults, KilledDuringCommit, ::testing::Bool(),
                         [](const auto& p) { return std::string(p.param ? "StartedAgain" : "LeftDown"); });

// Many decree payments, the server killed a random 0 to 3 ms after the
// last statement's log line (before, during or after the commit) and
// started again 0.3 to 0.5 s later, within the call's bound of 3 s. After
// each call the decree holds the payment once after a success, not at all
// after any failure but "unknown" (and once after the retry), and for
// "unknown" the truth is counted. PAYSYNC_KILL_COUNT sets the number of
// calls (3 by default; RELIABILITY.md has longer runs).
TEST_F(FaultTest, KillsAndRestartsWithinTheBoundLoseAndDoubleNothing) {
    const char* countText = std::getenv("PAYSYNC_KILL_COUNT");
    const int count = countText ? std::atoi(countText) : 3;
    const char* seedText = std::getenv("PAYSYNC_KILL_SEED");
    const unsigned seed = seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
    std::mt19937 random(seed);
    setenv("PAYSYNC_CALL_TIMEOUT", "3", 1);
    struct {
        int succeeded = 0, notStored = 0, failed = 0, unknownStored = 0, unknownNotStored = 0;
        int lost = 0, doubled = 0;
    } seen;
    auto payments = [&](const std::string& receipt) {
        const devdb::TRows rows = fdb->Query("select pdec_payinfo from punitivedecree where pdec_id = 20");
        const std::string info = rows.empty() || !rows[0][0] ? std::string() : *rows[0][0];
        size_t n = 0;
        const std::string line = " " + receipt + "/19.12.25";
        for (size_t at = info.find(line); at != std::string::npos; at = info.find(line, at + 1)) ++n;
        return n;
    };
    for (int i = 0; i < count; ++i) {
        const std::string receipt = std::to_string(8000 + i);
        const auto delay = std::chrono::microseconds(random() % 3000);
        const auto down = std::chrono::milliseconds(300 + random() % 200);
        std::thread killer;
        TCall call;
        {
            THarmOnLog harm("Update documents set doc_fnum", [&] {
                killer = std::thread([&, delay, down] {
                    std::this_thread::sleep_for(delay);
                    fserver.Kill();
                    std::this_thread::sleep_for(down);
                    fserver.Start();
                });
            });
            call = CallDecree(kDecreeDoc, receipt, false, 12.5, 46010.5);
        }
        killer.join();
        EXPECT_LT(call.took, std::chrono::milliseconds(3500)) << "call " << i;
        const size_t stored = payments(receipt);
        if (stored > 1) ++seen.doubled;
        if (call.Succeeded()) {
            ++seen.succeeded;
            if (stored == 0) ++seen.lost;
        } else if (call.errorText.find("The outcome of the commit is unknown") != std::string::npos) {
            ++(stored ? seen.unknownStored : seen.unknownNotStored);
            if (!stored) ExpectSucceeded(CallDecree(kDecreeDoc, receipt, false, 12.5, 46010.5), "the retry");
        } else {
            ++(call.errorText.find("was not stored") != std::string::npos ? seen.notStored : seen.failed);
            if (stored != 0) ++seen.doubled;
            ExpectSucceeded(CallDecree(kDecreeDoc, receipt, false, 12.5, 46010.5), "the retry");
            if (payments(receipt) != 1) ++seen.lost;
        }
    }
    unsetenv("PAYSYNC_CALL_TIMEOUT");
    std::printf("killed and restarted %d (seed %u): succeeded %d, not stored %d, other failures %d, "
                "unknown %d (stored %d, not stored %d); lost %d, doubled %d\n",
                count, seed, seen.succeeded, seen.notStored, seen.failed,
                seen.unknownStored + seen.unknownNotStored, seen.unknownStored, seen.unknownNotStored, seen.lost,
                seen.doubled);
    EXPECT_EQ(seen.lost, 0);
    EXPECT_EQ(seen.doubled, 0);
}

// ---------------------------------------------------------------------------
// The server killed between a statement it refused and the roll-back: the
// roll-back fails too (the client answers with the refused statement's
// status), and must not take the refusal's place: ErrorText and the raised
// failure both carry the refusal.

class HarmBeforeRollback : public FaultTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HarmBeforeRollback, TheRefusalReachesTheHost) {
    const bool decree = GetParam();
    Exec("create exception e_refused 'refused by the test'");
    Exec(std::string("create trigger refuse_update for ") + (decree ? "punitivedecree" : "TaxInfo") +
         " before update as begin exception e_refused; end");
    fbefore = Snapshot(*fdb);
    ExpectTestDB(true, "before the call");  // the next attachment has the trigger

    TCall call;
    {
        THarmOnLog harm("TIBXMan.ExecSQL exception", [&] { fserver.Kill(); });
        call = decree ? CallDecree(kDecreeDoc, "7002", false, 12.5, 46010.5) : CallTax(FullTaxCall());
        ASSERT_TRUE(harm.Done()) << "no statement was refused";
    }
    ExpectFailedInTime(call, "the refused call");
    EXPECT_NE(call.raisedMessage.find("refused by the test"), std::string::npos) << call.raisedMessage;

    fserver.Start();
    EXPECT_EQ(Snapshot(*fdb), fbefore);
    Exec("drop trigger refuse_update");
    const TCall next = decree ? CallDecree(kDecreeDoc, "7002", false, 12.5, 46010.5) : CallTax(FullTaxCall());
    ExpectSucceeded(next, "the next call, without a new InitSyncDLL");
    if (decree)
        ExpectDecreePaidOnce();
    else
        ExpectTaxPaidOnce();
}

INSTANTIATE_TEST_SUITE_P(Faults, HarmBeforeRollback, ::testing::Bool(),
                         [](const auto& p) { return std::string(p.param ? "Decree" : "Tax"); });

// ---------------------------------------------------------------------------
// A server that stops answering (SIGSTOP): mid-call, at connect and during
// the commit, the call ends within its bound and says why.
//
// The bounds here: PAYSYNC_CONNECT_TIMEOUT=1 and PAYSYNC_CALL_TIMEOUT=3
// seconds (the defaults are 10 and 20, see README); a cut call must end
// within its bound and kSlack.

constexpr std::chrono::seconds kTestConnectTimeout{1};
constexpr std::chrono::seconds kTestCallTimeout{3};
constexpr std::chrono::seconds kSlack{2};

class TimeBoundTest : public FaultTest {
protected:
    void SetUp() override {
        setenv("PAYSYNC_CONNECT_TIMEOUT", std::to_string(kTestConnectTimeout.count()).c_str(), 1);
        setenv("PAYSYNC_CALL_TIMEOUT", std::to_string(kTestCallTimeout.count()).c_str(), 1);
        FaultTest::SetUp();
    }
    void TearDown() override {
        Thaw();
        // Whatever a cut left on the server ends once the server notices
        // the closed connection; the fixture then finds no attachment left.
        WaitForNoOtherAttachment();
        FaultTest::TearDown();
        unsetenv("PAYSYNC_CONNECT_TIMEOUT");
        unsetenv("PAYSYNC_CALL_TIMEOUT");
    }

    void Freeze() {
        ASSERT_EQ(kill(fserver.Pid(), SIGSTOP), 0);
        ffrozen = true;
    }
    void Thaw() {
        if (ffrozen) kill(fserver.Pid(), SIGCONT);
        ffrozen = false;
    }
    void WaitForNoOtherAttachment() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline &&
               fdb->Query("select count(*) from mon$attachments where mon$attachment_id <> current_connection "
                          "and mon$remote_protocol is not null") != devdb::TRows{{"0"}})
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    /// Cut at its bound, with outcome as the library settled it.
    static void ExpectCutInTime(const TCall& call, std::chrono::seconds bound, const char* variable,
                                int32_t outcome = PAYSYNC_OUTCOME_TIMED_OUT) {
        EXPECT_TRUE(call.FailedAsReported()) << call.errorText;
        EXPECT_EQ(paysync_last_outcome(nullptr, nullptr, nullptr, 0), outcome) << call.errorText;
        EXPECT_LT(call.took, bound + kSlack);
        EXPECT_NE(call.errorText.find("did not answer in time"), std::string::npos) << call.errorText;
        EXPECT_NE(call.errorText.find(variable), std::string::npos) << call.errorText;
    }

    bool ffrozen = false;
};

TEST_F(TimeBoundTest, ServerFrozenMidCallIsCutAtTheCallBound) {
    for (const bool decree : {false, true}) {
        SCOPED_TRACE(decree ? "decree" : "tax");
        TCall call;
        {
            THarmOnLog harm(decree ? "Update punitivedecree" : "Update TaxInfo set ti_fnum", [&] { Freeze(); });
            call = decree ? CallDecree(kDecreeDoc, "7002", false, 12.5, 46010.5) : CallTax(FullTaxCall());
            ASSERT_TRUE(harm.Done());
        }
        ExpectCutInTime(call, kTestCallTimeout, "PAYSYNC_CALL_TIMEOUT");
        EXPECT_GE(call.took, kTestCallTimeout - std::chrono::milliseconds(100)) << "cut before its bound";
        Thaw();
        WaitForNoOtherAttachment();
        EXPECT_EQ(Snapshot(*fdb), fbefore) << "the cut call left part of its work";
    }
    ExpectSucceeded(CallTax(FullTaxCall()), "the next call, without a new InitSyncDLL");
    ExpectTaxPaidOnce();
}

TEST_F(TimeBoundTest, ServerFrozenAtConnectIsCutAtTheConnectTimeout) {
    // A finished call closes its connection: the next one connects.
    ExpectSucceeded(CallTax({.toId = 31, .fnum = "x", .writePayment = false, .updateDocument = true}),
                    "a call that writes nothing");
    Freeze();
    ExpectCutInTime(CallTax(FullTaxCall()), kTestConnectTimeout, "PAYSYNC_CONNECT_TIMEOUT");
    ExpectTestDB(false, "while the server is frozen");
    const TCall init = CallInit(fdb->Name(), "SYSDBA", fserver.Password());
    EXPECT_EQ(init.errorText.rfind("Error: The server did not answer in time", 0), 0u) << init.errorText;
    EXPECT_LT(init.took, kTestConnectTimeout + kSlack);
    Thaw();

    EXPECT_EQ(Snapshot(*fdb), fbefore);
    ExpectSucceeded(CallTax(FullTaxCall()), "the first payment once the server answers, through the earlier manager");
    ExpectTaxPaidOnce();
}

TEST_F(TimeBoundTest, CallCutDuringTheCommitReportsAnUnknownOutcome) {
    // The commit spins for 6 s, past the call's bound.
    Exec("create table slow_commit (id integer)");
    Exec("insert into slow_commit values (1)");
    Exec("create trigger taxinfo_slow for TaxInfo after update as begin "
         "rdb$set_context('USER_TRANSACTION', 'SLOW_COMMIT', '1'); end");
    Exec("create trigger slow_commit_spin on transaction commit as "
         "declare variable deadline timestamp; begin "
         "if (rdb$get_context('USER_TRANSACTION', 'SLOW_COMMIT') = '1' and exists(select 1 from slow_commit)) then "
         "begin deadline = cast('now' as timestamp) + 6.0 / 86400; "
         "while (cast('now' as timestamp) < deadline) do begin end end end");
    ExpectTestDB(true, "before the call");  // the call's attachment has the triggers

    const TCall call = CallTax(FullTaxCall());
    ExpectCutInTime(call, kTestCallTimeout, "PAYSYNC_CALL_TIMEOUT", PAYSYNC_OUTCOME_UNKNOWN);
    EXPECT_NE(call.errorText.find("outcome of the commit is unknown"), std::string::npos) << call.errorText;
}

// An attach cannot be cut while it waits: a connect timeout above the
// call's bound is held to what is left of the bound, and the message names
// the call's bound.
TEST_F(TimeBoundTest, ConnectTimeoutAboveTheCallBoundEndsWithTheCall) {
    ExpectSucceeded(CallTax({.toId = 31, .fnum = "x", .writePayment = false, .updateDocument = true}),
                    "a call that writes nothing");
    setenv("PAYSYNC_CONNECT_TIMEOUT", "10", 1);
    setenv("PAYSYNC_CALL_TIMEOUT", "2", 1);
    Freeze();
    const TCall call = CallTax(FullTaxCall());
    ExpectCutInTime(call, std::chrono::seconds(2), "PAYSYNC_CALL_TIMEOUT");
    EXPECT_EQ(call.errorText.find("PAYSYNC_CONNECT_TIMEOUT"), std::string::npos) << call.errorText;
    Thaw();
    EXPECT_EQ(Snapshot(*fdb), fbefore);
}

// TestDB only probes: with the server frozen and the transaction of an
// earlier call left open, its close is cut at the connect bound (1 s), not
// the call's (3 s).
TEST_F(TimeBoundTest, TestDBAgainstAFrozenServerEndsAtTheConnectBound) {
    // No such row: the call returns with its transaction left open.
    ExpectSucceeded(CallTax({.toId = 999, .fnum = "x", .writePayment = true, .updateDocument = false}),
                    "a call for a missing row");
    Freeze();
    std::chrono::duration<double> took{};
    EXPECT_FALSE(CallTestDB(took));
    EXPECT_LT(took, kTestCallTimeout - std::chrono::milliseconds(500));
    EXPECT_GE(took, kTestConnectTimeout - std::chrono::milliseconds(100));
    Thaw();
    WaitForNoOtherAttachment();
    EXPECT_TRUE(CallTestDB(took));
}

// The wait for the call's turn counts in its bound: a second host thread
// whose call cannot get its turn within its bound (3 s) fails with the
// bound's message and does nothing; the first call meanwhile holds the
// turn (a log hook of its own that waits 3.6 s).
TEST_F(TimeBoundTest, ACallThatCannotGetItsTurnInTimeFailsAndDoesNothing) {
    TCall waiting;
    std::thread second;
    TCall first;
    {
        THarmOnLog hold("Update TaxInfo set ti_fnum", [&] {
            second = std::thread([&] { waiting = CallDecree(kDecreeDoc, "7002", false, 12.5, 46010.5); });
            std::this_thread::sleep_for(std::chrono::milliseconds(3600));
        });
        first = CallTax(FullTaxCall());
        ASSERT_TRUE(hold.Done());
    }
    second.join();
    // Told in ErrorText: the raised record is the call's that held the turn.
    EXPECT_EQ(waiting.errorText.rfind("Error : The call did not get its turn in time", 0), 0u) << waiting.errorText;
    EXPECT_NE(waiting.errorText.find("PAYSYNC_CALL_TIMEOUT"), std::string::npos) << waiting.errorText;
    EXPECT_GE(waiting.took, kTestCallTimeout - std::chrono::milliseconds(100));
    EXPECT_LT(waiting.took, kTestCallTimeout + std::chrono::milliseconds(500));
    // The first call was cut at its own bound, mid-wait; the decree is untouched.
    EXPECT_FALSE(first.Succeeded());
    WaitForNoOtherAttachment();
    EXPECT_EQ(Snapshot(*fdb), fbefore);
}

}  // namespace
}  // namespace paysync::reliability
