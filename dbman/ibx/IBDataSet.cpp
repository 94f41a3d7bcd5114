// The dataset components: row reading and fields, the query and the stored
// procedure.
#include "dbman/ibx/IBDataSet.h"

#include <charconv>
#include <cmath>
#include <string>

#include "dbman/ibx/SQLMarkers.h"
#include "rtl/SysUtils.h"

namespace paysync::ibx {

namespace {

// Turns parameters into statement inputs and row values into field results, and runs queries and
// stored procedures on a shared dataset base. A run goes through EnsureReady, InternalPrepare and
// ExecuteStatement in that order, and ExecuteStatement asks the derived class for its InputValues.
// Fetched rows wait in a queue, and a field holds only its column index, reading the current row
// each time it is asked. The query takes its parameters from the markers in its SQL, while the
// stored procedure reads them from the server's system tables and writes the outputs back into
// them after the run.
const std::vector<TValue>& NoRow() {
    static const std::vector<TValue> none;
    return none;
}

// Static, because TIBField::Value returns a reference that has to outlive the call.
const TValue& NullValue() {
    static const TValue null;
    return null;
}

// Powers of ten as doubles, exact up to 10^22.
double PowerOfTen(int n) {
    double r = 1;
    for (int i = 0; i < n; ++i) r *= 10;
    return r;
}

double ScaledToDouble(int64_t value, int16_t scale) {
    // Dividing by a whole power of ten avoids a factor such as 0.01, which a double cannot hold
    // exactly: 12345 with scale -2 becomes 12345 / 100. Values beyond 2^53 may already be rounded
    // by the conversion to double.
    if (scale < 0) return double(value) / PowerOfTen(-scale);
    return double(value) * PowerOfTen(scale);
}

// The exact decimal text of value * 10^scale, without trailing zeros of the
// fraction.
AnsiString ScaledToText(int64_t value, int16_t scale) {
    const bool negative = value < 0;
    // Through unsigned, so that the most negative value has a magnitude.
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    std::string digits = std::to_string(magnitude);
    if (scale > 0) {
        // Zero stays "0"; 12 with scale 3 becomes "12000".
        if (magnitude != 0) digits.append(size_t(scale), '0');
    } else if (scale < 0) {
        const size_t places = size_t(-scale);
        // Pads so that at least one digit is left before the separator: 5 with scale -3 becomes
        // "0005", which splits into "0" and "005".
        if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
        std::string whole = digits.substr(0, digits.size() - places);
        std::string fraction = digits.substr(digits.size() - places);
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        // A fraction that was all zeros leaves no separator behind: 1200 with scale -2 gives "12".
        digits = fraction.empty() ? whole : whole + DecimalSeparator + fraction;
    }
    // The sign goes in last, so the padding and splitting above count digits only.
    if (negative && magnitude != 0) digits.insert(0, 1, '-');
    return AnsiString(digits);
}

AnsiString SingleToText(float value) {
    // Infinities and NaN skip the detour through text below.
    if (!std::isfinite(value)) return dbconvert::FloatToText(double(value));
    char buf[32];
    // Without a format or precision, to_chars writes the shortest text that reads back as the same
    // float. So 0.1f gives "0.1", where widening it directly would show digits such as
    // 0.10000000149.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return dbconvert::FloatToText(double(value));
    // The double nearest to the float's shortest text prints as that text.
    return dbconvert::FloatToText(std::stod(std::string(buf, end)));
}

int32_t CheckedInt32(int64_t value) {
    // Checked before the cast, which would otherwise change the number: 2147483648 raises instead
    // of turning negative.
    if (value < INT32_MIN || value > INT32_MAX)
        throw EConvertError(IntToStr(value) + " is not a valid integer value");
    return int32_t(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Values and parameters

TValue ParamToValue(const TParam& param) {
    // Translates by the kind the parameter holds, not by the column it is meant for. A parameter
    // has one date kind only, so dates and times go out as Timestamp too.
    switch (param.Kind()) {
    case TParam::TValueKind::Null: return TValue::Null();
    case TParam::TValueKind::Integer: return TValue::OfInteger(param.AsInteger());
    case TParam::TValueKind::Float: return TValue::OfFloat(param.AsFloat());
    case TParam::TValueKind::String: return TValue::OfText(param.AsString());
    case TParam::TValueKind::DateTime: return TValue::OfDateTime(TValue::TKind::Timestamp, param.AsFloat());
    }
    return TValue::Null();
}

void ValueToParam(const TValue& value, TParam& param) {
    switch (value.Kind) {
    case TValue::TKind::Null: param.Clear(); break;
    case TValue::TKind::Integer:
        // A whole number stays an integer. One with a scale becomes a double, so 12345 with scale
        // -2 is stored as 123.45 and very long values can lose digits.
        if (value.Scale == 0)
            param.SetInteger(value.Int);
        else
            param.SetFloat(ScaledToDouble(value.Int, value.Scale));
        break;
    case TValue::TKind::Float: param.SetFloat(value.Float); break;
    case TValue::TKind::Text: param.SetString(value.Text); break;
    case TValue::TKind::Date:
    case TValue::TKind::Time:
    // The three kinds merge into one here, so a Date passed on through ParamToValue comes out as a
    // Timestamp.
    case TValue::TKind::Timestamp: param.SetDateTime(value.Float); break;
    }
}

// ---------------------------------------------------------------------------
// TIBField

const TValue& TIBField::Value() const {
    // Looked up on each call, so the same field object follows the dataset as it moves. The
    // reference points into the row and must not be kept past a move or a close that may drop that
    // row.
    const std::vector<TValue>& row = fowner.CurrentRow();
    // With no current row the row is empty, so any index lands here and the field reads as null
    // rather than raising.
    if (size_t(findex) >= row.size()) return NullValue();
    return row[size_t(findex)];
}

bool TIBField::IsNull() const { return Value().IsNull(); }

AnsiString TIBField::AsString() const {
    const TValue& v = Value();
    switch (v.Kind) {
    case TValue::TKind::Null: return AnsiString();
    case TValue::TKind::Integer:
        // Booleans arrive as integers, so the column type has to be tested before the number is
        // formatted.
        if (finfo.Type == TColumnType::Boolean) return v.Int ? "True" : "False";
        return ScaledToText(v.Int, v.Scale);
    case TValue::TKind::Float:
        // A four-byte float column was widened to double in the row; it is narrowed again so that
        // SingleToText can find its short form.
        if (finfo.Type == TColumnType::Float && finfo.Size == 4) return SingleToText(float(v.Float));
        return dbconvert::FloatToText(v.Float);
    case TValue::TKind::Text: return v.Text;
    case TValue::TKind::Date: return FormatDateTime("dd.mm.yyyy", v.Float);
    case TValue::TKind::Time: return FormatDateTime("hh:nn:ss", v.Float);
    case TValue::TKind::Timestamp: return dbconvert::DateTimeText(v.Float);
    }
    return AnsiString();
}

int32_t TIBField::AsInteger() const {
    const TValue& v = Value();
    switch (v.Kind) {
    // Null reads as 0, so a caller who must tell the two apart has to ask IsNull.
    case TValue::TKind::Null: return 0;
    case TValue::TKind::Integer:
        if (v.Scale == 0) return CheckedInt32(v.Int);
        // The scale is applied before rounding, and the range check comes last, since the rounded
        // result is what has to fit.
        return CheckedInt32(dbconvert::RoundToInteger(ScaledToDouble(v.Int, v.Scale)));
    case TValue::TKind::Float: return CheckedInt32(dbconvert::RoundToInteger(v.Float));
    case TValue::TKind::Text: return CheckedInt32(dbconvert::TextToInteger(v.Text));
    case TValue::TKind::Date:
    case TValue::TKind::Time:
    case TValue::TKind::Timestamp: break;
    }
    throw EConvertError("Field '" + finfo.Name + "' cannot be read as an integer");
}

double TIBField::AsFloat() const {
    const TValue& v = Value();
    switch (v.Kind) {
    case TValue::TKind::Null: return 0;
    case TValue::TKind::Integer: return ScaledToDouble(v.Int, v.Scale);
    case TValue::TKind::Float:
    case TValue::TKind::Date:
    case TValue::TKind::Time:
    // Dates and times are held as a double too, and that number is returned as it is.
    case TValue::TKind::Timestamp: return v.Float;
    case TValue::TKind::Text: return dbconvert::TextToFloat(v.Text);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// TIBCustomDataSet

TIBCustomDataSet::~TIBCustomDataSet() {
    UnPrepare();
    if (ftransaction) ftransaction->RemoveDataSet(this);
}

void TIBCustomDataSet::SetTransaction(TIBTransaction* transaction) {
    if (transaction == ftransaction) return;
    Close();
    // The statement was prepared under the old transaction's handle, so it is dropped before the
    // pointer changes.
    UnPrepare();
    if (ftransaction) ftransaction->RemoveDataSet(this);
    ftransaction = transaction;
    if (ftransaction) ftransaction->AddDataSet(this);
}

TIBDatabase* TIBCustomDataSet::Database() const noexcept {
    if (fdatabase) return fdatabase;
    return ftransaction ? ftransaction->DefaultDatabase() : nullptr;
}

void TIBCustomDataSet::EnsureReady() {
    if (!ftransaction) throw EDatabaseError("Dataset has no transaction");
    TIBDatabase* database = Database();
    if (!database) throw EDatabaseError("Dataset has no database");
    if (database != ftransaction->DefaultDatabase())
        throw EDatabaseError("Dataset and its transaction belong to different databases");
    if (!database->Connected()) database->Open();
    if (!ftransaction->InTransaction()) ftransaction->StartTransaction();
}

template <class F>
auto TIBCustomDataSet::Guard(F&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const EIBError& e) {
        // The error is recorded first and then raised on unchanged; other exception types pass
        // through without being recorded.
        if (ftransaction) ftransaction->NoteFailure(e);
        throw;
    }
}

void TIBCustomDataSet::PrepareStatement(const AnsiString& sql) {
    UnPrepare();
    TIBDatabase* database = Database();
    fstatement = Guard([&] {
        return TStatementHandle::Prepare(database->Attachment(), ftransaction->Handle(), sql, database->SQLDialect());
    });
    ffields.clear();
    const std::vector<TColumnInfo>& columns = fstatement.Columns();
    for (size_t i = 0; i < columns.size(); ++i) {
        TColumnInfo info = columns[i];
        // A name used twice gets a number, so every field can be found.
        const AnsiString base = info.Name;
        for (int n = 1; FindField(info.Name); ++n) info.Name = base + "_" + IntToStr(n);
        ffields.push_back(std::make_unique<TIBField>(*this, int32_t(i), std::move(info)));
    }
}

void TIBCustomDataSet::ExecuteStatement() {
    // Collected before the server call, so a parameter without a value raises before anything is
    // sent.
    std::vector<TValue> inputs = InputValues();
    Guard([&] { fstatement.Execute(ftransaction->Handle(), inputs); });
}

void TIBCustomDataSet::ExecuteImmediately(const AnsiString& sql) {
    TIBDatabase* database = Database();
    Guard([&] { ExecuteImmediate(database->Attachment(), ftransaction->Handle(), sql, database->SQLDialect()); });
}

void TIBCustomDataSet::SetActive(bool active) {
    if (active == factive) return;
    if (!active) {
        CloseNoThrow();
        return;
    }
    EnsureReady();
    InternalPrepare();
    ExecuteStatement();
    // The reset comes after the run: if preparing or executing raises, the dataset has not yet
    // been marked active.
    frows.clear();
    ffirstRecNo = 1;
    fcurrent = -1;
    fhadRow = false;
    fcursorDone = !fstatement.CursorOpen();
    factive = true;
    try {
        if (FetchRow()) {
            fcurrent = 0;
            fhadRow = true;
            // One row is read ahead at opening, which is how IsEmpty and Eof can answer before the
            // first Next.
            feof = false;
        } else {
            feof = true;
        }
    } catch (...) {
        CloseNoThrow();
        throw;
    }
}

void TIBCustomDataSet::CloseNoThrow() noexcept {
    // The cursor is closed, but the statement stays prepared, so the next opening can skip the
    // prepare. UnPrepare is what drops it.
    fstatement.CloseCursor();
    frows.clear();
    fcurrent = -1;
    ffirstRecNo = 1;
    factive = false;
    feof = true;
    fhadRow = false;
    fcursorDone = true;
}

void TIBCustomDataSet::TransactionEnded() noexcept {
    // Closing it again would only make the client raise and catch inside
    // itself.
    fstatement.ForgetCursor();
    CloseNoThrow();
}

void TIBCustomDataSet::UnPrepare() noexcept {
    CloseNoThrow();
    fstatement.Release();
}

void TIBCustomDataSet::TransactionGone() noexcept {
    UnPrepare();
    ftransaction = nullptr;
}

bool TIBCustomDataSet::FetchRow() {
    if (fcursorDone) return false;
    std::vector<TValue> row;
    const bool got = Guard([&] { return fstatement.Fetch(row); });
    if (!got) {
        // Remembers the end of the rows, so later calls return false without asking the server
        // again.
        fcursorDone = true;
        return false;
    }
    frows.push_back(std::move(row));
    return true;
}

void TIBCustomDataSet::TrimBehind() {
    if (!UniDirectional) return;
    // Rows behind the current one are dropped, while rows that FetchAll has queued ahead of it
    // stay.
    while (fcurrent > 0) {
        frows.pop_front();
        --fcurrent;
        ++ffirstRecNo;
    }
}

void TIBCustomDataSet::Next() {
    if (!factive) throw EDatabaseError("Dataset is not open");
    if (feof) return;
    // Rows already queued are used before the server is asked. The cast to size_t relies on the
    // position not being -1, which holds because an empty dataset has Eof set and has returned
    // above.
    if (size_t(fcurrent) + 1 < frows.size() || FetchRow()) {
        ++fcurrent;
        TrimBehind();
    } else {
        // The position stays on the last row, so its values can still be read at Eof.
        feof = true;
    }
}

void TIBCustomDataSet::First() {
    if (!factive) throw EDatabaseError("Dataset is not open");
    // A dataset that opened empty has no row to go to and stays at Eof.
    if (!fhadRow) return;
    if (ffirstRecNo > 1) throw EDatabaseError("Operation not allowed on a unidirectional dataset");
    fcurrent = 0;
    feof = false;
}

int32_t TIBCustomDataSet::MoveBy(int32_t distance) {
    if (!factive) throw EDatabaseError("Dataset is not open");
    int32_t moved = 0;
    if (distance > 0) {
        while (moved < distance) {
            const int32_t before = fcurrent;
            Next();
            if (fcurrent == before) break;
            ++moved;
        }
    } else if (distance < 0) {
        if (UniDirectional) throw EDatabaseError("Operation not allowed on a unidirectional dataset");
        // Stops at the front row, so the result can be smaller than asked: MoveBy(-5) from the
        // third row returns -2.
        while (moved > distance && fcurrent > 0) {
            --fcurrent;
            --moved;
        }
        if (moved != 0) feof = false;
    }
    return moved;
}

int32_t TIBCustomDataSet::RecNo() const {
    if (!factive || fcurrent < 0) return 0;
    // The position counts from 0 and the front row's number from 1, so the first row after opening
    // gives 1 + 0 = 1.
    return ffirstRecNo + fcurrent;
}

void TIBCustomDataSet::FetchAll() {
    if (!factive) throw EDatabaseError("Dataset is not open");
    // Only the queue grows; the current row and Eof do not change.
    while (FetchRow()) {
    }
}

const std::vector<TValue>& TIBCustomDataSet::CurrentRow() const noexcept {
    if (!factive || fcurrent < 0 || size_t(fcurrent) >= frows.size()) return NoRow();
    return frows[size_t(fcurrent)];
}

TField& TIBCustomDataSet::Fields(int32_t index) {
    if (index < 0 || size_t(index) >= ffields.size())
        throw EDatabaseError("Field index " + IntToStr(index) + " out of range");
    return *ffields[size_t(index)];
}

TField* TIBCustomDataSet::FindField(const AnsiString& name) {
    for (auto& f : ffields)
        if (SameText(f->FieldName(), name)) return f.get();
    return nullptr;
}

TField& TIBCustomDataSet::FieldByName(const AnsiString& name) {
    if (TField* f = FindField(name)) return *f;
    throw EDatabaseError("Field '" + name + "' not found");
}

// ---------------------------------------------------------------------------
// TIBQuery

AnsiString TIBQuery::SQLText() const {
    AnsiString text;
    for (const AnsiString& line : SplitLines(fsql)) text += line + "\r\n";
    return text;
}

void TIBQuery::SetSQL(const AnsiString& sql) {
    // The prepared statement belongs to the old text. Dropping it makes InternalPrepare prepare
    // the new one.
    UnPrepare();
    fsql = sql;
    fmarked = FindMarkers(sql);
    TParams rebuilt;
    for (const AnsiString& name : DistinctMarkers(fmarked.Markers)) {
        TParam& p = rebuilt.Add(name);
        // A parameter whose name is also in the new SQL takes over its old value, so changing the
        // text does not force the caller to set it again. Names that are gone lose theirs.
        if (const TParam* old = fparams.FindParam(name)) p.AssignValue(*old);
    }
    fparams = std::move(rebuilt);
}

void TIBQuery::InternalPrepare() {
    // What gets prepared is the text FindMarkers produced, not the SQL as the caller wrote it.
    if (!Prepared()) PrepareStatement(fmarked.Text);
}

void TIBQuery::Prepare() {
    EnsureReady();
    InternalPrepare();
}

std::vector<TValue> TIBQuery::InputValues() {
    // While a linked dataset is open, its fields overwrite the parameters of the same name on each
    // run, including values the caller has set.
    if (DataSource && DataSource->DataSet && DataSource->DataSet->Active()) {
        for (int32_t i = 0; i < fparams.Count(); ++i) {
            TParam& p = fparams.Items(i);
            TField* f = DataSource->DataSet->FindField(p.Name);
            if (!f) continue;
            // A TIBField hands over its typed value; a field of another class goes over as null or
            // as text.
            if (auto* ibf = dynamic_cast<TIBField*>(f))
                ValueToParam(ibf->Value(), p);
            else if (f->IsNull())
                p.Clear();
            else
                p.SetString(f->AsString());
            // Set even when the field was null, so that a null from the linked dataset counts as a
            // given value in the check below.
            p.Bound = true;
        }
    }
    std::vector<TValue> values;
    // Goes by marker, not by parameter: markers A, B, A with two parameters give three values, the
    // first and third alike.
    for (const AnsiString& marker : fmarked.Markers) {
        const TParam* p = fparams.FindParam(marker);
        // A listed parameter that was never given a value fails the call,
        // so that a forgotten value cannot go in as NULL; a marker the list
        // does not name at all goes as NULL.
        if (p && !p->Bound) throw EDatabaseError("Parameter '" + p->Name + "' has no value");
        values.push_back(p ? ParamToValue(*p) : TValue::Null());
    }
    return values;
}

namespace {

// An UPDATE, INSERT or DELETE without markers and without RETURNING: it
// returns no row and leaves the transaction alone, so it can run without
// being prepared. Anything else (a leading comment included) is prepared.
bool RunsImmediately(const TMarkedSQL& marked) {
    if (!marked.Markers.empty()) return false;
    const std::string_view text = marked.Text.View();
    // A question mark rules the text out wherever it stands, even inside a text constant. The
    // statement is then just prepared as usual.
    if (text.find('?') != std::string_view::npos) return false;
    size_t start = 0;
    while (start < text.size() && static_cast<unsigned char>(text[start]) <= ' ') ++start;
    size_t end = start;
    while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z'))) ++end;
    // The word must end at a blank, a control character or the end of the text, so "update(" or
    // "insert_x" is prepared instead. For " Update t" the word runs from 1 to 7 and compares as
    // "update".
    if (end < text.size() && static_cast<unsigned char>(text[end]) > ' ') return false;
    const AnsiString first = LowerCase(AnsiString(text.substr(start, end - start)));
    if (first.View() != "update" && first.View() != "insert" && first.View() != "delete") return false;
    // Searches the whole text, so a column named returning_id also leads to preparing. That costs
    // an extra step but does not change what the statement does.
    return LowerCase(marked.Text).View().find("returning") == std::string_view::npos;
}

}  // namespace

void TIBQuery::ExecSQL() {
    // Closes a result still open from an earlier run before the statement is executed again.
    Close();
    EnsureReady();
    // A statement the caller has already prepared is used again; only an unprepared one takes the
    // short way. Skipping InputValues loses nothing there, since the text has no markers.
    if (!Prepared() && RunsImmediately(fmarked)) {
        ExecuteImmediately(fmarked.Text);
        return;
    }
    InternalPrepare();
    ExecuteStatement();
    // A select run this way has opened a cursor that nobody will read, so it is closed at once.
    fstatement.CloseCursor();
}

// ---------------------------------------------------------------------------
// TIBStoredProc

namespace {

AnsiString TrimRight(const AnsiString& s) {
    // Names in the system tables come padded with blanks to the column's width; the padding must
    // go before they are compared or quoted.
    int32_t n = s.Length();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.SubString(0, n);
}

// Rows of a small metadata query with one text marker.
std::vector<std::vector<TValue>> MetadataRows(TIBDatabase& database, TIBTransaction& transaction,
                                              const char* sql, const AnsiString& value) {
    // The handle is local, and the rows are copied out before it goes out of scope. It uses the
    // caller's transaction, so EnsureReady must have run.
    TStatementHandle statement =
        TStatementHandle::Prepare(database.Attachment(), transaction.Handle(), sql, database.SQLDialect());
    statement.Execute(transaction.Handle(), {TValue::OfText(value)});
    std::vector<std::vector<TValue>> rows;
    std::vector<TValue> row;
    while (statement.Fetch(row)) rows.push_back(row);
    return rows;
}

// Letters, digits, "_" and "$", beginning with a letter: a name that can
// stand unquoted in a statement.
bool IsPlainName(const AnsiString& name) {
    const std::string_view s = name.View();
    if (s.empty() || s.size() > 63) return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(s[0])) return false;
    for (char c : s)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '$') return false;
    return true;
}

AnsiString QuotedName(const AnsiString& name) {
    // Doubling an inner quote keeps it part of the name: a"b becomes "a""b".
    return "\"" + StringReplace(name, "\"", "\"\"", rfReplaceAll) + "\"";
}

}  // namespace

void TIBStoredProc::SetActive(bool active) {
    // Only opening is refused; closing must still work, because shared code closes the dataset.
    if (active) throw EDatabaseError("A stored procedure is executed, not opened: use ExecProc");
    TIBCustomDataSet::SetActive(false);
}

void TIBStoredProc::Prepare() {
    EnsureReady();
    InternalPrepare();
}

void TIBStoredProc::InternalPrepare() {
    // Compares the name as well, so changing StoredProcName causes a new prepare even though a
    // statement is still held.
    if (Prepared() && fpreparedName == StoredProcName) return;
    TIBDatabase& database = *Database();
    TIBTransaction& transaction = *Transaction();
    const char* const findProcedure = "select rdb$procedure_name from rdb$procedures where rdb$procedure_name = ?";
    const char* const readParameters =
        "select rdb$parameter_name, rdb$parameter_type from rdb$procedure_parameters "
        "where rdb$procedure_name = ? order by rdb$parameter_type, rdb$parameter_number";

    // Parameters and statement text are built in locals, so an error while reading the system
    // tables leaves the object's own parameter list as it was.
    TParams params;
    AnsiString statement;
    Guard([&] {
        // An unquoted name is stored in capitals; a quoted one as written.
        AnsiString stored;
        // The spelling as given is tried first, so a procedure created with a quoted lower-case
        // name wins over one in capitals.
        for (const AnsiString& candidate : {StoredProcName, UpperCase(StoredProcName)}) {
            auto rows = MetadataRows(database, transaction, findProcedure, candidate);
            if (!rows.empty()) {
                stored = TrimRight(rows.front()[0].Text);
                break;
            }
        }
        if (stored.IsEmpty()) {
            // The server names the missing procedure in its own words; only a
            // plain name goes into the statement, so that a name can never
            // add SQL of its own.
            if (!IsPlainName(StoredProcName))
                throw EDatabaseError("Procedure name is not valid: " + StoredProcName);
            statement = "execute procedure " + StoredProcName;
            // Leaves only the lambda; PrepareStatement below still runs and brings the server's
            // error.
            return;
        }
        int32_t inputs = 0;
        // Sorting by type first puts inputs (type 0) before outputs, each group by number.
        // InputValues and ExecProc depend on this order, since they match values by position.
        for (const auto& row : MetadataRows(database, transaction, readParameters, stored)) {
            TParam& p = params.Add(TrimRight(row[0].Text));
            p.ParamType = row[1].Int == 0 ? TParam::TParamType::Input : TParam::TParamType::Output;
            if (row[1].Int == 0) ++inputs;
        }
        // Dialect 1 has no quoted names: there "..." is a text constant.
        statement = "execute procedure " + (database.SQLDialect() >= 3 ? QuotedName(stored) : stored);
        // Without inputs the parentheses are left out altogether; three inputs give "(?, ?, ?)".
        if (inputs > 0) {
            statement += "(";
            for (int32_t i = 0; i < inputs; ++i) statement += i ? ", ?" : "?";
            statement += ")";
        }
    });
    PrepareStatement(statement);
    // Stored only after the prepare succeeded. The new list replaces the old one together with its
    // values, so inputs have to be set after Prepare, not before it.
    fparams = std::move(params);
    fpreparedName = StoredProcName;
}

std::vector<TValue> TIBStoredProc::InputValues() {
    std::vector<TValue> values;
    for (int32_t i = 0; i < fparams.Count(); ++i) {
        const TParam& p = fparams.Items(i);
        // Outputs have no marker in the statement, so sending them would shift the values that
        // follow.
        if (p.ParamType != TParam::TParamType::Input) continue;
        if (!p.Bound) throw EDatabaseError("Parameter '" + p.Name + "' has no value");
        values.push_back(ParamToValue(p));
    }
    return values;
}

void TIBStoredProc::ExecProc() {
    EnsureReady();
    InternalPrepare();
    ExecuteStatement();
    // Read after the run and copied into the parameters, where the caller finds the results.
    const std::vector<TValue>& outputs = fstatement.Outputs();
    size_t next = 0;
    for (int32_t i = 0; i < fparams.Count(); ++i) {
        TParam& p = fparams.Items(i);
        if (p.ParamType != TParam::TParamType::Output) continue;
        // The counter moves on output parameters only: with two inputs ahead, the parameter at
        // index 2 takes output 0. If fewer outputs came back, the remaining parameters keep what
        // they held.
        if (next < outputs.size()) ValueToParam(outputs[next++], p);
    }
}

}  // namespace paysync::ibx
