// The library's global state and the three entry points that start, probe
// and stop it. The payment procedures are in sync/.
#include "sync/SyncDLL.h"

#include "dbman/IBXMan.h"
#include "log/ODSLog.h"
#include "rtl/Exception.h"

namespace paysync {

std::unique_ptr<TDBBaseMan> DBMan;
TFailureCodes InitFailureCodes;

namespace {

// Unloading the library leaves a manager that the host did not free alone,
// as the connection layer below it may be gone by then. Defined after
// DBMan, so destroyed before it.
struct TLeaveManagerAtUnload {
    ~TLeaveManagerAtUnload() { (void)DBMan.release(); }
} gLeaveManagerAtUnload;

// The earlier manager of a second successful InitSyncDLL: closed and
// destroyed. A failing close is logged only; the new manager is in place.
void RetireManager(std::unique_ptr<TDBBaseMan> earlier) {
    try {
        earlier->CloseDB();
    } catch (const Exception& e) {
        LogException("InitSyncDLL", e);
    }
}

}  // namespace

void InitSyncDLL(const AnsiString& DBName, const AnsiString& UserName, const AnsiString& Password,
                 AnsiString& ErrorText) {
    ErrorText = AnsiString();
    InitFailureCodes = TFailureCodes();
    DecimalSeparator = '.';
    InitLog(false, false);
    LogEnabled = true;
    LogAction("InitSyncDLL", laEnterIn);
    try {
        std::unique_ptr<TDBBaseMan> manager =
            std::make_unique<TIBXMan>(DBName, UserName, Password, AnsiString(), AnsiString());
        std::unique_ptr<TDBBaseMan> earlier = std::move(DBMan);
        DBMan = std::move(manager);
        if (earlier) RetireManager(std::move(earlier));
    } catch (const Exception& e) {
        ErrorText = "Error: " + e.Message;
        InitFailureCodes = FailureCodes(std::current_exception());
        LogException("InitSyncDLL", e);
    }
    LogAction("InitSyncDLL", laExit);
}

bool TestDB() {
    if (!DBMan) return false;
    try {
        DBMan->OpenDB();
        DBMan->CloseDB();
        return true;
    } catch (...) {
        return false;
    }
}

void FreeSyncDll() {
    if (DBMan) {
        DBMan->CloseDB();
        // DBMan is null before the destruction starts.
        std::unique_ptr<TDBBaseMan> manager = std::move(DBMan);
        manager.reset();
    }
}

}  // namespace paysync
