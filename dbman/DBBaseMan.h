// The abstract database manager: every database operation of the library
// goes through one of these, by name.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "dbman/UnitOfWork.h"
#include "rtl/AnsiString.h"
#include "rtl/DB.h"

namespace paysync {

/// The manager owns every dataset and stored procedure registered under a
/// name; a dataset GetDS returns stays the manager's and is valid until the
/// next call under the same name. Operations marked "handles" catch
/// Exceptions of the opening or execution, keep the message in flastError
/// and the failure itself, whole, in flastFailure, and return their failure
/// result unless fraiseOnError is true.
class TDBBaseMan {
public:
    virtual ~TDBBaseMan() = default;

    virtual void DisconnectDB(int32_t Mode) = 0;
    /// Handles: null.
    virtual TDataSet* GetDS(const AnsiString& Name, const AnsiString& SQL, bool Active = true,
                            bool FetchAll = false) = 0;
    virtual TDataSet* FindDS(const AnsiString& Name) = 0;
    /// Handles: null. Opens SQL, a select that finds at most one row, as
    /// GetDS(Name, SQL) does: the dataset stands on the row or is empty.
    /// More than one row is a failure. A manager may read it in one call.
    virtual TDataSet* GetRow(const AnsiString& Name, const AnsiString& SQL) = 0;
    /// Handles: the closed dataset.
    virtual TDataSet* GetDS(const AnsiString& Name, const AnsiString& SQL, TParams& Params, bool Active,
                            bool FetchAll) = 0;
    /// Handles: null.
    virtual TDataSet* RefreshDS(const AnsiString& Name) = 0;
    /// Handles: false.
    virtual bool ExecSQL(const AnsiString& Name, const AnsiString& SQL) = 0;
    /// Handles: false.
    virtual bool ExecSQL(const AnsiString& Name, const AnsiString& SQL, TParams& Params) = 0;
    /// Handles: false.
    virtual bool ExecProc(const AnsiString& ProcName, TParams& Params) = 0;
    /// Handles: the list as far as it was filled. The caller owns the result.
    virtual std::unique_ptr<TParams> GetProcParams(const AnsiString& ProcName) = 0;
    /// Handles: null. The caller owns the result.
    virtual std::unique_ptr<TParams> GetSQLParams(const AnsiString& SQL) = 0;
    virtual void GetDSSQL(const AnsiString& Name, AnsiString& SQL) = 0;
    virtual void CloseDS(TDataSet* DataSet) = 0;
    virtual void CloseDS(const AnsiString& Name) = 0;
    virtual void FreeDS(const AnsiString& Name) = 0;
    virtual bool StartTransaction() = 0;
    /// A refused commit is kept as a handled failure is, and raised to
    /// the caller whatever fraiseOnError says: work the database did not
    /// keep is never reported as done. The transaction stays as the failed
    /// call left it, so the caller can roll it back. A unit of work that
    /// lost its connection (and with it its transaction) fails its commit
    /// the same way, even when a later operation of the unit connected
    /// again; the next unit starts clean (see TUnitOfWork).
    virtual void Commit(bool Retaining) = 0;
    virtual void Rollback(bool Retaining) = 0;
    /// The unit of work of the manager's connection: StartTransaction,
    /// Commit and Rollback run on it, and a payment call settles a lost
    /// commit through it.
    virtual TUnitOfWork& Unit() = 0;
    virtual bool OpenDB() = 0;
    virtual void CloseDB() = 0;
    /// The manager's own connection, still owned by the manager.
    virtual TCustomConnection* GetDatabase() = 0;
    virtual AnsiString BetweenClause(const AnsiString& Field, const AnsiString& Low, const AnsiString& High) = 0;
    /// Not supported by every manager.
    virtual int32_t GetLastInsertId() = 0;
    /// Handles: null. The list stays the registered query's.
    virtual TParams* GetDSParams(const AnsiString& Name) = 0;
    /// Handles: false.
    virtual bool SetDSDataSource(const AnsiString& Name, TDataSource* DataSource) = 0;
    /// Handles: false.
    virtual bool ReopenDS(const AnsiString& Name) = 0;

    AnsiString fparamPrefix;
    AnsiString fnowLiteral;
    AnsiString fdbName;
    std::unique_ptr<TNamedObjects<TDataSet>> fdataSets;
    std::unique_ptr<TNamedObjects<TDataSet>> fprocs;
    AnsiString flastError;
    /// The last failure kept, as it was raised (a client failure keeps its
    /// ISC codes); null until an operation fails.
    std::exception_ptr flastFailure;
    bool fcloseDBonFreeDS = false;
    bool fraiseOnError = false;
    bool fkeepProcs = false;
    bool fcommitOnFree = false;
};

}  // namespace paysync
