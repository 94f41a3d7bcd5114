// Aligned text tables for the terminal: a header row, a rule, then the rows.
// A cell may hold several lines; each line of a cell gets a line of its own.
#pragma once

#include <string>
#include <vector>

namespace paysync::cli {

/// Cells are UTF-8 texts; widths count characters, not bytes.
class TTextTable {
public:
    /// rightAligned[c]: column c holds numbers, aligned on the right
    /// (missing entries: left).
    explicit TTextTable(std::vector<std::string> headers, std::vector<bool> rightAligned = {});

    /// A row with as many cells as there are headers (missing cells are
    /// blank, extra ones are an error: std::invalid_argument).
    void AddRow(std::vector<std::string> cells);

    /// Two blanks of indent, two between columns, no blanks at line ends.
    std::string Render() const;

private:
    std::vector<std::string> fheaders;
    std::vector<bool> fright;
    std::vector<std::vector<std::string>> frows;
};

/// Number of characters of a UTF-8 text (continuation bytes not counted).
size_t DisplayWidth(const std::string& text);

/// A text made safe for one terminal cell: control characters other than
/// the line feed become \xNN, a carriage return before a line feed is
/// dropped, and a final line feed is dropped.
std::string CellText(const std::string& text);

}  // namespace paysync::cli
