// The read-back's own attachment, transaction and query.
#include "dbman/ReadBack.h"

#include <algorithm>

#include "dbman/ibx/CallBound.h"

#include "dbman/ibx/IBDatabase.h"
#include "dbman/ibx/IBQuery.h"
#include "dbman/ibx/IBTransaction.h"
#include "log/ODSLog.h"
#include "rtl/SysUtils.h"

namespace paysync {

// Reads rows over a second attachment, so that a commit whose connection was lost can be looked
// into. The constructor attaches and starts both transactions, so either kind of read can follow
// at once. Each kind has its own query and transaction, and a new read of one leaves the other's
// dataset open.
TReadBack::TReadBack(const ibx::TIBDatabase& like, int32_t connectSeconds, int32_t lockSeconds,
                     TRowShapes& rowShapes)
    : fdatabase(std::make_unique<ibx::TIBDatabase>()),
      ftransaction(std::make_unique<ibx::TIBTransaction>()),
      fcommitted(std::make_unique<ibx::TIBTransaction>()),
      fquery(std::make_unique<ibx::TIBQuery>()),
      fcommittedQuery(std::make_unique<ibx::TIBQuery>()),
      frowShapes(rowShapes) {
    // The attach caps its own timeout by the call's bound; the lock wait is
    // capped here (whole seconds, at least one: the watchdog cuts the rest).
    const int64_t left = ibx::TCallBound::MillisecondsLeft();
    // A negative left sets no limit. With 3500 ms left a wait of 10 s becomes 3 s; with 400 ms
    // left the division gives 0, which is raised to 1.
    if (left >= 0 && int64_t(lockSeconds) * 1000 > left) lockSeconds = int32_t(std::max<int64_t>(1, left / 1000));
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
    // These reads do not wait for a row the first transaction has locked: rec_version gives them
    // its latest committed version.
    fcommitted->Params = {"read_committed", "rec_version", "nowait", "read"};
    fcommitted->DefaultAction = ibx::TTransactionAction::Rollback;
    fcommitted->SetDefaultDatabase(fdatabase.get());
    fcommittedQuery->SetTransaction(fcommitted.get());
    fcommittedQuery->UniDirectional = true;
    // If this or a start raises, the destructor does not run; the members already built are
    // destroyed one by one.
    fdatabase->Open();
    ftransaction->StartTransaction();
    fcommitted->StartTransaction();
}

TReadBack::~TReadBack() {
    // Nothing was written: whatever ends the transaction, nothing changes.
    fquery.reset();
    fcommittedQuery.reset();
    // Each roll-back has its own try, so a failure in one neither skips the other nor leaves the
    // destructor.
    for (ibx::TIBTransaction* transaction : {fcommitted.get(), ftransaction.get()}) {
        try {
            if (transaction->InTransaction()) transaction->Rollback();
        } catch (...) {
        }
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

TDataSet& TReadBack::ReadCommitted(const AnsiString& sql) {
    fcommittedQuery->Close();
    fcommittedQuery->SetSQL(sql);
    LogInfo("TReadBack.ReadCommitted ", sql);
    // Opened directly and not through frowShapes, so a second row is not refused here.
    fcommittedQuery->SetActive(true);
    return *fcommittedQuery;
}

}  // namespace paysync
