// Date-time and quoted texts for SQL statements.
#include "text/strAndcode.h"

#include <string>

namespace paysync {

AnsiString DateTimeToText(TDateTime value) { return FormatDateTime("dd.mm.yyyy hh:nn", value); }

AnsiString EscapeQuotes(const AnsiString& s) {
    std::string out;
    out.reserve(size_t(s.Length()));
    for (const char c : s.View()) {
        if (c == '"') out += '"';
        out += c;
    }
    return AnsiString(out);
}

}  // namespace paysync
