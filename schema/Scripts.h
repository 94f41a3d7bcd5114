// The development schema (tables, keys, indexes) and its sample rows, as
// scripts built into the program, and their loader over the development
// client.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "devdb/DevDatabase.h"

namespace paysync::schema {

/// Runs the development schema and, with withSample, the sample rows on an
/// empty database; each statement is committed on its own. A failure is
/// the client's EDevError with "\nin the statement: " and the statement
/// added to its message.
void LoadSchema(const std::string& name, const devdb::TLogin& login, bool withSample);

/// The statements of a script: split at each ";" outside string literals,
/// quoted names and comments; comments are left out, blank statements too.
/// A quote or comment left open is an EDevError.
std::vector<std::string> SplitStatements(std::string_view script);

/// The schema and sample scripts as they are compiled into the program.
std::string_view SchemaScript();
std::string_view SampleScript();

/// A row the sample script inserts: its table and the name and value of
/// its key (the first column the INSERT names, and its literal).
struct TSampleRow {
    std::string Table;
    std::string KeyColumn;
    std::string Key;
};
/// The rows of the sample script, in its order, read from its INSERT
/// statements.
std::vector<TSampleRow> SampleRows();

}  // namespace paysync::schema
