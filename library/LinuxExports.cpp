// The Linux boundary: the C functions of include/paysync.h over the
// entry points of sync/SyncDLL.h. Strings are long strings from the C allocator;
// no exception ever leaves an export: a failure that an entry point raises
// is recorded for SyncLastRaised instead. The exports run one at a time,
// whichever threads call them.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "dbman/BoundedCall.h"
#include "dbman/Failures.h"
#include "include/paysync.h"
#include "log/ODSLog.h"
#include "sync/SyncDLL.h"
#include "rtl/Exception.h"

namespace paysync {
namespace {

// The host calls one export at a time. A host that breaks that (two
// threads paying at once, a re-init while another thread pays) tore the
// manager and the client's handles apart under each other; it now gets
// its calls one after the other: every export runs under this lock, and
// so does the raised record below. A call from inside a call on the same
// thread (a log hook calling an export) would wait for itself, and is
// refused instead: the lock's owner is known. (No thread_local here: this
// library is loaded with dlopen, and LeakSanitizer's thread scan crashes
// on a dlopen'd library's dynamic TLS.) A call that reaches the database
// waits for its turn only within its time bound.
std::timed_mutex gCallLock;
std::atomic<bool> gLockHeld{false};
std::atomic<pthread_t> gLockOwner{};

bool InCallOnThisThread() noexcept {
    return gLockHeld.load() && pthread_equal(gLockOwner.load(), pthread_self()) != 0;
}

constexpr const char* kCallInCall = "A library call was made from inside another library call; it was not run";

// The raised record of the latest call, under gCallLock.
bool gRaised = false;
std::string gRaisedMessage;
// The codes of the failure behind the latest call: the one it raised, or
// the one InitSyncDLL reported in its ErrorText. Codes only: keeping the
// failure itself would hold its memory until the next call.
TFailureCodes gFailureCodes;
// The outcome of the latest call (paysync_last_outcome).
TCallOutcome gOutcome;

// The public numbers are the library's own.
#define PAYSYNC_SAME_NUMBER(name, outcome) \
    static_assert(PAYSYNC_OUTCOME_##name == int32_t(TOutcome::outcome), "paysync.h: PAYSYNC_OUTCOME_" #name)
PAYSYNC_SAME_NUMBER(DONE, Done);
PAYSYNC_SAME_NUMBER(NO_ROW, NoRow);
PAYSYNC_SAME_NUMBER(ALREADY_DONE, AlreadyDone);
PAYSYNC_SAME_NUMBER(NOT_DECREE, NotDecree);
PAYSYNC_SAME_NUMBER(INVALID_INPUT, InvalidInput);
PAYSYNC_SAME_NUMBER(NOT_OPEN, NotOpen);
PAYSYNC_SAME_NUMBER(DECREE_FULL, DecreeFull);
PAYSYNC_SAME_NUMBER(CALL_IN_CALL, CallInCall);
PAYSYNC_SAME_NUMBER(ROW_HELD, RowHeld);
PAYSYNC_SAME_NUMBER(NOT_STORED, NotStored);
PAYSYNC_SAME_NUMBER(UNKNOWN, Unknown);
PAYSYNC_SAME_NUMBER(TIMED_OUT, TimedOut);
PAYSYNC_SAME_NUMBER(FAILED, Failed);
#undef PAYSYNC_SAME_NUMBER

void ClearRaised() noexcept {
    gRaised = false;
    gRaisedMessage.clear();
    gFailureCodes = TFailureCodes();
    gOutcome = TCallOutcome();
}

// A call made inside another one: recorded as refused.
void RecordCallInCall() noexcept;

void RecordRaised(std::string_view message) noexcept {
    gRaised = true;
    try {
        gRaisedMessage.assign(message);
    } catch (...) {
        gRaisedMessage.clear();  // out of memory: the flag alone still tells
    }
}

// Runs an entry point and records what it raises. A success clears the
// record again: a call refused inside it (from a log hook) recorded its
// refusal meanwhile.
template <class TBody>
void Guarded(TBody&& body) noexcept {
    try {
        body();
        ClearRaised();
        gOutcome = LastOutcome;
    } catch (const Exception& e) {
        gFailureCodes = FailureCodes(std::current_exception());
        gOutcome = RaisedOutcome(std::current_exception());
        RecordRaised(e.Message.View());
    } catch (const std::bad_alloc&) {
        gOutcome = RaisedOutcome(std::current_exception());
        RecordRaised("Out of memory");
    } catch (const std::exception& e) {
        gOutcome = RaisedOutcome(std::current_exception());
        RecordRaised(e.what());
    } catch (...) {
        gOutcome = RaisedOutcome(std::current_exception());
        RecordRaised("Unknown failure");
    }
}

void RecordCallInCall() noexcept {
    RecordRaised(kCallInCall);
    gFailureCodes = TFailureCodes();
    gOutcome = TCallOutcome();
    gOutcome.Outcome = TOutcome::CallInCall;
}

/// One export's turn: holds the call lock for the length of the call, or,
/// for a call made inside another one on the same thread, records the
/// refusal and holds nothing (Entered is then false; Refusal says why).
/// The calls that reach the database are bounded in time for as long as
/// they hold the turn, and the wait for it counts in the bound
/// (TBoundedTurn).
class TCallTurn {
public:
    /// clear: whether the call clears the raised record when it begins.
    /// waitMs: how long to wait for the turn (-1: as long as it takes);
    /// a turn not had in time is refused with notHad, which only the
    /// call's own answer tells: the raised record belongs to the call that
    /// holds the lock.
    explicit TCallTurn(bool clear = true, int64_t waitMs = -1, const char* notHad = nullptr) noexcept {
        if (InCallOnThisThread()) {
            RecordCallInCall();
            return;
        }
        if (waitMs < 0) {
            gCallLock.lock();
        } else if (!gCallLock.try_lock_for(std::chrono::milliseconds(waitMs))) {
            frefusal = notHad;
            return;
        }
        gLockOwner.store(pthread_self());
        gLockHeld.store(true);
        fentered = true;
        if (clear) ClearRaised();
    }
    TCallTurn(const TCallTurn&) = delete;
    TCallTurn& operator=(const TCallTurn&) = delete;
    ~TCallTurn() {
        if (!fentered) return;
        gLockHeld.store(false);
        gCallLock.unlock();
    }
    bool Entered() const noexcept { return fentered; }
    const char* Refusal() const noexcept { return frefusal; }

private:
    bool fentered = false;
    const char* frefusal = kCallInCall;
};

/// The turn of a call that reaches the database, and its time bound, which
/// starts before the wait for the turn.
class TBoundedTurn {
public:
    explicit TBoundedTurn(TBoundedCall::TKind kind = TBoundedCall::TKind::Call) noexcept
        : fstarted(std::chrono::steady_clock::now()),
          fturn(true, TBoundedCall::Milliseconds(kind), TBoundedCall::TurnNotHadMessage(kind)) {
        if (!fturn.Entered()) return;
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - fstarted);
        fbound.emplace(kind, int64_t(waited.count()));
    }
    bool Entered() const noexcept { return fturn.Entered(); }
    const char* Refusal() const noexcept { return fturn.Refusal(); }
    operator const TCallTurn&() const noexcept { return fturn; }

private:
    const std::chrono::steady_clock::time_point fstarted;
    const TCallTurn fturn;
    std::optional<TBoundedCall> fbound;  // destroyed before the turn is given back
};

/// A host's `var` string during a call: the entry point works on a copy
/// that shares the host's block; Store hands the result to the host's
/// variable only when the entry point changed it, giving back the reference
/// the variable held. A null address stands for a variable nobody reads.
class TVarString {
public:
    explicit TVarString(char** variable) noexcept
        : fvariable(variable ? variable : &fscratch), fvalue(AnsiString::FromBoundary(*fvariable)) {}
    TVarString(const TVarString&) = delete;
    TVarString& operator=(const TVarString&) = delete;
    ~TVarString() {
        if (fvariable == &fscratch) {
            const AnsiString stored = AnsiString::Adopt(fscratch);  // given back here
        }
    }

    AnsiString& Value() noexcept { return fvalue; }

    void Store() noexcept {
        if (fvalue.Data() == *fvariable) return;
        try {
            AssignVar(fvariable, fvalue);
        } catch (...) {
            RecordRaised("Out of memory");
        }
    }

private:
    char* fscratch = nullptr;
    char** fvariable;
    AnsiString fvalue;
};

/// Runs a payment export's body in its turn: a call made inside another
/// one is refused with "Error : " and the reason in ErrorText, the way the
/// payment procedures report a failure; ErrorText is stored either way.
template <class TBody>
void PaymentCall(const TCallTurn& turn, TVarString& errorText, TBody&& body) noexcept {
    if (turn.Entered()) {
        Guarded(std::forward<TBody>(body));
    } else {
        try {
            errorText.Value() = AnsiString("Error : ") + turn.Refusal();
        } catch (...) {
            // Out of memory: the raised record still tells.
        }
    }
    errorText.Store();
}

// The development hosts' log hook (paysync_set_log_hook).
void (*gLogHook)(void*, const char*, size_t) = nullptr;

void ForwardLogLine(void* context, const AnsiString& line) {
    if (gLogHook) gLogHook(context, line.c_str(), size_t(line.Length()));
}

}  // namespace
}  // namespace paysync

using paysync::AnsiString;

extern "C" {

// There is no application object on this system: AppHandle is not used.
void InitSyncDLL(char* DBName, char* UserName, char* Password, uint32_t, char** ErrorText) {
    const paysync::TBoundedTurn turn;
    paysync::TVarString errorText(ErrorText);
    if (!turn.Entered()) {
        // Refused as every failure of InitSyncDLL is reported: in ErrorText
        // (a call not had in time tells it only there).
        try {
            errorText.Value() = AnsiString("Error: ") + (turn.Refusal() ? turn.Refusal() : paysync::kCallInCall);
        } catch (...) {
            // Out of memory: the raised record still tells a call in a call.
        }
        errorText.Store();
        return;
    }
    const AnsiString dbName = AnsiString::FromBoundary(DBName);
    const AnsiString userName = AnsiString::FromBoundary(UserName);
    const AnsiString password = AnsiString::FromBoundary(Password);
    paysync::Guarded([&] { paysync::InitSyncDLL(dbName, userName, password, errorText.Value()); });
    if (!paysync::gFailureCodes.Client) paysync::gFailureCodes = paysync::InitFailureCodes;
    errorText.Store();
}

uint8_t TestDB(void) {
    // It only probes the connection: bounded as a connect is.
    const paysync::TBoundedTurn turn(paysync::TBoundedCall::TKind::Probe);
    if (!turn.Entered()) return 0;
    bool ok = false;
    paysync::Guarded([&] { ok = paysync::TestDB(); });
    return ok ? 1 : 0;
}

void FreeSyncDll(void) {
    const paysync::TBoundedTurn turn;
    if (!turn.Entered()) return;
    paysync::Guarded([] { paysync::FreeSyncDll(); });
}

void SyncTaxInfoProc(int32_t ToId, char* FNum, uint8_t WritePayment, uint8_t MarkCancelled, double PaidSum, double DDS,
                     double Lihvi, double FallSum, double FDate, int32_t FId, uint8_t UpdateDocument,
                     char** ErrorText) {
    const paysync::TBoundedTurn turn;
    const AnsiString fnum = AnsiString::FromBoundary(FNum);
    paysync::TVarString errorText(ErrorText);
    paysync::PaymentCall(turn, errorText, [&] {
        paysync::SyncTaxInfoProc(ToId, fnum, WritePayment != 0, MarkCancelled != 0, PaidSum, DDS, Lihvi, FallSum,
                                 FDate, FId, UpdateDocument != 0, errorText.Value());
    });
}

void SinhTakeInfoProcbyDoc(int32_t DocumentId, char* FNum, uint8_t MarkCancelled, double PaidSum, double, double,
                           double, double FDate, int32_t, char** ErrorText) {
    const paysync::TBoundedTurn turn;
    const AnsiString fnum = AnsiString::FromBoundary(FNum);
    paysync::TVarString errorText(ErrorText);
    paysync::PaymentCall(turn, errorText, [&] {
        paysync::SinhTakeInfoProcbyDoc(DocumentId, fnum, MarkCancelled != 0, PaidSum, FDate, errorText.Value());
    });
}

uint8_t SyncLastRaised(char** Message) {
    // From inside a call (a log hook) the lock is this thread's already.
    std::unique_lock<std::timed_mutex> lock(paysync::gCallLock, std::defer_lock);
    if (!paysync::InCallOnThisThread()) lock.lock();
    if (Message) {
        try {
            paysync::AssignVar(Message, paysync::gRaised ? AnsiString(paysync::gRaisedMessage) : AnsiString());
        } catch (...) {
            // Out of memory: Message stays as it was; the answer still tells.
        }
    }
    return paysync::gRaised ? 1 : 0;
}

const char* paysync_version(void) { return PAYSYNC_VERSION; }

int32_t paysync_last_outcome(int32_t* IscCode, char* SqlState, char* Step, size_t StepSize) {
    std::unique_lock<std::timed_mutex> lock(paysync::gCallLock, std::defer_lock);
    if (!paysync::InCallOnThisThread()) lock.lock();
    const paysync::TCallOutcome& outcome = paysync::gOutcome;
    if (IscCode) *IscCode = outcome.Codes.IscCode;
    if (SqlState) {
        std::memset(SqlState, 0, 6);
        std::strncpy(SqlState, outcome.SqlState(), 5);
    }
    if (Step && StepSize > 0) {
        const size_t length = std::min(std::strlen(outcome.Step), StepSize - 1);
        std::memcpy(Step, outcome.Step, length);
        Step[length] = 0;
    }
    return int32_t(outcome.Outcome);
}

uint8_t paysync_last_failure_codes(int32_t* IscCode, char* SqlState) {
    std::unique_lock<std::timed_mutex> lock(paysync::gCallLock, std::defer_lock);
    if (!paysync::InCallOnThisThread()) lock.lock();
    const paysync::TFailureCodes& codes = paysync::gFailureCodes;
    if (IscCode) *IscCode = codes.IscCode;
    if (SqlState) std::memcpy(SqlState, codes.SqlState, sizeof codes.SqlState);
    return codes.Client ? 1 : 0;
}

void paysync_set_log_hook(void (*hook)(void* context, const char* line, size_t length), void* context) {
    const paysync::TCallTurn turn(false);
    if (!turn.Entered()) return;
    paysync::gLogHook = hook;
    paysync::logtesting::SetLineHook(hook ? paysync::ForwardLogLine : nullptr, hook ? context : nullptr);
}

}  // extern "C"
