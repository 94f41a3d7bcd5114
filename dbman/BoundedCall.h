// The time bound of one library call, as the boundaries set it up when
// they take a call.
#pragma once

#include <cstdint>

namespace paysync {

/// While the outermost one is alive, the call it stands for is bounded:
/// an attach waits at most PAYSYNC_CONNECT_TIMEOUT seconds for the server
/// (10 by default), and once PAYSYNC_CALL_TIMEOUT seconds (20 by default)
/// have passed the client side of every connection of the call is cut, so
/// that a call blocked on a server that stopped answering fails at once
/// with "The server did not answer in time". The library runs one call at
/// a time: make one only inside the call's turn. Nothing of the call is cut
/// after the outermost one is destroyed.
class TBoundedCall {
public:
    /// The bound a call runs under: a call's (PAYSYNC_CALL_TIMEOUT), or a
    /// probe's, which only connects and so is bounded by the connect
    /// timeout (PAYSYNC_CONNECT_TIMEOUT) when that is the shorter.
    enum class TKind { Call, Probe };

    TBoundedCall() noexcept;
    /// A bound of kind of which elapsedMs have passed already: the wait for
    /// the call's turn counts in it.
    TBoundedCall(TKind kind, int64_t elapsedMs) noexcept;
    ~TBoundedCall();
    TBoundedCall(const TBoundedCall&) = delete;
    TBoundedCall& operator=(const TBoundedCall&) = delete;

    /// The length of a bound of kind in milliseconds.
    static int64_t Milliseconds(TKind kind) noexcept;
    /// Milliseconds left of the running call's bound (0 once it passed);
    /// -1 when no call is bounded.
    static int64_t MillisecondsLeft() noexcept;
    /// The message of a call that did not get its turn within its bound.
    static const char* TurnNotHadMessage(TKind kind) noexcept;
};

}  // namespace paysync
