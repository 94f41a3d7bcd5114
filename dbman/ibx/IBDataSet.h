// The dataset components over the client: the common row reading, the
// query (an SQL text with ":name" parameters) and the stored procedure
// (parameters read from the database's metadata).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "dbman/DB.h"
#include "dbman/ibx/Statement.h"
#include "dbman/ibx/IBDatabase.h"
#include "dbman/ibx/SQLMarkers.h"
#include "rtl/AnsiString.h"

namespace paysync::ibx {

class TIBCustomDataSet;

/// One column of the current row. NULL reads as "", 0 and 0.0. CHAR values
/// keep the blanks they are stored with; BLOB SUB_TYPE TEXT reads as its
/// bytes; NUMERIC and DECIMAL read exactly (stored integer and scale), and
/// a dialect-1 NUMERIC that the server keeps as DOUBLE reads as that double.
class TIBField : public TField {
public:
    TIBField(const TIBCustomDataSet& owner, int32_t index, TColumnInfo info)
        : fowner(owner), findex(index), finfo(std::move(info)) {}

    AnsiString FieldName() const override { return finfo.Name; }
    /// Numbers with DecimalSeparator; dates as dd.mm.yyyy, times as
    /// hh:nn:ss, timestamps as dd.mm.yyyy hh:nn:ss (dd.mm.yyyy at midnight).
    AnsiString AsString() const override;
    /// Whole numbers as they are, fractions rounded (halves away from
    /// zero); texts must hold an integer. EConvertError outside 32 bits, for
    /// a text that is no integer, and for dates and times.
    int32_t AsInteger() const override;
    /// Dates and times as TDateTime; texts must hold a number.
    double AsFloat() const override;
    bool IsNull() const override;

    const TColumnInfo& Info() const noexcept { return finfo; }
    /// The raw value of the current row (null when there is none).
    const TValue& Value() const;

private:
    const TIBCustomDataSet& fowner;
    int32_t findex;
    TColumnInfo finfo;
};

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
    /// Runs SQL at once in the dataset's transaction, without preparing it.
    /// EIBError goes to the database before it is raised.
    void ExecuteImmediately(const AnsiString& sql);
    /// Closes without raising.
    void CloseNoThrow() noexcept;
    /// Closes after the transaction ended, which closed the cursor already.
    void TransactionEnded() noexcept;
    void TransactionGone() noexcept;
    template <class F>
    auto Guard(F&& call) -> decltype(call());

    TStatementHandle fstatement;

private:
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

/// A query: an SQL text whose ":name" markers (outside quoted texts and
/// comments) make up its parameter list. Setting the text closes the query,
/// drops its statement and rebuilds the list; a parameter keeps its value
/// when the new text names it too. Running it with a listed parameter that
/// was never given a value (nor cleared) raises EDatabaseError; a marker
/// that the list does not name goes as NULL.
class TIBQuery : public TIBCustomDataSet {
public:
    /// The text as it was set.
    const AnsiString& SQL() const noexcept { return fsql; }
    /// The text with each line ended by CR LF (empty text, empty result).
    AnsiString SQLText() const;
    void SetSQL(const AnsiString& sql);
    TParams& Params() noexcept { return fparams; }
    /// When set, opening takes each parameter's value from the same-named
    /// field of the data source's dataset, if that one is open.
    TDataSource* DataSource = nullptr;

    void Prepare();
    /// Runs the text as a statement without rows (a select's cursor is
    /// closed at once). Connects and starts the transaction when needed.
    void ExecSQL();

protected:
    void InternalPrepare() override;
    std::vector<TValue> InputValues() override;

private:
    AnsiString fsql;
    TMarkedSQL fmarked;  // fsql split for the client, once per text
    TParams fparams;
};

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

/// The value of a parameter as it goes to the client.
TValue ParamToValue(const TParam& param);
/// Stores a value that came from the client into a parameter.
void ValueToParam(const TValue& value, TParam& param);

}  // namespace paysync::ibx
