// Status vectors of the client turned into EIBError, and the kinds of
// failure callers tell apart.
#include "dbman/ibx/IBError.h"

#include <algorithm>
#include <type_traits>

#include "dbman/ibx/CallBound.h"
#include "dbman/ibx/ClientEntryPoints.h"
#include "rtl/SysUtils.h"

namespace paysync::ibx {

static_assert(isc::Deadlock == isc_deadlock && isc::LockConflict == isc_lock_conflict &&
              isc::UpdateConflict == isc_update_conflict && isc::DSQLError == isc_dsql_error &&
              isc::NetworkError == isc_network_error && isc::NetReadError == isc_net_read_err &&
              isc::NetWriteError == isc_net_write_err && isc::AttShutdown == isc_att_shutdown &&
              isc::BadDBHandle == isc_bad_db_handle && isc::IOError == isc_io_error && isc::Login == isc_login &&
              isc::UniqueKeyViolation == isc_unique_key_violation && isc::LockTimeout == isc_lock_timeout &&
              isc::DataTypeUnknown == isc_dsql_datatype_err &&
              isc::SysRequest == isc_sys_request);
static_assert(std::is_same_v<ISC_STATUS, intptr_t>);

namespace {

std::vector<int32_t> ErrorCodesOf(const ISC_STATUS* status) {
    std::vector<int32_t> codes;
    const ISC_STATUS* p = status;
    while (*p != isc_arg_end) {
        const ISC_STATUS kind = *p++;
        switch (kind) {
        case isc_arg_gds:
            codes.push_back(int32_t(*p++));
            break;
        case isc_arg_cstring:
            p += 2;
            break;
        case isc_arg_warning:
            return codes;  // what follows are warnings, not the failure
        default:
            ++p;  // string, number, interpreted, sql_state, OS codes: one argument
            break;
        }
    }
    return codes;
}

AnsiString StatusText(const ISC_STATUS* status) {
    const internal::TClientEntryPoints& api = internal::Loaded();
    AnsiString text;
    char line[1024];
    const ISC_STATUS* p = status;
    for (;;) {
        ISC_LONG n;
        if (api.interpret) {
            n = api.interpret(line, sizeof line, &p);
        } else {
            // The older call wants a writable pointer and a buffer of at
            // least 512 bytes; it never writes through the vector itself.
            ISC_STATUS* q = const_cast<ISC_STATUS*>(p);
            n = api.interprete(line, &q);
            p = q;
        }
        if (n <= 0) break;
        if (!text.IsEmpty()) text += "\r\n";
        text += AnsiString(line);
    }
    return text.IsEmpty() ? AnsiString("Unknown database client error") : text;
}

}  // namespace

const char* const kUnknownTypeHint =
    "The server sent a column of a type this database client library does not know (one of Firebird 4 "
    "or later: TIMESTAMP or TIME WITH TIME ZONE, DECFLOAT, INT128, NUMERIC or DECIMAL of more than 18 "
    "digits). \"paysync check\" names the column; DataTypeCompatibility = 3.0 in the server's "
    "firebird.conf, or a Firebird 4 client library, mends it. ";

bool StatusFailed(const intptr_t* status) noexcept { return status[0] == 1 && status[1] != 0; }

EIBError StatusError(const intptr_t* status) {
    const internal::TClientEntryPoints& api = internal::Loaded();
    const int32_t sqlCode = int32_t(api.sqlcode(status));
    std::vector<int32_t> codes = ErrorCodesOf(status);
    AnsiString sqlState;
    if (api.sqlstate && !codes.empty()) {
        char state[6] = {};
        api.sqlstate(state, status);
        sqlState = AnsiString(state);
    }
    if (!TCallBound::Passed()) {
        // The client met a type of the server's it does not know (the
        // statement itself was taken: that one comes as a DSQL error): a
        // column of a type of Firebird 4 or later the server would not send
        // in an older form. The message says what mends it.
        if (!codes.empty() && codes.front() == isc::DataTypeUnknown)
            return EIBError(AnsiString(kUnknownTypeHint) + StatusText(status), sqlCode, std::move(codes),
                            std::move(sqlState));
        return EIBError(StatusText(status), sqlCode, std::move(codes), std::move(sqlState));
    }
    // The watchdog cut the connection: whatever the client makes of that,
    // the message says why, and the failure reads as a lost connection, so
    // the connection is dropped and a commit reports its outcome unknown.
    codes.push_back(isc::NetworkError);
    return BoundExpired(Format("the call was cut off after %d s (", {TCallBound::BoundSeconds()}) +
                            TCallBound::BoundVariable() + "). " + StatusText(status),
                        sqlCode, std::move(codes), std::move(sqlState));
}

EIBError BoundExpired(const AnsiString& what, int32_t sqlCode, std::vector<int32_t> errorCodes, AnsiString sqlState) {
    EIBError error("The server did not answer in time: " + what, sqlCode, std::move(errorCodes), std::move(sqlState));
    error.MarkBoundExpired();
    return error;
}

void CheckStatus(const intptr_t* status) {
    if (StatusFailed(status)) throw StatusError(status);
}

bool EIBError::HasErrorCode(int32_t code) const noexcept {
    return std::find(ferrorCodes.begin(), ferrorCodes.end(), code) != ferrorCodes.end();
}

bool EIBError::IsConnectionLost() const noexcept {
    static const int32_t kLost[] = {
        int32_t(isc_network_error), int32_t(isc_net_read_err),   int32_t(isc_net_write_err),
        int32_t(isc_att_shutdown),  int32_t(isc_bad_db_handle),  int32_t(isc_shutdown),
        int32_t(isc_conn_lost),     int32_t(isc_lost_db_connection),
    };
    for (int32_t code : kLost)
        if (HasErrorCode(code)) return true;
    return false;
}

bool EIBError::IsConflict() const noexcept {
    return HasErrorCode(int32_t(isc_deadlock)) || HasErrorCode(int32_t(isc_update_conflict)) ||
           HasErrorCode(int32_t(isc_lock_conflict));
}

}  // namespace paysync::ibx
