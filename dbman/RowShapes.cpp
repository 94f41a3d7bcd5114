// The kept descriptions of the reads of at most one row.
#include "dbman/RowShapes.h"

#include <string>
#include <unordered_map>

#include "dbman/ibx/IBQuery.h"
#include "dbman/ibx/Statement.h"

namespace paysync {

// Saves the prepare step for single-row reads that differ only in the numbers they compare with.
// Read reduces the text to its kind, looks up the description kept under it and tries the one-call
// open; failing that, it opens the query in full, checks for a second row and keeps the
// description for the next read.
struct TRowShapes::TImpl {
    std::unordered_map<std::string, ibx::TRowShape> shapes;
};

TRowShapes::TRowShapes() : fimpl(std::make_unique<TImpl>()) {}
TRowShapes::~TRowShapes() = default;

size_t TRowShapes::Count() const noexcept { return fimpl->shapes.size(); }

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool IsNamePart(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == '$';
}

// Whether the number about to be added to kind is compared with: a blank or
// a sign aside, what comes before it is "=", "<" or ">".
bool AfterComparison(const std::string& kind) noexcept {
    size_t i = kind.size();
    while (i > 0 && kind[i - 1] == ' ') --i;
    // The sign stays in the kind: "= -5" gives "= -#", which is kept apart from "= #".
    if (i > 0 && kind[i - 1] == '-') --i;
    while (i > 0 && kind[i - 1] == ' ') --i;
    // The last character is enough for "<=", ">=" and "<>" too; numbers after BETWEEN or in an IN
    // list stay as written.
    return i > 0 && (kind[i - 1] == '=' || kind[i - 1] == '<' || kind[i - 1] == '>');
}

}  // namespace

AnsiString TRowShapes::KindOf(const AnsiString& sql) {
    const std::string_view text = sql.View();
    std::string kind;
    kind.reserve(text.size());
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            // A doubled quote inside a literal closes it and at once reopens it, so the literal is
            // still copied unchanged.
            if (c == quote) quote = 0;
            kind += c;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            kind += c;
            continue;
        }
        if (IsDigit(c) && !(kind.empty() ? false : IsNamePart(kind.back())) && AfterComparison(kind)) {
            // "A1 = 12.50" becomes "A1 = #": the whole number, point included, is one mark, while
            // the 1 belongs to a name and stays.
            kind += '#';
            while (i + 1 < text.size() && (IsDigit(text[i + 1]) || text[i + 1] == '.')) ++i;
            continue;
        }
        kind += c;
    }
    return AnsiString(kind);
}

TDataSet& TRowShapes::Read(ibx::TIBQuery& query) {
    const bool plain = query.Params().Count() == 0;
    const std::string kind = plain ? KindOf(query.SQL()).ToStd() : std::string();
    if (plain) {
        const auto found = fimpl->shapes.find(kind);
        if (found != fimpl->shapes.end()) {
            if (query.OpenSingleton(found->second)) return query;
            // Erased because emplace below would not overwrite it; the full open then supplies a
            // fresh description.
            fimpl->shapes.erase(found);
        }
    }
    query.SetActive(true);
    if (query.HasRowAfter()) {
        query.Close();
        throw ibx::MultipleRowsError();
    }
    if (plain && query.Prepared() && query.FieldCount() > 0) {
        // At 64 kinds the whole map is emptied, so the 65th is then the only one kept.
        if (fimpl->shapes.size() >= MaxKinds) fimpl->shapes.clear();
        fimpl->shapes.emplace(kind, query.Shape());
    }
    return query;
}

}  // namespace paysync
