// The stored procedure component: parameters read from the database's
// metadata, called with EXECUTE PROCEDURE.
#pragma once

#include <vector>

#include "rtl/DB.h"
#include "dbman/ibx/IBCustomDataSet.h"
#include "rtl/AnsiString.h"

namespace paysync::ibx {

/// A stored procedure called with EXECUTE PROCEDURE. Prepare reads its input
/// and output parameters from the database's metadata (inputs first, each
/// in declared order). Every input must be bound before ExecProc (a null
/// value is sent as NULL once bound); afterwards the outputs hold the
/// values the procedure returned.
class TIBStoredProc : public TIBCustomDataSet {
public:
    AnsiString StoredProcName;
    TParams& Params() noexcept { return fparams; }

    /// Connects and starts the transaction when needed. A procedure that
    /// the database does not have fails with the server's own message.
    void Prepare();
    void ExecProc();
    /// A stored procedure is executed, not opened: true raises.
    void SetActive(bool active) override;

protected:
    void InternalPrepare() override;
    std::vector<TValue> InputValues() override;

private:
    TParams fparams;
    AnsiString fpreparedName;
};

}  // namespace paysync::ibx
