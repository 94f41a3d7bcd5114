// What a payment call wrote, row by row, and the commit that settles a lost
// connection by reading those rows back under their locks.
#pragma once

#include <cstdint>
#include <vector>

#include "dbman/DBBaseMan.h"
#include "rtl/AnsiString.h"

namespace paysync {

/// How a column's value is shown for the comparison: the form in which the
/// call writes it into its statement, so that what it wrote and what the
/// database holds compare as the same bytes.
enum class TColumnForm {
    Text,      ///< the text itself
    Integer,   ///< decimal digits
    Amount,    ///< AmountText
    DateTime,  ///< "dd.mm.yyyy hh:nn:ss"
    Date,      ///< "dd.mm.yyyy"
};

/// One column's value in that form; Null for NULL.
struct TCellValue {
    bool Null = true;
    AnsiString Text;

    bool operator==(const TCellValue& other) const {
        return Null == other.Null && (Null || Text == other.Text);
    }
};

/// A field's value in the form.
TCellValue CellOf(TField& field, TColumnForm form);
/// A value as the call writes it.
TCellValue WrittenCell(const AnsiString& text);

/// One column a call writes: its value as the call read it under the row's
/// lock (when that read had the column) and the value it wrote last.
struct TWrittenColumn {
    AnsiString Name;
    TColumnForm Form = TColumnForm::Text;
    bool BeforeKnown = false;
    TCellValue Before;
    TCellValue After;
};

/// One row a call writes, by its integer key. Existed: the locked read
/// found it (an update of a missing row writes nothing, so it stays
/// missing either way).
struct TWrittenRow {
    AnsiString Table;
    AnsiString KeyColumn;
    int32_t Key = 0;
    bool Existed = true;
    std::vector<TWrittenColumn> Columns;

    /// Records a column's write. Before: the field of the locked read, or
    /// null when that read did not have the column. A second write of the
    /// same column keeps the first Before and takes the new After.
    void Wrote(const AnsiString& name, TColumnForm form, TField* before, const TCellValue& after);
};

/// The outcome of a lost commit as the rows read back show it.
enum class TReadBackOutcome {
    Stored,     ///< every row holds what the call wrote
    NotStored,  ///< every row holds what the call read under its lock
    Unknown,    ///< anything else
};

/// The rows a call writes, in the order it first writes them.
class TWrittenRows {
public:
    /// The row's record, made on its first write.
    TWrittenRow& Row(const AnsiString& table, const AnsiString& keyColumn, int32_t key, bool existed = true);
    const std::vector<TWrittenRow>& Rows() const { return frows; }
    bool Empty() const { return frows.empty(); }

private:
    std::vector<TWrittenRow> frows;
};

/// Compares rows read back with what was written. Current: for each row
/// of written, in order, whether it exists and its columns' values in
/// order (ignored when it does not exist).
struct TReadBackRow {
    bool Exists = false;
    std::vector<TCellValue> Cells;
};
TReadBackOutcome Compare(const TWrittenRows& written, const std::vector<TReadBackRow>& current);

/// Commit(False) on db, and when the manager reports a commit whose outcome
/// is unknown (ibx::ECommitOutcomeUnknown), settles it by reading written
/// back in db's RunReadBack, each row "with lock":
/// - Stored: returns as after a commit; the log says the commit was
///   confirmed after a lost connection;
/// - NotStored: raises EIBError, as a refused commit, whose message says
///   that the payment was not stored and can be made again;
/// - otherwise (rows changed by others, a lock not had in time, no new
///   connection): raises ECommitOutcomeUnknown again, with the reason.
/// The manager keeps what is raised in flastError and flastFailure. Every
/// other failure of the commit passes unchanged.
void CommitSettled(TDBBaseMan& db, const TWrittenRows& written);

}  // namespace paysync
