// The library's global state and the three entry points that start, probe
// and stop it. The payment procedures are in sync/.
#include "sync/SyncDLL.h"

#include <algorithm>

#include "dbman/IBXMan.h"
#include "dbman/ibx/CallBound.h"
#include "dbman/ibx/IBError.h"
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
    const ibx::TCallBound bound;
    try {
        std::unique_ptr<TDBBaseMan> manager =
            std::make_unique<TIBXMan>(DBName, UserName, Password, AnsiString(), AnsiString());
        std::unique_ptr<TDBBaseMan> earlier = std::move(DBMan);
        DBMan = std::move(manager);
        if (earlier) RetireManager(std::move(earlier));
    } catch (const Exception& e) {
        ErrorText = "Error: " + e.Message;
        InitFailureCodes = ClientFailureCodes(std::current_exception());
        LogException("InitSyncDLL", e);
    }
    LogAction("InitSyncDLL", laExit);
}

TFailureCodes ClientFailureCodes(const std::exception_ptr& failure) noexcept {
    TFailureCodes codes;
    if (!failure) return codes;
    try {
        std::rethrow_exception(failure);
    } catch (const ibx::EIBError& e) {
        codes.Client = true;
        codes.IscCode = e.IBErrorCode();
        const std::string_view state = e.SQLState().View().substr(0, sizeof codes.SqlState - 1);
        std::copy(state.begin(), state.end(), codes.SqlState);
    } catch (...) {
        // Not a client failure: no codes.
    }
    return codes;
}

bool TestDB() {
    if (!DBMan) return false;
    const ibx::TCallBound bound;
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
        const ibx::TCallBound bound;
        DBMan->CloseDB();
        // DBMan is null before the destruction starts.
        std::unique_ptr<TDBBaseMan> manager = std::move(DBMan);
        manager.reset();
    }
}

}  // namespace paysync
