// The common part of the dataset components: preparing in the dataset's
// transaction, running, and moving over the rows.
#include "dbman/ibx/IBCustomDataSet.h"

#include "dbman/ibx/IBDatabase.h"
#include "dbman/ibx/IBTransaction.h"
#include "rtl/SysUtils.h"

namespace paysync::ibx {

namespace {

// A shared empty row that outlives the call, so CurrentRow can return a reference even when there
// is no row.
const std::vector<TValue>& NoRow() {
    static const std::vector<TValue> none;
    return none;
}

}  // namespace

TIBCustomDataSet::~TIBCustomDataSet() {
    UnPrepare();
    if (ftransaction) ftransaction->RemoveDataSet(this);
}

// The statement was prepared under the old transaction's handle, so the rows and the statement go
// before the switch. Passing the same transaction returns early and leaves an open dataset as it
// is.
void TIBCustomDataSet::SetTransaction(TIBTransaction* transaction) {
    if (transaction == ftransaction) return;
    Close();
    UnPrepare();
    if (ftransaction) ftransaction->RemoveDataSet(this);
    ftransaction = transaction;
    if (ftransaction) ftransaction->AddDataSet(this);
}

TIBDatabase* TIBCustomDataSet::Database() const noexcept {
    if (fdatabase) return fdatabase;
    return ftransaction ? ftransaction->DefaultDatabase() : nullptr;
}

void TIBCustomDataSet::EnsureReady() {
    if (!ftransaction) throw EDatabaseError("Dataset has no transaction");
    TIBDatabase* database = Database();
    if (!database) throw EDatabaseError("Dataset has no database");
    // SetDatabase may name another database, but statements take the attachment from Database()
    // and the handle from ftransaction, so both must refer to the same one.
    if (database != ftransaction->DefaultDatabase())
        throw EDatabaseError("Dataset and its transaction belong to different databases");
    // The order matters: a transaction can only start on an attached database.
    if (!database->Connected()) database->Open();
    if (!ftransaction->InTransaction()) ftransaction->StartTransaction();
}

void TIBCustomDataSet::NoteFailure(const EIBError& error) noexcept {
    if (ftransaction) ftransaction->NoteFailure(error);
}

// Uses ftransaction and the attachment unchecked, so EnsureReady must have run before.
void TIBCustomDataSet::PrepareStatement(const AnsiString& sql) {
    UnPrepare();
    TIBDatabase* database = Database();
    fstatement = Guard([&] {
        return TStatementHandle::Prepare(database->Attachment(), ftransaction->Handle(), sql, database->SQLDialect());
    });
    SetFields(fstatement.Columns());
}

void TIBCustomDataSet::SetFields(const std::vector<TColumnInfo>& columns) {
    ffields.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
        TColumnInfo info = columns[i];
        // A name used twice gets a number, so every field can be found.
        const AnsiString base = info.Name;
        // Only the columns already added are searched, and the number always goes on the original
        // name: ID, ID, ID become ID, ID_1, ID_2.
        for (int n = 1; FindField(info.Name); ++n) info.Name = base + "_" + IntToStr(n);
        ffields.push_back(std::make_unique<TIBField>(*this, int32_t(i), std::move(info)));
    }
}

void TIBCustomDataSet::ExecuteStatement() {
    std::vector<TValue> inputs = InputValues();
    Guard([&] { fstatement.Execute(ftransaction->Handle(), inputs); });
}

// Needs no cursor: the single row goes straight into frows. When the row does not fit, the return
// comes before UnPrepare, so an earlier prepared statement survives.
bool TIBCustomDataSet::OpenSingletonText(const AnsiString& sql, const TRowShape& shape) {
    Close();
    EnsureReady();
    TIBDatabase* database = Database();
    std::vector<TValue> row;
    const TSingletonRead read = Guard([&] {
        return ReadSingleton(database->Attachment(), ftransaction->Handle(), sql, database->SQLDialect(), shape, row);
    });
    if (read == TSingletonRead::DoesNotFit) return false;
    UnPrepare();
    SetFields(shape.Columns);
    frows.clear();
    ffirstRecNo = 1;
    fhadRow = read == TSingletonRead::Row;
    if (fhadRow) frows.push_back(std::move(row));
    fcurrent = fhadRow ? 0 : -1;
    feof = !fhadRow;
    // Makes FetchRow stop at once, so Next reaches the end without touching fstatement.
    fcursorDone = true;
    factive = true;
    return true;
}

void TIBCustomDataSet::ExecuteImmediately(const AnsiString& sql) {
    TIBDatabase* database = Database();
    Guard([&] { ExecuteImmediate(database->Attachment(), ftransaction->Handle(), sql, database->SQLDialect()); });
}

void TIBCustomDataSet::SetActive(bool active) {
    if (active == factive) return;
    if (!active) {
        CloseNoThrow();
        return;
    }
    EnsureReady();
    InternalPrepare();
    ExecuteStatement();
    frows.clear();
    ffirstRecNo = 1;
    fcurrent = -1;
    fhadRow = false;
    fcursorDone = !fstatement.CursorOpen();
    factive = true;
    // The dataset already counts as active here, so a failing first fetch has to undo that before
    // the error goes on.
    try {
        if (FetchRow()) {
            fcurrent = 0;
            fhadRow = true;
            feof = false;
        } else {
            feof = true;
        }
    } catch (...) {
        CloseNoThrow();
        throw;
    }
}

// Keeps the prepared statement and the fields, so the dataset can be opened again without a new
// prepare.
void TIBCustomDataSet::CloseNoThrow() noexcept {
    fstatement.CloseCursor();
    frows.clear();
    fcurrent = -1;
    ffirstRecNo = 1;
    factive = false;
    feof = true;
    fhadRow = false;
    fcursorDone = true;
}

void TIBCustomDataSet::TransactionEnded() noexcept {
    // Closing it again would only make the client raise and catch inside
    // itself.
    fstatement.ForgetCursor();
    CloseNoThrow();
}

void TIBCustomDataSet::UnPrepare() noexcept {
    CloseNoThrow();
    fstatement.Release();
}

// Clears the pointer without calling RemoveDataSet, so the destructor later leaves the transaction
// alone too.
void TIBCustomDataSet::TransactionGone() noexcept {
    UnPrepare();
    ftransaction = nullptr;
}

// Appends a row without moving fcurrent. Once the end is seen, fcursorDone keeps later calls from
// asking the client again.
bool TIBCustomDataSet::FetchRow() {
    if (fcursorDone) return false;
    std::vector<TValue> row;
    const bool got = Guard([&] { return fstatement.Fetch(row); });
    if (!got) {
        fcursorDone = true;
        return false;
    }
    frows.push_back(std::move(row));
    return true;
}

// Each dropped row lowers fcurrent and raises ffirstRecNo, so RecNo stays the same: index 1 with
// first number 1 becomes index 0 with first number 2, both record 2. Rows read ahead remain.
void TIBCustomDataSet::TrimBehind() {
    if (!UniDirectional) return;
    while (fcurrent > 0) {
        frows.pop_front();
        --fcurrent;
        ++ffirstRecNo;
    }
}

void TIBCustomDataSet::Next() {
    if (!factive) throw EDatabaseError("Dataset is not open");
    if (feof) return;
    if (size_t(fcurrent) + 1 < frows.size() || FetchRow()) {
        ++fcurrent;
        TrimBehind();
    } else {
        // fcurrent stays on the last row, so CurrentRow and RecNo still give that row at the end.
        feof = true;
    }
}

void TIBCustomDataSet::First() {
    if (!factive) throw EDatabaseError("Dataset is not open");
    if (!fhadRow) return;
    // A first number above 1 means that TrimBehind has already dropped the first row.
    if (ffirstRecNo > 1) throw EDatabaseError("Operation not allowed on a unidirectional dataset");
    fcurrent = 0;
    feof = false;
}

int32_t TIBCustomDataSet::MoveBy(int32_t distance) {
    if (!factive) throw EDatabaseError("Dataset is not open");
    int32_t moved = 0;
    if (distance > 0) {
        while (moved < distance) {
            const int32_t before = fcurrent;
            Next();
            if (fcurrent == before) break;
            ++moved;
        }
    } else if (distance < 0) {
        if (UniDirectional) throw EDatabaseError("Operation not allowed on a unidirectional dataset");
        // Stops at the first kept row and counts downwards: from index 2, a distance of -5 returns
        // -2.
        while (moved > distance && fcurrent > 0) {
            --fcurrent;
            --moved;
        }
        if (moved != 0) feof = false;
    }
    return moved;
}

int32_t TIBCustomDataSet::RecNo() const {
    if (!factive || fcurrent < 0) return 0;
    return ffirstRecNo + fcurrent;
}

// Moves neither fcurrent nor feof and trims nothing, so the remaining rows are all held in memory,
// even for a forward-only dataset.
void TIBCustomDataSet::FetchAll() {
    if (!factive) throw EDatabaseError("Dataset is not open");
    while (FetchRow()) {
    }
}

// A row fetched here waits in frows for Next.
bool TIBCustomDataSet::HasRowAfter() {
    if (!factive) throw EDatabaseError("Dataset is not open");
    return size_t(fcurrent + 1) < frows.size() || FetchRow();
}

// Fetching appends to a deque, which leaves references to its rows valid. The reference ends when
// its row is trimmed or the dataset closes.
const std::vector<TValue>& TIBCustomDataSet::CurrentRow() const noexcept {
    if (!factive || fcurrent < 0 || size_t(fcurrent) >= frows.size()) return NoRow();
    return frows[size_t(fcurrent)];
}

TField& TIBCustomDataSet::Fields(int32_t index) {
    if (index < 0 || size_t(index) >= ffields.size())
        throw EDatabaseError("Field index " + IntToStr(index) + " out of range");
    return *ffields[size_t(index)];
}

// Ignores case. The pointer lasts until SetFields next rebuilds the list.
TField* TIBCustomDataSet::FindField(const AnsiString& name) {
    for (auto& f : ffields)
        if (SameText(f->FieldName(), name)) return f.get();
    return nullptr;
}

TField& TIBCustomDataSet::FieldByName(const AnsiString& name) {
    if (TField* f = FindField(name)) return *f;
    throw EDatabaseError("Field '" + name + "' not found");
}

}  // namespace paysync::ibx
