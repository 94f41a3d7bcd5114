// Prepared statements: preparing and describing, binding the values of the
// markers, executing, and reading rows through the cursor.
#include "dbman/ibx/Statement.h"

#include <algorithm>
#include <cstring>

#include "dbman/ibx/Blobs.h"
#include "dbman/ibx/ClientEntryPoints.h"
#include "dbman/ibx/Descriptors.h"
#include "isc/Codes.h"

namespace paysync::ibx {

using namespace internal;

namespace {

// What preparing and running at once both need before the client is asked.
void CheckCanRun(const TAttachmentHandle& attachment, const TTransactionHandle& transaction, const AnsiString& sql) {
    // The order decides which message a caller sees when several conditions fail at once. The
    // length is checked before the callers narrow it to an unsigned short for the client.
    if (!attachment.IsAttached()) throw EDatabaseError("Database not connected");
    if (!transaction.IsActive()) throw EDatabaseError("Transaction not active");
    if (sql.Length() > isc::MaxStatementLength) throw EDatabaseError("SQL text too long");
}

// Points every output variable at its own piece of one buffer.
void BindOutputBuffers(XSQLDA& out, std::vector<char>& buffer, std::vector<short>& nulls) {
    // Two passes with the same arithmetic: the first only adds up the size, the second hands out
    // the addresses. They must stay in step, or a variable would point past its piece. A VARYING
    // of length 10 followed by an INT64 takes bytes 0 to 11 and 16 to 23, so the size comes to 24.
    size_t size = 0;
    for (int i = 0; i < out.sqld; ++i) {
        const XSQLVAR& v = out.sqlvar[i];
        // The lowest bit of sqltype only says that the column may be NULL, so it is masked off
        // before comparing. A VARYING carries a two-byte length in front of its text that sqllen
        // does not count.
        size_t n = size_t(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
        // Rounds up to the next multiple of 8, so that numbers and timestamps start aligned: 12
        // becomes 16, 16 stays 16.
        size = (size + 7) & ~size_t(7);
        size += n;
    }
    // Both vectors get their final size before any address is taken from them; resizing them later
    // would leave sqldata and sqlind dangling. The extra 8 bytes keep the buffer from being empty
    // when there are no columns.
    buffer.assign(size + 8, 0);
    nulls.assign(size_t(std::max<short>(out.sqld, 1)), 0);
    size = 0;
    for (int i = 0; i < out.sqld; ++i) {
        XSQLVAR& v = out.sqlvar[i];
        size_t n = size_t(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
        size = (size + 7) & ~size_t(7);
        v.sqldata = buffer.data() + size;
        v.sqlind = &nulls[size_t(i)];
        size += n;
    }
}

TValue ReadValue(const XSQLVAR& v, uintptr_t db, uintptr_t tr) {
    // The indicator counts only when the type has its nullable bit; a negative one means NULL, and
    // the data is then not looked at.
    if ((v.sqltype & 1) && *v.sqlind < 0) return TValue::Null();
    const char* p = v.sqldata;
    switch (v.sqltype & ~1) {
    // A CHAR brings no length of its own, so all sqllen bytes are taken, padding blanks included;
    // TIBStoredProc trims the names it reads for this reason.
    case SQL_TEXT: return TValue::OfText(AnsiString(p, size_t(v.sqllen)));
    case SQL_VARYING: {
        const auto n = Load<unsigned short>(p);
        // The length in front of the text is capped at the declared length, so the read stays
        // inside the variable's piece of the buffer.
        return TValue::OfText(AnsiString(p + 2, std::min<size_t>(n, size_t(v.sqllen))));
    }
    // An exact number stays an integer with its scale: 12345 with scale -2 stands for 123.45.
    case SQL_SHORT: return TValue::OfInteger(Load<int16_t>(p), v.sqlscale);
    case SQL_LONG: return TValue::OfInteger(Load<int32_t>(p), v.sqlscale);
    case SQL_INT64: return TValue::OfInteger(Load<int64_t>(p), v.sqlscale);
    case SQL_FLOAT: return TValue::OfFloat(Load<float>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return TValue::OfFloat(Load<double>(p));
    case SQL_TYPE_DATE: return TValue::OfDateTime(TValue::TKind::Date, DateOf(Load<ISC_DATE>(p)));
    case SQL_TYPE_TIME: return TValue::OfDateTime(TValue::TKind::Time, TimeOf(Load<ISC_TIME>(p)));
    case SQL_TIMESTAMP: {
        const auto ts = Load<ISC_TIMESTAMP>(p);
        return TValue::OfDateTime(TValue::TKind::Timestamp, DateOf(ts.timestamp_date) + TimeOf(ts.timestamp_time));
    }
    // The row holds only the blob's id. The content is fetched here, which takes further client
    // calls and needs the transaction the row was read in.
    case SQL_BLOB: return TValue::OfText(ReadBlob(db, tr, Load<ISC_QUAD>(p)));
    case SQL_BOOLEAN: return TValue::OfInteger(*p ? 1 : 0);
    // A type without a case above reads as NULL and raises nothing.
    default: return TValue::Null();
    }
}

}  // namespace

// The state behind a handle. It lives on the heap, so moving the handle leaves the buffers, and
// the addresses the descriptors hold into them, where they are.
struct TStatementHandle::TImpl {
    isc_stmt_handle stmt = 0;
    // Kept from Prepare, because reading and writing blobs needs the attachment as well as a
    // transaction.
    uintptr_t db = 0;
    uintptr_t cursorTr = 0;  // the transaction the open cursor runs in
    bool cursorOpen = false;
    TStatementKind kind = TStatementKind::Other;
    TSQLDAPtr out;
    TSQLDAPtr in;
    std::vector<TColumnInfo> columns;
    std::vector<TColumnInfo> inputs;
    std::vector<short> inputTypes;  // as described, before a value replaces them
    std::vector<char> outBuffer;
    std::vector<short> outNulls;
    std::vector<char> inBuffer;
    std::vector<short> inNulls;
    std::vector<AnsiString> inTexts;  // keeps text values alive while bound
    std::vector<TValue> outputs;

    ~TImpl() { Drop(); }

    // Does nothing when no statement was allocated or it was dropped before. The status is
    // ignored, since this runs from the destructor and must not raise.
    void Drop() noexcept {
        if (!stmt) return;
        ISC_STATUS_ARRAY status = {};
        Loaded().dsql_free_statement(status, &stmt, DSQL_drop);
        stmt = 0;
        cursorOpen = false;
    }

    // Done once per prepared statement: each fetch overwrites the same buffer, so a row must be
    // copied out before the next one is read.
    void BindOutputs() { BindOutputBuffers(*out, outBuffer, outNulls); }

    TValue ReadOutput(int i, uintptr_t tr) const { return ReadValue(out->sqlvar[i], db, tr); }

    // Gives every input marker its value. The variable's type is set to the
    // value's own (the server converts), except that a text for a blob
    // column is written into a new blob first.
    void BindInputs(const std::vector<TValue>& values, uintptr_t tr) {
        const int n = in ? in->sqld : 0;
        // Values go to the markers by position, so the count has to match exactly; this is checked
        // before any descriptor is changed.
        if (int(values.size()) != n)
            throw EDatabaseError(AnsiString("Statement needs ") + IntToStr(n) + " parameter values, got " +
                                 IntToStr(int64_t(values.size())));
        if (n == 0) return;
        // Eight bytes per marker hold an INT64, a double, a timestamp or a blob id; texts live in
        // inTexts instead. Three markers give slots at 0, 8 and 16. All vectors are sized before
        // the loop, because the loop stores addresses into them.
        inBuffer.assign(size_t(n) * 8 + 8, 0);
        inNulls.assign(size_t(n), 0);
        inTexts.assign(size_t(n), AnsiString());
        for (int i = 0; i < n; ++i) {
            XSQLVAR& v = in->sqlvar[i];
            const TValue& value = values[size_t(i)];
            // Taken from the copy made in Prepare, because an earlier run has already overwritten
            // sqltype in the descriptor.
            const short described = inputTypes[size_t(i)];
            char* slot = inBuffer.data() + size_t(i) * 8;
            v.sqlind = &inNulls[size_t(i)];
            // Clears the scale an integer may have left here in an earlier run; only the Integer
            // case sets it again.
            v.sqlscale = 0;
            switch (value.Kind) {
            case TValue::TKind::Null:
                // Only the indicator counts; an empty text converts to any
                // type the marker has.
                v.sqltype = SQL_TEXT | 1;
                v.sqllen = 0;
                v.sqlsubtype = 0;
                v.sqldata = slot;
                inNulls[size_t(i)] = -1;
                break;
            case TValue::TKind::Integer:
                v.sqltype = SQL_INT64 | 1;
                v.sqllen = 8;
                v.sqlscale = value.Scale;
                Store<int64_t>(slot, value.Int);
                v.sqldata = slot;
                break;
            case TValue::TKind::Float:
                v.sqltype = SQL_DOUBLE | 1;
                v.sqllen = 8;
                Store<double>(slot, value.Float);
                v.sqldata = slot;
                break;
            // All three kinds travel as a timestamp, and the server converts it to the type of the
            // marker.
            case TValue::TKind::Date:
            case TValue::TKind::Time:
            case TValue::TKind::Timestamp: {
                ISC_TIMESTAMP ts;
                SplitDateTime(value.Float, ts.timestamp_date, ts.timestamp_time);
                v.sqltype = SQL_TIMESTAMP | 1;
                v.sqllen = 8;
                Store<ISC_TIMESTAMP>(slot, ts);
                v.sqldata = slot;
                break;
            }
            case TValue::TKind::Text:
                // The new blob is written in the transaction of this run, and only its id goes
                // into the slot.
                if ((described & ~1) == SQL_BLOB) {
                    v.sqltype = SQL_BLOB | 1;
                    v.sqllen = 8;
                    Store<ISC_QUAD>(slot, WriteBlob(db, tr, value.Text));
                    v.sqldata = slot;
                } else {
                    // The length below goes into a short, which ends at 32767, so a longer text
                    // must be refused before the cast. A text for a blob has taken the other
                    // branch and does not meet this limit.
                    if (value.Text.Length() > 32765)
                        throw EDatabaseError(AnsiString("Parameter value too long for ") + inputs[size_t(i)].Name);
                    // The descriptor points into this copy, so the text outlives the caller's list
                    // of values.
                    inTexts[size_t(i)] = value.Text;
                    v.sqltype = SQL_TEXT | 1;
                    v.sqllen = short(value.Text.Length());
                    // Keep the character set of a text marker, so that the
                    // bytes go in unconverted; anything else takes NONE.
                    const bool textual = (described & ~1) == SQL_TEXT || (described & ~1) == SQL_VARYING;
                    v.sqlsubtype = textual ? inputs[size_t(i)].SubType : short(0);
                    v.sqldata = const_cast<char*>(inTexts[size_t(i)].c_str());
                }
                break;
            }
        }
    }
};

// These are defined here because destroying fimpl needs TImpl as a complete type. Assigning over a
// handle drops the statement it held.
TStatementHandle::TStatementHandle() noexcept = default;
TStatementHandle::TStatementHandle(TStatementHandle&& other) noexcept = default;
TStatementHandle& TStatementHandle::operator=(TStatementHandle&& other) noexcept = default;
TStatementHandle::~TStatementHandle() = default;

// Allocates the statement, prepares it, describes its columns and markers, asks for its kind and
// binds the output buffers. From the allocation on, impl owns the statement, so an error raised at
// any later step drops it through the destructor.
TStatementHandle TStatementHandle::Prepare(const TAttachmentHandle& attachment, const TTransactionHandle& transaction,
                                           const AnsiString& sql, int32_t dialect) {
    CheckCanRun(attachment, transaction, sql);
    const TClientEntryPoints& api = Loaded();
    auto impl = std::make_unique<TImpl>();
    impl->db = attachment.Raw();
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(attachment.Raw());
    isc_tr_handle tr = ToHandle(transaction.Raw());
    api.dsql_allocate_statement(status, &db, &impl->stmt);
    CheckStatus(status);

    // A first guess of 16 columns saves a second call for texts that have no more. With 20 columns
    // sqld comes back as 20 while sqln is 16, so a descriptor of 20 is made and described again,
    // without preparing again.
    impl->out = NewSQLDA(16);
    api.dsql_prepare(status, &tr, &impl->stmt, static_cast<unsigned short>(sql.Length()), sql.c_str(),
                     static_cast<unsigned short>(dialect), impl->out.get());
    CheckStatus(status);
    if (impl->out->sqld > impl->out->sqln) {
        impl->out = NewSQLDA(impl->out->sqld);
        api.dsql_describe(status, &impl->stmt, SQLDA_VERSION1, impl->out.get());
        CheckStatus(status);
    }
    // Markers are "?" only, so a text without one has no inputs; describing
    // them anyway costs the embedded engine a metadata object per statement.
    const bool markers = std::memchr(sql.c_str(), '?', size_t(sql.Length())) != nullptr;
    impl->in = NewSQLDA(markers ? 16 : 1);
    // A "?" inside a quoted text or a comment also gets here; the client then finds no marker, and
    // only the call is spent.
    if (markers) {
        api.dsql_describe_bind(status, &impl->stmt, SQLDA_VERSION1, impl->in.get());
        CheckStatus(status);
        if (impl->in->sqld > impl->in->sqln) {
            impl->in = NewSQLDA(impl->in->sqld);
            api.dsql_describe_bind(status, &impl->stmt, SQLDA_VERSION1, impl->in.get());
            CheckStatus(status);
        }
    }

    // The answer is the item's code, a two-byte length, the value in that many bytes and an end
    // mark. A four-byte type thus takes 8 of the 16 bytes.
    const char items[] = {char(isc_info_sql_stmt_type), char(isc_info_end)};
    char buffer[16] = {};
    api.dsql_sql_info(status, &impl->stmt, short(sizeof items), items, short(sizeof buffer), buffer);
    CheckStatus(status);
    const auto* p = reinterpret_cast<const unsigned char*>(buffer);
    // With any other answer the kind stays Other, and Execute then runs the statement without
    // opening a cursor or reading outputs.
    if (p[0] == isc_info_sql_stmt_type) {
        const int length = InfoInteger(p + 1, 2);
        const int type = InfoInteger(p + 3, length);
        if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd)
            impl->kind = TStatementKind::Select;
        else if (type == isc_info_sql_stmt_exec_procedure)
            impl->kind = TStatementKind::ExecProcedure;
    }

    for (int i = 0; i < impl->out->sqld; ++i) impl->columns.push_back(Describe(impl->out->sqlvar[i]));
    // The markers are recorded now, as the server described them, because BindInputs later
    // replaces the types in the descriptor.
    for (int i = 0; i < impl->in->sqld; ++i) {
        impl->inputs.push_back(Describe(impl->in->sqlvar[i]));
        impl->inputTypes.push_back(impl->in->sqlvar[i].sqltype);
    }
    // Must follow the last replacement of the output descriptor, since the buffer addresses are
    // stored in its variables.
    impl->BindOutputs();

    TStatementHandle result;
    result.fimpl = std::move(impl);
    return result;
}

// Runs the text once without keeping a statement; no descriptor is passed, so it can have neither
// parameters nor outputs.
void ExecuteImmediate(const TAttachmentHandle& attachment, const TTransactionHandle& transaction,
                      const AnsiString& sql, int32_t dialect) {
    CheckCanRun(attachment, transaction, sql);
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(attachment.Raw());
    isc_tr_handle tr = ToHandle(transaction.Raw());
    Loaded().dsql_execute_immediate(status, &db, &tr, static_cast<unsigned short>(sql.Length()), sql.c_str(),
                                    static_cast<unsigned short>(dialect), nullptr);
    CheckStatus(status);
}

// Without a statement the shape is empty, which ReadSingleton answers with DoesNotFit. The
// nullable bit is taken off the types here, and ReadSingleton sets it again.
TRowShape TStatementHandle::Shape() const {
    TRowShape shape;
    if (!fimpl) return shape;
    shape.Columns = fimpl->columns;
    for (int i = 0; i < fimpl->out->sqld; ++i) {
        const XSQLVAR& v = fimpl->out->sqlvar[i];
        shape.Vars.push_back({short(v.sqltype & ~1), v.sqllen, v.sqlscale, v.sqlsubtype});
    }
    return shape;
}

namespace {

// The failures that say the row cannot come in the shape asked for: another
// number of columns (an SQLDA error), or a value that does not convert.
bool ShapeDoesNotFit(const ISC_STATUS* status) noexcept {
    // Status entries are a tag and a value, except a counted string, which is a tag, a length and
    // an address; hence steps of 2 or 3. The whole vector is walked, as the telling code may stand
    // behind a more general one.
    for (const ISC_STATUS* p = status; *p != isc_arg_end; p += (*p == isc_arg_cstring ? 3 : 2)) {
        // Only values tagged as error codes are compared, so a number argument cannot be mistaken
        // for one.
        if (p[0] != isc_arg_gds) continue;
        if (p[1] == isc_dsql_sqlda_err || p[1] == isc_convert_error || p[1] == isc_arith_except) return true;
    }
    return false;
}

}  // namespace

// Runs the select and reads its row in one client call, with a shape known beforehand instead of
// preparing and describing. The row is changed only when the result is Row; NoRow and DoesNotFit
// leave it as it was.
TSingletonRead ReadSingleton(const TAttachmentHandle& attachment, const TTransactionHandle& transaction,
                             const AnsiString& sql, int32_t dialect, const TRowShape& shape,
                             std::vector<TValue>& row) {
    CheckCanRun(attachment, transaction, sql);
    if (shape.Vars.empty()) return TSingletonRead::DoesNotFit;
    const int n = int(shape.Vars.size());
    TSQLDAPtr out = NewSQLDA(n);
    // No describe call fills in the count here, and BindOutputBuffers goes by it.
    out->sqld = short(n);
    for (int i = 0; i < n; ++i) {
        XSQLVAR& v = out->sqlvar[i];
        const TVarShape& s = shape.Vars[size_t(i)];
        // Every column may come back NULL, whatever it was described as.
        v.sqltype = short(s.Type | 1);
        v.sqllen = s.Length;
        v.sqlscale = s.Scale;
        v.sqlsubtype = s.SubType;
    }
    std::vector<char> buffer;
    std::vector<short> nulls;
    BindOutputBuffers(*out, buffer, nulls);
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(attachment.Raw());
    isc_tr_handle tr = ToHandle(transaction.Raw());
    Loaded().dsql_exec_immed2(status, &db, &tr, static_cast<unsigned short>(sql.Length()), sql.c_str(),
                              static_cast<unsigned short>(dialect), nullptr, out.get());
    if (StatusFailed(status)) {
        // Finding nothing arrives as an error status, so it is sorted out before the real
        // failures.
        if (status[1] == isc_stream_eof) return TSingletonRead::NoRow;
        if (ShapeDoesNotFit(status)) return TSingletonRead::DoesNotFit;
        // Raises for whatever is left, such as a select that finds more than one row.
        CheckStatus(status);
    }
    row.clear();
    row.reserve(size_t(n));
    for (int i = 0; i < n; ++i) row.push_back(ReadValue(out->sqlvar[i], attachment.Raw(), transaction.Raw()));
    return TSingletonRead::Row;
}

// Builds by hand the status vector the client gives for a single-row select that finds several
// rows, and turns it into an error the usual way.
EIBError MultipleRowsError() {
    const ISC_STATUS status[] = {isc_arg_gds, isc_sing_select_err, isc_arg_end};
    return StatusError(status);
}

bool TStatementHandle::IsPrepared() const noexcept { return fimpl && fimpl->stmt; }

TStatementKind TStatementHandle::Kind() const noexcept { return fimpl ? fimpl->kind : TStatementKind::Other; }

// The shared empty list lets a reference be returned without a statement. Otherwise the reference
// is good only until the statement is released or replaced.
const std::vector<TColumnInfo>& TStatementHandle::Columns() const noexcept {
    static const std::vector<TColumnInfo> none;
    return fimpl ? fimpl->columns : none;
}

const std::vector<TColumnInfo>& TStatementHandle::Inputs() const noexcept {
    static const std::vector<TColumnInfo> none;
    return fimpl ? fimpl->inputs : none;
}

const std::vector<TValue>& TStatementHandle::Outputs() const noexcept {
    static const std::vector<TValue> none;
    return fimpl ? fimpl->outputs : none;
}

bool TStatementHandle::CursorOpen() const noexcept { return fimpl && fimpl->cursorOpen; }

// Closes the old cursor, binds the values and runs the statement. A select leaves a cursor for
// Fetch, a procedure's single row goes straight to Outputs, and other statements leave neither.
void TStatementHandle::Execute(const TTransactionHandle& transaction, const std::vector<TValue>& inputs) {
    if (!IsPrepared()) throw EDatabaseError("Statement not prepared");
    if (!transaction.IsActive()) throw EDatabaseError("Transaction not active");
    // A select whose cursor is still open cannot be executed again, so running it anew discards
    // the rows not yet read.
    CloseCursor();
    TImpl& s = *fimpl;
    const TClientEntryPoints& api = Loaded();
    s.BindInputs(inputs, transaction.Raw());
    const XSQLDA* in = s.in && s.in->sqld > 0 ? s.in.get() : nullptr;
    ISC_STATUS_ARRAY status = {};
    isc_tr_handle tr = ToHandle(transaction.Raw());
    // Cleared before the call, so a run that fails does not leave the previous outputs behind.
    s.outputs.clear();
    if (s.kind == TStatementKind::ExecProcedure && s.out->sqld > 0) {
        api.dsql_execute2(status, &tr, &s.stmt, SQLDA_VERSION1, in, s.out.get());
        CheckStatus(status);
        for (int i = 0; i < s.out->sqld; ++i) s.outputs.push_back(s.ReadOutput(i, transaction.Raw()));
        return;
    }
    api.dsql_execute(status, &tr, &s.stmt, SQLDA_VERSION1, in);
    CheckStatus(status);
    if (s.kind == TStatementKind::Select) {
        // Set only after the run succeeded; the transaction is remembered because Fetch is not
        // given one and blobs need it.
        s.cursorOpen = true;
        s.cursorTr = transaction.Raw();
    }
}

// False means no row: either no cursor is open or the rows have run out. Reaching the end closes
// the cursor, so further calls return false without asking the client.
bool TStatementHandle::Fetch(std::vector<TValue>& row) {
    if (!CursorOpen()) return false;
    TImpl& s = *fimpl;
    ISC_STATUS_ARRAY status = {};
    const ISC_STATUS rc = Loaded().dsql_fetch(status, &s.stmt, SQLDA_VERSION1, s.out.get());
    // The client returns 100 when there are no more rows; this is not an error, so it is tested
    // before the status.
    if (rc == 100) {
        CloseCursor();
        return false;
    }
    if (StatusFailed(status)) {
        // A cursor whose fetch failed is of no further use.
        EIBError error = StatusError(status);
        CloseCursor();
        throw error;
    }
    row.clear();
    row.reserve(size_t(s.out->sqld));
    for (int i = 0; i < s.out->sqld; ++i) row.push_back(s.ReadOutput(i, s.cursorTr));
    return true;
}

// Ends only the cursor; the statement stays prepared and can be executed again. A failure is
// ignored, and the cursor counts as closed either way.
void TStatementHandle::CloseCursor() noexcept {
    if (!fimpl || !fimpl->cursorOpen) return;
    ISC_STATUS_ARRAY status = {};
    Loaded().dsql_free_statement(status, &fimpl->stmt, DSQL_close);
    fimpl->cursorOpen = false;
    fimpl->cursorTr = 0;
}

// Unlike CloseCursor, this makes no client call: it only corrects the record for a cursor that is
// already gone, as after its transaction has ended.
void TStatementHandle::ForgetCursor() noexcept {
    if (!fimpl) return;
    fimpl->cursorOpen = false;
    fimpl->cursorTr = 0;
}

// Destroying the state drops the statement, and an open cursor with it; afterwards IsPrepared is
// false and the lists come back empty.
void TStatementHandle::Release() noexcept { fimpl.reset(); }

}  // namespace paysync::ibx
