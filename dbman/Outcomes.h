// The outcomes of a call of the library, as its hosts receive them: one
// vocabulary with stable numbers (include/paysync.h and include/paysync.pas
// declare the same numbers), each with what it guarantees about the stored
// rows, and the rule that reads the outcome of a failure off its kind
// (dbman/Failures.h) and the state its unit of work was left in.
#pragma once

#include <cstdint>
#include <exception>

#include "dbman/Failures.h"
#include "dbman/UnitOfWork.h"
#include "rtl/Exception.h"

namespace paysync {

/// The outcome of one call. The numbers are part of the interface: they
/// never change, and a number once given is never given to another outcome.
/// 0 to 9 are successes, 10 to 19 refusals before anything was written,
/// 20 and above failures of a call that had begun its work.
enum class TOutcome : int32_t {
    Done = 0,           ///< done as asked; a payment call's work is stored
    NoRow = 1,          ///< nothing to do: no tax row with that ToId, no document with that id
    AlreadyDone = 2,    ///< nothing to do: paid or cancelled already, or nothing asked
    NotDecree = 3,      ///< nothing to do: the document is not a penal decree
    InvalidInput = 10,  ///< refused, nothing written: a receipt, amount or date that cannot be stored
    NotOpen = 11,       ///< refused, nothing written: no database (InitSyncDLL has not succeeded, login refused)
    DecreeFull = 12,    ///< refused, nothing written: the decree's payment information takes no more lines
    CallInCall = 13,    ///< refused, not run: a call made from inside a call
    RowHeld = 20,       ///< rolled back, nothing stored: another desk holds a row; try again
    NotStored = 21,     ///< nothing stored: the connection was lost (or the commit refused); make it again
    Unknown = 22,       ///< the commit's outcome is unknown: the payment may be stored; look before paying again
    TimedOut = 23,      ///< rolled back, nothing stored: the server did not answer within the call's bound
    Failed = 30,        ///< any other failure; rolled back, nothing stored
};

/// What an outcome is called and what it means.
struct TOutcomeInfo {
    TOutcome Outcome;
    const char* Name;      ///< as the public headers name its constant, without the prefix
    const char* SqlState;  ///< the standard SQLSTATE that says it; "" when none does
    const char* Meaning;   ///< one line: what is stored, and what to do
};

/// Every outcome, in the order of their numbers.
const TOutcomeInfo* AllOutcomes(int32_t& count) noexcept;
/// The description of outcome.
const TOutcomeInfo& OutcomeInfo(TOutcome outcome) noexcept;
/// A success: nothing needs to be done again.
constexpr bool IsSuccess(TOutcome outcome) noexcept { return int32_t(outcome) < 10; }

/// A refusal of the library's own, raised before anything is written: the
/// outcome it stands for travels with it.
class ERefused : public EConvertError {
public:
    ERefused(TOutcome outcome, AnsiString message) : EConvertError(std::move(message)), foutcome(outcome) {}
    TOutcome Outcome() const noexcept { return foutcome; }

private:
    TOutcome foutcome;
};

/// The outcome of failure, raised in a unit of work left in state: a
/// refusal gives its own; a commit lost and not settled (the failure's
/// kind, or a unit left Lost whatever failed) is Unknown; a refused commit
/// or a lost connection NotStored; then TimedOut, RowHeld, and Failed for
/// the rest. Done for a null failure.
TOutcome FailureOutcome(const std::exception_ptr& failure, TUnitState state) noexcept;

/// The outcome of the latest call, as the boundaries report it.
struct TCallOutcome {
    TOutcome Outcome = TOutcome::Done;
    TFailureCodes Codes;  ///< of the client failure behind it, when one was
    char Step[32] = {};   ///< the step it failed at (a statement's name, "Commit", ...), or ""

    /// Step set to step, cut to fit.
    void SetStep(const char* step) noexcept;
    /// The outcome's SQLSTATE: its own standard one, else the client's.
    const char* SqlState() const noexcept;
};

}  // namespace paysync
