// The commit of a payment call, and the settlement of a commit lost with
// its connection by reading the rows the call wrote back under their locks.
#pragma once

#include "dbman/DBBaseMan.h"
#include "sync/WrittenRows.h"

namespace paysync {

/// Commits db's unit of work. When the connection was lost during the
/// commit, settles the outcome: a call that wrote nothing has nothing to
/// settle; otherwise written is read back in a unit of its own, each row
/// "with lock", then the committed version of each (VersionSQL), and
/// compared (Compare); a read-back that cannot connect or loses its
/// connection is tried again while the call's bound has time left:
/// - Stored: returns as after a commit; the log says the commit was
///   confirmed after a lost connection;
/// - NotStored: raises a refused commit whose message says that the
///   payment was not stored and can be made again;
/// - otherwise (rows changed by others, a lock not had in time, no new
///   connection within the bound, a server without record versions):
///   raises the unknown outcome again, with the reason.
/// Every other failure of the commit passes unchanged.
void CommitSettled(TDBBaseMan& db, const TWrittenRows& written);

}  // namespace paysync
