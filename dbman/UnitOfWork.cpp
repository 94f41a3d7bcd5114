// The unit of work: its states, the loss it carries, and the commit that
// says what became of it.
#include "dbman/UnitOfWork.h"

#include <exception>
#include <utility>

#include "dbman/DBBaseMan.h"
#include "dbman/ReadBack.h"
#include "dbman/ibx/IBDatabase.h"
#include "dbman/ibx/IBError.h"
#include "dbman/ibx/IBTransaction.h"
#include "log/ODSLog.h"

namespace paysync {

/// What the transaction tells the unit: a start begins a unit when none
/// runs; a loss while one runs is the unit's. Also holds the lost commit
/// of a Lost unit.
class TUnitOfWork::TWatch final : public ibx::TTransactionObserver {
public:
    explicit TWatch(TUnitOfWork& unit) : funit(unit) {}

    void TransactionStarted() noexcept override {
        if (funit.Running()) return;  // started again after a loss: the same unit
        floss.reset();
        flost.reset();
        funit.fstate = TUnitState::Begun;
    }
    void TransactionLost(const ibx::EIBError& cause) noexcept override {
        if (!funit.Running() || floss) return;  // the first loss is the one that tells
        try {
            floss = std::make_unique<ibx::EIBError>(cause);
        } catch (...) {
            // Out of memory: the unit still fails its commit with a text of its own.
            flossUntold = true;
        }
    }

    TUnitOfWork& funit;
    std::unique_ptr<ibx::EIBError> floss;
    bool flossUntold = false;
    std::unique_ptr<ibx::ECommitOutcomeUnknown> flost;
};

TUnitOfWork::TUnitOfWork(TDBBaseMan& keeper, ibx::TIBDatabase& database, ibx::TIBTransaction& transaction,
                         const int32_t& readBackConnectSeconds, const int32_t& readBackLockSeconds,
                         TRowShapes& rowShapes)
    : fkeeper(keeper),
      fdatabase(database),
      ftransaction(transaction),
      freadBackConnectSeconds(readBackConnectSeconds),
      freadBackLockSeconds(readBackLockSeconds),
      frowShapes(rowShapes),
      fwatch(std::make_unique<TWatch>(*this)) {
    ftransaction.SetObserver(fwatch.get());
    if (ftransaction.InTransaction()) fstate = TUnitState::Begun;
}

TUnitOfWork::~TUnitOfWork() { ftransaction.SetObserver(nullptr); }

bool TUnitOfWork::Running() const noexcept {
    return fstate == TUnitState::Begun || fstate == TUnitState::RowsLocked || fstate == TUnitState::Written;
}

bool TUnitOfWork::HasLoss() const noexcept { return Running() && (fwatch->floss || fwatch->flossUntold); }

void TUnitOfWork::Begin() {
    if (!fdatabase.Connected()) fdatabase.SetConnected(true);
    if (!ftransaction.InTransaction()) ftransaction.StartTransaction();
}

void TUnitOfWork::NoteRowsLocked() noexcept {
    if (fstate == TUnitState::Begun) fstate = TUnitState::RowsLocked;
}

void TUnitOfWork::NoteWritten() noexcept {
    if (Running()) fstate = TUnitState::Written;
}

template <class TError>
void TUnitOfWork::RaiseKept(const TError& error) {
    fkeeper.flastError = error.Message;
    fkeeper.flastFailure = std::make_exception_ptr(error);
    throw error;
}

TCommitOutcome TUnitOfWork::Commit(bool Retaining) {
    // Work of this unit that went with a lost connection cannot be
    // committed: the commit fails, so the caller rolls the rest back
    // instead of storing only what came after the loss.
    if (HasLoss()) {
        fstate = TUnitState::Refused;
        if (fwatch->floss) {
            const ibx::ECommitRefused refused(*std::exchange(fwatch->floss, nullptr));
            RaiseKept(refused);
        }
        fwatch->flossUntold = false;
        RaiseKept(ibx::ECommitRefused("The connection was lost during the unit of work; nothing of it is stored",
                                      0, {ibx::isc::NetworkError}));
    }
    if (!ftransaction.InTransaction()) {
        if (Running()) fstate = TUnitState::Committed;
        return TCommitOutcome::Committed;
    }
    // Raised in every case: a caller that went on as if the work were
    // stored would report a payment the database does not have.
    try {
        if (Retaining) {
            ftransaction.CommitRetaining();
            return TCommitOutcome::Committed;
        }
        ftransaction.Commit();
    } catch (const ibx::EIBError& e) {
        if (!e.IsConnectionLost()) {
            fstate = TUnitState::Refused;  // the transaction is left to the caller's roll-back
            RaiseKept(ibx::ECommitRefused(e));
        }
        // Lost while committing, the client cannot know whether the server
        // committed: the unit ends Lost, to be settled.
        auto lost = std::make_unique<ibx::ECommitOutcomeUnknown>(
            "The outcome of the commit is unknown: the connection was lost during the commit. " + e.Message,
            e.Message, e.SQLCode(), e.ErrorCodes());
        if (e.IsBoundExpired()) lost->MarkBoundExpired();
        fwatch->floss.reset();
        fwatch->flost = std::move(lost);
        fstate = TUnitState::Lost;
        return TCommitOutcome::Lost;
    } catch (const Exception& e) {
        fkeeper.flastError = e.Message;
        fkeeper.flastFailure = std::current_exception();
        throw;
    }
    fstate = TUnitState::Committed;
    // The work is stored: a detach that fails after it is no failure of the
    // commit. The connection is dropped, and the next unit attaches anew.
    try {
        fdatabase.Close();
    } catch (const Exception& e) {
        LogException("TIBXMan.Commit detach", e);
        fdatabase.Drop();
    }
    return TCommitOutcome::Committed;
}

void TUnitOfWork::Rollback(bool Retaining) {
    // The unit ends here whatever the roll-back meets: its loss with it.
    fwatch->floss.reset();
    fwatch->flossUntold = false;
    if (!ftransaction.InTransaction()) {
        if (Running()) fstate = TUnitState::RolledBack;
        return;
    }
    if (Retaining) {
        fstate = TUnitState::Begun;
        ftransaction.RollbackRetaining();
    } else {
        fstate = TUnitState::RolledBack;
        ftransaction.Rollback();
        fdatabase.Close();
    }
}

std::unique_ptr<TReadBack> TUnitOfWork::OpenReadBack() const {
    if (ftransaction.InTransaction())
        throw EDatabaseError("A read-back needs the unit of work before it ended: a transaction is active");
    return std::make_unique<TReadBack>(fdatabase, freadBackConnectSeconds, freadBackLockSeconds, frowShapes);
}

void TUnitOfWork::SettleStored() noexcept {
    if (fstate != TUnitState::Lost) return;
    fwatch->flost.reset();
    fstate = TUnitState::Committed;
}

void TUnitOfWork::SettleNotStored(const AnsiString& message) {
    if (!fwatch->flost) throw EDatabaseError("No lost commit to settle");
    const ibx::ECommitOutcomeUnknown lost = *std::exchange(fwatch->flost, nullptr);
    fstate = TUnitState::Refused;
    RaiseKept(ibx::ECommitRefused(message + lost.ServerMessage(), lost.SQLCode(), lost.ErrorCodes()));
}

void TUnitOfWork::SettleUnknown(const AnsiString& addition) {
    if (!fwatch->flost) throw EDatabaseError("No lost commit to settle");
    const ibx::ECommitOutcomeUnknown& lost = *fwatch->flost;
    ibx::ECommitOutcomeUnknown unknown(lost.Message + " " + addition, lost.ServerMessage(), lost.SQLCode(),
                                       lost.ErrorCodes());
    if (lost.IsBoundExpired()) unknown.MarkBoundExpired();
    RaiseKept(unknown);
}

void TUnitOfWork::RaiseLost() {
    if (!fwatch->flost) throw EDatabaseError("No lost commit to raise");
    RaiseKept(*fwatch->flost);
}

}  // namespace paysync
