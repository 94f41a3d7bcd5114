// What a failure of the manager's work means for the caller: the kinds of
// failure the payment procedures and the boundaries tell apart, and the
// codes of a failure that came from the database client.
#pragma once

#include <cstdint>
#include <exception>

namespace paysync {

/// The kind of a failure, most telling first: a failure of several kinds
/// (a commit cut off by the call's bound) is of the first that applies.
enum class TFailureKind {
    None,            ///< no failure
    OutcomeUnknown,  ///< the connection was lost during a commit: it may be stored
    CommitRefused,   ///< a commit after which nothing of the unit is stored
    BoundExpired,    ///< the server did not answer within the call's time bound
    ConnectionLost,  ///< the connection is gone; what the unit wrote went with it
    Conflict,        ///< another transaction holds a row (lock or update conflict, deadlock)
    Client,          ///< any other failure the database client reported
    Other,           ///< a failure of the library's own (bad input, out of memory, ...)
};

/// The kind of failure; None for a null one.
TFailureKind FailureKind(const std::exception_ptr& failure) noexcept;

/// The codes of a failure that the database client reported: its first ISC
/// error code and its SQLSTATE. Plain values: keeping them holds no memory.
struct TFailureCodes {
    bool Client = false;    ///< the failure was a client failure
    int32_t IscCode = 0;    ///< 0 when the status carried none
    char SqlState[6] = {};  ///< five characters and a zero byte, or ""
};

/// The codes of failure; none (Client false) for any other failure.
TFailureCodes FailureCodes(const std::exception_ptr& failure) noexcept;

}  // namespace paysync
