// The time bounds of a library call: how long an attach may wait for the
// server, and how long a whole call may take before a watchdog cuts the
// client side of the call's connections, so that a server that stops
// answering cannot hold the cash desk.
#pragma once

#include <cstdint>

namespace paysync::ibx {

/// Both bounds are read from the process's environment at every call (in
/// the Windows DLL with GetEnvironmentVariable, so that a host may set
/// them with SetEnvironmentVariable before it calls).
///
/// Seconds an attach waits for the server before it gives up:
/// PAYSYNC_CONNECT_TIMEOUT (a whole number from 1 to 3600), else 10 (a
/// server on the desk's network answers within milliseconds; ten seconds
/// cover a slow link or a busy server and are still a wait a cashier with
/// a customer can bear).
int32_t ConnectTimeoutSeconds() noexcept;
/// Seconds a whole library call may take: PAYSYNC_CALL_TIMEOUT (a whole
/// number from 1 to 3600), else 20 (a payment takes milliseconds, 2.4 s at
/// the worst under an 8-desk load; twenty seconds leave room for a connect
/// that takes its whole timeout and a slow commit).
int32_t CallTimeoutSeconds() noexcept;

/// The bound of one library call. While the outermost one is alive, the
/// watchdog (one for all calls, armed and disarmed per call: a POSIX timer
/// for the library's life; in the Windows DLL one waiting thread, which
/// ends after 5 s without a call and starts again with the next) waits for
/// the call's end; once CallTimeoutSeconds has passed, it cuts the client side
/// of every attachment that is watched (fb_cancel_operation with
/// fb_cancel_abort, which the client allows from another thread), so the
/// call blocked on the server fails at once. The library runs one call at
/// a time, so one bound is in force at a time. The destructor disarms the
/// watchdog and waits for a cut in progress; nothing of the call is cut
/// after it.
class TCallBound {
public:
    /// The bound of CallTimeoutSeconds from now.
    TCallBound() noexcept;
    /// A bound of seconds (named by variable, "PAYSYNC_CALL_TIMEOUT" or
    /// "PAYSYNC_CONNECT_TIMEOUT"), of which elapsedMs have passed already
    /// (the wait for the call's turn): the watchdog cuts after what is left.
    TCallBound(int32_t seconds, const char* variable, int64_t elapsedMs) noexcept;
    ~TCallBound();
    TCallBound(const TCallBound&) = delete;
    TCallBound& operator=(const TCallBound&) = delete;

    /// The running call's bound has passed and its connections were cut.
    static bool Passed() noexcept;
    /// Milliseconds left of the running call's bound (0 once it has
    /// passed); -1 when no call is bounded.
    static int64_t MillisecondsLeft() noexcept;
    /// The running call's bound in whole seconds and the variable that set
    /// it, for the messages that say a bound expired; the call bound's when
    /// no call is bounded.
    static int32_t BoundSeconds() noexcept;
    static const char* BoundVariable() noexcept;

private:
    bool fouter = false;
};

/// The attachments the watchdog cuts: an attachment is watched from its
/// attach until right before it is detached or released (which waits for
/// a cut in progress, so the handle is never cut once given back).
void WatchAttachment(uintptr_t handle) noexcept;
void UnwatchAttachment(uintptr_t handle) noexcept;

}  // namespace paysync::ibx
