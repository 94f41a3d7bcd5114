// UpdateDocTotals: rebuilds a document's receipt list and price from all its
// tax rows, inside the running transaction of a tax payment.
#include <string>

#include "sync/DocTotals.h"

#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "sync/ManagerSteps.h"
#include "sync/StatementNames.h"
#include "sync/WrittenRows.h"
#include "text/PaymentTexts.h"

namespace paysync {
namespace {

// The document id goes into the statements as it was read; only the digits
// of an integer may stand there.
bool IsIntegerText(const AnsiString& text) {
    const int32_t start = text.Length() > 0 && text[0] == '-' ? 1 : 0;
    if (text.Length() == start) return false;
    for (int32_t i = start; i < text.Length(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

void UpdateDocTotals(TDBBaseMan& db, int32_t ToId, TWrittenRows& written) {
    TDataSet& row = OpenQuery(db, stmt::DocID, "Select ti_docid from TaxInfo where Ti_ToId = " + IntToStr(ToId));
    const AnsiString docId = row.Eof() ? AnsiString() : row.Fields(0).AsString();
    if (Trim(docId).IsEmpty()) return;
    if (!IsIntegerText(docId)) throw EConvertError("'" + docId + "' is not a valid document id");

    // Lock the document, which the roll-up writes, before reading the taxes
    // it sums: a concurrent payment of another of its taxes then either
    // fails here or has committed, and its receipt is in the list.
    // The list and price under the lock are what a read-back of a lost
    // commit compares with.
    TDataSet& locked = LockRows(db, stmt::LockDocument,
                                 "select doc_id, doc_fnum, Doc_Price, current_transaction from Documents where doc_id = " +
                                     docId + " with lock");
    written.NoteLockRead(locked);
    TDataSet& taxes =
        OpenQuery(db, stmt::AllTaxes, "Select distinct ti_fnum, ti_fallsum from TaxInfo where ti_docid = " + docId);
    AnsiString list;
    double sum = 0;
    for (; !taxes.Eof(); taxes.Next()) {
        TField& fnum = taxes.FieldByName("ti_fnum");
        if (!fnum.IsNull()) list += fnum.AsString() + ";";
        TField& fallSum = taxes.FieldByName("ti_FallSum");
        if (!fallSum.IsNull()) sum += fallSum.AsFloat();
    }
    if (!list.IsEmpty()) list.SetLength(list.Length() - 1);
    list = LimitReceiptList(list);

    const bool found = !locked.IsEmpty();
    const AnsiString update = written.Update("Update Documents set ", " where doc_id = ", std::stoi(docId.ToStd()), found)
                                  .Text("doc_fnum = ", list, found ? &locked.FieldByName("doc_fnum") : nullptr)
                                  .Amount(", Doc_Price = ", sum, found ? &locked.FieldByName("Doc_Price") : nullptr)
                                  .Sql();
    RunStatement(db, stmt::UpdDocs, update);
}

}  // namespace paysync
