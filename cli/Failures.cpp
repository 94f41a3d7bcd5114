// Wording of the failures that come from the client or the server.
#include "cli/Failures.h"

#include "cli/PaysyncLibrary.h"
#include "isc/Codes.h"

namespace paysync::cli {

namespace {

std::string WithoutPrefix(const std::string& text) {
    for (const char* prefix : {"Error : ", "Error: "}) {
        const std::string p = prefix;
        if (text.compare(0, p.size(), p) == 0) return text.substr(p.size());
    }
    return text;
}

}  // namespace

std::string ServerText(const TServerFailure& failure) {
    std::string text = OneLine(WithoutPrefix(failure.Message));
    std::string codes;
    if (failure.IscCode != 0) codes = "ISC " + std::to_string(failure.IscCode);
    if (!failure.SqlState.empty()) codes += (codes.empty() ? "" : ", ") + std::string("SQLSTATE ") + failure.SqlState;
    if (!codes.empty()) text += " (" + codes + ")";
    return text;
}

bool IsLoginRefused(const TServerFailure& failure) { return failure.IscCode == isc::Login; }

bool IsRowHeld(const TServerFailure& failure) {
    return failure.IscCode == isc::Deadlock || failure.IscCode == isc::LockConflict ||
           failure.IscCode == isc::UpdateConflict || failure.SqlState == "40001";
}

std::string OpenFailure(const std::string& db, const TServerFailure& failure, const std::string& user,
                        bool passwordGiven) {
    if (IsLoginRefused(failure) && !passwordGiven)
        return "cannot open " + db + ": the server refused the login of " + user +
               " and no password was given (set ISC_PASSWORD, or use --password-file): " + ServerText(failure);
    if (IsLoginRefused(failure))
        return "cannot open " + db + ": the server refused the user name " + user + " with the password given: " +
               ServerText(failure);
    return "cannot open " + db + ": " + ServerText(failure);
}

}  // namespace paysync::cli
