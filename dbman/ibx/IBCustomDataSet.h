// What the dataset components share: the transaction they run in, the
// prepared statement, the fields and the rows read so far.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "rtl/DB.h"
#include "dbman/ibx/IBError.h"
#include "dbman/ibx/IBField.h"
#include "dbman/ibx/Statement.h"
#include "rtl/AnsiString.h"

namespace paysync::ibx {

class TIBDatabase;
class TIBTransaction;

/// What the query and the stored procedure share: the transaction they run
/// in, the prepared statement, and the rows read so far. A forward-only
/// (UniDirectional) dataset keeps only its current row and the rows that
/// FetchAll read ahead; otherwise every row read is kept, so it can move
/// back. The destructor closes it and drops its statement without raising.
class TIBCustomDataSet : public TDataSet {
public:
    TIBCustomDataSet() = default;
    TIBCustomDataSet(const TIBCustomDataSet&) = delete;
    TIBCustomDataSet& operator=(const TIBCustomDataSet&) = delete;
    ~TIBCustomDataSet() override;

    /// Also gives the dataset its database: the transaction's default one.
    TIBTransaction* Transaction() const noexcept { return ftransaction; }
    void SetTransaction(TIBTransaction* transaction);
    /// The database set here, else the transaction's default database.
    TIBDatabase* Database() const noexcept;
    void SetDatabase(TIBDatabase* database) noexcept { fdatabase = database; }

    bool UniDirectional = false;

    bool Active() const override { return factive; }
    /// Opening connects the database and starts the transaction when they
    /// are not yet active, then stands on the first row. A failure leaves the
    /// dataset closed.
    void SetActive(bool active) override;
    bool IsEmpty() const override { return !factive || !fhadRow; }
    bool Eof() const override { return !factive || feof; }
    void Next() override;
    /// On a forward-only dataset beyond its first row raises EDatabaseError.
    void First() override;
    /// Backwards only when not forward-only.
    int32_t MoveBy(int32_t distance) override;
    int32_t RecNo() const override;
    int32_t FieldCount() const override { return int32_t(ffields.size()); }
    TField& Fields(int32_t index) override;
    TField& FieldByName(const AnsiString& name) override;
    TField* FindField(const AnsiString& name) override;
    /// Reads every remaining row from the server into the dataset.
    void FetchAll();
    /// Whether the open dataset has a row after the current one; reads it
    /// ahead without moving.
    bool HasRowAfter();

    bool Prepared() const noexcept { return fstatement.IsPrepared(); }
    /// Drops the prepared statement (closing the dataset first).
    void UnPrepare() noexcept;

    /// The current row; null values when there is none.
    const std::vector<TValue>& CurrentRow() const noexcept;

protected:
    friend class TIBTransaction;
    /// Connects the database and starts the transaction when needed.
    void EnsureReady();
    /// Prepares the statement when it is not yet prepared.
    virtual void InternalPrepare() = 0;
    /// The values of the statement's markers, in order.
    virtual std::vector<TValue> InputValues() = 0;
    /// Prepares SQL in the dataset's transaction and describes its fields.
    void PrepareStatement(const AnsiString& sql);
    /// Runs the prepared statement with InputValues (a select opens its
    /// cursor). EIBError goes to the database before it is raised.
    void ExecuteStatement();
    /// Opens on the row of a read of SQL in one call (ReadSingleton), with
    /// the fields shape describes: standing on the row, or empty. False,
    /// with the dataset closed, when the row does not fit shape. A statement
    /// prepared before is dropped.
    bool OpenSingletonText(const AnsiString& sql, const TRowShape& shape);
    /// Runs SQL at once in the dataset's transaction, without preparing it.
    /// EIBError goes to the database before it is raised.
    void ExecuteImmediately(const AnsiString& sql);
    /// Closes without raising.
    void CloseNoThrow() noexcept;
    /// Closes after the transaction ended, which closed the cursor already.
    void TransactionEnded() noexcept;
    void TransactionGone() noexcept;
    /// Runs call; an EIBError it raises goes to the transaction (see
    /// TIBTransaction::NoteFailure) before it is raised on.
    template <class F>
    auto Guard(F&& call) -> decltype(call());
    void NoteFailure(const EIBError& error) noexcept;

    TStatementHandle fstatement;

private:
    void SetFields(const std::vector<TColumnInfo>& columns);
    bool FetchRow();
    void TrimBehind();

    TIBTransaction* ftransaction = nullptr;
    TIBDatabase* fdatabase = nullptr;
    std::vector<std::unique_ptr<TIBField>> ffields;
    std::deque<std::vector<TValue>> frows;
    int32_t ffirstRecNo = 1;  // RecNo of frows.front()
    int32_t fcurrent = -1;    // index into frows, -1 with no current row
    bool factive = false;
    bool feof = true;
    bool fhadRow = false;
    bool fcursorDone = true;
};

template <class F>
auto TIBCustomDataSet::Guard(F&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const EIBError& e) {
        NoteFailure(e);
        throw;
    }
}

}  // namespace paysync::ibx
