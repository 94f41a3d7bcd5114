// The steps every payment procedure takes through the database manager,
// made to fail the call when the manager only records a failure.
#pragma once

#include "dbman/DBBaseMan.h"
#include "rtl/AnsiString.h"

namespace paysync {

/// The manager of a payment call; raises when InitSyncDLL has not
/// succeeded (the call then touches no database): ERefused, NotOpen.
TDBBaseMan& PaymentManager();

/// Each step below notes its name (NoteStep) before it runs.
/// GetDS(Name, SQL, True, False); raises the manager's kept failure when
/// the query fails. The dataset stays the manager's.
TDataSet& OpenQuery(TDBBaseMan& db, const AnsiString& name, const AnsiString& sql);

/// GetRow of a read "with lock" of at most one row: the row it finds is the
/// unit's to write, and the unit of work knows it holds row locks. More
/// than one row fails the call, as the manager's kept failure does.
TDataSet& LockRows(TDBBaseMan& db, const AnsiString& name, const AnsiString& sql);

/// ExecSQL that fails the call: raises the manager's kept failure when the
/// statement fails.
void RunStatement(TDBBaseMan& db, const AnsiString& name, const AnsiString& sql);

}  // namespace paysync
