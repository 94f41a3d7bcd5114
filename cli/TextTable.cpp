// Aligned text tables: column widths by characters, numbers on the right.
#include "cli/TextTable.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace paysync::cli {

namespace {

// The result has at least one line: "" gives one empty line, "a\nb" gives "a" and "b".
std::vector<std::string> Lines(const std::string& cell) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t stop = cell.find('\n', start);
        lines.push_back(cell.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
        if (stop == std::string::npos) break;
        start = stop + 1;
    }
    return lines;
}

void AppendPadded(std::string& out, const std::string& text, size_t width, bool right) {
    // The min keeps the unsigned subtraction from wrapping when the text is wider than the column.
    const size_t blanks = width - std::min(width, DisplayWidth(text));
    if (right) out.append(blanks, ' ');
    out += text;
    if (!right) out.append(blanks, ' ');
}

void TrimRight(std::string& line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
}

}  // namespace

// Counts the bytes that start a character: 0xC3 0xA9 counts as one, because 0xA9 has the
// continuation pattern 10xxxxxx.
size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
    return width;
}

std::string CellText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A carriage return without a line feed after it goes on to the escape below: "a\r\nb\r"
        // becomes "a\nb\x0D".
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\n') {
            if (i + 1 < text.size()) out += '\n';
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out;
}

TTextTable::TTextTable(std::vector<std::string> headers, std::vector<bool> rightAligned)
    : fheaders(std::move(headers)), fright(std::move(rightAligned)) {
    // One entry per column, whatever the caller passed, lets Render index fright unchecked.
    fright.resize(fheaders.size(), false);
}

void TTextTable::AddRow(std::vector<std::string> cells) {
    if (cells.size() > fheaders.size()) throw std::invalid_argument("table row has more cells than the table columns");
    // Render reads row[c] for each column, so short rows must be filled up here.
    cells.resize(fheaders.size());
    frows.push_back(std::move(cells));
}

// Works in two passes, since a width is known once all rows are measured. With headers Id and Sum,
// Sum on the right, and the row 7, 12.50, the widths are 2 and 5 and the row prints as "  7
// 12.50".
std::string TTextTable::Render() const {
    const size_t columns = fheaders.size();
    std::vector<size_t> widths(columns, 0);
    for (size_t c = 0; c < columns; ++c) widths[c] = DisplayWidth(fheaders[c]);
    std::vector<std::vector<std::vector<std::string>>> split;
    for (const auto& row : frows) {
        std::vector<std::vector<std::string>> cells;
        for (size_t c = 0; c < columns; ++c) {
            cells.push_back(Lines(row[c]));
            for (const auto& line : cells.back()) widths[c] = std::max(widths[c], DisplayWidth(line));
        }
        split.push_back(std::move(cells));
    }

    std::string out;
    auto emit = [&](auto&& cellLine) {
        std::string line = "  ";
        for (size_t c = 0; c < columns; ++c) {
            if (c > 0) line += "  ";
            AppendPadded(line, cellLine(c), widths[c], fright[c]);
        }
        // Removes the padding of a left-aligned last column; a row of empty cells becomes an empty
        // line.
        TrimRight(line);
        out += line;
        out += '\n';
    };
    emit([&](size_t c) { return fheaders[c]; });
    emit([&](size_t c) { return std::string(widths[c], '-'); });
    for (const auto& cells : split) {
        // The tallest cell sets the number of printed lines; shorter cells supply empty strings,
        // which keeps the columns aligned.
        size_t height = 1;
        for (const auto& lines : cells) height = std::max(height, lines.size());
        for (size_t k = 0; k < height; ++k)
            emit([&](size_t c) { return k < cells[c].size() ? cells[c][k] : std::string(); });
    }
    return out;
}

}  // namespace paysync::cli
