// The reads of at most one row (the row locks, the read-back): each kind of
// text is prepared once, and its output description kept, so that later
// reads of that kind go to the server in one call.
#pragma once

#include <memory>

#include "rtl/AnsiString.h"
#include "rtl/DB.h"

namespace paysync {

namespace ibx {
class TIBQuery;
}  // namespace ibx

/// The output descriptions of the texts read so far, by kind of text (the
/// text with the numbers it compares with left out: the texts of one read
/// differ in the keys they name, which change no column of the row). At most MaxKinds are kept; one more starts afresh.
class TRowShapes {
public:
    static constexpr size_t MaxKinds = 64;

    TRowShapes();
    ~TRowShapes();
    TRowShapes(const TRowShapes&) = delete;
    TRowShapes& operator=(const TRowShapes&) = delete;

    /// Opens query (its text set, a select that finds at most one row) and
    /// returns it, standing on the row or empty. A text of a kind read
    /// before, without parameters, goes in one call with the kept
    /// description; the first of its kind, one with parameters and one
    /// whose row the server cannot give in the kept description any more are
    /// prepared and fetched, and the description kept. More than one row
    /// raises EIBError ("multiple rows in singleton select"), the query
    /// closed; any other failure is the server's, raised as it comes.
    TDataSet& Read(ibx::TIBQuery& query);

    /// The kind of sql: the text with every number compared with (digits
    /// outside quotes, not part of a name, after "=", "<" or ">") as "#".
    /// Numbers elsewhere (in the select list, a cast) can change the row's
    /// description, and stay.
    static AnsiString KindOf(const AnsiString& sql);
    /// Kinds kept.
    size_t Count() const noexcept;

private:
    struct TImpl;
    std::unique_ptr<TImpl> fimpl;
};

}  // namespace paysync
