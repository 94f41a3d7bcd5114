// The time bound of one library call, as the boundaries set it up when
// they take a call.
#pragma once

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
    TBoundedCall() noexcept;
    ~TBoundedCall();
    TBoundedCall(const TBoundedCall&) = delete;
    TBoundedCall& operator=(const TBoundedCall&) = delete;
};

}  // namespace paysync
