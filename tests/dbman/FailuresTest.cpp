// The kinds, codes and outcomes of failure the payment procedures and the
// boundaries tell apart, read off the failures the connection layer raises.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <new>
#include <string>

#include "dbman/Failures.h"
#include "dbman/Outcomes.h"
#include "dbman/ibx/IBError.h"

namespace paysync {
namespace {

using ibx::EIBError;
namespace isc = ibx::isc;

// Builds failures in memory, without a database, and checks how they are classified. Each row
// holds a function that makes one exception and the answers expected for it; the one test passes
// that exception to FailureKind, FailureCodes and FailureOutcome. The outcome is asked for twice,
// since it depends on the state of the unit of work as well as on the exception.
struct TKindCase {
    const char* name;
    std::function<std::exception_ptr()> failure;
    TFailureKind kind;
    bool client;
    int32_t iscCode;
    TOutcome outcome;  // raised in a unit that ended rolled back
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of TKindCase.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const TKindCase& c, std::ostream* os) { *os << c.name; }

class FailureKinds : public ::testing::TestWithParam<TKindCase> {};

TEST_P(FailureKinds, KindAndCodes) {
    const TKindCase& c = GetParam();
    const std::exception_ptr failure = c.failure();
    EXPECT_EQ(FailureKind(failure), c.kind);
    // With several codes the row expects the first: Conflict carries Deadlock, then
    // UpdateConflict, and expects Deadlock. A failure from outside the client expects false and 0,
    // as does the null pointer.
    const TFailureCodes codes = FailureCodes(failure);
    EXPECT_EQ(codes.Client, c.client);
    EXPECT_EQ(codes.IscCode, c.iscCode);
    // The None row passes a null pointer, which the calls above must accept. It has no outcome to
    // ask for, so the Done in that row is never compared.
    if (failure) {
        // Conflict, for example, expects RowHeld here but Unknown for the Lost unit below, while
        // Refusal expects InvalidInput both times.
        EXPECT_EQ(FailureOutcome(failure, TUnitState::RolledBack), c.outcome);
        // A unit left Lost has a commit nobody settled: whatever failed
        // after it, the payment may be stored.
        EXPECT_EQ(FailureOutcome(failure, TUnitState::Lost),
                  c.outcome == TOutcome::InvalidInput ? c.outcome : TOutcome::Unknown);
    }
}

// T is named by the caller and the argument types are deduced, so callers write AnsiString(...),
// int32_t(...) and the vector type in full; a bare braced list could not be deduced.
template <class T, class... A>
std::function<std::exception_ptr()> Raised(A... args) {
    // The arguments are captured by copy, because the returned function is called long after
    // Raised has ended.
    return [=] { return std::make_exception_ptr(T(args...)); };
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureKinds,
    ::testing::Values(
        TKindCase{"None", [] { return std::exception_ptr(); }, TFailureKind::None, false, 0, TOutcome::Done},
        TKindCase{"OutcomeUnknown",
                  Raised<ibx::ECommitOutcomeUnknown>(AnsiString("unknown"), AnsiString("lost"), int32_t(-902),
                                                     std::vector<int32_t>{isc::NetReadError}),
                  TFailureKind::OutcomeUnknown, true, isc::NetReadError, TOutcome::Unknown},
        TKindCase{"OutcomeUnknownOfACutCall",
                  [] {
                      // Written out because the mark is set on a finished object, which Raised
                      // cannot do.
                      ibx::ECommitOutcomeUnknown e("unknown", "cut", 0, {isc::NetworkError});
                      // The mark must come before make_exception_ptr, which copies e. The row
                      // still expects OutcomeUnknown and Unknown, whereas the BoundExpired row,
                      // with the same NetworkError code, expects TimedOut: an unsettled commit
                      // outranks the expired bound.
                      e.MarkBoundExpired();
                      return std::make_exception_ptr(e);
                  },
                  TFailureKind::OutcomeUnknown, true, isc::NetworkError, TOutcome::Unknown},
        TKindCase{"CommitRefused",
                  Raised<ibx::ECommitRefused>(AnsiString("refused"), int32_t(-836), std::vector<int32_t>{335544517}),
                  TFailureKind::CommitRefused, true, 335544517, TOutcome::NotStored},
        TKindCase{"BoundExpired", [] { return std::make_exception_ptr(ibx::BoundExpired("cut off")); },
                  TFailureKind::BoundExpired, true, isc::NetworkError, TOutcome::TimedOut},
        TKindCase{"ConnectionLost", Raised<EIBError>(AnsiString("shutdown"), int32_t(-902),
                                                     std::vector<int32_t>{isc::AttShutdown}),
                  TFailureKind::ConnectionLost, true, isc::AttShutdown, TOutcome::NotStored},
        TKindCase{"Conflict", Raised<EIBError>(AnsiString("deadlock"), int32_t(-913),
                                               std::vector<int32_t>{isc::Deadlock, isc::UpdateConflict}),
                  TFailureKind::Conflict, true, isc::Deadlock, TOutcome::RowHeld},
        TKindCase{"OtherClientFailure", Raised<EIBError>(AnsiString("syntax"), int32_t(-104),
                                                         std::vector<int32_t>{isc::DSQLError}),
                  TFailureKind::Client, true, isc::DSQLError, TOutcome::Failed},
        TKindCase{"OwnFailure", Raised<EConvertError>(AnsiString("'x' is not a valid document id")),
                  TFailureKind::Other, false, 0, TOutcome::Failed},
        TKindCase{"Refusal", Raised<ERefused>(TOutcome::InvalidInput, AnsiString("Invalid amount")),
                  TFailureKind::Other, false, 0, TOutcome::InvalidInput},
        TKindCase{"OutOfMemory", [] { return std::make_exception_ptr(std::bad_alloc()); }, TFailureKind::Other,
                  false, 0, TOutcome::Failed}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace paysync
