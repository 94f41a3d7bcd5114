// The library's global state and the three entry points that start, probe
// and stop it. The payment procedures are in sync/.
#include "sync/SyncDLL.h"

#include "dbman/IBXMan.h"
#include "log/ODSLog.h"
#include "rtl/Exception.h"

namespace paysync {

std::unique_ptr<TDBBaseMan> DBMan;
TFailureCodes InitFailureCodes;
TCallOutcome LastOutcome;

void NoteStep(const char* step) noexcept { LastOutcome.SetStep(step); }

void NoteSuccess(TOutcome outcome) noexcept {
    LastOutcome = TCallOutcome();
    LastOutcome.Outcome = outcome;
}

void NoteFailure(const std::exception_ptr& failure, TUnitState state) noexcept {
    LastOutcome.Outcome = FailureOutcome(failure, state);
    LastOutcome.Codes = FailureCodes(failure);
}

TCallOutcome RaisedOutcome(const std::exception_ptr& failure) noexcept {
    if (!IsSuccess(LastOutcome.Outcome)) return LastOutcome;
    TCallOutcome outcome;
    outcome.Outcome = FailureOutcome(failure, TUnitState::Idle);
    if (IsSuccess(outcome.Outcome)) outcome.Outcome = TOutcome::Failed;
    outcome.Codes = FailureCodes(failure);
    return outcome;
}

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
    LastOutcome = TCallOutcome();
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
        LastOutcome.Outcome = TOutcome::NotOpen;
        LastOutcome.Codes = InitFailureCodes;
        LastOutcome.SetStep("InitSyncDLL");
        LogException("InitSyncDLL", e);
    }
    LogAction("InitSyncDLL", laExit);
}

bool TestDB() {
    LastOutcome = TCallOutcome();
    LastOutcome.Outcome = TOutcome::NotOpen;
    if (!DBMan) return false;
    try {
        DBMan->OpenDB();
        DBMan->CloseDB();
        LastOutcome.Outcome = TOutcome::Done;
        return true;
    } catch (...) {
        return false;
    }
}

void FreeSyncDll() {
    LastOutcome = TCallOutcome();
    if (DBMan) {
        DBMan->CloseDB();
        // DBMan is null before the destruction starts.
        std::unique_ptr<TDBBaseMan> manager = std::move(DBMan);
        manager.reset();
    }
}

}  // namespace paysync
