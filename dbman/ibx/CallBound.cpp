// The watchdog of a library call and the attachments it cuts. In the DLL
// one waiting thread and Windows locks (the compiler's win32 thread model
// has no std::thread); elsewhere a POSIX timer and the standard locks.
#include "dbman/ibx/CallBound.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <time.h>

#include <mutex>
#endif

#include "dbman/ibx/ClientEntryPoints.h"

namespace paysync::ibx {
namespace {

// Read at every call, so that a host can change a bound between calls. In
// the DLL from the process's environment (GetEnvironmentVariableA), which
// SetEnvironmentVariable changes: msvcrt's getenv reads a copy made when
// msvcrt started, which only its own _putenv changes.
int32_t SecondsFrom(const char* variable, int32_t fallback) noexcept {
#ifdef _WIN32
    char buffer[16];
    const DWORD length = GetEnvironmentVariableA(variable, buffer, sizeof buffer);
    if (length == 0 || length >= sizeof buffer) return fallback;  // unset, empty, or too long for a bound
    const char* text = buffer;
#else
    const char* text = std::getenv(variable);
    if (!text || !*text) return fallback;
#endif
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > 3600) return fallback;
    return int32_t(value);
}

#ifdef _WIN32
// Initialised when the DLL is loaded and never deleted: unloading takes
// nothing more.
struct TLock {
    TLock() noexcept { InitializeCriticalSection(&section); }
    void lock() noexcept { EnterCriticalSection(&section); }
    void unlock() noexcept { LeaveCriticalSection(&section); }
    CRITICAL_SECTION section;
};
#else
using TLock = std::mutex;
#endif

TLock gWatchLock;
std::vector<uintptr_t> gWatched;  // under gWatchLock
std::atomic<bool> gPassed{false};
int gDepth = 0;  // calls run one at a time: only the running call's thread counts

// Cuts every watched attachment, with gWatchLock held: the lock keeps a
// handle from being given back while it is cut.
void CutWatchedLocked() noexcept {
    gPassed.store(true);
    const internal::TClientEntryPoints& api = internal::Loaded();
    if (api.cancel_operation) {
        for (uintptr_t raw : gWatched) {
            ISC_STATUS_ARRAY status = {};
            isc_db_handle db = internal::ToHandle(raw);
            api.cancel_operation(status, &db, fb_cancel_abort);
        }
    }
}

#ifdef _WIN32
// One waiting thread instead of a thread per call. Arming stores the call's
// due time under gWatchLock; the thread wakes at the earliest due time it
// knows of, cuts when the armed call's time has passed, and waits again.
// The wake event is set only when the thread would otherwise sleep past
// the new due time (it waits without end, or for a later time), so a call
// that ends in time costs two turns of the lock and no system call once
// the thread runs.
//
// The thread holds a reference on the DLL: a FreeLibrary of the host's
// does not unload the code it runs. After kIdleMs without an armed call
// it ends by FreeLibraryAndExitThread, which gives back that reference and
// ends the thread without returning into the DLL; the DLL's detach then
// never waits for it, under the loader lock or otherwise. At process exit
// Windows ends the thread before the DLL is detached.
constexpr ULONGLONG kIdleMs = 5000;
constexpr ULONGLONG kNever = ~ULONGLONG(0);

HANDLE gWake = nullptr;     // auto-reset; made once, closed when the DLL is unloaded
bool gThreadRuns = false;   // under gWatchLock, as all below
bool gArmed = false;
bool gCut = false;          // the armed call has been cut
ULONGLONG gDue = 0;         // GetTickCount64 when the armed call's bound passes
ULONGLONG gIdleSince = 0;   // when the last call was disarmed
ULONGLONG gThreadWakes = 0; // when the waiting thread looks again, or kNever

DWORD WINAPI Watch(void* module) {
    gWatchLock.lock();
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        ULONGLONG until;
        if (gArmed && !gCut) {
            if (now >= gDue) {
                gCut = true;
                CutWatchedLocked();
                continue;
            }
            until = gDue;
        } else if (gArmed) {
            until = kNever;  // cut already: woken when the call ends
        } else {
            until = gIdleSince + kIdleMs;
            if (now >= until) break;
        }
        gThreadWakes = until;
        gWatchLock.unlock();
        WaitForSingleObject(gWake, until == kNever ? INFINITE : DWORD(until - now));
        gWatchLock.lock();
    }
    gThreadRuns = false;
    gWatchLock.unlock();
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

// Unloading runs once the waiting thread has ended (it holds a reference on
// the DLL), or at process exit after Windows has ended it.
struct TWakeAtUnload {
    ~TWakeAtUnload() {
        if (gWake) CloseHandle(gWake);
    }
} gWakeAtUnload;

// With gWatchLock held: the waiting thread runs, or this call has no bound.
bool StartThreadLocked() noexcept {
    if (!gWake) gWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!gWake) return false;
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&Watch), &module))
        return false;
    HANDLE thread = CreateThread(nullptr, 0, Watch, module, 0, nullptr);
    if (!thread) {
        FreeLibrary(module);
        return false;
    }
    CloseHandle(thread);
    gThreadRuns = true;
    gThreadWakes = 0;  // it looks at once
    return true;
}

void StartWatchdog(int32_t seconds) noexcept {
    gWatchLock.lock();
    gDue = GetTickCount64() + ULONGLONG(seconds) * 1000;
    gCut = false;
    gArmed = gThreadRuns || StartThreadLocked();
    if (gArmed && gDue < gThreadWakes) SetEvent(gWake);
    gWatchLock.unlock();
}

void StopWatchdog() noexcept {
    // Taking the lock waits for a cut in progress; after it nothing of this
    // call is cut.
    gWatchLock.lock();
    gArmed = false;
    gIdleSince = GetTickCount64();
    if (gThreadRuns && gThreadWakes == kNever) SetEvent(gWake);  // after a cut: the idle wait starts
    gWatchLock.unlock();
}
#else
// One timer for the library's life, armed at the start of each call and
// disarmed at its end: no thread is made for a call that ends in time (the
// C library starts one for the notification only when the timer expires).
// Under gWatchLock: whether a call is armed, and when its bound passes; an
// expiry that comes late, after its call has ended, finds nothing due.
timer_t gTimer{};
bool gTimerMade = false;  // calls run one at a time
bool gArmed = false;
std::chrono::steady_clock::time_point gDue;

void Expired(union sigval) {
    gWatchLock.lock();
    if (gArmed && std::chrono::steady_clock::now() >= gDue) CutWatchedLocked();
    gWatchLock.unlock();
}

// The timer is deleted when the library is unloaded or the process ends;
// deleting it neither blocks nor calls into the client.
struct TTimerAtUnload {
    ~TTimerAtUnload() {
        if (gTimerMade) timer_delete(gTimer);
    }
} gTimerAtUnload;

void StartWatchdog(int64_t milliseconds) noexcept {
    if (!gTimerMade) {
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD;
        event.sigev_notify_function = Expired;
        // No timer to be had: this call runs without its bound.
        if (timer_create(CLOCK_MONOTONIC, &event, &gTimer) != 0) return;
        gTimerMade = true;
    }
    gWatchLock.lock();
    gArmed = true;
    gDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    gWatchLock.unlock();
    itimerspec when{};
    when.it_value.tv_sec = time_t(milliseconds / 1000);
    when.it_value.tv_nsec = long(milliseconds % 1000) * 1000000L;
    if (timer_settime(gTimer, 0, &when, nullptr) != 0) {
        gWatchLock.lock();
        gArmed = false;
        gWatchLock.unlock();
    }
}

void StopWatchdog() noexcept {
    if (!gTimerMade) return;
    const itimerspec off{};
    timer_settime(gTimer, 0, &off, nullptr);
    // Taking the lock waits for a cut in progress; after it nothing of this
    // call is cut.
    gWatchLock.lock();
    gArmed = false;
    gWatchLock.unlock();
}
#endif

}  // namespace

int32_t ConnectTimeoutSeconds() noexcept { return SecondsFrom("PAYSYNC_CONNECT_TIMEOUT", 10); }
int32_t CallTimeoutSeconds() noexcept { return SecondsFrom("PAYSYNC_CALL_TIMEOUT", 20); }

// The running call's bound as its thread sees it (calls run one at a
// time): its due time, its length and its variable.
bool gBounded = false;
std::chrono::steady_clock::time_point gBoundDue;
int32_t gBoundSeconds = 0;
const char* gBoundVariable = "PAYSYNC_CALL_TIMEOUT";

TCallBound::TCallBound() noexcept : TCallBound(CallTimeoutSeconds(), "PAYSYNC_CALL_TIMEOUT", 0) {}

TCallBound::TCallBound(int32_t seconds, const char* variable, int64_t elapsedMs) noexcept {
    if (gDepth++ > 0) return;
    fouter = true;
    gPassed.store(false);
    // At least a millisecond: a timer of zero would never expire.
    const int64_t left = std::max<int64_t>(1, int64_t(seconds) * 1000 - std::max<int64_t>(0, elapsedMs));
    gBounded = true;
    gBoundDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(left);
    gBoundSeconds = seconds;
    gBoundVariable = variable;
#ifdef _WIN32
    StartWatchdog(int32_t((left + 999) / 1000));
#else
    StartWatchdog(left);
#endif
}

TCallBound::~TCallBound() {
    --gDepth;
    if (!fouter) return;
    StopWatchdog();
    gPassed.store(false);
    gBounded = false;
}

bool TCallBound::Passed() noexcept { return gPassed.load(); }

int64_t TCallBound::MillisecondsLeft() noexcept {
    if (!gBounded) return -1;
    if (gPassed.load()) return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(gBoundDue - std::chrono::steady_clock::now());
    return std::max<int64_t>(0, left.count());
}

int32_t TCallBound::BoundSeconds() noexcept { return gBounded ? gBoundSeconds : CallTimeoutSeconds(); }

const char* TCallBound::BoundVariable() noexcept { return gBounded ? gBoundVariable : "PAYSYNC_CALL_TIMEOUT"; }

void WatchAttachment(uintptr_t handle) noexcept {
    gWatchLock.lock();
    try {
        gWatched.push_back(handle);
    } catch (...) {
        // Out of memory: this attachment cannot be cut.
    }
    gWatchLock.unlock();
}

void UnwatchAttachment(uintptr_t handle) noexcept {
    gWatchLock.lock();
    gWatched.erase(std::remove(gWatched.begin(), gWatched.end(), handle), gWatched.end());
    gWatchLock.unlock();
}

}  // namespace paysync::ibx
