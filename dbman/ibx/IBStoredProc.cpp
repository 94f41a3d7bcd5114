// The stored procedure: finding it and its parameters in the metadata,
// building its EXECUTE PROCEDURE, and reading its outputs back.
#include "dbman/ibx/IBStoredProc.h"

#include <string_view>

#include "dbman/ibx/IBDatabase.h"
#include "dbman/ibx/IBTransaction.h"
#include "rtl/SysUtils.h"

namespace paysync::ibx {

namespace {

AnsiString TrimRight(const AnsiString& s) {
    int32_t n = s.Length();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.SubString(0, n);
}

// Rows of a small metadata query with one text marker.
std::vector<std::vector<TValue>> MetadataRows(TIBDatabase& database, TIBTransaction& transaction,
                                              const char* sql, const AnsiString& value) {
    TStatementHandle statement =
        TStatementHandle::Prepare(database.Attachment(), transaction.Handle(), sql, database.SQLDialect());
    statement.Execute(transaction.Handle(), {TValue::OfText(value)});
    std::vector<std::vector<TValue>> rows;
    std::vector<TValue> row;
    while (statement.Fetch(row)) rows.push_back(row);
    return rows;
}

// Letters, digits, "_" and "$", beginning with a letter: a name that can
// stand unquoted in a statement.
bool IsPlainName(const AnsiString& name) {
    const std::string_view s = name.View();
    if (s.empty() || s.size() > 63) return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(s[0])) return false;
    for (char c : s)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '$') return false;
    return true;
}

AnsiString QuotedName(const AnsiString& name) {
    return "\"" + StringReplace(name, "\"", "\"\"", rfReplaceAll) + "\"";
}

}  // namespace

void TIBStoredProc::SetActive(bool active) {
    if (active) throw EDatabaseError("A stored procedure is executed, not opened: use ExecProc");
    TIBCustomDataSet::SetActive(false);
}

void TIBStoredProc::Prepare() {
    EnsureReady();
    InternalPrepare();
}

void TIBStoredProc::InternalPrepare() {
    if (Prepared() && fpreparedName == StoredProcName) return;
    TIBDatabase& database = *Database();
    TIBTransaction& transaction = *Transaction();
    const char* const findProcedure = "select rdb$procedure_name from rdb$procedures where rdb$procedure_name = ?";
    const char* const readParameters =
        "select rdb$parameter_name, rdb$parameter_type from rdb$procedure_parameters "
        "where rdb$procedure_name = ? order by rdb$parameter_type, rdb$parameter_number";

    TParams params;
    AnsiString statement;
    Guard([&] {
        // An unquoted name is stored in capitals; a quoted one as written.
        AnsiString stored;
        for (const AnsiString& candidate : {StoredProcName, UpperCase(StoredProcName)}) {
            auto rows = MetadataRows(database, transaction, findProcedure, candidate);
            if (!rows.empty()) {
                stored = TrimRight(rows.front()[0].Text);
                break;
            }
        }
        if (stored.IsEmpty()) {
            // The server names the missing procedure in its own words; only a
            // plain name goes into the statement, so that a name can never
            // add SQL of its own.
            if (!IsPlainName(StoredProcName))
                throw EDatabaseError("Procedure name is not valid: " + StoredProcName);
            statement = "execute procedure " + StoredProcName;
            return;
        }
        int32_t inputs = 0;
        for (const auto& row : MetadataRows(database, transaction, readParameters, stored)) {
            TParam& p = params.Add(TrimRight(row[0].Text));
            p.ParamType = row[1].Int == 0 ? TParam::TParamType::Input : TParam::TParamType::Output;
            if (row[1].Int == 0) ++inputs;
        }
        // Dialect 1 has no quoted names: there "..." is a text constant.
        statement = "execute procedure " + (database.SQLDialect() >= 3 ? QuotedName(stored) : stored);
        if (inputs > 0) {
            statement += "(";
            for (int32_t i = 0; i < inputs; ++i) statement += i ? ", ?" : "?";
            statement += ")";
        }
    });
    PrepareStatement(statement);
    fparams = std::move(params);
    fpreparedName = StoredProcName;
}

std::vector<TValue> TIBStoredProc::InputValues() {
    std::vector<TValue> values;
    for (int32_t i = 0; i < fparams.Count(); ++i) {
        const TParam& p = fparams.Items(i);
        if (p.ParamType != TParam::TParamType::Input) continue;
        if (!p.Bound) throw EDatabaseError("Parameter '" + p.Name + "' has no value");
        values.push_back(ParamToValue(p));
    }
    return values;
}

void TIBStoredProc::ExecProc() {
    EnsureReady();
    InternalPrepare();
    ExecuteStatement();
    const std::vector<TValue>& outputs = fstatement.Outputs();
    size_t next = 0;
    for (int32_t i = 0; i < fparams.Count(); ++i) {
        TParam& p = fparams.Items(i);
        if (p.ParamType != TParam::TParamType::Output) continue;
        if (next < outputs.size()) ValueToParam(outputs[next++], p);
    }
}

}  // namespace paysync::ibx
