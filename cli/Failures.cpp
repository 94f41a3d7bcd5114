// Wording of the failures that come from the client or the server.
#include "cli/Failures.h"

#include <cstdlib>

#include "cli/PaysyncLibrary.h"
#include "isc/Codes.h"

namespace paysync::cli {

namespace {

// Takes off one leading prefix at most. The two spellings differ before the colon, so no text
// matches both and their order does not matter.
std::string WithoutPrefix(const std::string& text) {
    for (const char* prefix : {"Error : ", "Error: "}) {
        const std::string p = prefix;
        if (text.compare(0, p.size(), p) == 0) return text.substr(p.size());
    }
    return text;
}

}  // namespace

// Appends only the codes that are there: code 5 with state 40001 gives "text (ISC 5, SQLSTATE
// 40001)", the state alone "text (SQLSTATE 40001)", and a zero code with an empty state leaves the
// text bare.
std::string ServerText(const TServerFailure& failure) {
    std::string text = OneLine(WithoutPrefix(failure.Message));
    std::string codes;
    if (failure.IscCode != 0) codes = "ISC " + std::to_string(failure.IscCode);
    if (!failure.SqlState.empty()) codes += (codes.empty() ? "" : ", ") + std::string("SQLSTATE ") + failure.SqlState;
    if (!codes.empty()) text += " (" + codes + ")";
    return text;
}

bool IsLoginRefused(const TServerFailure& failure) { return failure.IscCode == isc::Login; }

// The state 40001, SQL's serialization failure, also catches a conflict that arrives under some
// other ISC code.
bool IsRowHeld(const TServerFailure& failure) {
    return failure.IscCode == isc::Deadlock || failure.IscCode == isc::LockConflict ||
           failure.IscCode == isc::UpdateConflict || failure.SqlState == "40001";
}

// Returns a hint that starts with "; " so that it can be appended to a finished message, or an
// empty text when no hint fits. Both hints concern opening the file directly, so a db with a colon
// in it gets none.
std::string MendOf(const std::string& db, const TServerFailure& failure) {
    if (db.find(':') != std::string::npos) return {};  // through a server
    const auto holds = [&failure](const std::string& part) { return failure.Message.find(part) != std::string::npos; };
    // The code alone covers other file errors too, so the message must also hold this wording. The
    // search uses the raw Message, not the text ServerText has reshaped.
    if (failure.IscCode == isc::IOError && holds("opened with engine instance, incompatible"))
        return "; a server has this file open: give the database as host:path to go through it (for example "
               "localhost:" +
               db + ")";
    const char* lock = std::getenv("FIREBIRD_LOCK");
    // An empty variable counts as unset. The hint is given only when the message names this very
    // folder, so another failed system request is not blamed on it.
    const std::string folder = lock && *lock ? lock : "/tmp/firebird";
    if (failure.IscCode == isc::SysRequest && holds(folder))
        return "; the embedded engine cannot use its lock folder " + folder +
               ": run paysync as a member of the firebird group, or set FIREBIRD_LOCK to a folder of your own "
               "(every program that opens this file must use the same one)";
    return {};
}

std::string OpenFailure(const std::string& db, const TServerFailure& failure, const std::string& user,
                        bool passwordGiven) {
    // Must come before the plain refusal test below, which would also match and speak of a
    // password nobody gave.
    if (IsLoginRefused(failure) && !passwordGiven)
        return "cannot open " + db + ": the server refused the login of " + user +
               " and no password was given (set ISC_PASSWORD, or use --password-file): " + ServerText(failure);
    if (IsLoginRefused(failure))
        return "cannot open " + db + ": the server refused the user name " + user + " with the password given: " +
               ServerText(failure);
    // Only failures other than a refused login get the hint of MendOf.
    return "cannot open " + db + ": " + ServerText(failure) + MendOf(db, failure);
}

}  // namespace paysync::cli
