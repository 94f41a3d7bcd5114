// The commit of a payment call, and the settlement of a commit lost with
// its connection by reading the rows the call wrote back under their locks.
#pragma once

#include "dbman/DBBaseMan.h"
#include "sync/WrittenRows.h"

namespace paysync {

/// Commits db's unit of work. When the connection was lost during the
/// commit, settles the outcome: a call that wrote nothing has nothing to
/// settle; otherwise written is read back in a unit of its own, each row
/// "with lock", and compared (Compare):
/// - Stored: returns as after a commit; the log says the commit was
///   confirmed after a lost connection;
/// - NotStored: raises a refused commit whose message says that the
///   payment was not stored and can be made again;
/// - otherwise (rows changed by others, a lock not had in time, no new
///   connection): raises the unknown outcome again, with the reason.
/// Every other failure of the commit passes unchanged.
void CommitSettled(TDBBaseMan& db, const TWrittenRows& written);

}  // namespace paysync
