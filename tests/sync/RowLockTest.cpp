// Row locks of the payment procedures: a call locks exactly the rows it
// writes, before it reads what it writes back, and no other row; no call
// fires an update trigger on a row it does not change. Update triggers
// count their firings (in sequences, which no rollback undoes); a second
// connection probes the locks while the call runs, and holds rows while a
// call is made.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log/ODSLog.h"
#include "tests/sync/SyncFixture.h"

namespace paysync::synctest {
namespace {

constexpr int32_t kTaxDoc = 10;
constexpr int32_t kUnpaid = 1;     // no fiscal number, not cancelled
constexpr int32_t kSettled = 2;    // paid and cancelled already
constexpr int32_t kDecreeDoc = 20;
constexpr int32_t kOtherDoc = 30;  // a document of another kind
constexpr double kDate = 46010.5;

/// The rows a case can touch, each as its table and key condition.
enum TRowKind { TaxRow, DocumentRow, DecreeRow, RowKinds };

struct TRowRef {
    const char* table;
    const char* keyColumn;
    const char* sequence;  // counts the table's update-trigger firings
};

const TRowRef kRowRefs[RowKinds] = {
    {"TaxInfo", "ti_toid", "g_tax_updates"},
    {"Documents", "doc_id", "g_doc_updates"},
    {"punitivedecree", "pdec_id", "g_decree_updates"},
};

struct TLockCase {
    const char* name;
    std::function<TCallResult()> call;
    int32_t keys[RowKinds];  // the row of each table the call may touch
    int writes[RowKinds];    // update statements the call runs on it (and so trigger firings)
    const char* lastWrite;   // a text of the log line of the call's last write; nullptr when it writes nothing
};

void PrintTo(const TLockCase& c, std::ostream* os) { *os << c.name; }

TTaxCall Tax(int32_t toId, bool payment, bool cancellation, bool rollUp) {
    TTaxCall call;
    call.toId = toId;
    call.fnum = "700";
    call.writePayment = payment;
    call.markCancelled = cancellation;
    call.paidSum = call.fallSum = 4;
    call.fdate = kDate;
    call.fid = 3;
    call.updateDocument = rollUp;
    return call;
}

const TLockCase kCases[] = {
    {"Payment", [] { return CallTax(Tax(kUnpaid, true, false, false)); }, {kUnpaid, kTaxDoc, 0}, {1, 0, 0},
     "Update TaxInfo set ti_fnum"},
    {"PaymentAndCancellation", [] { return CallTax(Tax(kUnpaid, true, true, false)); }, {kUnpaid, kTaxDoc, 0},
     {2, 0, 0}, "Update TaxInfo set ti_flags"},
    {"PaymentWithRollUp", [] { return CallTax(Tax(kUnpaid, true, false, true)); }, {kUnpaid, kTaxDoc, 0},
     {1, 1, 0}, "Update Documents set doc_fnum"},
    {"RollUpOnly", [] { return CallTax(Tax(kUnpaid, false, false, true)); }, {kUnpaid, kTaxDoc, 0}, {0, 1, 0},
     "Update Documents set doc_fnum"},
    {"PaymentOfAPaidRow", [] { return CallTax(Tax(kSettled, true, false, false)); }, {kSettled, kTaxDoc, 0},
     {0, 0, 0}, nullptr},
    {"CancellationOfACancelledRow", [] { return CallTax(Tax(kSettled, true, true, false)); },
     {kSettled, kTaxDoc, 0}, {0, 0, 0}, nullptr},
    {"PaymentOfAPaidRowWithRollUp", [] { return CallTax(Tax(kSettled, true, true, true)); },
     {kSettled, kTaxDoc, 0}, {0, 1, 0}, "Update Documents set doc_fnum"},
    {"DecreePayment", [] { return CallDecree(kDecreeDoc, "701", false, 5, kDate); }, {0, kDecreeDoc, kDecreeDoc},
     {0, 1, 1}, "Update documents set doc_fnum"},
    {"DecreeCancellation", [] { return CallDecree(kDecreeDoc, "701", true, 5, kDate); },
     {0, kDecreeDoc, kDecreeDoc}, {0, 1, 1}, "Update documents set doc_fnum"},
    {"DecreeCallOnAnotherKind", [] { return CallDecree(kOtherDoc, "702", false, 5, kDate); },
     {0, kOtherDoc, kOtherDoc}, {0, 0, 0}, nullptr},
};

class RowLockTest : public TSyncTest, public ::testing::WithParamInterface<TLockCase> {
protected:
    void SetUp() override {
        TSyncTest::SetUp();
        AddDocument(kTaxDoc, 1, std::string("old list"));
        AddTax(kUnpaid, kTaxDoc, std::nullopt, std::string("3"), "0000", "unpaid");
        AddTax(kSettled, kTaxDoc, std::string("900"), std::string("6"), "1010", "settled");
        AddDocument(kDecreeDoc, 3, std::string("decree list"));
        AddDecree(kDecreeDoc, std::string("line\n"), std::string("10"));
        AddDocument(kOtherDoc, 1, std::string("other list"));
        // A decree row beside the document of another kind: a decree call
        // on that document must leave it alone too.
        AddDecree(kOtherDoc, std::string("kept\n"), std::string("1"));
        for (const TRowRef& ref : kRowRefs) {
            Exec(std::string("create sequence ") + ref.sequence);
            Exec(std::string("create trigger t_") + ref.sequence + " for " + ref.table +
                 " before update as declare n integer; begin n = gen_id(" + ref.sequence + ", 1); end");
        }
        // Triggers are loaded at attachment: the library attaches anew in
        // its next call.
        ASSERT_EQ(::TestDB(), 1);
    }

    std::vector<long> Firings() {
        std::vector<long> counts;
        for (const TRowRef& ref : kRowRefs)
            counts.push_back(std::stol(*OneRow(std::string("select cast(gen_id(") + ref.sequence + ", 0) as integer) from rdb$database")[0]));
        return counts;
    }

    std::string Where(TRowKind kind) const {
        return std::string(" where ") + kRowRefs[kind].keyColumn + " = " + std::to_string(GetParam().keys[kind]);
    }

    /// Whether another connection can take the row's lock right now.
    bool Lockable(TRowKind kind) {
        devdb::TDevConnection other = fdb.Connect();
        other.Begin();
        bool taken = true;
        try {
            other.Query(std::string("select 1 from ") + kRowRefs[kind].table + Where(kind) + " with lock");
        } catch (const std::exception&) {
            taken = false;
        }
        other.Rollback();
        return taken;
    }

    devdb::TRows State() {
        devdb::TRows rows;
        for (const TRowRef& ref : kRowRefs)
            for (auto& row : Rows(std::string("select * from ") + ref.table + " order by " + ref.keyColumn))
                rows.push_back(row);
        return rows;
    }
};

// The hook runs inside the call, right before the logged statement runs.
struct TProbeAt {
    TProbeAt(const char* text, std::function<void()> probe) : ftext(text), fprobe(std::move(probe)) {
        logtesting::SetLineHook(&TProbeAt::Hook, this);
    }
    ~TProbeAt() { logtesting::SetLineHook(nullptr, nullptr); }
    static void Hook(void* context, const AnsiString& line) {
        auto* self = static_cast<TProbeAt*>(context);
        if (self->fdone || line.View().find(self->ftext) == std::string_view::npos) return;
        self->fdone = true;
        self->fprobe();
    }
    std::string ftext;
    std::function<void()> fprobe;
    bool fdone = false;
};

TEST_P(RowLockTest, LocksTheRowsItWritesAndFiresTheirTriggersOnly) {
    const TLockCase& c = GetParam();
    const std::vector<long> before = Firings();
    std::vector<int> lockable(RowKinds, -1);
    {
        std::unique_ptr<TProbeAt> probe;
        if (c.lastWrite)
            probe = std::make_unique<TProbeAt>(c.lastWrite, [&] {
                for (int kind = 0; kind < RowKinds; ++kind)
                    if (c.keys[kind]) lockable[kind] = Lockable(TRowKind(kind)) ? 1 : 0;
            });
        const TCallResult result = c.call();
        EXPECT_EQ(result.errorText, "");
        EXPECT_FALSE(result.raised) << result.raisedMessage;
        if (probe) {
            EXPECT_TRUE(probe->fdone) << "no log line with: " << c.lastWrite;
        }
    }
    const std::vector<long> after = Firings();
    for (int kind = 0; kind < RowKinds; ++kind) {
        SCOPED_TRACE(kRowRefs[kind].table);
        EXPECT_EQ(after[kind] - before[kind], c.writes[kind]) << "update-trigger firings";
        // Locked during the call exactly when written by it.
        if (c.lastWrite && c.keys[kind]) {
            EXPECT_EQ(lockable[kind], c.writes[kind] ? 0 : 1);
        }
    }
}

// Rows are held in table order; what a successful call stored stays for the
// next row, which the cases allow (a call that fails stores nothing).
TEST_P(RowLockTest, AHeldRowFailsTheCallOnlyWhenTheCallWritesIt) {
    const TLockCase& c = GetParam();
    for (int kind = 0; kind < RowKinds; ++kind) {
        if (!c.keys[kind]) continue;
        SCOPED_TRACE(kRowRefs[kind].table);
        const devdb::TRows before = State();
        devdb::TDevConnection other = fdb.Connect();
        other.Begin();
        other.Execute(std::string("update ") + kRowRefs[kind].table + " set " + kRowRefs[kind].keyColumn + " = " +
                      kRowRefs[kind].keyColumn + Where(TRowKind(kind)));
        const TCallResult result = c.call();
        if (c.writes[kind]) {
            EXPECT_TRUE(result.raised) << "the call went on past a row another desk holds";
            EXPECT_NE(result.raisedMessage.find("conflict"), std::string::npos) << result.raisedMessage;
            EXPECT_EQ(State(), before) << "a failed call stored something";
            other.Rollback();
        } else {
            EXPECT_EQ(result.errorText, "");
            EXPECT_FALSE(result.raised) << "refused on a row it does not write: " << result.raisedMessage;
            other.Rollback();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, RowLockTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace paysync::synctest
