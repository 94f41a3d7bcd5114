// The watchdog of a library call and the attachments it cuts. Windows
// threads and locks in the DLL (the compiler's win32 thread model has no
// std::thread), the standard ones elsewhere.
#include "dbman/ibx/CallBound.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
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

// Cuts every watched attachment; the lock keeps a handle from being given
// back while it is cut.
void CutWatched() noexcept {
    gWatchLock.lock();
    gPassed.store(true);
    const internal::TClientEntryPoints& api = internal::Loaded();
    if (api.cancel_operation) {
        for (uintptr_t raw : gWatched) {
            ISC_STATUS_ARRAY status = {};
            isc_db_handle db = internal::ToHandle(raw);
            api.cancel_operation(status, &db, fb_cancel_abort);
        }
    }
    gWatchLock.unlock();
}

#ifdef _WIN32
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
std::mutex gEndLock;
std::condition_variable gEndSignal;
bool gEnded = false;  // under gEndLock
std::thread gWatchdog;

void StartWatchdog(int32_t seconds) noexcept {
    gEnded = false;
    try {
        gWatchdog = std::thread([seconds] {
            std::unique_lock<std::mutex> lock(gEndLock);
            if (!gEndSignal.wait_for(lock, std::chrono::seconds(seconds), [] { return gEnded; })) {
                lock.unlock();
                CutWatched();
            }
        });
    } catch (...) {
        // No thread to be had: this call runs without its bound.
    }
}

void StopWatchdog() noexcept {
    if (!gWatchdog.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(gEndLock);
        gEnded = true;
    }
    gEndSignal.notify_one();
    gWatchdog.join();
}
#endif

}  // namespace

int32_t ConnectTimeoutSeconds() noexcept { return SecondsFrom("PAYSYNC_CONNECT_TIMEOUT", 10); }
int32_t CallTimeoutSeconds() noexcept { return SecondsFrom("PAYSYNC_CALL_TIMEOUT", 20); }

TCallBound::TCallBound() noexcept {
    if (gDepth++ > 0) return;
    fouter = true;
    gPassed.store(false);
    StartWatchdog(CallTimeoutSeconds());
}

TCallBound::~TCallBound() {
    --gDepth;
    if (!fouter) return;
    StopWatchdog();
    gPassed.store(false);
}

bool TCallBound::Passed() noexcept { return gPassed.load(); }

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
