// The numbers of the database client's protocol that more than one part of
// the project tests for: the ISC error codes and the longest statement text
// the client takes. One spelling of each, with no client header needed (the
// connection layer checks them against the client's own header).
#pragma once

#include <cstdint>

namespace paysync::isc {

/// ISC error codes (the values of the client's iberror.h).
constexpr int32_t Deadlock = 335544336;
constexpr int32_t LockConflict = 335544345;
constexpr int32_t UpdateConflict = 335544451;
constexpr int32_t DSQLError = 335544569;
constexpr int32_t NetworkError = 335544721;
constexpr int32_t NetReadError = 335544726;
constexpr int32_t NetWriteError = 335544727;
constexpr int32_t AttShutdown = 335544856;
constexpr int32_t BadDBHandle = 335544324;
constexpr int32_t IOError = 335544344;
constexpr int32_t Login = 335544472;
constexpr int32_t UniqueKeyViolation = 335544665;
constexpr int32_t LockTimeout = 335544510;
constexpr int32_t DataTypeUnknown = 335544573;
constexpr int32_t SysRequest = 335544373;

/// The client's statement calls take a statement's length in 16 bits: a
/// longer text cannot be sent at all.
constexpr int32_t MaxStatementLength = 65535;

}  // namespace paysync::isc
