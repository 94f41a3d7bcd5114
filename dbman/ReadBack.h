// The read-back of a commit lost with its connection: a unit of work of its
// own that only reads, on an attachment and a transaction of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "dbman/RowShapes.h"
#include "rtl/AnsiString.h"
#include "rtl/DB.h"

namespace paysync {

namespace ibx {
class TIBDatabase;
class TIBTransaction;
class TIBQuery;
}  // namespace ibx

/// Owns an attachment to the database of a connection (its name and login
/// copied from it; the attach waits at most connectSeconds) and two
/// read-committed transactions on it: one that locks, waiting at most
/// lockSeconds for a row lock (a row the lost unit wrote stays locked until
/// that unit has ended on the server, and the wait is the point), and one
/// that reads the committed versions of the rows the first holds. Neither
/// wait runs past what is left of the running call's bound. Made attached
/// and started (raising what attaching or starting raises); whatever was
/// read is rolled back and the attachment detached by the destructor,
/// which never raises. Nothing of the connection it was copied from
/// changes.
class TReadBack {
public:
    /// The reads go through rowShapes (kept by the caller, outliving this).
    TReadBack(const ibx::TIBDatabase& like, int32_t connectSeconds, int32_t lockSeconds, TRowShapes& rowShapes);
    ~TReadBack();
    TReadBack(const TReadBack&) = delete;
    TReadBack& operator=(const TReadBack&) = delete;

    /// Opens sql, a select of at most one row, in the read-back's
    /// transaction (TRowShapes::Read: in one call once its kind was read);
    /// the dataset stays the read-back's, valid until the next Read. More
    /// than one row raises; so does what the server raises.
    TDataSet& Read(const AnsiString& sql);
    /// Opens sql in the second transaction, which sees the committed
    /// versions of the rows the first locks; valid until the next
    /// ReadCommitted.
    TDataSet& ReadCommitted(const AnsiString& sql);

private:
    std::unique_ptr<ibx::TIBDatabase> fdatabase;
    std::unique_ptr<ibx::TIBTransaction> ftransaction;
    std::unique_ptr<ibx::TIBTransaction> fcommitted;
    std::unique_ptr<ibx::TIBQuery> fquery;
    std::unique_ptr<ibx::TIBQuery> fcommittedQuery;
    TRowShapes& frowShapes;
};

}  // namespace paysync
