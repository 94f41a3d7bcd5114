// CSV records and JSON objects of the command's data outputs.
#include "cli/DataWriter.h"

#include <cstdio>

namespace paysync::cli {

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        // Doubling happens inside the outer quotes, so a"b comes out as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (const char ch : utf8) {
        // The comparison with 0x20 needs the unsigned value: where char is signed, the bytes of a
        // multi-byte UTF-8 character are negative and would be escaped as control characters.
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (ch == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

TCsvRecord& TCsvRecord::Field(std::string_view text) {
    // The comma hangs on fempty, not on ftext being empty: after a first field that is empty,
    // ftext is still empty, yet a second field "a" must give ",a".
    if (!fempty) ftext += ',';
    fempty = false;
    ftext += CsvField(text);
    return *this;
}

TCsvRecord& TCsvRecord::Value(const std::optional<std::string>& value) {
    if (!value) return Field({});
    // Field would write an empty text exactly like NULL, so it is called only for the comma and
    // the pair of quotes is appended behind it.
    if (value->empty()) {
        Field({});
        ftext += "\"\"";
        return *this;
    }
    return Field(*value);
}

std::string TCsvRecord::Line(std::string_view lineEnd) const { return ftext + std::string(lineEnd); }

TJsonObject& TJsonObject::Member(std::string_view name, std::string_view json) {
    ftext += ftext.empty() ? "" : ", ";
    ftext += JsonString(name);
    ftext += ": ";
    // json goes in as it stands, so it must already be finished JSON; String escapes its text
    // before it comes here.
    ftext += json;
    return *this;
}

TJsonObject& TJsonObject::String(std::string_view name, std::string_view utf8) {
    return Member(name, JsonString(utf8));
}

TJsonObject& TJsonObject::Number(std::string_view name, std::string_view digits) { return Member(name, digits); }

TJsonObject& TJsonObject::Null(std::string_view name) { return Member(name, "null"); }

std::string TJsonObject::Text() const { return "{" + ftext + "}"; }

}  // namespace paysync::cli
