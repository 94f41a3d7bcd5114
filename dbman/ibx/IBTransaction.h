// The transaction component: one transaction on a connection, and the
// datasets that run in it.
#pragma once

#include <vector>

#include "rtl/DB.h"
#include "dbman/ibx/Handles.h"
#include "dbman/ibx/IBError.h"
#include "rtl/AnsiString.h"

namespace paysync::ibx {

class TIBDatabase;
class TIBCustomDataSet;

/// What ending a transaction does when its connection closes under it.
enum class TTransactionAction { Commit, Rollback };

/// Told what happens to a transaction's work (the manager's unit of work
/// is one): a transaction started, or an active one taken away with its
/// connection. Called from inside the transaction's operations; must not
/// raise.
class TTransactionObserver {
public:
    virtual void TransactionStarted() noexcept = 0;
    virtual void TransactionLost(const EIBError& cause) noexcept = 0;

protected:
    ~TTransactionObserver() = default;
};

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
    /// The one observer of the transaction, or null; not owned.
    void SetObserver(TTransactionObserver* observer) noexcept { fobserver = observer; }

private:
    friend class TIBDatabase;
    friend class TIBCustomDataSet;
    void AddDataSet(TIBCustomDataSet* dataSet);
    void RemoveDataSet(TIBCustomDataSet* dataSet) noexcept;
    void CloseDataSets() noexcept;
    /// Releases the handle and the datasets' statements, ignoring failures;
    /// with a failure, an active transaction tells its observer of the loss.
    void Forget(const EIBError* cause = nullptr) noexcept;
    /// Ends the transaction as Close of the connection does.
    void EndByDefault();
    template <class F>
    void Call(F&& call);

    TIBDatabase* fdatabase = nullptr;
    TTransactionHandle fhandle;
    std::vector<TIBCustomDataSet*> fdataSets;
    TTransactionObserver* fobserver = nullptr;
};

}  // namespace paysync::ibx
