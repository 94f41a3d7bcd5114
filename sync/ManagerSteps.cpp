// The manager's operations as steps of a payment call.
#include "sync/ManagerSteps.h"

#include "rtl/Exception.h"
#include "sync/SyncDLL.h"

namespace paysync {
namespace {

// The failure the manager kept, as it was raised; a text of our own when it
// kept none.
[[noreturn]] void RaiseKept(const TDBBaseMan& db, const AnsiString& what) {
    if (db.flastFailure) std::rethrow_exception(db.flastFailure);
    throw Exception(db.flastError.IsEmpty() ? what + " failed" : db.flastError);
}

}  // namespace

TDBBaseMan& PaymentManager() {
    if (!DBMan) {
        NoteStep("InitSyncDLL");
        throw ERefused(TOutcome::NotOpen, "The database is not open: InitSyncDLL has not succeeded");
    }
    return *DBMan;
}

TDataSet& OpenQuery(TDBBaseMan& db, const AnsiString& name, const AnsiString& sql) {
    NoteStep(name.c_str());
    TDataSet* ds = db.GetDS(name, sql, true, false);
    if (!ds) RaiseKept(db, "Query " + name);
    return *ds;
}

TDataSet& LockRows(TDBBaseMan& db, const AnsiString& name, const AnsiString& sql) {
    NoteStep(name.c_str());
    TDataSet* ds = db.GetRow(name, sql);
    if (!ds) RaiseKept(db, "Query " + name);
    db.Unit().NoteRowsLocked();
    return *ds;
}

void RunStatement(TDBBaseMan& db, const AnsiString& name, const AnsiString& sql) {
    NoteStep(name.c_str());
    if (!db.ExecSQL(name, sql)) RaiseKept(db, "Statement " + name);
}

}  // namespace paysync
