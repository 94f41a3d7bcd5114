// The query component: an SQL text with ":name" parameters, opened as a
// dataset or run as a statement.
#pragma once

#include <vector>

#include "rtl/DB.h"
#include "dbman/ibx/IBCustomDataSet.h"
#include "dbman/ibx/SQLMarkers.h"
#include "rtl/AnsiString.h"

namespace paysync::ibx {

/// A query: an SQL text whose ":name" markers (outside quoted texts and
/// comments) make up its parameter list. Setting the text closes the query,
/// drops its statement and rebuilds the list; a parameter keeps its value
/// when the new text names it too. Running it with a listed parameter that
/// was never given a value (nor cleared) raises EDatabaseError; a marker
/// that the list does not name goes as NULL.
class TIBQuery : public TIBCustomDataSet {
public:
    /// The text as it was set.
    const AnsiString& SQL() const noexcept { return fsql; }
    /// The text with each line ended by CR LF (empty text, empty result).
    AnsiString SQLText() const;
    void SetSQL(const AnsiString& sql);
    TParams& Params() noexcept { return fparams; }
    /// When set, opening takes each parameter's value from the same-named
    /// field of the data source's dataset, if that one is open.
    TDataSource* DataSource = nullptr;

    void Prepare();
    /// Opens the text, a select without parameters that finds at most one
    /// row, in one call asking for shape (see OpenSingletonText); false,
    /// closed, when the row does not fit it.
    bool OpenSingleton(const TRowShape& shape) { return OpenSingletonText(fmarked.Text, shape); }
    /// The output description of the prepared text.
    TRowShape Shape() const { return fstatement.Shape(); }
    /// Runs the text as a statement without rows (a select's cursor is
    /// closed at once). Connects and starts the transaction when needed.
    void ExecSQL();

protected:
    void InternalPrepare() override;
    std::vector<TValue> InputValues() override;

private:
    AnsiString fsql;
    TMarkedSQL fmarked;  // fsql split for the client, once per text
    TParams fparams;
};

}  // namespace paysync::ibx
