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
#include "rtl/AnsiString.h"
#include "rtl/SysUtils.h"

namespace paysync {

/// The library's one database manager; null until a successful InitSyncDLL.
extern std::unique_ptr<TDBBaseMan> DBMan;

/// The codes of the failure that the latest InitSyncDLL reported in its
/// ErrorText; none after a success.
extern TFailureCodes InitFailureCodes;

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
