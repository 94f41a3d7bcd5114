// Finds the ":name" parameter markers of an SQL text with a small scanner
// that steps over quoted texts and comments.
#include "dbman/ibx/SQLMarkers.h"

#include <string>
#include <string_view>

namespace paysync::ibx {

namespace {

// Bytes from 128 up count as name characters, so a name with non-ASCII letters is not cut short.
// The parameter is unsigned because a plain char may be negative there and fail that test.
bool IsNameChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c >= 128;
}

}  // namespace

// "a = :id or b = :id" becomes "a = ? or b = ?" with the markers id, id. Repeats are kept because
// the query sends one value per question mark, in this order.
TMarkedSQL FindMarkers(const AnsiString& sql) {
    const std::string_view s = sql.View();
    TMarkedSQL result;
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            // A doubled quote stays inside the text; an unclosed one runs to
            // the end, where the server will object.
            size_t j = i + 1;
            while (j < s.size()) {
                if (s[j] == c) {
                    // In 'it''s :x' the pair is stepped over, so the scan stays inside the quotes
                    // and :x is no marker.
                    if (j + 1 < s.size() && s[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            out.append(s.substr(i, j - i));
            i = j;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            // The line break is left for the next turn, which copies it, so the comment still ends
            // where it did.
            size_t j = s.find_first_of("\r\n", i);
            if (j == std::string_view::npos) j = s.size();
            out.append(s.substr(i, j - i));
            i = j;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t j = s.find("*/", i + 2);
            j = (j == std::string_view::npos) ? s.size() : j + 2;
            out.append(s.substr(i, j - i));
            i = j;
        } else if (c == ':' && i + 1 < s.size() && IsNameChar(static_cast<unsigned char>(s[i + 1]))) {
            size_t j = i + 1;
            while (j < s.size() && IsNameChar(static_cast<unsigned char>(s[j]))) ++j;
            result.Markers.emplace_back(s.substr(i + 1, j - i - 1));
            out += '?';
            i = j;
        } else {
            // A colon with no name character behind it also ends up here and is copied unchanged.
            out += c;
            ++i;
        }
    }
    result.Text = AnsiString(out);
    return result;
}

std::vector<AnsiString> DistinctMarkers(const AnsiString& sql) { return DistinctMarkers(FindMarkers(sql).Markers); }

std::vector<AnsiString> DistinctMarkers(const std::vector<AnsiString>& markers) {
    std::vector<AnsiString> names;
    for (const AnsiString& m : markers) {
        bool seen = false;
        // Letter case is ignored and the first spelling wins: Id, ID, Name gives Id, Name.
        for (const AnsiString& n : names)
            if (SameText(n, m)) seen = true;
        if (!seen) names.push_back(m);
    }
    return names;
}

}  // namespace paysync::ibx
