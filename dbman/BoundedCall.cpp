// The call bound over the connection layer's watchdog.
#include "dbman/BoundedCall.h"

#include <algorithm>
#include <optional>

#include "dbman/ibx/CallBound.h"

namespace paysync {
namespace {

// The bound of the call in progress; calls run one at a time, under the
// boundary's turn.
int gDepth = 0;
std::optional<ibx::TCallBound> gBound;

// The bound of kind: its seconds and the variable that sets them.
int32_t SecondsOf(TBoundedCall::TKind kind) noexcept {
    const int32_t call = ibx::CallTimeoutSeconds();
    if (kind == TBoundedCall::TKind::Probe) return std::min(call, ibx::ConnectTimeoutSeconds());
    return call;
}

const char* VariableOf(TBoundedCall::TKind kind) noexcept {
    return kind == TBoundedCall::TKind::Probe && ibx::ConnectTimeoutSeconds() < ibx::CallTimeoutSeconds()
               ? "PAYSYNC_CONNECT_TIMEOUT"
               : "PAYSYNC_CALL_TIMEOUT";
}

}  // namespace

TBoundedCall::TBoundedCall() noexcept : TBoundedCall(TKind::Call, 0) {}

TBoundedCall::TBoundedCall(TKind kind, int64_t elapsedMs) noexcept {
    if (gDepth++ == 0) gBound.emplace(SecondsOf(kind), VariableOf(kind), elapsedMs);
}

int64_t TBoundedCall::Milliseconds(TKind kind) noexcept { return int64_t(SecondsOf(kind)) * 1000; }

int64_t TBoundedCall::MillisecondsLeft() noexcept { return ibx::TCallBound::MillisecondsLeft(); }

const char* TBoundedCall::TurnNotHadMessage(TKind kind) noexcept {
    if (kind == TKind::Probe && ibx::ConnectTimeoutSeconds() < ibx::CallTimeoutSeconds())
        return "The call did not get its turn in time: other calls held the library for the whole of its bound "
               "(PAYSYNC_CONNECT_TIMEOUT); nothing was done";
    return "The call did not get its turn in time: other calls held the library for the whole of its bound "
           "(PAYSYNC_CALL_TIMEOUT); nothing was done";
}

TBoundedCall::~TBoundedCall() {
    if (--gDepth == 0) gBound.reset();
}

}  // namespace paysync
