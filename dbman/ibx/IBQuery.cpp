// The query: its text and parameter list, the values of its markers, and
// the statements that run without being prepared.
#include "dbman/ibx/IBQuery.h"

#include <string_view>

#include "rtl/SysUtils.h"

namespace paysync::ibx {

AnsiString TIBQuery::SQLText() const {
    AnsiString text;
    for (const AnsiString& line : SplitLines(fsql)) text += line + "\r\n";
    return text;
}

void TIBQuery::SetSQL(const AnsiString& sql) {
    UnPrepare();
    fsql = sql;
    fmarked = FindMarkers(sql);
    TParams rebuilt;
    for (const AnsiString& name : DistinctMarkers(fmarked.Markers)) {
        TParam& p = rebuilt.Add(name);
        if (const TParam* old = fparams.FindParam(name)) p.AssignValue(*old);
    }
    fparams = std::move(rebuilt);
}

void TIBQuery::InternalPrepare() {
    if (!Prepared()) PrepareStatement(fmarked.Text);
}

void TIBQuery::Prepare() {
    EnsureReady();
    InternalPrepare();
}

std::vector<TValue> TIBQuery::InputValues() {
    if (DataSource && DataSource->DataSet && DataSource->DataSet->Active()) {
        for (int32_t i = 0; i < fparams.Count(); ++i) {
            TParam& p = fparams.Items(i);
            TField* f = DataSource->DataSet->FindField(p.Name);
            if (!f) continue;
            if (auto* ibf = dynamic_cast<TIBField*>(f))
                ValueToParam(ibf->Value(), p);
            else if (f->IsNull())
                p.Clear();
            else
                p.SetString(f->AsString());
            p.Bound = true;
        }
    }
    std::vector<TValue> values;
    for (const AnsiString& marker : fmarked.Markers) {
        const TParam* p = fparams.FindParam(marker);
        // A listed parameter that was never given a value fails the call,
        // so that a forgotten value cannot go in as NULL; a marker the list
        // does not name at all goes as NULL.
        if (p && !p->Bound) throw EDatabaseError("Parameter '" + p->Name + "' has no value");
        values.push_back(p ? ParamToValue(*p) : TValue::Null());
    }
    return values;
}

namespace {

// An UPDATE, INSERT or DELETE without markers and without RETURNING: it
// returns no row and leaves the transaction alone, so it can run without
// being prepared. Anything else (a leading comment included) is prepared.
bool RunsImmediately(const TMarkedSQL& marked) {
    if (!marked.Markers.empty()) return false;
    const std::string_view text = marked.Text.View();
    if (text.find('?') != std::string_view::npos) return false;
    size_t start = 0;
    while (start < text.size() && static_cast<unsigned char>(text[start]) <= ' ') ++start;
    size_t end = start;
    while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z'))) ++end;
    if (end < text.size() && static_cast<unsigned char>(text[end]) > ' ') return false;
    const AnsiString first = LowerCase(AnsiString(text.substr(start, end - start)));
    if (first.View() != "update" && first.View() != "insert" && first.View() != "delete") return false;
    return LowerCase(marked.Text).View().find("returning") == std::string_view::npos;
}

}  // namespace

void TIBQuery::ExecSQL() {
    Close();
    EnsureReady();
    if (!Prepared() && RunsImmediately(fmarked)) {
        ExecuteImmediately(fmarked.Text);
        return;
    }
    InternalPrepare();
    ExecuteStatement();
    fstatement.CloseCursor();
}

}  // namespace paysync::ibx
