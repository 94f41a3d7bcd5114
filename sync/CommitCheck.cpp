// The read-back that settles a commit lost with its connection: the rows a
// call wrote, read again under their locks in a unit of their own, with the
// transaction that made each row's committed version, and settled by that
// version and what the call read before writing; tried again within the
// call's bound while the server cannot be reached.
#include "sync/CommitCheck.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "dbman/BoundedCall.h"
#include "dbman/Failures.h"
#include "dbman/ReadBack.h"
#include "log/ODSLog.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "sync/SyncDLL.h"

namespace paysync {
namespace {

// Whether a read-back that failed so is worth trying again: the server
// could not be reached, or the connection went. A row still locked after
// the read-back's lock timeout is not waited for again.
bool WorthAgain(const std::exception_ptr& failure) {
    return FailureKind(failure) == TFailureKind::ConnectionLost;
}

// One read-back: every row locked and read, then the committed version of
// each read outside the lock's transaction; the outcome, or Unknown with
// the reason. Again: the read-back failed in a way worth trying again.
TReadBackOutcome ReadBackOnce(const TUnitOfWork& unit, const TWrittenRows& written, AnsiString& reason,
                              bool& again) {
    again = false;
    std::unique_ptr<TReadBack> readBack;
    try {
        readBack = unit.OpenReadBack();
    } catch (const Exception& e) {
        // Not reached, or refused while it starts again: tried again, until
        // the call's bound has passed (which reads as BoundExpired).
        const TFailureKind kind = FailureKind(std::current_exception());
        again = kind == TFailureKind::ConnectionLost || kind == TFailureKind::Client;
        reason = e.Message;
        return TReadBackOutcome::Unknown;
    }
    try {
        std::vector<TRowNow> now;
        for (const TWrittenRow& row : written.Rows()) {
            TDataSet& ds = readBack->Read(ReadBackSQL(row));
            TRowNow found;
            found.Table = row.Table;
            found.Key = row.Key;
            found.Exists = !ds.IsEmpty();
            if (found.Exists)
                for (const TWrittenColumn& column : row.Columns)
                    found.Cells.emplace_back(column.Name, CellOf(ds.FieldByName(column.Name), column.Form));
            now.push_back(std::move(found));
        }
        // The rows are held: nobody changes them while their versions are read.
        for (size_t i = 0; i < now.size(); ++i) {
            if (!now[i].Exists) continue;
            try {
                now[i].Version = VersionOf(readBack->ReadCommitted(VersionSQL(written.Rows()[i])));
            } catch (const Exception& e) {
                if (WorthAgain(std::current_exception())) throw;
                // A server without record versions (before Firebird 3): no rule settles.
                reason = "the server gives no record versions (Firebird 3 or later settles a lost commit): " +
                         e.Message;
                return TReadBackOutcome::Unknown;
            }
        }
        const TReadBackOutcome outcome = Compare(written, now);
        if (outcome == TReadBackOutcome::Unknown)
            reason = written.OwnTransaction() == 0
                         ? AnsiString("the call's reads under lock gave no transaction number")
                         : AnsiString("no row holds a version of the call's own transaction, and the rows do not "
                                      "all hold what the call read under its locks; another connection has "
                                      "written them");
        return outcome;
    } catch (const Exception& e) {
        again = WorthAgain(std::current_exception());
        reason = e.Message;
        return TReadBackOutcome::Unknown;
    }
}

// The read-back, tried again with a short pause while it could not get its
// rows and the call's bound has time left: a server back within the bound
// settles the outcome. Without a bound in force it is tried once.
TReadBackOutcome ReadBack(const TUnitOfWork& unit, const TWrittenRows& written, AnsiString& reason) {
    int64_t pauseMs = 100;
    for (int attempt = 1;; ++attempt) {
        bool again = false;
        const TReadBackOutcome outcome = ReadBackOnce(unit, written, reason, again);
        const int64_t left = TBoundedCall::MillisecondsLeft();
        const bool boundGone = left == 0 || (left > 0 && left <= pauseMs + 100);
        if (outcome == TReadBackOutcome::Unknown && attempt > 1 && boundGone)
            reason = Format("no read-back within the call's bound after %d tries; the last: ", {attempt}) + reason;
        if (!again || left < 0 || boundGone) return outcome;
        LogMsg("Read-back failed, tried again: " + reason);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        pauseMs = std::min<int64_t>(pauseMs * 2, 500);
    }
}

}  // namespace

void CommitSettled(TDBBaseMan& db, const TWrittenRows& written) {
    TUnitOfWork& unit = db.Unit();
    NoteStep("Commit");
    if (unit.Commit(false) == TCommitOutcome::Committed) return;
    if (written.Empty()) {
        LogMsg("Commit lost with its connection; the call wrote nothing, so nothing is left to settle");
        unit.SettleStored();
        return;
    }
    LogMsg("Commit lost with its connection: reading the written rows back under their locks");
    AnsiString reason;
    switch (ReadBack(unit, written, reason)) {
    case TReadBackOutcome::Stored:
        LogMsg("Commit confirmed after a lost connection: the rows read back hold what the call wrote");
        unit.SettleStored();
        return;
    case TReadBackOutcome::NotStored:
        LogMsg("Commit not stored after a lost connection: the rows read back hold what they held before");
        unit.SettleNotStored("The payment was not stored and can be made again: the connection was lost during "
                             "the commit, and the rows read back under their locks hold what they held before it. ");
    case TReadBackOutcome::Unknown:
        break;
    }
    LogMsg("Commit outcome still unknown after a lost connection: " + reason);
    unit.SettleUnknown("Reading the rows back settled nothing: " + reason);
}

}  // namespace paysync
