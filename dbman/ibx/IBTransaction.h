// The transaction component: one transaction on a connection, and the
// datasets that run in it.
#pragma once

#include <memory>
#include <vector>

#include "dbman/DB.h"
#include "dbman/ibx/Handles.h"
#include "dbman/ibx/IBError.h"
#include "rtl/AnsiString.h"

namespace paysync::ibx {

class TIBDatabase;
class TIBCustomDataSet;

/// What ending a transaction does when its connection closes under it.
enum class TTransactionAction { Commit, Rollback };

/// One transaction. Owns its transaction handle; knows the datasets whose
/// Transaction it is (it does not own them). Ending it (commit or rollback,
/// not retaining) closes those datasets. Destroying it rolls back a
/// transaction that is still active, without raising, and detaches its
/// datasets, which drop their statements.
class TIBTransaction {
public:
    TIBTransaction() = default;
    TIBTransaction(const TIBTransaction&) = delete;
    TIBTransaction& operator=(const TIBTransaction&) = delete;
    ~TIBTransaction();

    /// One parameter per line (read_committed, rec_version, nowait, ...).
    std::vector<AnsiString> Params;
    /// Every line ended by CR LF.
    AnsiString ParamsText() const;
    void SetParamsText(const AnsiString& text);
    /// How Close of the connection ends an active transaction.
    TTransactionAction DefaultAction = TTransactionAction::Commit;

    TIBDatabase* DefaultDatabase() const noexcept { return fdatabase; }
    void SetDefaultDatabase(TIBDatabase* database);

    bool InTransaction() const noexcept { return fhandle.IsActive(); }
    bool Active() const noexcept { return InTransaction(); }
    /// True starts a transaction when none is active; false rolls back an
    /// active one.
    void SetActive(bool value);
    /// Raises EDatabaseError when there is no connected database or a
    /// transaction is already active; EIBError when the server refuses.
    void StartTransaction();
    /// Each raises EDatabaseError when no transaction is active, EIBError
    /// when the server refuses (the transaction then stays active unless
    /// the connection was lost). A Rollback that fails drops the
    /// transaction and its connection (TIBDatabase::Drop) before it raises.
    void Commit();
    void CommitRetaining();
    void Rollback();
    void RollbackRetaining();

    const TTransactionHandle& Handle() const noexcept { return fhandle; }
    /// Passes a failure on to the database (see TIBDatabase::NoteFailure).
    void NoteFailure(const EIBError& error) noexcept;
    /// The failure that took an active transaction away with its
    /// connection, or null. Its work is gone; the failure stays noted
    /// (through later transactions too) until ForgetLoss, so that whoever
    /// ends the unit of work learns of it.
    const EIBError* Loss() const noexcept { return floss.get(); }
    void ForgetLoss() noexcept { floss.reset(); }

private:
    friend class TIBDatabase;
    friend class TIBCustomDataSet;
    void AddDataSet(TIBCustomDataSet* dataSet);
    void RemoveDataSet(TIBCustomDataSet* dataSet) noexcept;
    void CloseDataSets() noexcept;
    /// Releases the handle and the datasets' statements, ignoring failures;
    /// with a failure, an active transaction remembers it as its loss.
    void Forget(const EIBError* cause = nullptr) noexcept;
    /// Ends the transaction as Close of the connection does.
    void EndByDefault();
    template <class F>
    void Call(F&& call);

    TIBDatabase* fdatabase = nullptr;
    TTransactionHandle fhandle;
    std::vector<TIBCustomDataSet*> fdataSets;
    std::unique_ptr<EIBError> floss;
};

}  // namespace paysync::ibx
