// The database manager over the connection layer: creation and
// destruction, the connection and transaction operations, and the named
// queries, statements and stored procedures.
#include "dbman/IBXMan.h"

#include <exception>
#include <vector>
#include <utility>

#include "dbman/ibx/IBDatabase.h"
#include "dbman/ibx/IBQuery.h"
#include "dbman/ibx/IBStoredProc.h"
#include "dbman/ibx/IBTransaction.h"
#include "log/ODSLog.h"
#include "rtl/SysUtils.h"

namespace paysync {

using ibx::TIBQuery;
using ibx::TIBStoredProc;

namespace {

// The parameter list as the log shows it: each parameter as separator,
// name, joiner and value; then the first character becomes a blank.
AnsiString ParamText(const TParams& params, const AnsiString& separator, const AnsiString& joiner) {
    AnsiString text;
    for (int32_t i = 0; i < params.Count(); ++i) {
        const TParam& p = params.Items(i);
        text += separator + p.Name + joiner + p.AsString();
    }
    if (!text.IsEmpty()) text.UniqueData()[0] = ' ';
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation and destruction

TIBXMan::TIBXMan(const AnsiString& DBName, const AnsiString& DBParams, const AnsiString& TRParams) {
    Create(DBName, DBParams, TRParams, {});
}

TIBXMan::TIBXMan(const AnsiString& DBName, const AnsiString& UserName, const AnsiString& Password,
                 const AnsiString&, const AnsiString& TRParams) {
    // The values go into the parameter block as they are: joined into a
    // parameter text, a line break in either would add parameters of the
    // host's choosing (a role, a character set). A user name has no use
    // for control characters and is refused with one; a password is any
    // bytes, passed whole, in a copy of our own that the connection wipes.
    for (int32_t i = 0; i < UserName.Length(); ++i)
        if (static_cast<unsigned char>(UserName[i]) < 32)
            throw Exception(Format("Invalid user name: it holds the control character %d at position %d",
                                   {int32_t(static_cast<unsigned char>(UserName[i])), i + 1}));
    std::vector<ibx::TParamLine> login;
    if (!UserName.IsEmpty()) login.push_back({"User_Name", UserName});
    if (!Password.IsEmpty()) login.push_back({"PASSWORD", AnsiString(Password.View())});
    Create(DBName, AnsiString(), TRParams, std::move(login));
}

void TIBXMan::Create(const AnsiString& DBName, const AnsiString& DBParams, const AnsiString& TRParams,
                     std::vector<ibx::TParamLine> login) {
    try {
        // There is no statement monitor in this connection layer, so no
        // statement can leave the process that way.
        fdatabase = std::make_unique<ibx::TIBDatabase>();
        ftransaction = std::make_unique<ibx::TIBTransaction>();
        ftransaction->SetParamsText(TRParams);
        ftransaction->Params.emplace_back("read_committed");
        ftransaction->Params.emplace_back("rec_version");
        ftransaction->Params.emplace_back("nowait");
        fdatabase->DatabaseName = DBName;
        fdatabase->Params = DBParams;
        fdatabase->Values = std::move(login);
        fdatabase->LoginPrompt = false;
        fdatabase->TraceFlags = 0;
        ftransaction->SetDefaultDatabase(fdatabase.get());
        frowShapes = std::make_unique<TRowShapes>();
        funit = std::make_unique<TUnitOfWork>(*this, *fdatabase, *ftransaction, freadBackConnectSeconds,
                                              freadBackLockSeconds, *frowShapes);
        fdataSets = std::make_unique<TNamedObjects<TDataSet>>();
        fprocs = std::make_unique<TNamedObjects<TDataSet>>();
        fdbName = DBName;
        fcloseDBonFreeDS = true;
        fcommitOnFree = true;
        fparamPrefix = ":";
        fnowLiteral = "now";
        OpenDB();
    } catch (const Exception& e) {
        LogException("TIBXMan.create ", e);
        Release();
        throw;
    } catch (...) {
        Release();
        throw;
    }
}

TIBXMan::~TIBXMan() { Release(); }

void TIBXMan::Release() noexcept {
    if (ftransaction) {
        // A destructor must not raise: a commit that fails here is logged and
        // leaves the transaction to the roll-back below, and every handle is
        // still given back. Work that went with a lost connection is not
        // committed (the unit refuses it).
        try {
            if (funit && ftransaction->InTransaction() && fcommitOnFree) {
                if (funit->Commit(false) == TCommitOutcome::Lost) funit->RaiseLost();
            }
        } catch (const Exception& e) {
            LogException("TIBXMan.destroy ", e);
        } catch (...) {
        }
        funit.reset();
        try {
            ftransaction->SetActive(false);
        } catch (...) {
        }
        ftransaction.reset();
    }
    if (fdatabase) {
        try {
            if (fdatabase->Connected()) fdatabase->Close();
        } catch (...) {
        }
        fdatabase.reset();
    }
    fdataSets.reset();
    fprocs.reset();
}

// ---------------------------------------------------------------------------
// Connection and transaction

bool TIBXMan::OpenDB() {
    LogMsg("IBXMan - > OpenDB");
    if (fdatabase->Connected()) return true;
    fdatabase->Open();
    ftransaction->SetActive(true);
    if (!ftransaction->InTransaction()) ftransaction->StartTransaction();
    return true;
}

void TIBXMan::CloseDB() {
    if (!fcloseDBonFreeDS) {
        LogMsg("IBXMan - > CloseDB ->  fcloseDBonFreeDS = false => not CloseDB");
        return;
    }
    LogMsg("IBXMan - > CloseDB");
    if (ftransaction->InTransaction() && funit->Commit(false) == TCommitOutcome::Lost) funit->RaiseLost();
    fdatabase->Close();
}

void TIBXMan::DisconnectDB(int32_t Mode) {
    if (Mode == 0) fdatabase->Close();
}

bool TIBXMan::StartTransaction() {
    funit->Begin();
    return true;
}

void TIBXMan::Commit(bool Retaining) {
    if (funit->Commit(Retaining) == TCommitOutcome::Lost) funit->RaiseLost();
}

void TIBXMan::Rollback(bool Retaining) { funit->Rollback(Retaining); }

TCustomConnection* TIBXMan::GetDatabase() { return fdatabase.get(); }

// ---------------------------------------------------------------------------
// Failures of the operations that handle them

void TIBXMan::KeepFailure(const AnsiString& message) {
    flastError = message;
    flastFailure = std::current_exception();
}

template <class TResult, class TBody, class TNote>
TResult TIBXMan::Handled(TResult failed, TBody&& body, TNote&& note) {
    try {
        return body();
    } catch (const Exception& e) {
        KeepFailure(e.Message);
        note(e);
        if (fraiseOnError) throw;
        return failed;
    }
}

template <class TResult, class TBody>
TResult TIBXMan::Handled(TResult failed, TBody&& body) {
    return Handled(failed, std::forward<TBody>(body), [](const Exception&) {});
}

// ---------------------------------------------------------------------------
// Named queries

TIBQuery& TIBXMan::Lookup(const AnsiString& Name) {
    if (TDataSet* found = fdataSets->Find(Name)) return static_cast<TIBQuery&>(*found);
    auto query = std::make_unique<TIBQuery>();
    query->SetTransaction(ftransaction.get());
    return static_cast<TIBQuery&>(*fdataSets->Add(Name, std::move(query)));
}

TIBQuery& TIBXMan::Registered(const AnsiString& Name) {
    auto* query = dynamic_cast<TIBQuery*>(fdataSets->Find(Name));
    if (!query) throw Exception(Format("%s dataset not found", {Name}));
    return *query;
}

TIBQuery& TIBXMan::QueryFor(const AnsiString& Name, const AnsiString& SQL) {
    OpenDB();
    TIBQuery& query = Lookup(Name);
    query.Close();
    query.UniDirectional = true;
    query.SetSQL(SQL);
    LogInfo("TIBXMan.GetDS ", SQL);
    return query;
}

template <class TOpen>
TDataSet* TIBXMan::OpenQuery(TIBQuery& query, TDataSet* failed, TOpen&& open) {
    return Handled(failed, std::forward<TOpen>(open), [&](const Exception& e) {
        LogException("GetDS", e);
        LogInfo("GetDS", query.SQLText());
    });
}

TDataSet* TIBXMan::OpenQuery(TIBQuery& query, bool Active, bool FetchAll, TDataSet* failed) {
    return OpenQuery(query, failed, [&]() -> TDataSet* {
        query.SetActive(Active);
        if (FetchAll) query.FetchAll();
        return &query;
    });
}

TDataSet* TIBXMan::GetDS(const AnsiString& Name, const AnsiString& SQL, bool Active, bool FetchAll) {
    return OpenQuery(QueryFor(Name, SQL), Active, FetchAll, nullptr);
}

TDataSet* TIBXMan::GetDS(const AnsiString& Name, const AnsiString& SQL, TParams& Params, bool Active,
                         bool FetchAll) {
    LogInfo("GetDS", SQL);
    TIBQuery& query = Lookup(Name);
    query.Params().Assign(Params);
    query.Close();
    query.SetSQL(SQL);
    if (LogListening()) LogInfo("Getds : " + Name + " params ", ParamText(Params, ";", ""));
    // The closed dataset on a failure too.
    return OpenQuery(query, Active, FetchAll, &query);
}

TDataSet* TIBXMan::FindDS(const AnsiString& Name) { return fdataSets->Find(Name); }

TDataSet* TIBXMan::GetRow(const AnsiString& Name, const AnsiString& SQL) {
    TIBQuery& query = QueryFor(Name, SQL);
    return OpenQuery(query, nullptr, [&] { return &frowShapes->Read(query); });
}

TDataSet* TIBXMan::RefreshDS(const AnsiString& Name) {
    return Handled<TDataSet*>(nullptr, [&] {
        TDataSet* dataSet = fdataSets->Find(Name);
        if (!dataSet) throw Exception(Format("%s query not found", {Name}));
        const int32_t recNo = dataSet->RecNo();
        dataSet->Close();
        dataSet->Open();
        dataSet->First();
        if (recNo > 1) dataSet->MoveBy(recNo - 1);
        return dataSet;
    });
}

bool TIBXMan::ReopenDS(const AnsiString& Name) {
    return Handled(false, [&] {
        TIBQuery& query = Registered(Name);
        query.Close();
        query.Open();
        return true;
    });
}

TParams* TIBXMan::GetDSParams(const AnsiString& Name) {
    return Handled<TParams*>(nullptr, [&] { return &Registered(Name).Params(); });
}

bool TIBXMan::SetDSDataSource(const AnsiString& Name, TDataSource* DataSource) {
    return Handled(false, [&] {
        Registered(Name).DataSource = DataSource;
        return true;
    });
}

void TIBXMan::GetDSSQL(const AnsiString& Name, AnsiString& SQL) {
    SQL = AnsiString();
    if (auto* query = dynamic_cast<TIBQuery*>(fdataSets->Find(Name))) SQL = query->SQLText();
}

void TIBXMan::CloseDS(TDataSet* DataSet) {
    const int32_t index = fdataSets->IndexOfObject(DataSet);
    if (index >= 0 && DataSet->Active()) DataSet->Close();
}

void TIBXMan::CloseDS(const AnsiString& Name) {
    TDataSet* dataSet = fdataSets->Find(Name);
    if (dataSet && dataSet->Active()) dataSet->Close();
}

void TIBXMan::FreeDS(const AnsiString& Name) {
    if (LogListening()) LogMsg("IBXMan -> freeds " + Name);
    const int32_t index = fdataSets->IndexOf(Name);
    if (index >= 0) fdataSets->Delete(index);
}

// ---------------------------------------------------------------------------
// Statements

bool TIBXMan::ExecSQL(const AnsiString& Name, const AnsiString& SQL) {
    OpenDB();
    TIBQuery& query = Lookup(Name);
    query.SetSQL(SQL);
    LogInfo("TIBXMan.ExecSQL > sql ", SQL);
    query.Params().Clear();
    return Handled(
        false,
        [&] {
            query.ExecSQL();
            funit->NoteWritten();
            return true;
        },
        [](const Exception& e) { LogException("TIBXMan.ExecSQL", e); });
}

bool TIBXMan::ExecSQL(const AnsiString& Name, const AnsiString& SQL, TParams& Params) {
    OpenDB();
    TIBQuery& query = Lookup(Name);
    query.SetSQL(SQL);
    query.UnPrepare();
    query.Params().Assign(Params);
    if (LogListening()) LogInfo("Getds : " + Name + " params ", ParamText(Params, "\r\n", "="));
    return Handled(false, [&] {
        query.ExecSQL();
        funit->NoteWritten();
        return true;
    });
}

// ---------------------------------------------------------------------------
// Stored procedures

std::unique_ptr<TIBStoredProc> TIBXMan::NewProc(const AnsiString& ProcName) {
    auto proc = std::make_unique<TIBStoredProc>();
    proc->SetTransaction(ftransaction.get());
    proc->SetDatabase(fdatabase.get());
    proc->StoredProcName = ProcName;
    return proc;
}

bool TIBXMan::ExecProc(const AnsiString& ProcName, TParams& Params) {
    OpenDB();
    std::unique_ptr<TIBStoredProc> owned;
    TIBStoredProc* proc = nullptr;
    if (fkeepProcs) {
        proc = static_cast<TIBStoredProc*>(fprocs->Find(ProcName));
        if (!proc) {
            auto created = NewProc(ProcName);
            created->Prepare();
            proc = static_cast<TIBStoredProc*>(fprocs->Add(ProcName, std::move(created)));
        }
    } else {
        owned = NewProc(ProcName);
        owned->Prepare();
        proc = owned.get();
    }
    for (int32_t i = 0; i < Params.Count(); ++i) {
        const TParam& given = Params.Items(i);
        if (TParam* target = proc->Params().FindParam(given.Name)) target->AssignValue(given);
    }
    for (int32_t i = 0; i < proc->Params().Count(); ++i) {
        TParam& p = proc->Params().Items(i);
        if (p.IsNull()) p.Bound = true;
    }
    return Handled(
        false,
        [&] {
            if (LogListening()) LogMsg("IBXMan - ExecProc -> " + proc->StoredProcName);
            proc->ExecProc();
            funit->NoteWritten();
            Params.Assign(proc->Params());
            return true;
        },
        [&](const Exception& e) { flastError = e.Message + "in " + proc->StoredProcName; });
}

std::unique_ptr<TParams> TIBXMan::GetProcParams(const AnsiString& ProcName) {
    auto result = std::make_unique<TParams>();
    Handled(false, [&] {
        std::unique_ptr<TIBStoredProc> proc = NewProc(ProcName);
        proc->Prepare();
        result->Assign(proc->Params());
        return true;
    });
    return result;
}

std::unique_ptr<TParams> TIBXMan::GetSQLParams(const AnsiString& SQL) {
    auto result = std::make_unique<TParams>();
    const bool found = Handled(false, [&] {
        TIBQuery query;
        query.SetSQL(SQL);
        result->Assign(query.Params());
        return true;
    });
    if (!found) return nullptr;
    return result;
}

// ---------------------------------------------------------------------------
// The rest of the interface

AnsiString TIBXMan::BetweenClause(const AnsiString& Field, const AnsiString& Low, const AnsiString& High) {
    return " " + Field + " between " + Low + " and " + High + " ";
}

int32_t TIBXMan::GetLastInsertId() { throw Exception("IBX - unsupported feature"); }

}  // namespace paysync
