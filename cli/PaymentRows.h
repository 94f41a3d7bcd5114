// The rows a payment changes, read with the development client (a second
// connection, not the library's): the tax row, its document, the penal
// decree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devdb/DevDatabase.h"

namespace paysync::cli {

using TRow = std::vector<std::optional<std::string>>;

/// Rows of one table with the names of their columns.
struct TRowSet {
    std::string Table;
    std::vector<std::string> Columns;
    std::vector<TRow> Rows;
};

/// TaxInfo rows with ti_toid = toId (at most one with the schema's key).
TRowSet TaxRows(devdb::TDevConnection& db, int32_t toId);
/// TaxInfo rows of the document, by ti_toid.
TRowSet DocumentTaxRows(devdb::TDevConnection& db, int32_t docId);
TRowSet DocumentRows(devdb::TDevConnection& db, int32_t docId);
TRowSet DecreeRows(devdb::TDevConnection& db, int32_t docId);

/// A value for the terminal: "<null>" for NULL; the Windows-1251 bytes as
/// UTF-8 when utf8, else unchanged; made safe for a table cell.
std::string Shown(const std::optional<std::string>& value, bool utf8);

/// The column holds numbers (an integer or an amount).
bool IsNumberColumn(const std::string& column);

/// The value of a column of a row; nullopt for NULL or a column the set
/// does not have.
std::optional<std::string> ValueOf(const TRowSet& set, size_t row, const std::string& column);

/// The rows as an aligned table, one line per row, numbers on the right.
std::string RenderRows(const TRowSet& rows, bool utf8);

/// The rows as CSV (RFC 4180): a header line "table,COLUMN,..." and a
/// line per row whose first field is the table's name; NULL is an empty
/// field, an empty text "". Lines end with CR LF.
std::string RenderCsv(const TRowSet& rows, bool utf8);

/// The sets as one JSON object (dates in ISO 8601, 2025-12-19T14:03:00, as
/// the command takes them): each table's name maps to an array of
/// objects, one per row (numbers as JSON numbers, NULL as null, texts as
/// UTF-8 strings).
std::string RenderJson(const std::vector<TRowSet>& sets);

/// One row before and after a change, column by column, the changed
/// columns marked with "*". A missing row shows as <none>.
std::string RenderChange(const std::vector<std::string>& columns, const std::optional<TRow>& before,
                         const std::optional<TRow>& after, bool utf8);

}  // namespace paysync::cli
