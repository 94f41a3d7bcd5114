// The call bound over the connection layer's watchdog.
#include "dbman/BoundedCall.h"

#include <optional>

#include "dbman/ibx/CallBound.h"

namespace paysync {
namespace {

// The bound of the call in progress; calls run one at a time, under the
// boundary's turn.
int gDepth = 0;
std::optional<ibx::TCallBound> gBound;

}  // namespace

TBoundedCall::TBoundedCall() noexcept {
    if (gDepth++ == 0) gBound.emplace();
}

TBoundedCall::~TBoundedCall() {
    if (--gDepth == 0) gBound.reset();
}

}  // namespace paysync
