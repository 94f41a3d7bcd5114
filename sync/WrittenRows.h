// What a payment call writes, row by row: each UPDATE statement rendered
// from the columns it writes, which are recorded for the read-back of a
// lost commit at the same time; the forms in which values are written and
// compared; and the rules that settle a lost commit from the rows read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtl/AnsiString.h"
#include "rtl/DB.h"
#include "rtl/SysUtils.h"

namespace paysync {

/// How a column's value is written into its statement, and so how it is
/// compared: a value read back is put in the form of the literal written.
enum class TColumnForm {
    Text,      ///< between double quotes, inner ones doubled; compared byte for byte
    Integer,   ///< decimal digits
    Amount,    ///< AmountText ("%7.2f" with a point); compared as that text
    DateTime,  ///< "dd.mm.yyyy hh:nn" between double quotes; compared with seconds, ":00" written
    Date,      ///< "dd.mm.yyyy" between double quotes
};

/// One column's value in its comparison form; Null for NULL.
struct TCellValue {
    bool Null = true;
    AnsiString Text;

    bool operator==(const TCellValue& other) const {
        return Null == other.Null && (Null || Text == other.Text);
    }
};

/// A value in a statement: its literal there and its comparison form.
struct TLiteral {
    AnsiString Sql;
    TCellValue Compared;
};

/// The literals of the forms. Amount, DateTime and Date raise EConvertError
/// for a value that has no literal (NaN, the infinities, a date outside the
/// years 1 to 9999).
TLiteral TextLiteral(const AnsiString& value);
TLiteral IntegerLiteral(int32_t value);
TLiteral AmountLiteral(double value);
TLiteral DateTimeLiteral(TDateTime value);
TLiteral DateLiteral(TDateTime value);
/// A field's value in the comparison form of form.
TCellValue CellOf(TField& field, TColumnForm form);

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
};

class TWrittenRows;

/// One UPDATE statement of one row, built column by column: each column's
/// assignment text and literal go into the statement, and the same column
/// and value into the row's record. A second write of a column keeps the
/// first Before and takes the new value.
class TRowUpdate {
public:
    /// Assignment: the statement's text before the value, naming the column
    /// (", ti_fid = "). Before: the column's field in the row's locked read,
    /// or null when that read did not have it.
    TRowUpdate& Text(const char* assignment, const AnsiString& value, TField* before = nullptr);
    TRowUpdate& Integer(const char* assignment, int32_t value, TField* before = nullptr);
    TRowUpdate& Amount(const char* assignment, double value, TField* before = nullptr);
    TRowUpdate& DateTime(const char* assignment, TDateTime value, TField* before = nullptr);
    TRowUpdate& Date(const char* assignment, TDateTime value, TField* before = nullptr);

    /// The whole statement: head, the assignments, the where text and the key.
    AnsiString Sql() const;

private:
    friend class TWrittenRows;
    TRowUpdate(TWrittenRows& rows, size_t row, const char* where);
    TRowUpdate& Wrote(TColumnForm form, const char* assignment, TLiteral literal, TField* before);

    TWrittenRows& frows;
    size_t frow;
    std::string fsql;
    const char* fwhere;
};

/// The rows a call writes, in the order it first writes them.
class TWrittenRows {
public:
    /// The update of one row: head is the statement's text before its first
    /// column ("Update TaxInfo set ", naming the table), where the text
    /// between the last value and the key (" where ti_toid = ", naming the
    /// key column). Existed: whether the row's locked read found it. The
    /// row's record is made at its first update.
    TRowUpdate Update(const char* head, const char* where, int32_t key, bool existed = true);

    /// Takes the unit's own transaction number from a read under lock that
    /// has the column LockedByColumn ("current_transaction"); a read
    /// without it, or without a row, leaves the number as it was.
    void NoteLockRead(TDataSet& locked);
    /// The transaction number of the unit that wrote the rows; 0 when no
    /// read under lock gave it.
    int64_t OwnTransaction() const noexcept { return fown; }
    void SetOwnTransaction(int64_t number) noexcept { fown = number; }

    const std::vector<TWrittenRow>& Rows() const { return frows; }
    bool Empty() const { return frows.empty(); }

private:
    friend class TRowUpdate;
    std::vector<TWrittenRow> frows;
    int64_t fown = 0;
};

/// The column a read under lock adds to learn the unit's own transaction
/// number, in the same round trip.
constexpr const char* LockedByColumn = "current_transaction";

/// The outcome of a lost commit as the rows read back show it.
enum class TReadBackOutcome {
    Stored,     ///< a row's committed version is the unit's own: its transaction committed, whole
    NotStored,  ///< every row as the unit read it under its lock, in another's version, one value changed
    Unknown,    ///< anything else
};

/// What the read-back found of one written row: whether it exists, the
/// values of its written columns by name, and the number of the
/// transaction that made its committed version (0: not known, as on a
/// server that keeps no record versions).
struct TRowNow {
    AnsiString Table;
    int32_t Key = 0;
    bool Exists = false;
    std::vector<std::pair<AnsiString, TCellValue>> Cells;
    int64_t Version = 0;
};

/// The settlement: every written row is looked up in now by table and key,
/// and every column by name. A transaction commits whole and a row read
/// under lock gets a version of the locking transaction, so a row whose
/// committed version is the unit's own (written.OwnTransaction()) proves
/// the commit: Stored. Texts never prove it: another desk can write the
/// same ones. NotStored needs every row found as the unit read it under
/// its lock, in a known version of another transaction, and at least one
/// written value that differs from what was read. Anything else, and
/// everything when the unit's own number or a row's version is not known,
/// is Unknown.
TReadBackOutcome Compare(const TWrittenRows& written, const std::vector<TRowNow>& now);

/// The read-back's statement that locks a written row and reads its
/// written columns (its key when none): "with lock". The lock waits until
/// the lost unit has ended on the server and keeps others off the row.
AnsiString ReadBackSQL(const TWrittenRow& row);
/// The statement that reads the number of the transaction that made a
/// written row's committed version (rdb$record_version, Firebird 3 and
/// later), run outside the lock's transaction: inside it the lock's own
/// version would answer.
AnsiString VersionSQL(const TWrittenRow& row);
/// The version the statement of VersionSQL read: 0 for no row or NULL.
int64_t VersionOf(TDataSet& ds);

}  // namespace paysync
