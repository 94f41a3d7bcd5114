// The failures paysync reports: the server's message without the library's
// prefixes, the ISC code and SQLSTATE where the server gave them, and the
// two failures worth naming on their own (a login refused with no password,
// a row held by another desk).
#pragma once

#include <cstdint>
#include <string>

namespace paysync::cli {

/// A failure of the client or the server as it reached the command.
struct TServerFailure {
    std::string Message;   ///< as the library or the client worded it
    int64_t IscCode = 0;   ///< the first ISC error code; 0 when none was given
    std::string SqlState;  ///< five characters; empty when none was given
};

/// The message without the library's "Error: " / "Error : " prefix, as one
/// line, followed by " (ISC n, SQLSTATE s)" where they were given.
std::string ServerText(const TServerFailure& failure);

/// The server refused the user name and password.
bool IsLoginRefused(const TServerFailure& failure);

/// Another transaction holds a row the call changes (lock conflict,
/// deadlock, update conflict).
bool IsRowHeld(const TServerFailure& failure);

/// What mends a failure to open db, as "; ..." to append to the message;
/// empty when there is nothing to say. For a file path (the embedded
/// engine): a server that has the file open (use host:path), and a lock
/// folder the engine may not use (the firebird group, or FIREBIRD_LOCK).
std::string MendOf(const std::string& db, const TServerFailure& failure);

/// "cannot open DB: ..." with the reason, naming ISC_PASSWORD when the
/// login was refused and no password was given, and the mend (MendOf).
std::string OpenFailure(const std::string& db, const TServerFailure& failure, const std::string& user,
                        bool passwordGiven);

}  // namespace paysync::cli
