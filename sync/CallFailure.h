// How a payment call that fails ends: rolled back, its ErrorText set, the
// failure raised to the boundary as it came.
#pragma once

#include "dbman/DBBaseMan.h"
#include "rtl/AnsiString.h"

namespace paysync {

/// The failure handler of a payment procedure; call it only inside its
/// catch block. Records the failure's outcome (NoteFailure) in the state
/// db's unit of work was left in, then rolls the unit of work of db back (db may be null), sets
/// ErrorText to "Error : " and the failure's message, and raises the
/// failure again as it came. A roll-back that fails meanwhile is logged and
/// never takes the place of the failure being handled.
[[noreturn]] void FailPaymentCall(TDBBaseMan* db, const char* Procedure, AnsiString& ErrorText);

}  // namespace paysync
