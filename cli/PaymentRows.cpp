// The rows a payment changes: read with the development client, shown as
// aligned tables, CSV or JSON.
#include "cli/PaymentRows.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "cli/Cp1251.h"
#include "cli/DataWriter.h"
#include "cli/TextTable.h"

namespace paysync::cli {

namespace {

// Fetches tax, document and decree rows by fixed column lists and turns them into text for people
// or programs. The public readers go through Select, which keeps values in the order of the column
// list and brings amounts to two decimals. Values stay optional Windows-1251 bytes until a
// renderer converts them, so NULL and empty text remain distinct up to the output. Column names,
// compared with exact case, decide what counts as a number for alignment and for unquoted JSON.
const std::vector<std::string> kTaxColumns = {"ti_toid",    "ti_docid", "ti_fnum",  "ti_fid",   "ti_fdate", "ti_paidsum",
                                              "ti_DDS",     "ti_lihvi", "ti_FallSum", "ti_flags", "ti_coment"};
// A name added to one of these lists must be spelled the same way in IsAmount or IsIntegerColumn
// if it holds a number; otherwise it is aligned and quoted as text.
const std::vector<std::string> kDocumentColumns = {"doc_id", "doc_number", "doc_plugid", "doc_fnum", "Doc_Price"};
const std::vector<std::string> kDecreeColumns = {"pdec_id", "pdec_number", "pdec_paysum", "pdec_paydate",
                                                 "pdec_payinfo"};

// The amount columns, shown with two decimals as the library writes them
// (the client gives the shortest text of the stored number: 85.4).
bool IsAmount(const std::string& column) {
    for (const char* name : {"ti_paidsum", "ti_DDS", "ti_lihvi", "ti_FallSum", "Doc_Price", "pdec_paysum"})
        if (column == name) return true;
    return false;
}

// Turns "85.4" into "85.40". NULL stays NULL, and text that is not a number from its first to its
// last character is left as it was.
void ShowTwoDecimals(std::optional<std::string>& value) {
    if (!value) return;
    double number = 0;
    const char* end = value->data() + value->size();
    const auto [stop, error] = std::from_chars(value->data(), end, number);
    if (error != std::errc() || stop != end) return;
    char text[64];
    // The decimal point here follows LC_NUMERIC, which main leaves at the C locale by setting
    // LC_CTYPE alone.
    std::snprintf(text, sizeof text, "%.2f", number);
    *value = text;
}

bool IsDateColumn(const std::string& column) { return column == "ti_fdate" || column == "pdec_paydate"; }

// The development client's "dd.mm.yyyy hh:nn:ss[.ffff]" (or "dd.mm.yyyy")
// as ISO 8601, the form the command takes: "yyyy-mm-ddThh:nn:ss[.ffff]".
// Any other text is left as it is.
std::string IsoDateTime(const std::string& text) {
    const auto digits = [&text](size_t from, size_t count) {
        if (from + count > text.size()) return false;
        for (size_t i = from; i < from + count; ++i)
            if (text[i] < '0' || text[i] > '9') return false;
        return true;
    };
    if (!digits(0, 2) || text.size() < 10 || text[2] != '.' || !digits(3, 2) || text[5] != '.' || !digits(6, 4))
        return text;
    const std::string day = text.substr(6, 4) + "-" + text.substr(3, 2) + "-" + text.substr(0, 2);
    if (text.size() == 10) return day;
    if (text.size() < 19 || text[10] != ' ' || !digits(11, 2) || text[13] != ':' || !digits(14, 2) ||
        text[16] != ':' || !digits(17, 2))
        return text;
    return day + "T" + text.substr(11);
}

// Receipt columns such as ti_fnum are left out on purpose of this list: they are texts even when
// they hold nothing but digits.
bool IsIntegerColumn(const std::string& column) {
    for (const char* name : {"ti_toid", "ti_docid", "ti_fid", "doc_id", "doc_plugid", "pdec_id"})
        if (column == name) return true;
    return false;
}

std::string ColumnList(const std::vector<std::string>& columns) {
    std::string list;
    for (const auto& column : columns) list += (list.empty() ? "" : ", ") + column;
    return list;
}

TRowSet Select(devdb::TDevConnection& db, const std::string& table, const std::vector<std::string>& columns,
               const std::string& where) {
    TRowSet set{table, columns, {}};
    // Naming the columns instead of using * is what makes value c of a row belong to columns[c],
    // on which the loop below and the renderers rely.
    set.Rows = db.Query("select " + ColumnList(columns) + " from " + table + " where " + where);
    for (size_t c = 0; c < columns.size(); ++c)
        if (IsAmount(columns[c]))
            for (auto& row : set.Rows)
                if (c < row.size()) ShowTwoDecimals(row[c]);
    return set;
}

}  // namespace

TRowSet TaxRows(devdb::TDevConnection& db, int32_t toId) {
    return Select(db, "TaxInfo", kTaxColumns, "ti_toid = " + std::to_string(toId));
}

TRowSet DocumentTaxRows(devdb::TDevConnection& db, int32_t docId) {
    return Select(db, "TaxInfo", kTaxColumns, "ti_docid = " + std::to_string(docId) + " order by ti_toid");
}

TRowSet DocumentRows(devdb::TDevConnection& db, int32_t docId) {
    return Select(db, "Documents", kDocumentColumns, "doc_id = " + std::to_string(docId));
}

// The decree row shares its number with the document, so the document's id is matched against
// pdec_id.
TRowSet DecreeRows(devdb::TDevConnection& db, int32_t docId) {
    return Select(db, "punitivedecree", kDecreeColumns, "pdec_id = " + std::to_string(docId));
}

bool IsNumberColumn(const std::string& column) { return IsAmount(column) || IsIntegerColumn(column); }

// A row past the end also gives nullopt, so row 0 of an empty set may be asked for. A caller that
// must tell NULL from a missing row has to look at Rows itself.
std::optional<std::string> ValueOf(const TRowSet& set, size_t row, const std::string& column) {
    if (row >= set.Rows.size()) return std::nullopt;
    for (size_t c = 0; c < set.Columns.size() && c < set.Rows[row].size(); ++c)
        if (set.Columns[c] == column) return set.Rows[row][c];
    return std::nullopt;
}

std::string RenderCsv(const TRowSet& rows, bool utf8) {
    TCsvRecord header;
    header.Field("table");
    for (const auto& column : rows.Columns) header.Field(column);
    std::string out = header.Line("\r\n");
    for (const auto& row : rows.Rows) {
        TCsvRecord record;
        record.Field(rows.Table);
        for (const auto& value : row) record.Value(value && utf8 ? std::optional(Cp1251ToUtf8(*value)) : value);
        out += record.Line("\r\n");
    }
    return out;
}

std::string RenderJson(const std::vector<TRowSet>& sets) {
    std::string out = "{";
    for (size_t s = 0; s < sets.size(); ++s) {
        const TRowSet& set = sets[s];
        out += (s ? ",\n " : "\n ") + JsonString(set.Table) + ": [";
        for (size_t r = 0; r < set.Rows.size(); ++r) {
            TJsonObject object;
            for (size_t c = 0; c < set.Columns.size() && c < set.Rows[r].size(); ++c) {
                const auto& value = set.Rows[r][c];
                if (!value)
                    object.Null(set.Columns[c]);
                else if (IsNumberColumn(set.Columns[c]) && !value->empty())
                    object.Number(set.Columns[c], *value);
                else if (IsDateColumn(set.Columns[c]))
                    object.String(set.Columns[c], IsoDateTime(*value));
                else
                    object.String(set.Columns[c], Cp1251ToUtf8(*value));
            }
            out += (r ? ",\n  " : "\n  ") + object.Text();
        }
        out += set.Rows.empty() ? "]" : "\n ]";
    }
    return out + (sets.empty() ? "}\n" : "\n}\n");
}

std::string Shown(const std::optional<std::string>& value, bool utf8) {
    if (!value) return "<null>";
    return CellText(utf8 ? Cp1251ToUtf8(*value) : *value);
}

std::string RenderRows(const TRowSet& rows, bool utf8) {
    std::vector<bool> right;
    for (const auto& column : rows.Columns) right.push_back(IsNumberColumn(column));
    TTextTable table(rows.Columns, right);
    for (const auto& row : rows.Rows) {
        std::vector<std::string> cells;
        for (const auto& value : row) cells.push_back(Shown(value, utf8));
        table.AddRow(std::move(cells));
    }
    return table.Render();
}

std::string RenderChange(const std::vector<std::string>& columns, const std::optional<TRow>& before,
                         const std::optional<TRow>& after, bool utf8) {
    TTextTable table({"column", "before", "after", ""});
    for (size_t c = 0; c < columns.size(); ++c) {
        const std::optional<std::string> none;
        const auto& old = before && c < before->size() ? (*before)[c] : none;
        const auto& now = after && c < after->size() ? (*after)[c] : none;
        // When one of the two rows is absent each column is marked, even one that is NULL in the
        // row that exists. With both absent nothing is marked.
        const bool changed = bool(before) != bool(after) || old != now;
        table.AddRow({columns[c], before ? Shown(old, utf8) : "<none>", after ? Shown(now, utf8) : "<none>",
                      changed ? "*" : ""});
    }
    return table.Render();
}

}  // namespace paysync::cli
