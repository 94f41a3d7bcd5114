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
/// EConvertError as CheckAmount does.
AnsiString AmountLiteral(double value);

/// Raises EConvertError for NaN and the infinities, which have no
/// literal, and for an amount whose literal in cents is beyond 64 bits.
void CheckAmount(double value);

/// Refuses, before the call touches the database, a fiscal receipt number
/// that a payment cannot be stored with: empty or blank (the row would
/// still read as unpaid, and the next payment would overwrite it), or
/// holding a byte below 32 (NUL, CR, LF, TAB, ...) or ";", which would break
/// the payment lines of a decree and the entries of a receipt list apart.
/// Raises Exception naming the fault.
void CheckFiscalNumber(const AnsiString& FNum);

/// Refuses the update of penal decree DecreeId when its text, which carries
/// the decree's whole payment information, is longer than a statement can
/// be: raises Exception naming the decree and the reason.
void CheckDecreeUpdate(int32_t DecreeId, const AnsiString& PayInfo, const AnsiString& SQL);

/// The failure handler of a payment procedure; call it only inside its
/// catch block. Rolls the unit of work of db back (db may be null), sets
/// ErrorText to "Error : " and the failure's message, and raises the
/// failure again as it came. A roll-back that fails meanwhile is logged and
/// never takes the place of the failure being handled.
[[noreturn]] void FailPaymentCall(TDBBaseMan* db, const char* Procedure, AnsiString& ErrorText);

class TWrittenRows;

/// Document totals of the tax row ToId, in the running unit of work of db
/// (see DocTotals.cpp); the document row it writes is recorded in written.
void UpdateDocTotals(TDBBaseMan& db, int32_t ToId, TWrittenRows& written);

}  // namespace paysync
