// The command's data outputs, written one way: CSV records (RFC 4180
// quoting) and JSON objects on one line, for the audit's findings and the
// payment rows alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace paysync::cli {

/// text as one CSV field: unchanged unless it holds a comma, a quote, CR or
/// LF, then in quotes with each quote doubled.
std::string CsvField(std::string_view text);

/// utf8 as a JSON string: in quotes; quote and backslash escaped, LF as
/// \n, the other control characters and DEL as \u00XX; every other byte
/// unchanged.
std::string JsonString(std::string_view utf8);

/// One CSV record, built field by field.
class TCsvRecord {
public:
    /// A text field, quoted only when it must be (an empty text is an
    /// empty field).
    TCsvRecord& Field(std::string_view text);
    /// A value that may be NULL: NULL is an empty field, an empty text
    /// "" so that the two stay apart, any other text as Field.
    TCsvRecord& Value(const std::optional<std::string>& value);
    /// The fields joined by commas, then lineEnd.
    std::string Line(std::string_view lineEnd) const;

private:
    std::string ftext;
    bool fempty = true;
};

/// One JSON object on one line: {"name": value, "name": value}; {} when
/// it has no member.
class TJsonObject {
public:
    /// A string member (the text given in UTF-8).
    TJsonObject& String(std::string_view name, std::string_view utf8);
    /// A number member: digits is a JSON number's text, written as given.
    TJsonObject& Number(std::string_view name, std::string_view digits);
    TJsonObject& Null(std::string_view name);
    std::string Text() const;

private:
    TJsonObject& Member(std::string_view name, std::string_view json);
    std::string ftext;
};

}  // namespace paysync::cli
