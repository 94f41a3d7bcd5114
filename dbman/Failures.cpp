// The kinds and codes of failures, read off the connection layer's errors.
#include "dbman/Failures.h"

#include <algorithm>
#include <string_view>

#include "dbman/ibx/IBError.h"

namespace paysync {

TFailureKind FailureKind(const std::exception_ptr& failure) noexcept {
    if (!failure) return TFailureKind::None;
    try {
        std::rethrow_exception(failure);
    } catch (const ibx::ECommitOutcomeUnknown&) {
        return TFailureKind::OutcomeUnknown;
    } catch (const ibx::ECommitRefused&) {
        return TFailureKind::CommitRefused;
    } catch (const ibx::EIBError& e) {
        if (e.IsBoundExpired()) return TFailureKind::BoundExpired;
        if (e.IsConnectionLost()) return TFailureKind::ConnectionLost;
        if (e.IsConflict()) return TFailureKind::Conflict;
        return TFailureKind::Client;
    } catch (...) {
        return TFailureKind::Other;
    }
}

TFailureCodes FailureCodes(const std::exception_ptr& failure) noexcept {
    TFailureCodes codes;
    if (!failure) return codes;
    try {
        std::rethrow_exception(failure);
    } catch (const ibx::EIBError& e) {
        codes.Client = true;
        codes.IscCode = e.IBErrorCode();
        const std::string_view state = e.SQLState().View().substr(0, sizeof codes.SqlState - 1);
        std::copy(state.begin(), state.end(), codes.SqlState);
    } catch (...) {
        // Not a client failure: no codes.
    }
    return codes;
}

}  // namespace paysync
