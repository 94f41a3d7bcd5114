// The outcome of each kind of call, as a host linked against libpaysync.so
// reads it: the number, SQLSTATE and step of paysync_last_outcome, the
// same through the C++ wrapper (host::LastOutcome, RaisedError::outcome),
// ErrorText, and the rows stored, read back with a second client. The
// calls go through a relay that cuts the commit where a case asks for it.
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "include/paysync.h"
#include "tests/support/CommitRelay.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/TestDatabase.h"

namespace {

namespace host = paysync::host;
using paysync::devdb::TRows;
using paysync::testsupport::TCommitCut;
using paysync::testsupport::TCommitRelay;
using paysync::testsupport::TTestDatabase;

constexpr double kDate = 46010.5;  // 19.12.2025 12:00

/// What a case does to the commit of its call.
enum class TCut { None, BeforeCommit, AfterCommitUnreachable };

struct TOutcomeRow {
    const char* Name;
    std::vector<std::string> Prepare;   // statements run before the call
    bool Init;                          // InitSyncDLL before the call
    std::function<std::string()> Call;  // returns ErrorText; throws host::RaisedError
    TCut Cut;
    host::Outcome Outcome;
    const char* SqlState;
    const char* Step;
    std::string Check;  // the rows afterwards
    TRows Rows;
};

host::TaxPayment Tax(int32_t toId, std::string fnum, double paid = 1, bool rollUp = false) {
    host::TaxPayment p;
    p.toId = toId;
    p.fnum = std::move(fnum);
    p.paidSum = p.fallSum = paid;
    p.fdate = kDate;
    p.updateDocument = rollUp;
    return p;
}

const char* const kTax101 = "select ti_fnum, ti_paidsum, ti_flags from TaxInfo where ti_toid = 101";
const TRows kTax101Unpaid = {{std::nullopt, std::nullopt, "0000"}};
const char* const kDecree2001 =
    "select pdec_paysum, doc_fnum from punitivedecree join Documents on doc_id = pdec_id where pdec_id = 2001";
const TRows kDecree2001Unpaid = {{std::nullopt, std::nullopt}};
const double kNaN = std::numeric_limits<double>::quiet_NaN();

const TOutcomeRow kRows[] = {
    {"TaxStored", {}, true, [] { return host::SyncTax(Tax(101, "9")); }, TCut::None, host::Outcome::Done, "00000", "",
     kTax101, {{"9", "1", "1000"}}},
    {"DecreeStored", {}, true, [] { return host::SyncDecree(2001, "5", false, 2, kDate); }, TCut::None,
     host::Outcome::Done, "00000", "", kDecree2001, {{"2", "5/19.12.25"}}},
    {"TaxNoRow", {}, true, [] { return host::SyncTax(Tax(9999, "9")); }, TCut::None, host::Outcome::NoRow, "00000", "",
     "select count(*) from TaxInfo where ti_fnum = '9'", {{"0"}}},
    // A blank receipt where no payment is written: the call ends as specified.
    {"PaidRowBlankReceipt", {}, true, [] { return host::SyncTax(Tax(103, "  ")); }, TCut::None,
     host::Outcome::AlreadyDone, "00000", "", "select ti_fnum from TaxInfo where ti_toid = 103", {{"0000381"}}},
    {"NoDocumentBlankReceipt", {}, true, [] { return host::SyncDecree(9999, "", false, 1, kDate); }, TCut::None,
     host::Outcome::NoRow, "00000", "", "select count(*) from Documents where doc_fnum like '/%'", {{"0"}}},
    {"NotADecreeBlankReceipt", {}, true, [] { return host::SyncDecree(3001, " ", false, 1, kDate); }, TCut::None,
     host::Outcome::NotDecree, "00000", "", "select doc_fnum from Documents where doc_id = 3001", {{std::nullopt}}},
    // Refused before anything is written.
    {"UnpaidRowBlankReceipt", {}, true, [] { return host::SyncTax(Tax(101, "  ")); }, TCut::None,
     host::Outcome::InvalidInput, "22023", "FNum", kTax101, kTax101Unpaid},
    {"DecreeBlankReceipt", {}, true, [] { return host::SyncDecree(2001, "", false, 1, kDate); }, TCut::None,
     host::Outcome::InvalidInput, "22023", "FNum", kDecree2001, kDecree2001Unpaid},
    {"TaxAmountNoColumnHolds", {}, true, [] { return host::SyncTax(Tax(101, "9", 1e308)); }, TCut::None,
     host::Outcome::InvalidInput, "22023", "Amount", kTax101, kTax101Unpaid},
    {"DecreeAmountNoColumnHolds", {}, true, [] { return host::SyncDecree(2001, "5", false, -1e308, kDate); },
     TCut::None, host::Outcome::InvalidInput, "22023", "Amount", kDecree2001, kDecree2001Unpaid},
    {"TaxDateWithoutLiteral", {}, true,
     [] {
         host::TaxPayment p = Tax(101, "9");
         p.fdate = kNaN;
         return host::SyncTax(p);
     },
     TCut::None, host::Outcome::InvalidInput, "22023", "FDate", kTax101, kTax101Unpaid},
    {"NotOpen", {}, false, [] { return host::SyncTax(Tax(101, "9")); }, TCut::None, host::Outcome::NotOpen, "08003",
     "InitSyncDLL", kTax101, kTax101Unpaid},
    {"DecreeFull",
     {"update punitivedecree set pdec_payinfo = cast(lpad('', 32000, 'x') as blob sub_type text) || "
      "lpad('', 32000, 'x') || lpad('', 1600, 'x') where pdec_id = 2001"},
     true, [] { return host::SyncDecree(2001, "5", false, 1, kDate); }, TCut::None, host::Outcome::DecreeFull, "",
     "Dinfo", "select pdec_paysum, char_length(pdec_payinfo) from punitivedecree where pdec_id = 2001",
     {{std::nullopt, "65600"}}},
    // Failures of a call that had begun its work.
    {"KindThreeWithoutItsDecreeRow", {"insert into Documents (doc_id, doc_plugid, doc_fnum) values (2003, 3, '1/01.12.25')"},
     true, [] { return host::SyncDecree(2003, "5", false, 1, kDate); }, TCut::None, host::Outcome::Failed, "",
     "LockDecree", "select doc_fnum from Documents where doc_id = 2003", {{"1/01.12.25"}}},
    {"NotStoredAfterALostCommit", {}, true, [] { return host::SyncTax(Tax(101, "9", 1, true)); }, TCut::BeforeCommit,
     host::Outcome::NotStored, "", "Commit", kTax101, kTax101Unpaid},
    // The server has the commit; its answer is lost and no read-back can
    // connect: unknown, and in fact stored.
    {"UnknownAndInFactStored", {}, true, [] { return host::SyncTax(Tax(101, "9", 1, true)); },
     TCut::AfterCommitUnreachable, host::Outcome::Unknown, "08007", "Commit", kTax101, {{"9", "1", "1000"}}},
};

class OutcomeTable : public ::testing::TestWithParam<TOutcomeRow> {
protected:
    OutcomeTable() : fserver(paysync::testsupport::SharedServer()), fdb(fserver), frelay(fserver.Port()) {}

    void SetUp() override {
        fdb.WithSchema(true);
        // The server closes a database at its last detach, and the next
        // attachment then waits about a second: this one stays.
        fholder = std::make_unique<paysync::devdb::TDevConnection>(fdb.Connect());
    }
    void TearDown() override {
        paysync_set_log_hook(nullptr, nullptr);
        frelay.Refuse(false);
        ::FreeSyncDll();
        fholder.reset();
    }

    /// Arms the relay at the log line of the roll-up, a tax call's last
    /// statement.
    void ArmAtLastStatement(TCut cut) {
        fcut = cut;
        paysync_set_log_hook(
            [](void* context, const char* line, size_t length) {
                auto& self = *static_cast<OutcomeTable*>(context);
                if (self.fcut == TCut::None ||
                    std::string(line, length).find("Update Documents set doc_fnum = ") == std::string::npos)
                    return;
                const bool unreachable = self.fcut == TCut::AfterCommitUnreachable;
                self.frelay.Arm(unreachable ? TCommitCut::AfterCommit : TCommitCut::BeforeCommit);
                if (unreachable) self.frelay.Refuse(true);
                self.fcut = TCut::None;
            },
            this);
    }

    paysync::testsupport::TPrivateServer& fserver;
    TTestDatabase fdb;
    TCommitRelay frelay;
    std::unique_ptr<paysync::devdb::TDevConnection> fholder;
    TCut fcut = TCut::None;
};

TEST_P(OutcomeTable, NumberSqlStateStepErrorTextAndRows) {
    const TOutcomeRow& row = GetParam();
    for (const std::string& sql : row.Prepare) fdb.Execute(sql);
    if (row.Init) {
        ASSERT_EQ(host::Init(frelay.DatabaseName(fdb.Path()), fdb.Login().User, fdb.Login().Password), "");
    }
    if (row.Cut != TCut::None) ArmAtLastStatement(row.Cut);

    std::string errorText;
    bool raised = false;
    try {
        errorText = row.Call();
    } catch (const host::RaisedError& e) {
        raised = true;
        EXPECT_EQ(e.outcome(), row.Outcome) << e.what();
        EXPECT_EQ(e.step(), row.Step);
        // ErrorText as every failure of a payment call has it.
        paysync::host::LongString message;
        ASSERT_EQ(::SyncLastRaised(message.var()), 1);
        EXPECT_EQ(message.str(), e.what());
    }
    if (row.Cut != TCut::None) {
        EXPECT_EQ(frelay.Cuts(), 1) << "the relay did not meet the commit";
    }
    frelay.Refuse(false);
    EXPECT_EQ(raised, !host::IsSuccess(row.Outcome));
    if (!raised) {
        EXPECT_EQ(errorText, "");
    }

    // The C export and the wrapper's view of it.
    int32_t isc = -1;
    char state[6] = "xxxxx";
    char step[32] = "x";
    EXPECT_EQ(::paysync_last_outcome(&isc, state, step, sizeof step), int32_t(row.Outcome));
    EXPECT_STREQ(state, row.SqlState);
    EXPECT_STREQ(step, row.Step);
    const host::CallOutcome last = host::LastOutcome();
    EXPECT_EQ(last.outcome, row.Outcome);
    EXPECT_EQ(last.sqlState, row.SqlState);
    EXPECT_EQ(last.step, row.Step);
    EXPECT_EQ(last.iscCode, isc);

    EXPECT_EQ(fdb.Query(row.Check), row.Rows);
}

INSTANTIATE_TEST_SUITE_P(Causes, OutcomeTable, ::testing::ValuesIn(kRows),
                         [](const auto& param) { return std::string(param.param.Name); });

// The ErrorText of a failed payment call is "Error : " and the raised
// message, whatever the outcome; a step cut to the caller's buffer stays
// a zero-terminated prefix.
TEST(OutcomeQuery, ErrorTextOfARefusalAndAShortStepBuffer) {
    char* errorText = nullptr;
    ::SyncTaxInfoProc(101, nullptr, 1, 0, 1, 0, 0, 1, kDate, 0, 0, &errorText);
    host::LongString message;
    ASSERT_EQ(::SyncLastRaised(message.var()), 1);
    EXPECT_EQ(std::string(errorText), "Error : " + message.str());
    paysync_string_release(&errorText);
    char step[5] = "zzzz";
    EXPECT_EQ(::paysync_last_outcome(nullptr, nullptr, step, sizeof step), PAYSYNC_OUTCOME_NOT_OPEN);
    EXPECT_STREQ(step, "Init");
}

}  // namespace
