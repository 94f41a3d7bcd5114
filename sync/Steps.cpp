// The steps every payment procedure takes through the database manager,
// made to fail the call when the manager only records a failure.
#include "sync/Steps.h"

#include <cmath>
#include <exception>

#include "rtl/Exception.h"
#include "sync/SyncDLL.h"
#include "sync/Tables.h"
#include "text/CommaToPoint.h"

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
    if (!DBMan) throw Exception("The database is not open: InitSyncDLL has not succeeded");
    return *DBMan;
}

TDataSet& OpenQuery(TDBBaseMan& db, const AnsiString& name, const AnsiString& sql) {
    TDataSet* ds = db.GetDS(name, sql, true, false);
    if (!ds) RaiseKept(db, "Query " + name);
    return *ds;
}

void RunStatement(TDBBaseMan& db, const AnsiString& name, const AnsiString& sql) {
    if (!db.ExecSQL(name, sql)) RaiseKept(db, "Statement " + name);
}

void CheckAmount(double value) {
    if (!std::isfinite(value)) throw EConvertError("Invalid amount: not a finite number");
}

AnsiString AmountLiteral(double value) {
    CheckAmount(value);
    return AmountText(value);
}

AnsiString LimitReceiptList(const AnsiString& list) {
    if (list.Length() <= MaxReceiptList) return list;
    return list.SubString(0, ReceiptListKeep) + "..";
}

}  // namespace paysync
