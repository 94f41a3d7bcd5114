// The outcome vocabulary and the reading of a failure's outcome.
#include "dbman/Outcomes.h"

#include <algorithm>
#include <cstring>

namespace paysync {
namespace {

// Turns the end of a call into the fixed vocabulary its host receives. FailureOutcome picks the
// outcome from the exception and the state its unit of work was left in, OutcomeInfo finds the row
// that describes an outcome, and TCallOutcome falls back on the client's SQLSTATE where that row
// has none. The table is constant, so pointers and references into it stay valid for the life of
// the program.
constexpr TOutcomeInfo kOutcomes[] = {
    {TOutcome::Done, "DONE", "00000", "done as asked: a payment call's work is stored and its commit confirmed"},
    {TOutcome::NoRow, "NO_ROW", "00000", "nothing to do: there is no such tax row or document; nothing was written"},
    {TOutcome::AlreadyDone, "ALREADY_DONE", "00000",
     "nothing to do: the row is paid or cancelled already, or nothing was asked; nothing was written"},
    {TOutcome::NotDecree, "NOT_DECREE", "00000", "nothing to do: the document is not a penal decree; nothing was written"},
    {TOutcome::InvalidInput, "INVALID_INPUT", "22023",
     "refused before anything was written: a receipt, amount or date that cannot be stored; fix the input"},
    {TOutcome::NotOpen, "NOT_OPEN", "08003",
     "refused before anything was written: the database is not open (login, path or server); call the administrator"},
    {TOutcome::DecreeFull, "DECREE_FULL", "",
     "refused before anything was written: the decree takes no more payment lines; call the administrator"},
    {TOutcome::CallInCall, "CALL_IN_CALL", "", "refused, not run: a call made from inside another call"},
    {TOutcome::RowHeld, "ROW_HELD", "40001",
     "rolled back, nothing stored: another desk holds a row the call writes; try again"},
    {TOutcome::NotStored, "NOT_STORED", "",
     "nothing stored: the connection was lost or the commit refused, and the rows hold what they held; make it again"},
    {TOutcome::Unknown, "UNKNOWN", "08007",
     "outcome unknown: the connection was lost during the commit and the payment may be stored; look before paying "
     "again"},
    {TOutcome::TimedOut, "TIMED_OUT", "",
     "rolled back, nothing stored: the server did not answer within the call's time bound; try again later"},
    {TOutcome::Failed, "FAILED", "", "failed and rolled back, nothing stored: call the administrator"},
};

}  // namespace

const TOutcomeInfo* AllOutcomes(int32_t& count) noexcept {
    count = int32_t(sizeof kOutcomes / sizeof kOutcomes[0]);
    return kOutcomes;
}

const TOutcomeInfo& OutcomeInfo(TOutcome outcome) noexcept {
    for (const TOutcomeInfo& info : kOutcomes)
        if (info.Outcome == outcome) return info;
    // An outcome without a row gets the last one, so Failed has to stay at the end of the table.
    return kOutcomes[sizeof kOutcomes / sizeof kOutcomes[0] - 1];
}

TOutcome FailureOutcome(const std::exception_ptr& failure, TUnitState state) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const ERefused& e) {
        return e.Outcome();
    } catch (...) {
        // Read by its kind below.
    }
    const TFailureKind kind = FailureKind(failure);
    if (kind == TFailureKind::None) return TOutcome::Done;
    // A commit lost and not settled: whatever failed after it, the payment
    // may be stored.
    if (state == TUnitState::Lost) return TOutcome::Unknown;
    // Reached only when the unit is not Lost: in a Lost unit a BoundExpired failure gives Unknown
    // (22), not TimedOut (23), which would promise that nothing is stored.
    switch (kind) {
    case TFailureKind::None: return TOutcome::Done;
    case TFailureKind::OutcomeUnknown: return TOutcome::Unknown;
    case TFailureKind::CommitRefused: return TOutcome::NotStored;
    case TFailureKind::BoundExpired: return TOutcome::TimedOut;
    case TFailureKind::ConnectionLost: return TOutcome::NotStored;
    case TFailureKind::Conflict: return TOutcome::RowHeld;
    // With no default, a kind not listed here also leaves the switch and ends as Failed.
    case TFailureKind::Client:
    case TFailureKind::Other: break;
    }
    return TOutcome::Failed;
}

void TCallOutcome::SetStep(const char* step) noexcept {
    // Step has 32 bytes, one of them for the terminator: a name of 40 characters is cut to its
    // first 31, and null counts as empty.
    const size_t length = step ? std::min(std::strlen(step), sizeof Step - 1) : 0;
    // memcpy must not be given a null pointer, even for zero bytes.
    if (length) std::memcpy(Step, step, length);
    Step[length] = 0;
}

const char* TCallOutcome::SqlState() const noexcept {
    const char* own = OutcomeInfo(Outcome).SqlState;
    // A SQLSTATE in the table wins over the client's: RowHeld reports 40001 whatever Codes holds.
    return *own ? own : Codes.SqlState;
}

}  // namespace paysync
