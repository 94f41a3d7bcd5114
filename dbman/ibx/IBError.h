// How the connection layer reports a failure of the client library:
// EIBError with the server's own message and the ISC codes, made from a
// status vector in one place (StatusError).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "isc/Codes.h"
#include "rtl/DB.h"
#include "rtl/AnsiString.h"

namespace paysync::ibx {

/// The ISC error codes callers test for, spelled once in isc/Codes.h
/// (IBError.cpp checks them against the client's own header).
namespace isc = paysync::isc;

/// What the message of a failure with DataTypeUnknown first (a type the
/// client does not know) begins with: the types it may be and the mend.
extern const char* const kUnknownTypeHint;

/// A failure reported by the client library: Message is the client's own
/// status text (all its lines, joined by CR LF); the ISC error codes of the
/// status vector are kept in order, so callers can tell the kind of failure.
class EIBError : public EDatabaseError {
public:
    EIBError(AnsiString message, int32_t sqlCode, std::vector<int32_t> errorCodes, AnsiString sqlState = {})
        : EDatabaseError(std::move(message)),
          fsqlCode(sqlCode),
          ferrorCodes(std::move(errorCodes)),
          fsqlState(std::move(sqlState)) {}

    /// The first ISC error code; 0 when the status carried none.
    int32_t IBErrorCode() const noexcept { return ferrorCodes.empty() ? 0 : ferrorCodes.front(); }
    int32_t SQLCode() const noexcept { return fsqlCode; }
    const std::vector<int32_t>& ErrorCodes() const noexcept { return ferrorCodes; }
    /// The SQLSTATE the client gave for the status (five characters); empty
    /// when the client has no fb_sqlstate or the status carried no code.
    const AnsiString& SQLState() const noexcept { return fsqlState; }
    bool HasErrorCode(int32_t code) const noexcept;
    /// The attachment is gone (network failure, shutdown, a dead handle):
    /// nothing more can be done on it.
    bool IsConnectionLost() const noexcept;
    /// Another transaction holds the record (update conflict, deadlock,
    /// lock conflict).
    bool IsConflict() const noexcept;
    /// The call's time bound (the call's or the connect's) ran out: the
    /// connection was cut, or never made, because the server did not
    /// answer in time.
    bool IsBoundExpired() const noexcept { return fboundExpired; }
    void MarkBoundExpired() noexcept { fboundExpired = true; }

private:
    int32_t fsqlCode;
    std::vector<int32_t> ferrorCodes;
    AnsiString fsqlState;
    bool fboundExpired = false;
};

/// The failure of a call whose time bound ran out: message "The server did
/// not answer in time: " followed by what, marked IsBoundExpired. The codes
/// are those of what the client said, if anything (a lost connection when
/// nothing: the connection is not to be used again).
EIBError BoundExpired(const AnsiString& what, int32_t sqlCode = 0,
                      std::vector<int32_t> errorCodes = {isc::NetworkError}, AnsiString sqlState = {});

/// A commit after which nothing of the unit of work is stored: the server
/// refused it (a constraint, a commit trigger), or the unit's work went
/// with a lost connection before the commit, or a read-back showed that
/// the server never had it. The codes are those of the cause.
class ECommitRefused : public EIBError {
public:
    using EIBError::EIBError;
    explicit ECommitRefused(const EIBError& cause) : EIBError(cause) {}
};

/// A commit whose connection was lost while the server had it: the client
/// cannot tell whether the server committed. Message begins "The outcome
/// of the commit is unknown: "; the ISC codes are those of the loss, and
/// ServerMessage is the client's own text of it.
class ECommitOutcomeUnknown : public EIBError {
public:
    ECommitOutcomeUnknown(AnsiString message, AnsiString serverMessage, int32_t sqlCode,
                          std::vector<int32_t> errorCodes)
        : EIBError(std::move(message), sqlCode, std::move(errorCodes)), fserverMessage(std::move(serverMessage)) {}

    const AnsiString& ServerMessage() const noexcept { return fserverMessage; }

private:
    AnsiString fserverMessage;
};

// For the connection layer's calls into the client, whose status vectors
// are arrays of ISC_STATUS (an intptr_t; IBError.cpp checks).

/// Whether the status vector reports a failure.
bool StatusFailed(const intptr_t* status) noexcept;
/// The one translation of a failed status vector: the client's text of
/// every line, its SQL code, its SQLSTATE and its ISC codes (the warnings that may follow
/// are left out). The client library must be loaded.
EIBError StatusError(const intptr_t* status);
/// Raises StatusError when the status vector reports a failure.
void CheckStatus(const intptr_t* status);

}  // namespace paysync::ibx
