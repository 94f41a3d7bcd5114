// Parameter texts ("name=value" per line) and the parameter blocks the
// client takes for an attachment (DPB) and a transaction (TPB).
#pragma once

#include <string>
#include <vector>

#include "rtl/AnsiString.h"

namespace paysync::ibx {

/// One "name=value" (or bare "name") line of a parameter text.
struct TParamLine {
    AnsiString Name;
    AnsiString Value;
};

/// Splits a parameter text into lines (CR LF, LF or CR, as SplitLines),
/// each split at its first "="; names are trimmed, values kept as they
/// stand, blank lines skipped.
std::vector<TParamLine> SplitParamText(const AnsiString& text);

/// The database parameter block for the lines: user_name, password,
/// sql_role_name, lc_ctype, connect_timeout=SECONDS and set_bind (the
/// forms a Firebird 4 or later server sends its types in; letter case
/// ignored, an "isc_dpb_" prefix allowed). Raises EDatabaseError for any
/// other name or a value longer than 255 bytes; the message gives the
/// line's place, not its text, which may be a piece of a password. Nothing
/// is added that the lines do not ask for.
std::string BuildDPB(const std::vector<TParamLine>& lines);

/// The set_bind value every attachment gives unless its parameters give
/// one: the types only Firebird 4 and later have (INT128 and the NUMERIC
/// and DECIMAL of more than 18 digits on it, DECFLOAT, the time zone ones)
/// come in the forms of Firebird 3 (BIGINT, DOUBLE PRECISION, TIME and
/// TIMESTAMP), which every client knows. An older server ignores it.
extern const char* const kLegacyTypeBind;
/// Overwrites the characters of a string that only this holder has (a
/// password, a parameter text or block holding one) and empties it; a
/// string shared with another holder is only let go.
void Wipe(AnsiString& text) noexcept;
void Wipe(std::string& bytes) noexcept;

/// The transaction parameter block for the lines (consistency, concurrency,
/// read_committed, rec_version, no_rec_version, wait, nowait, read, write,
/// no_auto_undo, lock_read=TABLE, lock_write=TABLE, lock_timeout=SECONDS,
/// ...). Raises EDatabaseError for an unknown name. A timeout takes 1 to
/// 32767 seconds, else EDatabaseError.
std::string BuildTPB(const std::vector<TParamLine>& lines);

}  // namespace paysync::ibx
