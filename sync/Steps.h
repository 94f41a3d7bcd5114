// The steps every payment procedure takes through the database manager,
// made to fail the call when the manager only records a failure, and the
// checks of the values they write.
#pragma once

#include <cstdint>

#include "dbman/DBBaseMan.h"
#include "rtl/AnsiString.h"

namespace paysync {

/// The manager of a payment call; raises when InitSyncDLL has not
/// succeeded (the call then touches no database).
TDBBaseMan& PaymentManager();

/// GetDS(Name, SQL, True, False); raises the manager's kept failure when
/// the query fails. The dataset stays the manager's.
TDataSet& OpenQuery(TDBBaseMan& db, const AnsiString& name, const AnsiString& sql);

/// ExecSQL that fails the call: raises the manager's kept failure when the
/// statement fails.
void RunStatement(TDBBaseMan& db, const AnsiString& name, const AnsiString& sql);

/// An amount as it stands in a statement (AmountText); raises
/// EConvertError for NaN and the infinities, which have no literal.
AnsiString AmountLiteral(double value);

/// Raises EConvertError for NaN and the infinities.
void CheckAmount(double value);

/// The first Keep characters and ".." when longer than MaxReceiptList.
AnsiString LimitReceiptList(const AnsiString& list);

class TWrittenRows;

/// Document totals of the tax row ToId, in the running unit of work of db
/// (see DocTotals.cpp); the document row it writes is recorded in written.
void UpdateDocTotals(TDBBaseMan& db, int32_t ToId, TWrittenRows& written);

}  // namespace paysync
