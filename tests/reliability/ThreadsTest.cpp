// A host that breaks the one-call-at-a-time contract: several threads
// paying at once, one of them starting the library again meanwhile, and a
// log hook that calls an export from inside a call. The calls are run one
// after the other (nothing crashes, under AddressSanitizer too), each
// stores its own payment whole, and the call made from inside a call is
// refused instead of waiting for itself.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/ReliabilityFixture.h"
#include "tests/support/PrivateServer.h"

namespace paysync::reliability {
namespace {

using testsupport::TTestDatabase;

constexpr int kPayers = 4;
constexpr int kPaymentsEach = 12;
constexpr int kDecreePayments = 12;
constexpr int kReinits = 6;
constexpr int32_t kDecreeDoc = 20;

class ThreadsTest : public ::testing::Test {
protected:
    ThreadsTest() : fdb(testsupport::SharedServer()) {}

    void SetUp() override {
        fdb.WithSchema(false);
        for (int payer = 0; payer < kPayers; ++payer) {
            fdb.Execute("insert into Documents (doc_id, doc_plugid) values (" + std::to_string(100 + payer) + ", 1)");
            for (int i = 0; i < kPaymentsEach; ++i)
                fdb.Execute("insert into TaxInfo (ti_toid, ti_docid, ti_flags) values (" + std::to_string(ToId(payer, i)) +
                            ", " + std::to_string(100 + payer) + ", '0000')");
        }
        fdb.Execute("insert into Documents (doc_id, doc_plugid) values (20, 3)");
        fdb.Execute("insert into punitivedecree (pdec_id, pdec_paysum) values (20, 0)");
        ASSERT_EQ(CallInit(fdb.Name(), fdb.Login().User, fdb.Login().Password).errorText, "");
    }
    void TearDown() override { FreeSyncDll(); }

    static int32_t ToId(int payer, int i) { return 1000 + payer * 100 + i; }
    static std::string FNum(int payer, int i) { return std::to_string(payer) + "-" + std::to_string(i); }

    TTestDatabase fdb;
};

TEST_F(ThreadsTest, CallsFromSeveralThreadsRunOneAfterTheOther) {
    std::atomic<int> failures{0};
    std::vector<std::string> messages(kPayers + 3);
    const auto fail = [&](size_t slot, const TCall& call) {
        ++failures;
        messages[slot] = call.errorText + " / " + call.raisedMessage;
    };

    std::vector<std::thread> threads;
    for (int payer = 0; payer < kPayers; ++payer) {
        threads.emplace_back([&, payer] {
            for (int i = 0; i < kPaymentsEach; ++i) {
                const TCall call = CallTax(DeskTax(ToId(payer, i), FNum(payer, i)));
                if (!call.Succeeded()) fail(size_t(payer), call);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kDecreePayments; ++i) {
            const TCall call = CallDecree(kDecreeDoc, "D" + std::to_string(i), false, 1, 46010.5);
            if (!call.Succeeded()) fail(kPayers, call);
        }
    });
    // A second InitSyncDLL replaces the manager the others are paying
    // through.
    threads.emplace_back([&] {
        for (int i = 0; i < kReinits; ++i) {
            const TCall call = CallInit(fdb.Name(), fdb.Login().User, fdb.Login().Password);
            if (!call.Succeeded()) fail(kPayers + 1, call);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kReinits; ++i) {
            std::chrono::duration<double> took{};
            if (CallTestDB(took)) continue;
            TCall answer;
            answer.errorText = "TestDB answered False";
            fail(kPayers + 2, answer);
        }
    });
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(failures.load(), 0);
    for (const std::string& message : messages) EXPECT_EQ(message, "");
    for (int payer = 0; payer < kPayers; ++payer)
        for (int i = 0; i < kPaymentsEach; ++i)
            EXPECT_EQ(fdb.Query("select ti_fnum, ti_paidsum from TaxInfo where ti_toid = " +
                                std::to_string(ToId(payer, i))),
                      (devdb::TRows{{FNum(payer, i), "12.5"}}));
    const devdb::TRows decree = fdb.Query("select pdec_paysum from punitivedecree where pdec_id = 20");
    EXPECT_EQ(decree, (devdb::TRows{{std::to_string(kDecreePayments)}}));
}

// The log hook runs inside a call; an export it calls must neither wait
// for the call it is in nor disturb it.
struct THookCall {
    int calls = 0;
    uint8_t testDB = 2;
    bool raised = false;
    std::string message;
    int32_t outcome = -1;
    std::string initErrorText;  // of an InitSyncDLL from the hook
    int32_t initOutcome = -1;
};

void CallTestDBFromHook(void* context, const char*, size_t) {
    auto* seen = static_cast<THookCall*>(context);
    if (seen->calls++ > 0) return;
    seen->testDB = TestDB();
    char* message = nullptr;
    seen->raised = SyncLastRaised(&message) == 1;
    const AnsiString owned = AnsiString::Adopt(message);
    seen->message = owned.ToStd();
    seen->outcome = paysync_last_outcome(nullptr, nullptr, nullptr, 0);
    // Refused as every failure of InitSyncDLL is reported: in ErrorText.
    char* errorText = nullptr;
    InitSyncDLL(nullptr, nullptr, nullptr, 0, &errorText);
    const AnsiString text = AnsiString::Adopt(errorText);
    seen->initErrorText = text.ToStd();
    seen->initOutcome = paysync_last_outcome(nullptr, nullptr, nullptr, 0);
}

TEST_F(ThreadsTest, ACallFromInsideACallIsRefusedAndTheOuterCallGoesOn) {
    THookCall seen;
    paysync_set_log_hook(CallTestDBFromHook, &seen);
    const TCall call = CallTax(DeskTax(ToId(0, 0), "7001"));
    paysync_set_log_hook(nullptr, nullptr);

    ASSERT_GT(seen.calls, 0);
    EXPECT_EQ(seen.testDB, 0);
    EXPECT_TRUE(seen.raised);
    EXPECT_NE(seen.message.find("inside another library call"), std::string::npos) << seen.message;
    EXPECT_EQ(seen.outcome, PAYSYNC_OUTCOME_CALL_IN_CALL);
    EXPECT_EQ(seen.initErrorText, "Error: " + seen.message);
    EXPECT_EQ(seen.initOutcome, PAYSYNC_OUTCOME_CALL_IN_CALL);
    EXPECT_TRUE(call.Succeeded()) << call.errorText << " / " << call.raisedMessage;
    EXPECT_EQ(fdb.Query("select ti_fnum from TaxInfo where ti_toid = " + std::to_string(ToId(0, 0))),
              (devdb::TRows{{"7001"}}));
}

}  // namespace
}  // namespace paysync::reliability
