// The rows a payment changes, read with the development client (a second
// connection, not the library's): the tax row, its document, the penal
// decree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema/DevDatabase.h"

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

/// The rows as an aligned table, one line per row.
std::string RenderRows(const TRowSet& rows, bool utf8);

/// One row before and after a change, column by column, the changed
/// columns marked with "*". A missing row shows as <none>.
std::string RenderChange(const std::vector<std::string>& columns, const std::optional<TRow>& before,
                         const std::optional<TRow>& after, bool utf8);

}  // namespace paysync::cli
