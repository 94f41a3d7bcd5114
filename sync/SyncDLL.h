// The library's global state and its five entry points as C++ functions.
// Each boundary (library/LinuxExports.cpp, library/WinExports.cpp) wraps
// these: it takes the string references, turns `var` strings into
// AnsiString& and back, hands the host's window handle to its application
// object where it has one, bounds the call in time (TBoundedCall), and
// delivers a raised Exception to its host.
#pragma once

#include <cstdint>
#include <memory>

#include "dbman/DBBaseMan.h"
#include "dbman/Failures.h"
#include "dbman/Outcomes.h"
#include "rtl/AnsiString.h"
#include "rtl/SysUtils.h"

namespace paysync {

/// The library's one database manager; null until a successful InitSyncDLL.
extern std::unique_ptr<TDBBaseMan> DBMan;

/// The codes of the failure that the latest InitSyncDLL reported in its
/// ErrorText; none after a success.
extern TFailureCodes InitFailureCodes;

/// The outcome of the latest of the five calls: each call sets it when
/// it begins (Done), the payment procedures when they end. Read by the
/// boundaries through RaisedOutcome and CallOutcome.
extern TCallOutcome LastOutcome;

/// Notes the step a payment call is at (a statement's name, "Commit", an
/// input's name), named by a failure that comes from it.
void NoteStep(const char* step) noexcept;
/// Ends a call's outcome as the success outcome (a step is forgotten).
void NoteSuccess(TOutcome outcome) noexcept;
/// Records failure (the one being handled) as the latest call's outcome,
/// raised in a unit left in state, with its codes and the noted step.
void NoteFailure(const std::exception_ptr& failure, TUnitState state) noexcept;
/// The outcome of a failure that reached a boundary: the one the payment
/// procedure recorded, else (a failure of the call's own) read off it.
TCallOutcome RaisedOutcome(const std::exception_ptr& failure) noexcept;

/// Never raises for a failure to create the manager: that goes to ErrorText
/// as "Error: " + message, and its codes to InitFailureCodes. The boundary has handed the host's window handle
/// on before.
void InitSyncDLL(const AnsiString& DBName, const AnsiString& UserName, const AnsiString& Password,
                 AnsiString& ErrorText);
/// Never raises.
bool TestDB();
/// Lets failures pass. The boundary gives its application object the
/// window handle 0 when this returns.
void FreeSyncDll();
/// On failure: rollback, ErrorText = "Error : " + message, and the
/// failure raised again as it came (a client failure as its EIBError, with
/// its ISC codes).
void SyncTaxInfoProc(int32_t ToId, const AnsiString& FNum, bool WritePayment, bool MarkCancelled, double PaidSum,
                     double DDS, double Lihvi, double FallSum, TDateTime FDate, int32_t FId, bool UpdateDocument,
                     AnsiString& ErrorText);
/// On failure as SyncTaxInfoProc.
void SinhTakeInfoProcbyDoc(int32_t DocumentId, const AnsiString& FNum, bool MarkCancelled, double PaidSum,
                           TDateTime FDate, AnsiString& ErrorText);

}  // namespace paysync
