// Handle owners of the bare side, straight on the classic client API.
#include "bench/BareClient.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace paysync::bench {
namespace {

// The transaction every unit of work runs in.
const char TransactionParameters[] = {isc_tpb_version3, isc_tpb_read_committed, isc_tpb_rec_version,
                                      isc_tpb_nowait};

// Appends one parameter as item code, length byte and value. The length has a single byte, so at
// most 255 bytes of the value go in and the byte written matches what follows it. An empty value
// adds nothing, so the server sees the parameter as not given.
void AddDpbText(std::string& dpb, char item, const std::string& value) {
    if (value.empty()) return;
    dpb += item;
    dpb += static_cast<char>(std::min<size_t>(value.size(), 255));
    dpb.append(value, 0, std::min<size_t>(value.size(), 255));
}

// The cast to unsigned char is needed because toupper is undefined for negative char values, which
// bytes above 127 are where char is signed.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Each fb_interpret call writes one message and moves the cursor to the next, returning 0 at the
// end. The cursor is a local copy, so the caller's pointer stays where it was.
std::string StatusText(const ISC_STATUS* status) {
    std::string message;
    char line[1024];
    const ISC_STATUS* cursor = status;
    while (fb_interpret(line, sizeof line, &cursor) > 0) {
        if (!message.empty()) message += '\n';
        message += line;
    }
    return message;
}

// Reads a blob segment by segment until the end. The id is only good within a live transaction, so
// the one that fetched the row is passed in.
std::string BlobText(isc_db_handle* db, isc_tr_handle* tr, ISC_QUAD id) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    isc_open_blob2(status, db, tr, &blob, &id, 0, nullptr);
    CheckStatus(status);
    std::string text;
    char buffer[8192];
    for (;;) {
        unsigned short length = 0;
        const ISC_STATUS rc = isc_get_segment(status, &blob, &length, sizeof buffer, buffer);
        if (rc == isc_segstr_eof) break;
        // isc_segment is not a failure: the segment was longer than the buffer, and the next call
        // brings its remainder. With a segment of 10000 bytes the first call gives 8192 and the
        // second 1808.
        if (rc != 0 && rc != isc_segment) {
            // The error is built before the close, and the close gets a status vector of its own,
            // so the message thrown is that of the failed read.
            const TBareError failure(StatusText(status), status[1]);
            ISC_STATUS_ARRAY ignored;
            isc_close_blob(ignored, &blob);
            throw failure;
        }
        text.append(buffer, length);
    }
    isc_close_blob(status, &blob);
    CheckStatus(status);
    return text;
}

}  // namespace

void CheckStatus(const ISC_STATUS* status) {
    // A vector may begin with 1 and still hold a zero code, which means success, perhaps with
    // warnings. Both elements have to be tested.
    if (status[0] == 1 && status[1] != 0) throw TBareError(StatusText(status), status[1]);
}

TBareAttachment::TBareAttachment(const TBareLogin& login) {
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    AddDpbText(dpb, isc_dpb_user_name, login.User);
    AddDpbText(dpb, isc_dpb_password, login.Password);
    ISC_STATUS_ARRAY status;
    // The zero length tells the client that the database name ends at its null byte. When the
    // attach fails the constructor throws and the destructor never runs, and there is no
    // attachment to release.
    isc_attach_database(status, 0, login.Database.c_str(), &fhandle, static_cast<short>(dpb.size()), dpb.data());
    CheckStatus(status);
}

TBareAttachment::~TBareAttachment() {
    if (fhandle) {
        ISC_STATUS_ARRAY status;
        isc_detach_database(status, &fhandle);
    }
}

void TBareAttachment::Detach() {
    ISC_STATUS_ARRAY status;
    // A successful detach sets the handle to zero, so the destructor then does nothing. After a
    // failure the handle stays set and the destructor tries once more.
    isc_detach_database(status, &fhandle);
    CheckStatus(status);
}

TBareTransaction::TBareTransaction(TBareAttachment& attachment) : fattachment(attachment) {
    ISC_STATUS_ARRAY status;
    // The transaction keeps a reference to its attachment, so it must be declared after it. Locals
    // are destroyed in reverse order, which gives rollback first and detach second when an
    // exception passes.
    isc_start_transaction(status, &fhandle, 1, attachment.Handle(), static_cast<unsigned short>(sizeof TransactionParameters),
                          TransactionParameters);
    CheckStatus(status);
}

TBareTransaction::~TBareTransaction() {
    if (fhandle) {
        ISC_STATUS_ARRAY status;
        isc_rollback_transaction(status, &fhandle);
    }
}

void TBareTransaction::Commit() {
    ISC_STATUS_ARRAY status;
    // As with the detach, success zeroes the handle and so keeps the destructor from rolling back.
    isc_commit_transaction(status, &fhandle);
    CheckStatus(status);
}

void TBareTransaction::ExecuteImmediate(std::string_view sql) {
    ISC_STATUS_ARRAY status;
    isc_dsql_execute_immediate(status, fattachment.Handle(), &fhandle, static_cast<unsigned short>(sql.size()),
                               sql.data(), BareDialect, nullptr);
    CheckStatus(status);
}

TBareQuery::TBareQuery(TBareTransaction& transaction, std::string_view sql) : ftransaction(transaction) {
    ISC_STATUS_ARRAY status;
    isc_dsql_allocate_statement(status, transaction.Attachment().Handle(), &fhandle);
    CheckStatus(status);

    // Room for the columns of the queries we run; a wider select is
    // described again.
    short columns = 20;
    // XSQLDA ends in a variable-length array of column descriptions, hence raw bytes sized by
    // XSQLDA_LENGTH instead of a plain object.
    fsqlda.assign(XSQLDA_LENGTH(columns), 0);
    Sqlda()->version = SQLDA_VERSION1;
    Sqlda()->sqln = columns;
    isc_dsql_prepare(status, transaction.Handle(), &fhandle, static_cast<unsigned short>(sql.size()), sql.data(),
                     BareDialect, Sqlda());
    CheckStatus(status);
    // sqld is the number of columns the select has, sqln the number there was room for. With 25
    // columns against 20 the area is allocated anew for 25 and filled by describe; the statement
    // need not be prepared again.
    if (Sqlda()->sqld > Sqlda()->sqln) {
        columns = Sqlda()->sqld;
        fsqlda.assign(XSQLDA_LENGTH(columns), 0);
        Sqlda()->version = SQLDA_VERSION1;
        Sqlda()->sqln = columns;
        isc_dsql_describe(status, &fhandle, 1, Sqlda());
        CheckStatus(status);
    }

    // One row buffer, each column at an 8-byte boundary.
    const int count = Sqlda()->sqld;
    std::vector<size_t> offsets(count);
    size_t size = 0;
    for (int i = 0; i < count; ++i) {
        XSQLVAR& var = Sqlda()->sqlvar[i];
        size_t length = static_cast<size_t>(var.sqllen);
        // The low bit of sqltype only says that the column may be NULL, so it is masked off before
        // comparing. A VARCHAR value carries a short length in front that sqllen does not count.
        if ((var.sqltype & ~1) == SQL_VARYING) length += sizeof(short);
        offsets[i] = size;
        // Rounds up to a multiple of 8: a VARCHAR(20) needs 20 + 2 = 22 bytes and takes 24.
        size += (length + 7) & ~size_t(7);
    }
    // Both buffers get their final size before any pointer into them is taken. Resizing them later
    // would leave the descriptors pointing at freed memory.
    frow.assign(size, 0);
    fnulls.assign(count, 0);
    for (int i = 0; i < count; ++i) {
        Sqlda()->sqlvar[i].sqldata = frow.data() + offsets[i];
        Sqlda()->sqlvar[i].sqlind = &fnulls[i];
    }

    isc_dsql_execute(status, transaction.Handle(), &fhandle, 1, nullptr);
    CheckStatus(status);
}

TBareQuery::~TBareQuery() {
    ISC_STATUS_ARRAY status;
    // DSQL_drop closes an open cursor and frees the statement as well. The statement belongs to
    // the attachment, so a query has to be gone before the detach.
    isc_dsql_free_statement(status, &fhandle, DSQL_drop);
}

bool TBareQuery::Fetch() {
    ISC_STATUS_ARRAY status;
    // Every fetch overwrites the single row buffer. Text and Number return copies, so values taken
    // earlier outlive the next fetch.
    const ISC_STATUS rc = isc_dsql_fetch(status, &fhandle, 1, Sqlda());
    // 100 is the client's return code for no more rows. It is tested before CheckStatus, as it is
    // not an error.
    if (rc == 100) return false;
    CheckStatus(status);
    return true;
}

int TBareQuery::Columns() const { return reinterpret_cast<const XSQLDA*>(fsqlda.data())->sqld; }

int TBareQuery::Index(std::string_view name) const {
    const XSQLDA* sqlda = reinterpret_cast<const XSQLDA*>(fsqlda.data());
    for (int i = 0; i < sqlda->sqld; ++i) {
        const XSQLVAR& var = sqlda->sqlvar[i];
        // The alias name holds the alias, or the column's own name when the select gives none. It
        // is not null-terminated, so its length is passed along.
        const std::string_view column(var.aliasname, static_cast<size_t>(var.aliasname_length));
        if (SameName(column, name)) return i;
    }
    throw TBareError("no column " + std::string(name), 0);
}

const XSQLVAR& TBareQuery::Column(int column) const {
    return reinterpret_cast<const XSQLDA*>(fsqlda.data())->sqlvar[column];
}

bool TBareQuery::IsNull(int column) const {
    const XSQLVAR& var = Column(column);
    // The indicator counts only for a column that may be NULL, and there a negative value means
    // NULL.
    return (var.sqltype & 1) && *var.sqlind < 0;
}

std::string TBareQuery::Text(int column) const {
    if (IsNull(column)) return std::string();
    const XSQLVAR& var = Column(column);
    switch (var.sqltype & ~1) {
    case SQL_VARYING: {
        // The values are copied out by memcpy, which makes no demand on the alignment or type of
        // the bytes in the row buffer.
        short length;
        std::memcpy(&length, var.sqldata, sizeof length);
        return std::string(var.sqldata + sizeof length, static_cast<size_t>(length));
    }
    case SQL_TEXT:
        // A CHAR column comes at its full declared length, trailing blanks included; callers that
        // test for emptiness trim it first.
        return std::string(var.sqldata, static_cast<size_t>(var.sqllen));
    // Integers are given as stored, without the scale: 12.50 in a column of scale -2 reads as
    // 1250. Number is the one that applies it.
    case SQL_SHORT: {
        short v;
        std::memcpy(&v, var.sqldata, sizeof v);
        return std::to_string(v);
    }
    case SQL_LONG: {
        ISC_LONG v;
        std::memcpy(&v, var.sqldata, sizeof v);
        return std::to_string(v);
    }
    case SQL_INT64: {
        ISC_INT64 v;
        std::memcpy(&v, var.sqldata, sizeof v);
        return std::to_string(v);
    }
    case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, var.sqldata, sizeof id);
        return BlobText(ftransaction.Attachment().Handle(), ftransaction.Handle(), id);
    }
    default:
        throw TBareError("column " + std::to_string(column) + " is not read as text here", 0);
    }
}

double TBareQuery::Number(int column) const {
    if (IsNull(column)) return 0;
    const XSQLVAR& var = Column(column);
    // sqlscale is zero or negative for the integer types: a stored 1250 with scale -2 gives 1250 *
    // 0.01 = 12.5. Floating-point columns already hold the real value and skip it.
    const double scale = std::pow(10.0, var.sqlscale);
    switch (var.sqltype & ~1) {
    case SQL_DOUBLE: {
        double v;
        std::memcpy(&v, var.sqldata, sizeof v);
        return v;
    }
    case SQL_FLOAT: {
        float v;
        std::memcpy(&v, var.sqldata, sizeof v);
        return v;
    }
    case SQL_SHORT: {
        short v;
        std::memcpy(&v, var.sqldata, sizeof v);
        return v * scale;
    }
    case SQL_LONG: {
        ISC_LONG v;
        std::memcpy(&v, var.sqldata, sizeof v);
        return v * scale;
    }
    case SQL_INT64: {
        ISC_INT64 v;
        std::memcpy(&v, var.sqldata, sizeof v);
        return static_cast<double>(v) * scale;
    }
    default:
        throw TBareError("column " + std::to_string(column) + " is not a number", 0);
    }
}

}  // namespace paysync::bench
