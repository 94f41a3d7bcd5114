// The read-back that settles a commit lost with its connection: the rows a
// call wrote, read again under their locks in a unit of their own, and
// compared whole with what the call read before writing and what it wrote.
#include "sync/CommitCheck.h"

#include "dbman/ibx/IBError.h"
#include "log/ODSLog.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "sync/Steps.h"
#include "sync/Tables.h"
#include "text/CommaToPoint.h"

namespace paysync {

// Records what a call writes, column by column, and uses the record when a commit ends without a
// known outcome. Row and Wrote fill TWrittenRows with values as text. CommitSettled tries the
// commit; on ECommitOutcomeUnknown it has ReadBack select the recorded rows in the same order,
// turn their fields into cells by the recorded forms and hand both lists to Compare. Cells are
// matched as they stand, so both sides must write a form in one format. A NULL field gives the
// default cell.
TCellValue CellOf(TField& field, TColumnForm form) {
    TCellValue cell;
    if (field.IsNull()) return cell;
    cell.Null = false;
    switch (form) {
    case TColumnForm::Text: cell.Text = field.AsString(); break;
    case TColumnForm::Integer: cell.Text = IntToStr(field.AsInteger()); break;
    case TColumnForm::Amount: cell.Text = AmountText(field.AsFloat()); break;
    case TColumnForm::DateTime: cell.Text = FormatDateTime("dd.mm.yyyy hh:nn:ss", field.AsFloat()); break;
    case TColumnForm::Date: cell.Text = FormatDateTime("dd.mm.yyyy", field.AsFloat()); break;
    }
    return cell;
}

// text must be formatted as CellOf formats the column's form, or Compare sees a difference where
// the value is the same.
TCellValue WrittenCell(const AnsiString& text) {
    TCellValue cell;
    cell.Null = false;
    cell.Text = text;
    return cell;
}

// A column written twice keeps its first Before and takes the newest After: 10 to 20 and then 20
// to 30 is recorded as 10 to 30. Pass a null before when the old value is not known.
void TWrittenRow::Wrote(const AnsiString& name, TColumnForm form, TField* before, const TCellValue& after) {
    for (TWrittenColumn& column : Columns) {
        if (column.Name == name) {
            column.After = after;
            return;
        }
    }
    TWrittenColumn column;
    column.Name = name;
    column.Form = form;
    column.BeforeKnown = before != nullptr;
    if (before) column.Before = CellOf(*before, form);
    column.After = after;
    Columns.push_back(std::move(column));
}

// Looks the row up by table and key; if it is there already, keyColumn and existed are ignored.
// Finish with the reference before asking for another row, since adding one may move the rows in
// memory.
TWrittenRow& TWrittenRows::Row(const AnsiString& table, const AnsiString& keyColumn, int32_t key, bool existed) {
    for (TWrittenRow& row : frows)
        if (row.Table == table && row.Key == key) return row;
    TWrittenRow row;
    row.Table = table;
    row.KeyColumn = keyColumn;
    row.Key = key;
    row.Existed = existed;
    frows.push_back(std::move(row));
    return frows.back();
}

// current must follow written in the order of rows and columns, as ReadBack builds it. Take one
// existing row with a column going from 10 to 20: reading 20 gives Stored, 10 gives NotStored, and
// 15 gives Unknown.
TReadBackOutcome Compare(const TWrittenRows& written, const std::vector<TReadBackRow>& current) {
    bool stored = true;
    bool unchanged = true;
    // "Not stored" needs a value the call would have changed: rows that
    // read the same either way tell nothing.
    bool telling = false;
    const std::vector<TWrittenRow>& rows = written.Rows();
    if (current.size() != rows.size()) return TReadBackOutcome::Unknown;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TWrittenRow& row = rows[i];
        const TReadBackRow& now = current[i];
        if (now.Exists != row.Existed) return TReadBackOutcome::Unknown;
        if (!now.Exists) continue;
        if (now.Cells.size() != row.Columns.size()) return TReadBackOutcome::Unknown;
        for (size_t j = 0; j < row.Columns.size(); ++j) {
            const TWrittenColumn& column = row.Columns[j];
            if (!(now.Cells[j] == column.After)) stored = false;
            // Without a value from before, the column counts for or against stored but says
            // nothing about unchanged.
            if (!column.BeforeKnown) continue;
            if (!(now.Cells[j] == column.Before)) unchanged = false;
            if (!(column.Before == column.After)) telling = true;
        }
    }
    if (stored) return TReadBackOutcome::Stored;
    // telling decides when the cells that differ from After all lack a known Before: unchanged is
    // then still true, though no recorded value supports it.
    if (unchanged && telling) return TReadBackOutcome::NotStored;
    return TReadBackOutcome::Unknown;
}

namespace {

// A row recorded without columns selects its key, which keeps the statement valid and still locks
// the row. Columns A and B of T with key K = 7 give "select A, B from T where K = 7 with lock".
AnsiString ReadBackSQL(const TWrittenRow& row) {
    AnsiString columns;
    for (const TWrittenColumn& column : row.Columns) columns += (columns.IsEmpty() ? "" : ", ") + column.Name;
    if (columns.IsEmpty()) columns = row.KeyColumn;
    return "select " + columns + " from " + row.Table + " where " + row.KeyColumn + " = " + IntToStr(row.Key) +
           " with lock";
}

// Reads every row back under its lock; the outcome, or Unknown with the
// reason when the read-back itself fails.
TReadBackOutcome ReadBack(TDBBaseMan& db, const TWrittenRows& written, AnsiString& reason) {
    TReadBackOutcome outcome = TReadBackOutcome::Unknown;
    try {
        db.RunReadBack([&] {
            std::vector<TReadBackRow> current;
            for (const TWrittenRow& row : written.Rows()) {
                // The rows share one statement id, so the cells are copied out before the loop
                // opens the next query.
                TDataSet& ds = OpenQuery(db, stmt::ReadBack, ReadBackSQL(row));
                TReadBackRow now;
                now.Exists = !ds.IsEmpty();
                if (now.Exists)
                    for (const TWrittenColumn& column : row.Columns)
                        now.Cells.push_back(CellOf(ds.FieldByName(column.Name), column.Form));
                current.push_back(std::move(now));
            }
            outcome = Compare(written, current);
        });
        if (outcome == TReadBackOutcome::Unknown)
            reason = "the rows hold neither what the call wrote nor what it read before writing; "
                     "another connection has changed them";
    } catch (const Exception& e) {
        reason = e.Message;
        // RunReadBack may throw after the lambda has already set outcome, so it is put back: a
        // read-back that failed must not count as settled.
        outcome = TReadBackOutcome::Unknown;
    }
    return outcome;
}

// TError is deduced from the argument, so the stored copy and the thrown one keep the full type; a
// base class parameter would slice it. The error is noted in db before the throw.
template <class TError>
[[noreturn]] void RaiseKeeping(TDBBaseMan& db, const TError& error) {
    db.flastError = error.Message;
    db.flastFailure = std::make_exception_ptr(error);
    throw error;
}

}  // namespace

// Returns when the commit went through, when nothing was written or when the read-back gives
// Stored. It throws EIBError for NotStored and ECommitOutcomeUnknown when the question stays open;
// both carry the codes of the lost commit. Other exceptions from Commit pass through untouched.
void CommitSettled(TDBBaseMan& db, const TWrittenRows& written) {
    try {
        db.Commit(false);
        return;
    } catch (const ibx::ECommitOutcomeUnknown& lost) {
        if (written.Empty()) {
            LogMsg("Commit lost with its connection; the call wrote nothing, so nothing is left to settle");
            return;
        }
        LogMsg("Commit lost with its connection: reading the written rows back under their locks");
        AnsiString reason;
        switch (ReadBack(db, written, reason)) {
        case TReadBackOutcome::Stored:
            LogMsg("Commit confirmed after a lost connection: the rows read back hold what the call wrote");
            return;
        case TReadBackOutcome::NotStored:
            LogMsg("Commit not stored after a lost connection: the rows read back hold what they held before");
            RaiseKeeping(db, ibx::EIBError("The payment was not stored and can be made again: the connection was "
                                           "lost during the commit, and the rows read back under their locks "
                                           "hold what they held before it. " +
                                               lost.ServerMessage(),
                                           lost.SQLCode(), lost.ErrorCodes()));
        case TReadBackOutcome::Unknown:
            LogMsg("Commit outcome still unknown after a lost connection: " + reason);
            RaiseKeeping(db, ibx::ECommitOutcomeUnknown(lost.Message + " Reading the rows back settled nothing: " +
                                                            reason,
                                                        lost.ServerMessage(), lost.SQLCode(), lost.ErrorCodes()));
        }
        // Reached only if the outcome is none of the three cases; the original exception then goes
        // on to the caller.
        throw;
    }
}

}  // namespace paysync
