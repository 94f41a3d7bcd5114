// The transaction: its parameter lines, starting and ending it, and what
// it does to its datasets and its connection on the way.
#include "dbman/ibx/IBTransaction.h"

#include <algorithm>

#include "dbman/ibx/IBCustomDataSet.h"
#include "dbman/ibx/IBDatabase.h"
#include "dbman/ibx/ParamBlocks.h"
#include "rtl/SysUtils.h"

namespace paysync::ibx {

TIBTransaction::~TIBTransaction() {
    for (TIBCustomDataSet* d : std::vector<TIBCustomDataSet*>(fdataSets)) d->TransactionGone();
    fdataSets.clear();
    fhandle.Release();
    if (fdatabase) fdatabase->RemoveTransaction(this);
}

AnsiString TIBTransaction::ParamsText() const {
    AnsiString text;
    for (const AnsiString& line : Params) text += line + "\r\n";
    return text;
}

void TIBTransaction::SetParamsText(const AnsiString& text) { Params = SplitLines(text); }

void TIBTransaction::SetDefaultDatabase(TIBDatabase* database) {
    if (database == fdatabase) return;
    if (InTransaction()) throw EDatabaseError("Cannot change the database of an active transaction");
    if (fdatabase) fdatabase->RemoveTransaction(this);
    fdatabase = database;
    if (fdatabase) fdatabase->AddTransaction(this);
}

void TIBTransaction::SetActive(bool value) {
    if (value && !InTransaction())
        StartTransaction();
    else if (!value && InTransaction())
        Rollback();
}

template <class F>
void TIBTransaction::Call(F&& call) {
    if (!InTransaction()) throw EDatabaseError("Transaction is not active");
    try {
        call();
    } catch (const EIBError& e) {
        NoteFailure(e);
        throw;
    }
}

void TIBTransaction::StartTransaction() {
    if (!fdatabase) throw EDatabaseError("Transaction has no database");
    if (!fdatabase->Connected()) throw EDatabaseError("Database is not connected");
    if (InTransaction()) throw EDatabaseError("Transaction is already active");
    const std::string tpb = BuildTPB(SplitParamText(ParamsText()));
    try {
        fhandle = TTransactionHandle::Start(fdatabase->Attachment(), tpb);
    } catch (const EIBError& e) {
        NoteFailure(e);
        throw;
    }
    if (fobserver) fobserver->TransactionStarted();
}

void TIBTransaction::Commit() {
    Call([&] { fhandle.Commit(); });
    CloseDataSets();
}

void TIBTransaction::CommitRetaining() {
    Call([&] { fhandle.CommitRetaining(); });
}

void TIBTransaction::Rollback() {
    try {
        Call([&] { fhandle.Rollback(); });
    } catch (const EIBError&) {
        // A roll-back the client could not do leaves the transaction and
        // its attachment in a state nobody knows: a client whose server
        // died between a refused statement and the roll-back answers with
        // the refused statement's status, and the client's own exit handler
        // later crashes on what it still holds. Both are dropped, so the
        // next unit of work attaches anew and the client holds nothing.
        if (fdatabase)
            fdatabase->Drop();
        else
            Forget();
        throw;
    }
    CloseDataSets();
}

void TIBTransaction::RollbackRetaining() {
    Call([&] { fhandle.RollbackRetaining(); });
}

void TIBTransaction::EndByDefault() {
    if (DefaultAction == TTransactionAction::Commit)
        Commit();
    else
        Rollback();
}

void TIBTransaction::NoteFailure(const EIBError& error) noexcept {
    if (!error.IsConnectionLost()) return;
    if (fdatabase)
        fdatabase->NoteFailure(error);
    else
        Forget(&error);
}

void TIBTransaction::AddDataSet(TIBCustomDataSet* dataSet) {
    if (std::find(fdataSets.begin(), fdataSets.end(), dataSet) == fdataSets.end()) fdataSets.push_back(dataSet);
}

void TIBTransaction::RemoveDataSet(TIBCustomDataSet* dataSet) noexcept {
    fdataSets.erase(std::remove(fdataSets.begin(), fdataSets.end(), dataSet), fdataSets.end());
}

void TIBTransaction::CloseDataSets() noexcept {
    for (TIBCustomDataSet* d : fdataSets) d->TransactionEnded();
}

void TIBTransaction::Forget(const EIBError* cause) noexcept {
    for (TIBCustomDataSet* d : fdataSets) d->UnPrepare();
    const bool lost = cause && fhandle.IsActive();
    fhandle.Release();
    if (lost && fobserver) fobserver->TransactionLost(*cause);
}

}  // namespace paysync::ibx
