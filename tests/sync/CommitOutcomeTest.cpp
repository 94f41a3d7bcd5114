// Commits lost with their connection, made for real: the library talks to
// a private server through a relay that cuts the connection at the commit,
// before the server has it or after it (the server commits, the client
// never hears). The call reads back what it wrote, under the rows' locks,
// and says what happened: stored (success), not stored (a failure that
// can be retried), or unknown. Every row is read back with a second client.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dbman/IBXMan.h"
#include "log/ODSLog.h"
#include "sync/SyncDLL.h"
#include "tests/support/CommitRelay.h"
#include "tests/support/PrivateServer.h"
#include "tests/sync/SyncFixture.h"

namespace paysync::synctest {
namespace {

using testsupport::TCommitCut;
using testsupport::TCommitRelay;
using testsupport::TTestDatabase;

constexpr int32_t kTaxDoc = 10;
constexpr int32_t kTax = 1;
constexpr int32_t kDecreeDoc = 20;
constexpr double kDate = 46010.5;  // 19.12.2025 12:00

constexpr const char* kNotStored = "The payment was not stored and can be made again: ";
constexpr const char* kUnknown = "The outcome of the commit is unknown: ";
constexpr const char* kConfirmed = "Commit confirmed after a lost connection";
constexpr const char* kReadingBack = "Commit lost with its connection: reading";

/// Every log line of the calls; a line that contains the awaited text runs
/// the action once, on the library's thread, before the library goes on.
class TLogWatch {
public:
    TLogWatch() { logtesting::SetLineHook(&TLogWatch::Line, this); }
    ~TLogWatch() { logtesting::SetLineHook(nullptr, nullptr); }
    TLogWatch(const TLogWatch&) = delete;
    TLogWatch& operator=(const TLogWatch&) = delete;

    void On(std::string text, std::function<void()> action) {
        fwaiting.push_back({std::move(text), std::move(action)});
    }
    bool Has(const std::string& text) const {
        for (const std::string& line : flines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    const std::vector<std::string>& Lines() const { return flines; }
    /// Drops the actions that have not run.
    void Forget() { fwaiting.clear(); }

private:
    struct TWait {
        std::string text;
        std::function<void()> action;
    };
    static void Line(void* context, const AnsiString& line) {
        auto& self = *static_cast<TLogWatch*>(context);
        self.flines.push_back(line.ToStd());
        for (TWait& wait : self.fwaiting) {
            if (wait.action && self.flines.back().find(wait.text) != std::string::npos) {
                std::function<void()> action = std::move(wait.action);
                wait.action = nullptr;
                action();
            }
        }
    }
    std::vector<std::string> flines;
    std::vector<TWait> fwaiting;
};

/// Runs sql on connection, again while the row it changes is still locked
/// by the lost transaction (whose commit the server may still be ending
/// when the read-back starts); the development client does not wait for
/// locks. Within 5 s.
void ExecuteWhenFree(devdb::TDevConnection& connection, const std::string& sql) {
    for (int attempt = 0;; ++attempt) {
        try {
            connection.Execute(sql);
            return;
        } catch (const devdb::EDevError&) {
            if (attempt == 500) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

/// The payments of these tests, each with the text of its last statement,
/// at whose log line the relay is armed.
/// PaidTaxAgain pays a tax row that is paid already: the call reads it and
/// writes nothing.
enum class TPayment { TaxWithRollUp, DecreePayment, DecreeCancellation, PaidTaxAgain };

/// The server's answers between the last statement's log line and the
/// commit: an update takes one round trip; the query of a call that writes
/// nothing two (its prepare, and its execute with the first fetch).
int Answers(TPayment payment) { return payment == TPayment::PaidTaxAgain ? 2 : 1; }

const char* LastStatement(TPayment payment) {
    switch (payment) {
    case TPayment::TaxWithRollUp: return "Update Documents set doc_fnum = ";
    case TPayment::PaidTaxAgain: return "Select * from TaxInfo where TI_TOID = 2";
    default: return "Update documents set doc_fnum=";
    }
}

class CommitOutcomeTest : public ::testing::Test {
protected:
    CommitOutcomeTest()
        : fserver(testsupport::SharedServer()), fdb(fserver), frelay(fserver.Port()) {}

    void SetUp() override {
        fdb.WithSchema(false);
        fdb.Execute("insert into Documents (doc_id, doc_plugid, doc_fnum) values (10, 1, '77')");
        fdb.Execute("insert into TaxInfo (ti_toid, ti_docid, ti_flags) values (1, 10, '0000')");
        fdb.Execute("insert into TaxInfo (ti_toid, ti_docid, ti_fnum, ti_FallSum, ti_flags) "
                    "values (2, 10, '77', 5, '1000')");
        fdb.Execute("insert into Documents (doc_id, doc_plugid, doc_fnum) values (20, 3, '41/01.12.25')");
        fdb.Execute("insert into punitivedecree (pdec_id, pdec_payinfo, pdec_paysum) "
                    "values (20, '            41/01.12.25   30.00' || ascii_char(10), 30)");
    }

    /// The library started through the relay, with the read-back bounds of
    /// the tests. A database trigger made before this is loaded with it.
    void Start(int lockSeconds = 5) {
        // The server closes a database at its last detach, and the next
        // attachment then waits about a second: this one stays.
        fholder = std::make_unique<devdb::TDevConnection>(fdb.Connect());
        ASSERT_EQ(CallInit(frelay.DatabaseName(fdb.Path()), fdb.Login().User, fdb.Login().Password), "");
        auto* manager = dynamic_cast<TIBXMan*>(DBMan.get());
        ASSERT_NE(manager, nullptr);
        manager->freadBackLockSeconds = lockSeconds;
        manager->freadBackConnectSeconds = 3;
    }

    void TearDown() override {
        ::FreeSyncDll();
        fholder.reset();
    }

    TCallResult Pay(TPayment payment) {
        switch (payment) {
        case TPayment::TaxWithRollUp: {
            TTaxCall call;
            call.toId = kTax;
            call.fnum = "500";
            call.writePayment = true;
            call.paidSum = 3;
            call.dds = 0.5;
            call.fallSum = 3;
            call.fdate = kDate;
            call.fid = 9;
            call.updateDocument = true;
            return CallTax(call);
        }
        case TPayment::PaidTaxAgain: {
            TTaxCall call;
            call.toId = 2;
            call.fnum = "600";
            call.writePayment = true;
            call.paidSum = 4;
            call.fdate = kDate;
            return CallTax(call);
        }
        case TPayment::DecreePayment: return CallDecree(kDecreeDoc, "123", false, 12.5, kDate);
        case TPayment::DecreeCancellation: return CallDecree(kDecreeDoc, "41", true, 30, kDate);
        }
        return {};
    }

    /// A payment whose commit the relay cuts.
    TCallResult PayCut(TPayment payment, TCommitCut cut, std::chrono::microseconds delay = {}) {
        fwatch.On(LastStatement(payment), [this, payment, cut, delay] { frelay.Arm(cut, delay, Answers(payment)); });
        const TCallResult result = Pay(payment);
        EXPECT_EQ(frelay.Cuts(), 1) << "the relay did not meet the commit";
        return result;
    }

    /// Every row the payments write.
    devdb::TRows State() {
        devdb::TRows rows = fdb.Query("select ti_toid, ti_fnum, ti_fid, ti_fdate, ti_paidsum, ti_DDS, ti_lihvi, "
                                      "ti_FallSum, ti_flags, ti_coment from TaxInfo order by ti_toid");
        for (auto& row : fdb.Query("select doc_id, doc_fnum, Doc_Price from Documents order by doc_id"))
            rows.push_back(row);
        for (auto& row : fdb.Query("select pdec_payinfo, pdec_paysum, pdec_paydate from punitivedecree"))
            rows.push_back(row);
        return rows;
    }

    /// The state an uncut payment leaves, from a twin database.
    devdb::TRows StateAfterUncut(TPayment payment);

    Row DecreeRow() { return fdb.Query("select pdec_payinfo, pdec_paysum, pdec_paydate from punitivedecree")[0]; }

    static size_t Count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    testsupport::TPrivateServer& fserver;
    TTestDatabase fdb;
    TCommitRelay frelay;
    TLogWatch fwatch;
    std::unique_ptr<devdb::TDevConnection> fholder;
};

void ExpectSucceeded(const TCallResult& result) {
    EXPECT_EQ(result.errorText, "");
    EXPECT_FALSE(result.raised) << result.raisedMessage;
}

void ExpectFailed(const TCallResult& result, const std::string& prefix) {
    EXPECT_TRUE(result.raised);
    EXPECT_EQ(result.errorText, "Error : " + result.raisedMessage);
    EXPECT_EQ(result.raisedMessage.rfind(prefix, 0), 0u) << result.raisedMessage;
}

struct TCutCase {
    const char* name;
    TPayment payment;
    TCommitCut cut;
    bool stored;  // what the server did, and so what the call must say
};

void PrintTo(const TCutCase& c, std::ostream* os) { *os << c.name; }

class CutCommitTest : public CommitOutcomeTest, public ::testing::WithParamInterface<TCutCase> {};

TEST_P(CutCommitTest, SaysWhatTheServerDidAndLeavesThePaymentOnce) {
    const TCutCase& c = GetParam();
    Start();
    const devdb::TRows before = State();
    const TCallResult result = PayCut(c.payment, c.cut);
    const devdb::TRows afterCut = State();
    if (c.payment == TPayment::PaidTaxAgain) {
        // Nothing to settle, and nothing left over: the lost commit ended
        // with its unit of work, and the next payment stores.
        ExpectSucceeded(result);
        EXPECT_FALSE(fwatch.Has(kReadingBack));
        EXPECT_TRUE(fwatch.Has("the call wrote nothing"));
        EXPECT_EQ(afterCut, before);
        ExpectSucceeded(Pay(TPayment::TaxWithRollUp));
        EXPECT_EQ(State(), StateAfterUncut(TPayment::TaxWithRollUp));
        return;
    }
    EXPECT_TRUE(fwatch.Has(kReadingBack));
    if (c.stored) {
        ExpectSucceeded(result);
        EXPECT_TRUE(fwatch.Has(kConfirmed));
        EXPECT_NE(afterCut, before);
    } else {
        ExpectFailed(result, kNotStored);
        EXPECT_FALSE(fwatch.Has(kConfirmed));
        EXPECT_EQ(afterCut, before);
        // What the message says: made again, it is stored once.
        ExpectSucceeded(Pay(c.payment));
    }
    // Whichever way, the rows now hold one payment: what a call without a
    // cut leaves.
    const devdb::TRows settled = State();
    EXPECT_NE(settled, before);
    const std::string payInfo = DecreeRow()[0].value_or("");
    if (c.payment == TPayment::DecreePayment) {
        EXPECT_EQ(Count(payInfo, "123/19.12.25"), 1u) << payInfo;
    }
    if (c.payment == TPayment::DecreeCancellation) {
        EXPECT_EQ(Count(payInfo, "41/19.12.25"), 1u) << payInfo;
    }
    EXPECT_EQ(settled, StateAfterUncut(c.payment));
    // The read-back wrote nothing and left no transaction behind: another
    // connection can lock every row at once.
    devdb::TDevConnection other = fdb.Connect();
    other.Execute("update TaxInfo set ti_toid = ti_toid");
    other.Execute("update Documents set doc_id = doc_id");
    other.Execute("update punitivedecree set pdec_id = pdec_id");
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutCommitTest,
    ::testing::Values(TCutCase{"TaxStored", TPayment::TaxWithRollUp, TCommitCut::AfterCommit, true},
                      TCutCase{"TaxNotStored", TPayment::TaxWithRollUp, TCommitCut::BeforeCommit, false},
                      TCutCase{"DecreeStored", TPayment::DecreePayment, TCommitCut::AfterCommit, true},
                      TCutCase{"DecreeNotStored", TPayment::DecreePayment, TCommitCut::BeforeCommit, false},
                      TCutCase{"CancellationStored", TPayment::DecreeCancellation, TCommitCut::AfterCommit, true},
                      TCutCase{"CancellationNotStored", TPayment::DecreeCancellation, TCommitCut::BeforeCommit,
                               false},
                      TCutCase{"NothingWrittenThenAPayment", TPayment::PaidTaxAgain, TCommitCut::BeforeCommit, false},
                      TCutCase{"NothingWrittenAnsweredLostThenAPayment", TPayment::PaidTaxAgain,
                               TCommitCut::AfterCommit, true}),
    [](const auto& test) { return std::string(test.param.name); });

devdb::TRows CommitOutcomeTest::StateAfterUncut(TPayment payment) {
    // The same rows and the same call on a database of its own, straight
    // to the server; the library is switched over to it and back.
    ::FreeSyncDll();
    TTestDatabase twin(fserver);
    twin.WithSchema(false);
    for (const char* sql :
         {"insert into Documents (doc_id, doc_plugid, doc_fnum) values (10, 1, '77')",
          "insert into TaxInfo (ti_toid, ti_docid, ti_flags) values (1, 10, '0000')",
          "insert into TaxInfo (ti_toid, ti_docid, ti_fnum, ti_FallSum, ti_flags) values (2, 10, '77', 5, '1000')",
          "insert into Documents (doc_id, doc_plugid, doc_fnum) values (20, 3, '41/01.12.25')",
          "insert into punitivedecree (pdec_id, pdec_payinfo, pdec_paysum) "
          "values (20, '            41/01.12.25   30.00' || ascii_char(10), 30)"})
        twin.Execute(sql);
    EXPECT_EQ(CallInit(twin.Name(), twin.Login().User, twin.Login().Password), "");
    ExpectSucceeded(Pay(payment));
    ::FreeSyncDll();
    devdb::TRows rows = twin.Query("select ti_toid, ti_fnum, ti_fid, ti_fdate, ti_paidsum, ti_DDS, ti_lihvi, "
                                   "ti_FallSum, ti_flags, ti_coment from TaxInfo order by ti_toid");
    for (auto& row : twin.Query("select doc_id, doc_fnum, Doc_Price from Documents order by doc_id"))
        rows.push_back(row);
    for (auto& row : twin.Query("select pdec_payinfo, pdec_paysum, pdec_paydate from punitivedecree"))
        rows.push_back(row);
    EXPECT_EQ(CallInit(frelay.DatabaseName(fdb.Path()), fdb.Login().User, fdb.Login().Password), "");
    return rows;
}

// The server is still in its commit (a commit trigger keeps it busy for
// 1.5 s) when the client has lost the connection and reads back. With the
// server's side kept open the server ends the commit stored, and the
// read-back waits on the row locks until it has. With both sides cut 0.3 s
// into the trigger, the server drops the commit (seen here, Firebird
// 3.0.11), and the read-back finds the rows as they were. Either way the
// call is held to what the server truly did.
struct TBusyCase {
    const char* name;
    TCommitCut cut;
    std::chrono::microseconds delay;
    bool waits;  // the read-back has the trigger's time to wait
};

void PrintTo(const TBusyCase& c, std::ostream* os) { *os << c.name; }

class BusyCommitTest : public CommitOutcomeTest, public ::testing::WithParamInterface<TBusyCase> {};

TEST_P(BusyCommitTest, ReadBackWaitsForTheLostCommit) {
    fdb.Execute("create trigger t_mark for punitivedecree after update as begin "
                "rdb$set_context('USER_TRANSACTION', 'slow', '1'); end");
    fdb.Execute("create trigger t_slow on transaction commit as declare started timestamp; begin "
                "if (rdb$get_context('USER_TRANSACTION', 'slow') = '1') then begin "
                "started = cast('now' as timestamp); "
                "while (datediff(millisecond from started to cast('now' as timestamp)) < 1500) do started = started; "
                "end end");
    Start();
    const devdb::TRows before = State();
    const auto start = std::chrono::steady_clock::now();
    const TCallResult result = PayCut(TPayment::DecreePayment, GetParam().cut, GetParam().delay);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(fwatch.Has(kReadingBack));
    // The cut comes at once; the call took the trigger's time because the
    // read-back waited for the lost transaction's locks.
    if (GetParam().waits) {
        EXPECT_GE(took, std::chrono::milliseconds(1200));
    }
    const size_t payments = Count(DecreeRow()[0].value_or(""), "123/19.12.25");
    if (payments == 1) {
        ExpectSucceeded(result);
        EXPECT_TRUE(fwatch.Has(kConfirmed));
    } else {
        EXPECT_EQ(payments, 0u);
        ExpectFailed(result, kNotStored);
        EXPECT_EQ(State(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, BusyCommitTest,
                         ::testing::Values(TBusyCase{"ServerSideKept", TCommitCut::AfterCommit, {}, true},
                                           TBusyCase{"BothSidesCut", TCommitCut::BothAfterDelay,
                                                     std::chrono::milliseconds(300), false}),
                         [](const auto& test) { return std::string(test.param.name); });

// Between the cut and the read-back another connection changes a row the
// call wrote, or holds it past the read-back's lock timeout, or the server
// cannot be reached again: the outcome stays unknown, and the message says so.
struct TUnsettledCase {
    const char* name;
    TCommitCut cut;
    const char* change;   // run by another connection when the read-back starts
    bool hold;            // the change is left uncommitted while the read-back runs
    const char* because;  // in the message
};

void PrintTo(const TUnsettledCase& c, std::ostream* os) { *os << c.name; }

class UnsettledCommitTest : public CommitOutcomeTest, public ::testing::WithParamInterface<TUnsettledCase> {};

TEST_P(UnsettledCommitTest, StaysUnknown) {
    const TUnsettledCase& c = GetParam();
    // Two seconds: a lock timeout of one waits well under a second on this
    // server.
    Start(2);
    devdb::TDevConnection other = fdb.Connect();
    fwatch.On(kReadingBack, [&] {
        if (c.hold) other.Begin();
        ExecuteWhenFree(other, c.change);
    });
    const auto start = std::chrono::steady_clock::now();
    const TCallResult result = PayCut(TPayment::DecreePayment, c.cut);
    const auto took = std::chrono::steady_clock::now() - start;
    if (other.InTransaction()) other.Rollback();
    // A held row is waited for, not failed at once (the server ends a wait
    // of two seconds after one to two).
    if (c.hold) {
        EXPECT_GE(took, std::chrono::milliseconds(1000));
    }
    ExpectFailed(result, kUnknown);
    EXPECT_NE(result.raisedMessage.find(c.because), std::string::npos) << result.raisedMessage;
    EXPECT_FALSE(fwatch.Has(kConfirmed));
    // The truth, which the call could not tell: the payment is there once
    // when the server had the commit, and not at all when it had not.
    const std::string payInfo = DecreeRow()[0].value_or("");
    EXPECT_EQ(Count(payInfo, "123/19.12.25"), c.cut == TCommitCut::AfterCommit ? 1u : 0u) << payInfo;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsettledCommitTest,
    ::testing::Values(
        TUnsettledCase{"StoredThenBothRowsChanged", TCommitCut::AfterCommit,
                       "execute block as begin update punitivedecree set pdec_paysum = pdec_paysum + 1; "
                       "update Documents set doc_fnum = doc_fnum || ';9' where doc_id = 20; end",
                       false, "another connection"},
        TUnsettledCase{"NotStoredThenChanged", TCommitCut::BeforeCommit,
                       "update Documents set doc_fnum = 'changed' where doc_id = 20", false, "another connection"},
        TUnsettledCase{"RowHeldPastTheLockTimeout", TCommitCut::AfterCommit,
                       "update punitivedecree set pdec_id = pdec_id", true, "update conflicts with concurrent update"}),
    [](const auto& test) { return std::string(test.param.name); });

/// The call bound of the calls made while it lives (PAYSYNC_CALL_TIMEOUT).
class TCallTimeout {
public:
    explicit TCallTimeout(int seconds) { setenv("PAYSYNC_CALL_TIMEOUT", std::to_string(seconds).c_str(), 1); }
    ~TCallTimeout() { unsetenv("PAYSYNC_CALL_TIMEOUT"); }
    TCallTimeout(const TCallTimeout&) = delete;
    TCallTimeout& operator=(const TCallTimeout&) = delete;
};

// The read-back is tried again while the server cannot be reached, until
// the call's bound (2 s here) runs out; then the outcome stays unknown.
TEST_F(CommitOutcomeTest, StaysUnknownWhenTheServerCannotBeReachedAgain) {
    Start();
    const TCallTimeout bound(2);
    fwatch.On(kReadingBack, [&] { frelay.Refuse(true); });
    const auto start = std::chrono::steady_clock::now();
    const TCallResult result = PayCut(TPayment::TaxWithRollUp, TCommitCut::AfterCommit);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1500)) << "given up before the bound";
    EXPECT_LT(took, std::chrono::milliseconds(2800)) << "past the bound";
    EXPECT_TRUE(fwatch.Has("Read-back failed, tried again"));
    ExpectFailed(result, kUnknown);
    EXPECT_NE(result.raisedMessage.find("Reading the rows back settled nothing: no read-back within the call's bound"),
              std::string::npos)
        << result.raisedMessage;
    frelay.Refuse(false);
    // The server had it: stored once, though the call could not say so.
    EXPECT_EQ(fdb.Query("select ti_fnum from TaxInfo where ti_toid = 1")[0][0], Cell("500"));
    // The next call works on the manager's usual connection again.
    ExpectSucceeded(Pay(TPayment::DecreePayment));
}

// The server goes away as the read-back starts and is back 0.7 s later,
// within the call's bound of 3 s: the read-back, tried again, settles the
// outcome.
class ServerBackTest : public CommitOutcomeTest, public ::testing::WithParamInterface<TCommitCut> {};

TEST_P(ServerBackTest, WithinTheBoundSettles) {
    const bool stored = GetParam() == TCommitCut::AfterCommit;
    Start();
    const devdb::TRows before = State();
    const TCallTimeout bound(3);
    std::thread back;
    fwatch.On(kReadingBack, [&] {
        frelay.Refuse(true);
        back = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            frelay.Refuse(false);
        });
    });
    const TCallResult result = PayCut(TPayment::DecreePayment, GetParam());
    if (back.joinable()) back.join();
    EXPECT_TRUE(fwatch.Has("Read-back failed, tried again"));
    if (stored) {
        ExpectSucceeded(result);
        EXPECT_TRUE(fwatch.Has(kConfirmed));
        EXPECT_EQ(Count(DecreeRow()[0].value_or(""), "123/19.12.25"), 1u);
    } else {
        ExpectFailed(result, kNotStored);
        EXPECT_EQ(State(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, ServerBackTest, ::testing::Values(TCommitCut::AfterCommit, TCommitCut::BeforeCommit),
                         [](const auto& test) {
                             return std::string(test.param == TCommitCut::AfterCommit ? "Stored" : "NotStored");
                         });

// A row held by another connection past the read-back's own lock timeout
// (5 s) is waited for only within what is left of the call's bound (2 s).
TEST_F(CommitOutcomeTest, ReadBackLockWaitEndsWithTheCallBound) {
    Start(5);
    const TCallTimeout bound(2);
    devdb::TDevConnection other = fdb.Connect();
    fwatch.On(kReadingBack, [&] {
        other.Begin();
        ExecuteWhenFree(other, "update punitivedecree set pdec_id = pdec_id");
    });
    const auto start = std::chrono::steady_clock::now();
    const TCallResult result = PayCut(TPayment::DecreePayment, TCommitCut::AfterCommit);
    const auto took = std::chrono::steady_clock::now() - start;
    other.Rollback();
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    ExpectFailed(result, kUnknown);
}

// Two desks, identical lines: another desk pays the same decree (or tax)
// the same day, the same amount, with a receipt that agrees in the
// characters the lines keep, so it writes the very texts the lost commit
// wrote (its statements, as the log shows them, are run here). It pays
// before the lost call reads back, or holds the rows while the read-back
// waits for them. Texts prove nothing: the call is never confirmed, and
// says unknown. A stored commit whose rows another desk changed later
// but one is still confirmed by that row's version.
struct TRaceCase {
    const char* name;
    TPayment payment;
    TCommitCut cut;
    bool holdsFirst;    // the other desk has the rows when the read-back starts, and commits 0.5 s later
    bool oneRowOnly;    // the other desk writes only the first of the statements
    bool confirmed;     // the call must say stored; else unknown
};

void PrintTo(const TRaceCase& c, std::ostream* os) { *os << c.name; }

class IdenticalLinesTest : public CommitOutcomeTest, public ::testing::WithParamInterface<TRaceCase> {};

TEST_P(IdenticalLinesTest, TextsNeverConfirm) {
    const TRaceCase& c = GetParam();
    Start();
    devdb::TDevConnection other = fdb.Connect();
    std::thread holder;
    fwatch.On(kReadingBack, [&] {
        std::vector<std::string> statements;
        const std::string prefix = "TIBXMan.ExecSQL > sql  : ";
        for (const std::string& line : fwatch.Lines()) {
            const size_t at = line.find(prefix);
            if (at != std::string::npos) statements.push_back(line.substr(at + prefix.size()));
        }
        ASSERT_FALSE(statements.empty());
        if (c.oneRowOnly) statements.resize(1);
        other.Begin();
        for (const std::string& sql : statements) ExecuteWhenFree(other, sql);
        if (!c.holdsFirst) {
            other.Commit();
            return;
        }
        holder = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            other.Commit();
        });
    });
    const TCallResult result = PayCut(c.payment, c.cut);
    if (holder.joinable()) holder.join();
    if (c.confirmed) {
        ExpectSucceeded(result);
        EXPECT_TRUE(fwatch.Has(kConfirmed));
    } else {
        ExpectFailed(result, kUnknown);
        EXPECT_FALSE(fwatch.Has(kConfirmed));
        EXPECT_NE(result.raisedMessage.find("no row holds a version of the call's own transaction"),
                  std::string::npos)
            << result.raisedMessage;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Races, IdenticalLinesTest,
    ::testing::Values(
        TRaceCase{"DecreeLostOtherPaidTheSame", TPayment::DecreePayment, TCommitCut::BeforeCommit, false, false, false},
        TRaceCase{"CancellationLostOtherPaidTheSame", TPayment::DecreeCancellation, TCommitCut::BeforeCommit, false,
                  false, false},
        TRaceCase{"TaxLostOtherPaidTheSame", TPayment::TaxWithRollUp, TCommitCut::BeforeCommit, false, false, false},
        TRaceCase{"DecreeLostOtherHoldsTheRows", TPayment::DecreePayment, TCommitCut::BeforeCommit, true, false,
                  false},
        TRaceCase{"DecreeStoredOtherWroteTheSame", TPayment::DecreePayment, TCommitCut::AfterCommit, false, false,
                  false},
        TRaceCase{"DecreeStoredOtherWroteOneRow", TPayment::DecreePayment, TCommitCut::AfterCommit, false, true,
                  true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace paysync::synctest

namespace paysync::synctest {
namespace {

// Many decree payments, each commit cut at a random point: before the
// server has it, after it with the answer dropped, or both sides a random
// 0 to 3 ms after the commit reached the server (which may have answered
// by then, or not have committed). One call in ten has another connection
// change the decree's date when the read-back starts. After each call the
// decree holds the payment once when the call succeeded, not at all when it
// said "not stored" (and once after the retry that the message asks for),
// and the truth is counted when it said "unknown". PAYSYNC_CUT_COUNT sets
// the number of calls (10 by default; RELIABILITY.md has a run of 200).
TEST_F(CommitOutcomeTest, RandomCutsLoseAndDoubleNothing) {
    const char* countText = std::getenv("PAYSYNC_CUT_COUNT");
    const int count = countText ? std::atoi(countText) : 10;
    const char* seedText = std::getenv("PAYSYNC_CUT_SEED");
    const unsigned seed = seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
    std::mt19937 random(seed);
    Start();
    devdb::TDevConnection other = fdb.Connect();
    struct {
        int answered = 0, confirmed = 0, notStored = 0, unknownStored = 0, unknownNotStored = 0;
        int lost = 0, doubled = 0;
    } seen;
    double paid = 30;  // the sum the decree must hold
    for (int i = 0; i < count; ++i) {
        const std::string receipt = "R" + std::to_string(1000 + i);
        const int point = int(random() % 3);
        const TCommitCut cut = point == 0 ? TCommitCut::BeforeCommit
                               : point == 1 ? TCommitCut::AfterCommit
                                            : TCommitCut::BothAfterDelay;
        const auto delay = std::chrono::microseconds(random() % 3000);
        const bool interfere = random() % 10 == 0;
        const int cutsBefore = frelay.Cuts();
        fwatch.On(LastStatement(TPayment::DecreePayment), [&] { frelay.Arm(cut, delay); });
        if (interfere)
            fwatch.On(kReadingBack,
                      [&] { ExecuteWhenFree(other, "update punitivedecree set pdec_paydate = '01.01.2020'"); });
        const size_t linesBefore = fwatch.Lines().size();
        const TCallResult result = CallDecree(kDecreeDoc, receipt, false, 2.5, kDate);
        frelay.Disarm();
        fwatch.Forget();
        ASSERT_EQ(frelay.Cuts(), cutsBefore + 1) << "call " << i << ": the relay did not meet the commit";
        bool readBack = false;
        for (size_t l = linesBefore; l < fwatch.Lines().size(); ++l)
            readBack = readBack || fwatch.Lines()[l].find(kReadingBack) != std::string::npos;

        auto payments = [&] { return Count(DecreeRow()[0].value_or(""), " " + receipt + "/19.12.25"); };
        const size_t stored = payments();
        if (stored > 1) ++seen.doubled;
        if (!result.raised) {
            EXPECT_EQ(result.errorText, "");
            ++(readBack ? seen.confirmed : seen.answered);
            if (stored == 0) ++seen.lost;
            paid += 2.5;
        } else if (result.raisedMessage.rfind(kNotStored, 0) == 0) {
            ++seen.notStored;
            if (stored != 0) ++seen.doubled;
            ExpectSucceeded(CallDecree(kDecreeDoc, receipt, false, 2.5, kDate));
            if (payments() != 1) ++seen.lost;
            paid += 2.5;
        } else {
            ASSERT_EQ(result.raisedMessage.rfind(kUnknown, 0), 0u) << "call " << i << ": " << result.raisedMessage;
            ++(stored ? seen.unknownStored : seen.unknownNotStored);
            if (stored) paid += 2.5;
        }
        EXPECT_EQ(result.errorText, result.raised ? "Error : " + result.raisedMessage : "");
        // The sum too holds each stored payment once.
        const Cell sum = DecreeRow()[1];
        ASSERT_TRUE(sum.has_value());
        EXPECT_DOUBLE_EQ(std::stod(*sum), paid) << "call " << i;
    }
    std::printf("cut commits %d (seed %u): answered before the cut %d, confirmed after the loss %d, "
                "not stored %d, unknown %d (stored %d, not stored %d); lost %d, doubled %d\n",
                count, seed, seen.answered, seen.confirmed, seen.notStored, seen.unknownStored + seen.unknownNotStored,
                seen.unknownStored, seen.unknownNotStored, seen.lost, seen.doubled);
    EXPECT_EQ(seen.lost, 0);
    EXPECT_EQ(seen.doubled, 0);
}

}  // namespace
}  // namespace paysync::synctest
