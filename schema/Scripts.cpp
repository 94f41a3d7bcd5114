// The development schema's scripts: split into statements and run through
// the development client.
#include "schema/Scripts.h"

#include <cstddef>

namespace paysync::schema {

// The script texts, generated from the .sql files at build time.
namespace scripts {
// The explicit extern matters: a const at namespace scope would otherwise be local to this unit
// and would not link to the generated definitions. The sizes come separately because an array
// declared without a bound has no sizeof here.
extern const unsigned char kSchema[];
extern const std::size_t kSchemaSize;
extern const unsigned char kSample[];
extern const std::size_t kSampleSize;
}  // namespace scripts

namespace {

[[noreturn]] void Refuse(const std::string& message) { throw devdb::EDevError(message, 0, 0); }

}  // namespace

// One connection serves both scripts, the schema first because the sample rows need its tables.
// Each script is split completely before its first statement runs, so an unclosed quote in the
// schema script stops the load before anything is executed.
void LoadSchema(const std::string& name, const devdb::TLogin& login, bool withSample) {
    devdb::TDevConnection connection(name, login);
    auto run = [&connection](std::string_view script) {
        for (const std::string& statement : SplitStatements(script)) {
            try {
                connection.Execute(statement);
            } catch (const devdb::EDevError& error) {
                // Rethrown as a new error so that the statement can join the message; the three
                // codes are carried over for callers that test them. The loop ends here, and no
                // later statement runs.
                throw devdb::EDevError(std::string(error.what()) + "\nin the statement: " + statement, error.Code(),
                                error.SqlCode(), error.SqlState());
            }
        }
    };
    run(SchemaScript());
    if (withSample) run(SampleScript());
}

std::vector<std::string> SplitStatements(std::string_view script) {
    std::vector<std::string> statements;
    std::string current;
    // Trims the collected text and keeps it only if something besides blanks is left, so ";;" adds
    // no statement.
    auto finish = [&] {
        const auto first = current.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            const auto last = current.find_last_not_of(" \t\r\n");
            statements.push_back(current.substr(first, last - first + 1));
        }
        current.clear();
    };
    std::size_t i = 0;
    while (i < script.size()) {
        const char c = script[i];
        if (c == '\'' || c == '"') {
            // A quoted text or name runs to the next lone quote of its kind;
            // a doubled quote stands for itself.
            std::size_t j = i + 1;
            // For 'it''s' at offset 0, j meets the pair at 3 and 4, jumps to 5 and stops at the
            // lone quote at 6; all seven characters are copied as written, doubled quote included.
            for (;;) {
                if (j >= script.size()) Refuse("a quote that is not closed in the script");
                if (script[j] == c) {
                    if (j + 1 < script.size() && script[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            current.append(script.substr(i, j + 1 - i));
            i = j + 1;
        } else if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
            const std::size_t end = script.find("*/", i + 2);
            if (end == std::string_view::npos) Refuse("a comment that is not closed in the script");
            current += ' ';
            i = end + 2;
        } else if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
            const std::size_t end = script.find('\n', i);
            current += ' ';
            i = end == std::string_view::npos ? script.size() : end + 1;
        } else if (c == ';') {
            finish();
            ++i;
        } else {
            current += c;
            ++i;
        }
    }
    // The last statement may lack its ";".
    finish();
    return statements;
}

// A view straight onto the built-in array, without a copy; its length comes from the size
// constant, not from a terminating zero.
std::string_view SchemaScript() {
    return {reinterpret_cast<const char*>(scripts::kSchema), scripts::kSchemaSize};
}

std::string_view SampleScript() {
    return {reinterpret_cast<const char*>(scripts::kSample), scripts::kSampleSize};
}

// Works on the output of SplitStatements, so comments are already gone and INSERT is the first
// word. "INSERT INTO T (ID, N) VALUES (7, 1)" gives Table T, KeyColumn ID and Key 7.
std::vector<TSampleRow> SampleRows() {
    // INSERT INTO table (key, ...) VALUES (literal, ...)
    const auto word = [](const std::string& text, size_t& at) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
        const size_t from = at;
        // Stops in front of the delimiter without consuming it, so that after() can still find the
        // "(" in "T(ID".
        while (at < text.size() && text[at] != ' ' && text[at] != '\n' && text[at] != '\r' && text[at] != '\t' &&
               text[at] != '(' && text[at] != ',' && text[at] != ')')
            ++at;
        return text.substr(from, at - from);
    };
    const auto after = [](const std::string& text, size_t& at, char c) {
        at = text.find(c, at);
        if (at == std::string::npos) Refuse("an INSERT of the sample script that is not of the form it takes");
        ++at;
    };
    std::vector<TSampleRow> rows;
    for (const std::string& statement : SplitStatements(SampleScript())) {
        size_t at = 0;
        // The two calls rely on || running left to right: each moves at past one word. The
        // comparison is case-sensitive, and other statements are skipped.
        if (word(statement, at) != "INSERT" || word(statement, at) != "INTO") continue;
        TSampleRow row;
        row.Table = word(statement, at);
        after(statement, at, '(');
        row.KeyColumn = word(statement, at);
        at = statement.find("VALUES", at);
        if (at == std::string::npos) Refuse("an INSERT of the sample script without VALUES");
        after(statement, at, '(');
        row.Key = word(statement, at);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace paysync::schema
