// UpdateDocTotals: rebuilds a document's receipt list and price from all its
// tax rows, inside the running transaction of a tax payment.
#include <string>

#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "sync/CommitCheck.h"
#include "sync/Steps.h"
#include "sync/Tables.h"
#include "text/CommaToPoint.h"
#include "text/PaymentTexts.h"
#include "text/strAndcode.h"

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

/// Writes doc_fnum (the distinct fiscal numbers, ";"-joined, limited) and
/// Doc_Price (the sum of the distinct full amounts) of the document of tax
/// row ToId. Writes nothing when the row or its document id is missing. A
/// failure is raised to the caller, whose unit of work it ends.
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
    TDataSet& locked = OpenQuery(db, stmt::LockDocument,
                                 "select doc_id, doc_fnum, Doc_Price from Documents where doc_id = " + docId +
                                     " with lock");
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

    const AnsiString price = AmountLiteral(sum);
    if (!locked.IsEmpty()) {
        TWrittenRow& docRow = written.Row("Documents", "doc_id", std::stoi(docId.ToStd()));
        docRow.Wrote("doc_fnum", TColumnForm::Text, &locked.FieldByName("doc_fnum"), WrittenCell(list));
        docRow.Wrote("Doc_Price", TColumnForm::Amount, &locked.FieldByName("Doc_Price"), WrittenCell(price));
    }
    RunStatement(db, stmt::UpdDocs,
                 "Update Documents set doc_fnum = \"" + EscapeQuotes(list) + "\", Doc_Price = " + price +
                     " where doc_id = " + docId);
}

}  // namespace paysync
