// Attaching, detaching, and the life of a transaction.
#include "dbman/ibx/Handles.h"

#include <limits>

#include "dbman/ibx/CallBound.h"
#include "dbman/ibx/ClientEntryPoints.h"

namespace paysync::ibx {

using internal::FromHandle;
using internal::InfoInteger;
using internal::Loaded;
using internal::ToHandle;

namespace {

// Raises the failure of an ending call. A lost connection forgets the
// handle first, as nothing can be done with it any more; after any other
// failure the handle stays, so that it can still be released.
void CheckForgettingLost(const ISC_STATUS* status, uintptr_t& raw) {
    if (!StatusFailed(status)) return;
    EIBError error = StatusError(status);
    if (error.IsConnectionLost()) raw = 0;
    throw error;
}

}  // namespace

// ---------------------------------------------------------------------------
// Attachment

TAttachmentHandle& TAttachmentHandle::operator=(TAttachmentHandle&& other) noexcept {
    if (this != &other) {
        Release();
        fhandle = std::exchange(other.fhandle, 0);
    }
    return *this;
}

TAttachmentHandle TAttachmentHandle::Attach(const AnsiString& databaseName, const std::string& dpb) {
    const internal::TClientEntryPoints& api = internal::Api();
    if (databaseName.Length() > std::numeric_limits<short>::max() ||
        dpb.size() > size_t(std::numeric_limits<short>::max()))
        throw EDatabaseError("Database name or parameters too long");
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = 0;
    api.attach_database(status, short(databaseName.Length()), databaseName.c_str(), &db, short(dpb.size()),
                        dpb.data());
    CheckStatus(status);
    TAttachmentHandle result;
    result.fhandle = FromHandle(db);
    WatchAttachment(result.fhandle);
    return result;
}

int32_t TAttachmentHandle::ReadDBSQLDialect() const {
    if (!fhandle) throw EDatabaseError("Database not connected");
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(fhandle);
    // A server too old to know the item answers isc_info_error: dialect 1.
    const char items[] = {char(isc_info_db_sql_dialect), char(isc_info_end)};
    char buffer[32] = {};
    Loaded().database_info(status, &db, short(sizeof items), items, short(sizeof buffer), buffer);
    CheckStatus(status);
    const auto* p = reinterpret_cast<const unsigned char*>(buffer);
    if (p[0] == isc_info_db_sql_dialect) {
        const int length = InfoInteger(p + 1, 2);
        if (length > 0 && length <= 4) return InfoInteger(p + 3, length);
    }
    return 1;
}

void TAttachmentHandle::Detach() {
    if (!fhandle) return;
    UnwatchAttachment(fhandle);
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(fhandle);
    Loaded().detach_database(status, &db);
    try {
        CheckForgettingLost(status, fhandle);
    } catch (...) {
        if (fhandle) WatchAttachment(fhandle);  // kept, so still cut when a call hangs on it
        throw;
    }
    fhandle = 0;
}

void TAttachmentHandle::Release() noexcept {
    if (!fhandle) return;
    UnwatchAttachment(fhandle);
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(fhandle);
    Loaded().detach_database(status, &db);
    fhandle = 0;
}

void TAttachmentHandle::Cut() noexcept {
    if (!fhandle) return;
    const internal::TClientEntryPoints& api = Loaded();
    if (!api.cancel_operation) return;
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(fhandle);
    api.cancel_operation(status, &db, fb_cancel_abort);
}

// ---------------------------------------------------------------------------
// Transaction

TTransactionHandle& TTransactionHandle::operator=(TTransactionHandle&& other) noexcept {
    if (this != &other) {
        Release();
        fhandle = std::exchange(other.fhandle, 0);
    }
    return *this;
}

TTransactionHandle TTransactionHandle::Start(const TAttachmentHandle& attachment, const std::string& tpb) {
    if (!attachment.IsAttached()) throw EDatabaseError("Database not connected");
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = ToHandle(attachment.Raw());
    isc_tr_handle tr = 0;
    // The transaction existence block: one per database the transaction
    // spans, laid out as the client reads it.
    struct {
        isc_db_handle* database;
        int tpbLength;
        const char* tpb;
    } teb = {&db, int(tpb.size()), tpb.data()};
    Loaded().start_multiple(status, &tr, 1, &teb);
    CheckStatus(status);
    TTransactionHandle result;
    result.fhandle = FromHandle(tr);
    return result;
}

namespace {

// Runs one ending or retaining call on a transaction handle. On success an
// ending call leaves the handle zero (the client zeroes it).
template <class F>
void TransactionCall(uintptr_t& raw, F call, bool ends) {
    if (!raw) throw EDatabaseError("Transaction not active");
    ISC_STATUS_ARRAY status = {};
    isc_tr_handle tr = ToHandle(raw);
    call(status, &tr);
    CheckForgettingLost(status, raw);
    raw = ends ? 0 : FromHandle(tr);
}

}  // namespace

void TTransactionHandle::Commit() { TransactionCall(fhandle, Loaded().commit_transaction, true); }
void TTransactionHandle::CommitRetaining() { TransactionCall(fhandle, Loaded().commit_retaining, false); }
void TTransactionHandle::Rollback() { TransactionCall(fhandle, Loaded().rollback_transaction, true); }
void TTransactionHandle::RollbackRetaining() { TransactionCall(fhandle, Loaded().rollback_retaining, false); }

void TTransactionHandle::Release() noexcept {
    if (!fhandle) return;
    ISC_STATUS_ARRAY status = {};
    isc_tr_handle tr = ToHandle(fhandle);
    Loaded().rollback_transaction(status, &tr);
    fhandle = 0;
}

}  // namespace paysync::ibx
