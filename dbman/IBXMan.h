// The database manager for an InterBase-family server: one connection, one
// transaction, and the named queries and stored procedures that run in it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbman/DBBaseMan.h"
#include "dbman/RowShapes.h"
#include "dbman/UnitOfWork.h"
#include "rtl/AnsiString.h"

namespace paysync {

// The connection layer is the manager's own: its classes are named here,
// and only the manager's sources (and tests) see them.
namespace ibx {
class TIBDatabase;
class TIBTransaction;
class TIBQuery;
class TIBStoredProc;
struct TParamLine;
}  // namespace ibx

/// Owns its connection, its transaction, every query registered under a
/// name in fdataSets and every stored procedure kept in fprocs. A manager
/// that a constructor returns is connected with its transaction started;
/// a constructor that fails has released everything it built. The
/// destructor commits a still active transaction when fcommitOnFree is set
/// and never raises: a refused commit there is logged ("TIBXMan.destroy "),
/// the transaction rolled back and every handle given back.
class TIBXMan : public TDBBaseMan {
public:
    /// DBParams: one "name=value" per line (User_Name, PASSWORD). TRParams:
    /// extra transaction lines, before read_committed, rec_version, nowait.
    TIBXMan(const AnsiString& DBName, const AnsiString& DBParams, const AnsiString& TRParams);
    /// Connects with the user name and password as values, never through
    /// a parameter text (an empty value adds no parameter); a user name
    /// holding a control character raises Exception. Extra is accepted and
    /// not used.
    TIBXMan(const AnsiString& DBName, const AnsiString& UserName, const AnsiString& Password,
            const AnsiString& Extra, const AnsiString& TRParams);
    TIBXMan(const TIBXMan&) = delete;
    TIBXMan& operator=(const TIBXMan&) = delete;
    ~TIBXMan() override;

    void DisconnectDB(int32_t Mode) override;
    TDataSet* GetDS(const AnsiString& Name, const AnsiString& SQL, bool Active = true,
                    bool FetchAll = false) override;
    TDataSet* FindDS(const AnsiString& Name) override;
    /// The row comes in one call once a text of its kind has been read
    /// (TRowShapes).
    TDataSet* GetRow(const AnsiString& Name, const AnsiString& SQL) override;
    TDataSet* GetDS(const AnsiString& Name, const AnsiString& SQL, TParams& Params, bool Active,
                    bool FetchAll) override;
    TDataSet* RefreshDS(const AnsiString& Name) override;
    bool ExecSQL(const AnsiString& Name, const AnsiString& SQL) override;
    bool ExecSQL(const AnsiString& Name, const AnsiString& SQL, TParams& Params) override;
    bool ExecProc(const AnsiString& ProcName, TParams& Params) override;
    std::unique_ptr<TParams> GetProcParams(const AnsiString& ProcName) override;
    std::unique_ptr<TParams> GetSQLParams(const AnsiString& SQL) override;
    void GetDSSQL(const AnsiString& Name, AnsiString& SQL) override;
    void CloseDS(TDataSet* DataSet) override;
    void CloseDS(const AnsiString& Name) override;
    void FreeDS(const AnsiString& Name) override;
    bool StartTransaction() override;
    void Commit(bool Retaining) override;
    void Rollback(bool Retaining) override;
    TUnitOfWork& Unit() override { return *funit; }
    bool OpenDB() override;
    void CloseDB() override;
    TCustomConnection* GetDatabase() override;
    AnsiString BetweenClause(const AnsiString& Field, const AnsiString& Low, const AnsiString& High) override;
    /// Raises Exception "IBX - unsupported feature".
    int32_t GetLastInsertId() override;
    TParams* GetDSParams(const AnsiString& Name) override;
    bool SetDSDataSource(const AnsiString& Name, TDataSource* DataSource) override;
    bool ReopenDS(const AnsiString& Name) override;

    /// Bounds of the read-back of a lost commit (TReadBack): the attachment
    /// (isc_dpb_connect_timeout) and the wait for each row lock
    /// (isc_tpb_lock_timeout), in seconds.
    int32_t freadBackConnectSeconds = 5;
    int32_t freadBackLockSeconds = 5;

    std::unique_ptr<ibx::TIBDatabase> fdatabase;
    std::unique_ptr<ibx::TIBTransaction> ftransaction;
    /// The descriptions of the reads of at most one row, kept for the
    /// life of the manager (its read-backs use them too).
    std::unique_ptr<TRowShapes> frowShapes;
    /// Over fdatabase and ftransaction; made with them, released before them.
    std::unique_ptr<TUnitOfWork> funit;

private:
    /// login: parameters given as values (see TIBDatabase::Values).
    void Create(const AnsiString& DBName, const AnsiString& DBParams, const AnsiString& TRParams,
                std::vector<ibx::TParamLine> login);
    void Release() noexcept;
    /// The query registered under Name, registered first when absent.
    ibx::TIBQuery& Lookup(const AnsiString& Name);
    /// The registered query, or "%s dataset not found".
    ibx::TIBQuery& Registered(const AnsiString& Name);
    std::unique_ptr<ibx::TIBStoredProc> NewProc(const AnsiString& ProcName);
    /// Opens (Active) the query of a GetDS, handling a failure: it is
    /// logged with the query's text, and failed is returned.
    TDataSet* OpenQuery(ibx::TIBQuery& query, bool Active, bool FetchAll, TDataSet* failed);
    /// The same for a query that open opens (and returns), its failure
    /// handled and logged the same way.
    template <class TOpen>
    TDataSet* OpenQuery(ibx::TIBQuery& query, TDataSet* failed, TOpen&& open);
    /// The query registered under Name, closed and set to SQL for a
    /// one-way read, the connection opened first; the text is logged.
    ibx::TIBQuery& QueryFor(const AnsiString& Name, const AnsiString& SQL);
    /// Keeps the failure being handled: message in flastError, the failure
    /// itself in flastFailure. Call it only inside a catch block.
    void KeepFailure(const AnsiString& message);
    /// Runs body, an operation that handles its failures: a failure is
    /// kept, then note sees it (for what the operation logs or adds to the
    /// message), then it is raised again when fraiseOnError is set; else
    /// failed is returned.
    template <class TResult, class TBody, class TNote>
    TResult Handled(TResult failed, TBody&& body, TNote&& note);
    template <class TResult, class TBody>
    TResult Handled(TResult failed, TBody&& body);
};

}  // namespace paysync
