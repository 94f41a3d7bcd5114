// The one record of each write: literals and comparison forms, the UPDATE
// statements built with their records, and the settlement rules.
#include "sync/WrittenRows.h"

#include <cstdlib>

#include "rtl/Exception.h"
#include "sync/InputChecks.h"
#include "text/CommaToPoint.h"
#include "text/strAndcode.h"

namespace paysync {
namespace {

// Clears Null explicitly, because a default-built cell is what CellOf returns for a NULL field; an
// empty text is therefore a different value from NULL.
TCellValue Cell(const AnsiString& text) {
    TCellValue cell;
    cell.Null = false;
    cell.Text = text;
    return cell;
}

// Makes a dialect 1 text constant: a"b goes into the statement as "a""b".
AnsiString Quoted(const AnsiString& text) { return "\"" + EscapeQuotes(text) + "\""; }

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// The first name in text after separators: "ti_fid" of ", ti_fid = ".
std::string_view NameIn(std::string_view text) {
    size_t start = 0;
    while (start < text.size() && !IsNameChar(text[start])) ++start;
    size_t end = start;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    // Raised when text holds separators only, so a column never enters the record nameless. The
    // result is a view into text and is valid only as long as text is.
    if (end == start) throw Exception("A written column without a name: \"" + AnsiString(text) + "\"");
    return text.substr(start, end - start);
}

// The name after the first word: "Update TaxInfo set " names TaxInfo,
// " where ti_toid = " names ti_toid.
std::string_view SecondName(std::string_view text) {
    // For " where ti_toid = " the first loop skips the blank, the second skips "where", and NameIn
    // then finds ti_toid in the rest.
    size_t at = 0;
    while (at < text.size() && !IsNameChar(text[at])) ++at;
    while (at < text.size() && IsNameChar(text[at])) ++at;
    return NameIn(text.substr(at));
}

// Names of tables and columns, letter case ignored as SQL does.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

TLiteral TextLiteral(const AnsiString& value) { return {Quoted(value), Cell(value)}; }

TLiteral IntegerLiteral(int32_t value) {
    const AnsiString digits = IntToStr(value);
    return {digits, Cell(digits)};
}

// The check comes first, so a refused amount raises before any text of it exists.
TLiteral AmountLiteral(double value) {
    CheckAmount(value);
    const AnsiString text = AmountText(value);
    return {text, Cell(text)};
}

TLiteral DateTimeLiteral(TDateTime value) {
    // Written to the minute: the column holds no seconds of it.
    const AnsiString text = DateTimeToText(value);
    // The compared form carries seconds because CellOf renders a DateTime field down to them:
    // "05.03.2024 14:07" is compared as "05.03.2024 14:07:00".
    return {"\"" + text + "\"", Cell(text + ":00")};
}

TLiteral DateLiteral(TDateTime value) {
    const AnsiString text = FormatDateTime("dd.mm.yyyy", value);
    return {"\"" + text + "\"", Cell(text)};
}

// Renders a field that was read in the form the literal functions give a written value, so that
// Compare can match the two as texts. A change of format here needs the same change in the
// matching literal function, and the other way round.
TCellValue CellOf(TField& field, TColumnForm form) {
    if (field.IsNull()) return {};
    switch (form) {
    case TColumnForm::Text: return Cell(field.AsString());
    case TColumnForm::Integer: return Cell(IntToStr(field.AsInteger()));
    case TColumnForm::Amount: return Cell(AmountText(field.AsFloat()));
    case TColumnForm::DateTime: return Cell(FormatDateTime("dd.mm.yyyy hh:nn:ss", field.AsFloat()));
    case TColumnForm::Date: return Cell(FormatDateTime("dd.mm.yyyy", field.AsFloat()));
    }
    return {};
}

// ---------------------------------------------------------------------------
// Updates and their records

TRowUpdate TWrittenRows::Update(const char* head, const char* where, int32_t key, bool existed) {
    // A second update of the same table and key continues the first one's record, as when
    // SyncTaxInfoProc writes a payment and then a cancellation to one row. The key column and
    // existed count only when the record is created.
    const std::string_view table = SecondName(head);
    size_t index = 0;
    while (index < frows.size() && !(SameName(frows[index].Table.View(), table) && frows[index].Key == key)) ++index;
    if (index == frows.size()) {
        TWrittenRow row;
        row.Table = AnsiString(table);
        row.KeyColumn = AnsiString(SecondName(where));
        row.Key = key;
        row.Existed = existed;
        frows.push_back(std::move(row));
    }
    TRowUpdate update(*this, index, where);
    update.fsql.reserve(256);
    update.fsql = head;
    return update;
}

// Keeps the row's index, since a later push_back may move the records, and the bare pointer where,
// which must stay valid until Sql has run.
TRowUpdate::TRowUpdate(TWrittenRows& rows, size_t row, const char* where) : frows(rows), frow(row), fwhere(where) {}

// Extends the statement and the record together, so what the settlement compares is what the
// statement writes. A null before marks the earlier value as unknown.
TRowUpdate& TRowUpdate::Wrote(TColumnForm form, const char* assignment, TLiteral literal, TField* before) {
    fsql += assignment;
    fsql += literal.Sql.View();
    const std::string_view name = NameIn(assignment);
    TWrittenRow& row = frows.frows[frow];
    for (TWrittenColumn& column : row.Columns) {
        if (SameName(column.Name.View(), name)) {
            // A column written twice keeps its first Before and takes the latest After. With flags
            // "000", a payment and then a cancellation record "100" and then "101", while Before
            // stays "000".
            column.After = std::move(literal.Compared);
            return *this;
        }
    }
    TWrittenColumn column;
    column.Name = AnsiString(name);
    column.Form = form;
    column.BeforeKnown = before != nullptr;
    if (before) column.Before = CellOf(*before, form);
    column.After = std::move(literal.Compared);
    row.Columns.push_back(std::move(column));
    return *this;
}

TRowUpdate& TRowUpdate::Text(const char* assignment, const AnsiString& value, TField* before) {
    return Wrote(TColumnForm::Text, assignment, TextLiteral(value), before);
}

TRowUpdate& TRowUpdate::Integer(const char* assignment, int32_t value, TField* before) {
    return Wrote(TColumnForm::Integer, assignment, IntegerLiteral(value), before);
}

TRowUpdate& TRowUpdate::Amount(const char* assignment, double value, TField* before) {
    return Wrote(TColumnForm::Amount, assignment, AmountLiteral(value), before);
}

TRowUpdate& TRowUpdate::DateTime(const char* assignment, TDateTime value, TField* before) {
    return Wrote(TColumnForm::DateTime, assignment, DateTimeLiteral(value), before);
}

TRowUpdate& TRowUpdate::Date(const char* assignment, TDateTime value, TField* before) {
    return Wrote(TColumnForm::Date, assignment, DateLiteral(value), before);
}

// Joins head, assignments, where and key, for example "Update TaxInfo set ti_fid = 5 where ti_toid
// = 12".
AnsiString TRowUpdate::Sql() const {
    const AnsiString key = IntToStr(frows.frows[frow].Key);
    std::string sql;
    sql.reserve(fsql.size() + std::char_traits<char>::length(fwhere) + size_t(key.Length()));
    sql.append(fsql).append(fwhere).append(key.View());
    return AnsiString(std::string_view(sql));
}

// ---------------------------------------------------------------------------
// The settlement

TReadBackOutcome Compare(const TWrittenRows& written, const std::vector<TRowNow>& now) {
    // Is 0 when no transaction number was noted; the result can then only be Unknown.
    const int64_t own = written.OwnTransaction();
    bool ours = false;      // a row's committed version is the unit's own
    bool unchanged = true;  // every row as the unit read it, in another's known version
    // "Not stored" needs a value the call would have changed: rows that
    // read the same either way tell nothing.
    bool telling = false;
    for (const TWrittenRow& row : written.Rows()) {
        const TRowNow* found = nullptr;
        for (const TRowNow& candidate : now)
            if (SameName(candidate.Table.View(), row.Table.View()) && candidate.Key == row.Key) found = &candidate;
        // A row that was not read back, or that appeared or vanished, rules out NotStored, but
        // another row can still prove Stored.
        if (!found || found->Exists != row.Existed) {
            unchanged = false;
            continue;
        }
        if (!found->Exists) continue;
        // One such row is enough, because the unit's writes are committed together or not at all.
        if (own != 0 && found->Version == own) ours = true;
        if (own == 0 || found->Version == 0 || found->Version == own) unchanged = false;
        for (const TWrittenColumn& column : row.Columns) {
            const TCellValue* cell = nullptr;
            for (const auto& [name, value] : found->Cells)
                if (SameName(name.View(), column.Name.View())) cell = &value;
            if (!cell) {
                unchanged = false;
                continue;
            }
            // A column the locked read did not have says nothing either way.
            if (!column.BeforeKnown) continue;
            if (!(*cell == column.Before)) unchanged = false;
            // If ti_fnum was to go from blank to "55", finding it blank means something; a column
            // rewritten with its old value does not.
            if (!(column.Before == column.After)) telling = true;
        }
    }
    if (ours) return TReadBackOutcome::Stored;
    // Needs both: with no rows recorded, unchanged is still true but telling is false, which gives
    // Unknown.
    if (unchanged && telling) return TReadBackOutcome::NotStored;
    return TReadBackOutcome::Unknown;
}

AnsiString ReadBackSQL(const TWrittenRow& row) {
    AnsiString columns;
    for (const TWrittenColumn& column : row.Columns) columns += (columns.IsEmpty() ? "" : ", ") + column.Name;
    // A select needs at least one column, and the key alone still shows whether the row exists.
    if (columns.IsEmpty()) columns = row.KeyColumn;
    return "select " + columns + " from " + row.Table + " where " + row.KeyColumn + " = " + IntToStr(row.Key) +
           " with lock";
}

// Asks for the number of the transaction that wrote the row's version, which Compare holds against
// the unit's own.
AnsiString VersionSQL(const TWrittenRow& row) {
    return "select rdb$record_version from " + row.Table + " where " + row.KeyColumn + " = " + IntToStr(row.Key);
}

namespace {

// A transaction number as the server gives it (a BIGINT's decimal text); 0
// for NULL or anything that is not one.
int64_t TransactionNumber(TField& field) {
    if (field.IsNull()) return 0;
    const AnsiString text = field.AsString();
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be digits strtoll accepts: "123x" stops at x and gives 0, and so do an
    // empty text and a negative number.
    return end && *end == '\0' && number > 0 ? int64_t(number) : 0;
}

}  // namespace

// Reads the first column, so it fits the result of VersionSQL; 0 for a missing row counts as an
// unknown version in Compare.
int64_t VersionOf(TDataSet& ds) { return ds.IsEmpty() ? 0 : TransactionNumber(ds.Fields(0)); }

void TWrittenRows::NoteLockRead(TDataSet& locked) {
    if (locked.IsEmpty()) return;
    TField* field = locked.FindField(LockedByColumn);
    if (!field) return;
    const int64_t number = TransactionNumber(*field);
    // An unreadable number leaves an earlier one in place, since 0 would take away Compare's means
    // of recognising the unit's own rows.
    if (number != 0) fown = number;
}

}  // namespace paysync
