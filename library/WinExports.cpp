// The C++ half of the five exports of the Windows DLL. The register-convention
// entries (WinEntry.S) save the host's registers and floating-point control
// word, switch to a control word of our own and a 16-byte aligned stack, and
// call these with the three register parameters (EAX, EDX, ECX) and the
// address of the stack parameters, the last-pushed one first. A function
// here returns the host Exception object to raise, or null; the entry raises
// it only once this function has returned, so that every destructor has run
// and every string reference taken here has been given back.
#include <windows.h>

#include <cstring>
#include <exception>
#include <new>
#include <optional>

#include "dbman/BoundedCall.h"
#include "library/WinHost.h"
#include "rtl/Exception.h"
#include "sync/SyncDLL.h"

namespace {

using namespace paysync;

/// The stack parameters of one call, addressed by their byte offset from
/// the return address upward.
class TStackParams {
public:
    explicit TStackParams(const unsigned char* base) : fbase(base) {}
    uint32_t Word(int offset) const {
        uint32_t v;
        std::memcpy(&v, fbase + offset, sizeof v);
        return v;
    }
    double Float(int offset) const {
        double v;
        std::memcpy(&v, fbase + offset, sizeof v);
        return v;
    }
    /// A Boolean counts by its low byte.
    bool Bool(int offset) const { return (Word(offset) & 0xFF) != 0; }
    char** Var(int offset) const { return reinterpret_cast<char**>(Word(offset)); }

private:
    const unsigned char* fbase;
};

/// The host calls one export at a time; a host that breaks that (two
/// threads paying at once, a re-init while another thread pays) gets its
/// calls one after the other instead of a crash, each waiting for its turn
/// only within its time bound. A mutex object, as the compiler's thread
/// model has no std::timed_mutex and a critical section has no timed wait:
/// made when the DLL is loaded, which Windows allows under the loader lock,
/// and never closed, so that unloading the DLL takes nothing more (the
/// process's end gives it back).
class TCallLock {
public:
    TCallLock() noexcept : fmutex(CreateMutexA(nullptr, FALSE, nullptr)) {}
    TCallLock(const TCallLock&) = delete;
    TCallLock& operator=(const TCallLock&) = delete;
    HANDLE Handle() const noexcept { return fmutex; }

private:
    HANDLE fmutex;
};

TCallLock gCallLock;

/// Holds the call lock for the length of one export, and bounds the call
/// in time while it holds it; the wait for the lock counts in the bound,
/// and a call that does not get it within the bound is not run (Held is
/// false).
class TCallTurn {
public:
    explicit TCallTurn(TBoundedCall::TKind kind = TBoundedCall::TKind::Call) noexcept : fkind(kind) {
        const ULONGLONG started = GetTickCount64();
        // Without the mutex (none could be made) calls run as the host makes them.
        const DWORD got = gCallLock.Handle()
                              ? WaitForSingleObject(gCallLock.Handle(), DWORD(TBoundedCall::Milliseconds(kind)))
                              : WAIT_OBJECT_0;
        // An owner thread that ended without giving the lock back leaves it
        // abandoned, and this call has it.
        fheld = got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
        flocked = fheld && gCallLock.Handle();
        if (fheld) fbound.emplace(kind, int64_t(GetTickCount64() - started));
    }
    TCallTurn(const TCallTurn&) = delete;
    TCallTurn& operator=(const TCallTurn&) = delete;
    ~TCallTurn() {
        fbound.reset();  // the bound ends before the lock is given back
        if (flocked) ReleaseMutex(gCallLock.Handle());
    }
    bool Held() const noexcept { return fheld; }
    const char* Refusal() const noexcept { return TBoundedCall::TurnNotHadMessage(fkind); }

private:
    TBoundedCall::TKind fkind;
    bool fheld = false;
    bool flocked = false;
    std::optional<TBoundedCall> fbound;
};

bool RegisterBool(uint32_t reg) { return (reg & 0xFF) != 0; }
AnsiString ByValue(uint32_t reg) { return AnsiString::FromBoundary(reinterpret_cast<char*>(reg)); }

static_assert(win::kOutOfMemoryContext == int32_t(TOutcome::Failed), "the static Out of memory object is FAILED");

constinit TConstString kOutOfMemory("Out of memory");
constinit TConstString kForeignFailure("Unknown failure");

// The outcome number the raised Exception carries in its HelpContext.
int32_t RaisedNumber() noexcept { return int32_t(RaisedOutcome(std::current_exception()).Outcome); }

/// Runs body and turns whatever leaves it into the host Exception to raise,
/// the call's outcome in its HelpContext.
template <class Body>
void* Guarded(Body&& body) noexcept {
    try {
        body();
        return nullptr;
    } catch (const Exception& e) {
        return win::NewHostException(e.Message, RaisedNumber());
    } catch (const std::bad_alloc&) {
        return win::NewHostException(kOutOfMemory, RaisedNumber());
    } catch (const std::exception& e) {
        // Our own C++ failures are no host objects: they travel as an
        // Exception with their text.
        const int32_t number = RaisedNumber();
        try {
            return win::NewHostException(AnsiString(e.what()), number);
        } catch (...) {
            return win::NewHostException(kOutOfMemory, number);
        }
    } catch (...) {
        return win::NewHostException(kForeignFailure, RaisedNumber());
    }
}

/// A host's `var` string for the length of one call: the core works on
/// Value(); GiveBack stores it into the host's variable when it changed.
class TVarString {
public:
    explicit TVarString(char** variable) noexcept
        : fvariable(variable), foriginal(*variable), fvalue(AnsiString::FromBoundary(*variable)) {}
    AnsiString& Value() noexcept { return fvalue; }
    /// Returns failure, or an out-of-memory failure when storing failed.
    void* GiveBack(void* failure) noexcept {
        if (fvalue.Data() == foriginal) return failure;
        try {
            AssignVar(fvariable, fvalue);
        } catch (...) {
            if (!failure) failure = win::NewHostException(kOutOfMemory, win::kOutOfMemoryContext);
        }
        fvalue = AnsiString();
        return failure;
    }

private:
    char** fvariable;
    char* foriginal;
    AnsiString fvalue;
};

}  // namespace

extern "C" {

// Stack, from the return address up: ErrorText (var), AppHandle.
void* PaysyncInitSyncDLL(uint32_t eax, uint32_t edx, uint32_t ecx, const unsigned char* stack) noexcept {
    const TCallTurn turn;
    const TStackParams params(stack);
    TVarString errorText(params.Var(0));
    void* failure = Guarded([&] {
        if (!turn.Held()) {
            // As InitSyncDLL reports a failure: in ErrorText, nothing raised.
            errorText.Value() = AnsiString("Error: ") + turn.Refusal();
            return;
        }
        const AnsiString dbName = ByValue(eax), userName = ByValue(edx), password = ByValue(ecx);
        win::SetVclApplicationHandle(params.Word(4));
        InitSyncDLL(dbName, userName, password, errorText.Value());
    });
    return errorText.GiveBack(failure);
}

uint32_t PaysyncTestDB(uint32_t, uint32_t, uint32_t, const unsigned char*) noexcept {
    // It only probes the connection: bounded as a connect is.
    const TCallTurn turn(TBoundedCall::TKind::Probe);
    if (!turn.Held()) return 0;
    try {
        return TestDB() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void* PaysyncFreeSyncDll(uint32_t, uint32_t, uint32_t, const unsigned char*) noexcept {
    const TCallTurn turn;
    return Guarded([&] {
        if (!turn.Held()) throw Exception(turn.Refusal());
        FreeSyncDll();
        win::SetVclApplicationHandle(0);
    });
}

// Stack, from the return address up: ErrorText (var), UpdateDocument, FId,
// FDate, FallSum, Lihvi, DDS, PaidSum, MarkCancelled.
void* PaysyncSyncTaxInfoProc(uint32_t eax, uint32_t edx, uint32_t ecx, const unsigned char* stack) noexcept {
    const TCallTurn turn;
    const TStackParams params(stack);
    TVarString errorText(params.Var(0));
    void* failure = Guarded([&] {
        if (!turn.Held()) {
            // As the payment procedures report a failure.
            errorText.Value() = AnsiString("Error : ") + turn.Refusal();
            throw Exception(turn.Refusal());
        }
        const AnsiString fnum = ByValue(edx);
        SyncTaxInfoProc(int32_t(eax), fnum, RegisterBool(ecx), params.Bool(52), params.Float(44), params.Float(36),
                        params.Float(28), params.Float(20), params.Float(12), int32_t(params.Word(8)),
                        params.Bool(4), errorText.Value());
    });
    return errorText.GiveBack(failure);
}

// Stack, from the return address up: ErrorText (var), a word not read,
// FDate, three doubles not read, PaidSum.
void* PaysyncSinhTakeInfoProcbyDoc(uint32_t eax, uint32_t edx, uint32_t ecx, const unsigned char* stack) noexcept {
    const TCallTurn turn;
    const TStackParams params(stack);
    TVarString errorText(params.Var(0));
    void* failure = Guarded([&] {
        if (!turn.Held()) {
            // As the payment procedures report a failure.
            errorText.Value() = AnsiString("Error : ") + turn.Refusal();
            throw Exception(turn.Refusal());
        }
        const AnsiString fnum = ByValue(edx);
        SinhTakeInfoProcbyDoc(int32_t(eax), fnum, RegisterBool(ecx), params.Float(40), params.Float(8),
                              errorText.Value());
    });
    return errorText.GiveBack(failure);
}

}  // extern "C"
