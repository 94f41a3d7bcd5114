// The read-back's own attachment, transaction and query.
#include "dbman/ReadBack.h"

#include "dbman/ibx/IBDatabase.h"
#include "dbman/ibx/IBQuery.h"
#include "dbman/ibx/IBTransaction.h"
#include "log/ODSLog.h"
#include "rtl/SysUtils.h"

namespace paysync {

TReadBack::TReadBack(const ibx::TIBDatabase& like, int32_t connectSeconds, int32_t lockSeconds,
                     TRowShapes& rowShapes)
    : fdatabase(std::make_unique<ibx::TIBDatabase>()),
      ftransaction(std::make_unique<ibx::TIBTransaction>()),
      fquery(std::make_unique<ibx::TIBQuery>()),
      frowShapes(rowShapes) {
    fdatabase->DatabaseName = like.DatabaseName;
    fdatabase->Params = like.Params;
    fdatabase->Values = like.Values;
    fdatabase->Values.push_back({"connect_timeout", IntToStr(connectSeconds)});
    fdatabase->LoginPrompt = false;
    fdatabase->TraceFlags = 0;
    ftransaction->Params = {"read_committed", "rec_version", "wait", "lock_timeout=" + IntToStr(lockSeconds)};
    ftransaction->DefaultAction = ibx::TTransactionAction::Rollback;
    ftransaction->SetDefaultDatabase(fdatabase.get());
    fquery->SetTransaction(ftransaction.get());
    fquery->UniDirectional = true;
    fdatabase->Open();
    ftransaction->StartTransaction();
}

TReadBack::~TReadBack() {
    // Nothing was written: whatever ends the transaction, nothing changes.
    fquery.reset();
    try {
        if (ftransaction->InTransaction()) ftransaction->Rollback();
    } catch (...) {
    }
    try {
        if (fdatabase->Connected()) fdatabase->Close();
    } catch (...) {
    }
}

TDataSet& TReadBack::Read(const AnsiString& sql) {
    fquery->Close();
    fquery->SetSQL(sql);
    LogInfo("TReadBack.Read ", sql);
    return frowShapes.Read(*fquery);
}

}  // namespace paysync
