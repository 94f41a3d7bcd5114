// The watchdog of a library call and the attachments it cuts. Windows
// threads and locks in the DLL (the compiler's win32 thread model has no
// std::thread); elsewhere a POSIX timer and the standard locks.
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

int32_t SecondsFrom(const char* variable, int32_t fallback) noexcept {
    const char* text = std::getenv(variable);
    if (!text || !*text) return fallback;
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
void CutWatched() noexcept {
    gWatchLock.lock();
    CutWatchedLocked();
    gWatchLock.unlock();
}

HANDLE gEnded = nullptr;
HANDLE gWatchdog = nullptr;

DWORD WINAPI Watch(void* timeoutMs) {
    if (WaitForSingleObject(gEnded, DWORD(reinterpret_cast<uintptr_t>(timeoutMs))) == WAIT_TIMEOUT) CutWatched();
    return 0;
}

void StartWatchdog(int32_t seconds) noexcept {
    gEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!gEnded) return;
    gWatchdog = CreateThread(nullptr, 0, Watch, reinterpret_cast<void*>(uintptr_t(seconds) * 1000), 0, nullptr);
    if (!gWatchdog) {
        CloseHandle(gEnded);
        gEnded = nullptr;
    }
}

void StopWatchdog() noexcept {
    if (!gWatchdog) return;
    SetEvent(gEnded);
    WaitForSingleObject(gWatchdog, INFINITE);
    CloseHandle(gWatchdog);
    CloseHandle(gEnded);
    gWatchdog = gEnded = nullptr;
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
