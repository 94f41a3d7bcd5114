// The read-back that settles a commit lost with its connection: the rows a
// call wrote, read again under their locks in a unit of their own, and
// compared whole with what the call read before writing and what it wrote.
#include "sync/CommitCheck.h"

#include <memory>

#include "dbman/ReadBack.h"
#include "log/ODSLog.h"
#include "rtl/Exception.h"
#include "sync/SyncDLL.h"

namespace paysync {
namespace {

// Reads every row back under its lock; the outcome, or Unknown with the
// reason when the read-back itself fails.
TReadBackOutcome ReadBack(const TUnitOfWork& unit, const TWrittenRows& written, AnsiString& reason) {
    try {
        const std::unique_ptr<TReadBack> readBack = unit.OpenReadBack();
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
        const TReadBackOutcome outcome = Compare(written, now);
        if (outcome == TReadBackOutcome::Unknown)
            reason = "the rows hold neither what the call wrote nor what it read before writing; "
                     "another connection has changed them";
        return outcome;
    } catch (const Exception& e) {
        reason = e.Message;
        return TReadBackOutcome::Unknown;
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
