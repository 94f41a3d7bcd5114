// The manager's unit of work: the life of one transaction's worth of work,
// from its first statement to the commit that says what became of it.
#pragma once

#include <cstdint>
#include <memory>

#include "rtl/AnsiString.h"

namespace paysync {

namespace ibx {
class TIBDatabase;
class TIBTransaction;
}  // namespace ibx

class TDBBaseMan;
class TReadBack;
class TRowShapes;

/// Where a unit of work stands. Begun, RowsLocked and Written are the
/// states of a unit that runs (each later one implies the earlier); the
/// rest say how the last unit ended.
enum class TUnitState {
    Idle,        ///< no unit has run yet
    Begun,       ///< its transaction runs
    RowsLocked,  ///< it holds row locks it took to write the rows
    Written,     ///< a statement of it has run
    Committed,   ///< ended: the database holds its work
    Refused,     ///< ended: nothing of it is stored, and it can be made again
    Lost,        ///< ended: the connection was lost during the commit; the outcome is to be settled
    RolledBack,  ///< ended: rolled back
};

/// What a commit that did not fail says.
enum class TCommitOutcome {
    Committed,  ///< the database has the work
    Lost,       ///< the connection was lost while the server had the commit: settle it
};

/// The unit of work of a manager's connection and transaction. A unit
/// begins with the first transaction started after the last unit ended
/// (by the manager's operations or by a dataset opening); a transaction
/// started again after a lost connection continues the same unit. Its
/// loss belongs to it: work that went with a lost connection makes the
/// unit's commit fail, and ending the unit, whichever way, ends the loss
/// with it, so the next unit starts clean. What the unit raises is kept
/// in its manager's flastError and flastFailure.
class TUnitOfWork {
public:
    /// Over the manager's connection and transaction, which outlive it.
    /// The read-back bounds are read when a read-back opens.
    TUnitOfWork(TDBBaseMan& keeper, ibx::TIBDatabase& database, ibx::TIBTransaction& transaction,
                const int32_t& readBackConnectSeconds, const int32_t& readBackLockSeconds,
                TRowShapes& rowShapes);
    ~TUnitOfWork();
    TUnitOfWork(const TUnitOfWork&) = delete;
    TUnitOfWork& operator=(const TUnitOfWork&) = delete;

    TUnitState State() const noexcept { return fstate; }
    /// A unit runs (Begun, RowsLocked or Written).
    bool Running() const noexcept;
    /// Work of the running unit went with a lost connection.
    bool HasLoss() const noexcept;

    /// Connects when needed and starts the transaction when none runs.
    void Begin();
    /// The running unit took row locks, or ran a statement.
    void NoteRowsLocked() noexcept;
    void NoteWritten() noexcept;

    /// Commits the unit (Retaining: and keeps it running). Returns
    /// Committed, also when no transaction runs; returns Lost when the
    /// connection was lost during the commit (the unit is then Lost, and
    /// one of the Settle operations ends the matter). Raises
    /// ECommitRefused, and the unit is Refused, when work of the unit went
    /// with a lost connection before the commit, or when the server refused
    /// the commit (its transaction is then left active, to be rolled back). Closes the connection after a commit that is not retaining.
    TCommitOutcome Commit(bool Retaining);
    /// Rolls the unit back (Retaining: and begins the next in the same
    /// transaction); without a transaction it only ends the unit. Closes
    /// the connection after a roll-back that is not retaining.
    void Rollback(bool Retaining);

    /// A Lost unit, read back in a unit of its own (see TReadBack). Raises
    /// EDatabaseError when a transaction of this unit still runs.
    std::unique_ptr<TReadBack> OpenReadBack() const;
    /// Ends a Lost unit as Committed: the read-back showed it stored.
    void SettleStored() noexcept;
    /// Ends a Lost unit as Refused: raises ECommitRefused, with message
    /// followed by the client's text of the loss, and the loss's codes.
    [[noreturn]] void SettleNotStored(const AnsiString& message);
    /// Leaves the unit Lost: raises ECommitOutcomeUnknown, the lost
    /// commit's message followed by a blank and addition.
    [[noreturn]] void SettleUnknown(const AnsiString& addition);
    /// Raises the lost commit's ECommitOutcomeUnknown as Commit met it.
    [[noreturn]] void RaiseLost();

private:
    class TWatch;
    template <class TError>
    [[noreturn]] void RaiseKept(const TError& error);

    TDBBaseMan& fkeeper;
    ibx::TIBDatabase& fdatabase;
    ibx::TIBTransaction& ftransaction;
    const int32_t& freadBackConnectSeconds;
    const int32_t& freadBackLockSeconds;
    TRowShapes& frowShapes;
    TUnitState fstate = TUnitState::Idle;
    std::unique_ptr<TWatch> fwatch;
};

}  // namespace paysync
