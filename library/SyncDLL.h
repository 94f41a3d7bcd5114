// The library's global state and its five entry points as C++ functions.
// Each boundary (library/LinuxExports.cpp, library/WinExports.cpp) wraps
// these: it takes the string references, turns `var` strings into
// AnsiString& and back, and delivers a raised Exception to its host.
#pragma once

#include <cstdint>
#include <memory>

#include "dbman/DBBaseMan.h"
#include "rtl/AnsiString.h"
#include "rtl/SysUtils.h"

namespace paysync {

/// The library's one database manager; null until a successful InitSyncDLL.
extern std::unique_ptr<TDBBaseMan> DBMan;

/// Never raises for a failure to create the manager: that goes to ErrorText
/// as "Error: " + message.
void InitSyncDLL(const AnsiString& DBName, const AnsiString& UserName, const AnsiString& Password,
                 uint32_t AppHandle, AnsiString& ErrorText);
/// Never raises.
bool TestDB();
/// Lets failures pass.
void FreeSyncDll();
/// On failure: rollback, ErrorText = "Error : " + message, and the
/// Exception raised again.
void SyncTaxInfoProc(int32_t ToId, const AnsiString& FNum, bool WritePayment, bool MarkCancelled, double PaidSum,
                     double DDS, double Lihvi, double FallSum, TDateTime FDate, int32_t FId, bool UpdateDocument,
                     AnsiString& ErrorText);
/// On failure: rollback, ErrorText = "Error : " + message, and the
/// Exception raised again.
void SinhTakeInfoProcbyDoc(int32_t DocumentId, const AnsiString& FNum, bool MarkCancelled, double PaidSum,
                           TDateTime FDate, AnsiString& ErrorText);

/// Hands the host's window handle to its application object, where the
/// boundary has one (defined by each boundary).
void SetApplicationHandle(uint32_t handle);

}  // namespace paysync
