// SinhTakeInfoProcbyDoc: the payment (or its cancellation) of a penal
// decree, found through its document, in one transaction of the library's
// manager.
#include "log/ODSLog.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "sync/CallFailure.h"
#include "sync/CommitCheck.h"
#include "sync/InputChecks.h"
#include "sync/ManagerSteps.h"
#include "sync/StatementNames.h"
#include "sync/SyncDLL.h"
#include "sync/WrittenRows.h"
#include "text/CommaToPoint.h"
#include "text/PaymentTexts.h"

namespace paysync {
namespace {

constexpr int32_t PenalDecreeKind = 3;  // doc_plugid of a document with a punitivedecree row

}  // namespace

void SinhTakeInfoProcbyDoc(int32_t DocumentId, const AnsiString& FNum, bool MarkCancelled, double PaidSum,
                           TDateTime FDate, AnsiString& ErrorText) {
    ErrorText = AnsiString();
    LogAction("SinhTakeInfoProcbyDoc", laEnterIn);
    LastOutcome = TCallOutcome();
    TDBBaseMan* db = nullptr;  // a call refused before it has a manager rolls nothing back
    try {
        db = &PaymentManager();
        db->StartTransaction();
        TDataSet& doc =
            OpenQuery(*db, stmt::DInfoQuery, Format("Select doc_fnum,doc_plugid from documents where doc_id=%d", {DocumentId}));
        if (doc.IsEmpty()) {
            NoteSuccess(TOutcome::NoRow);
            return;  // no such document: the transaction stays open for the next call
        }

        // Only a penal decree's rows are written, and only they are locked;
        // the list, the payment information and the sum are written back
        // whole from the locked reads, deciding again on the locked
        // document. Any other document is read and left alone.
        TWrittenRows written;
        TDataSet* lockedDoc = nullptr;
        if (doc.FieldByName("doc_plugid").AsInteger() == PenalDecreeKind) {
            lockedDoc = &LockRows(
                *db, stmt::LockDocument,
                Format("select doc_fnum, doc_plugid, current_transaction from documents where doc_id = %d with lock",
                       {DocumentId}));
            written.NoteLockRead(*lockedDoc);
            if (lockedDoc->IsEmpty() || lockedDoc->FieldByName("doc_plugid").AsInteger() != PenalDecreeKind)
                lockedDoc = nullptr;
        }
        if (lockedDoc) {
            AnsiString list = lockedDoc->FieldByName("doc_fnum").AsString();
            OpenQuery(*db, stmt::DInfoQuery,
                      Format("select pdec_payinfo,pdec_paysum from punitivedecree where pdec_id=%d", {DocumentId}));
            TDataSet& decree = LockRows(
                *db, stmt::LockDecree,
                Format("select pdec_payinfo, pdec_paysum, current_transaction from punitivedecree where pdec_id = %d "
                       "with lock",
                       {DocumentId}));
            written.NoteLockRead(decree);
            // A penal decree without its decree row has nowhere to keep the
            // payment: the call fails before it writes anything, rather
            // than add a receipt to the document's list alone.
            if (decree.IsEmpty())
                throw Exception(Format("Document %d is a penal decree without its punitivedecree row (pdec_id %d): "
                                       "the payment has nowhere to be stored, and nothing was written",
                                       {DocumentId, DocumentId}));
            // Its receipt goes into every line and entry, cancellations too.
            CheckFiscalNumber(FNum);
            CheckDate(FDate);
            AnsiString info = decree.FieldByName("pdec_payinfo").AsString();
            const double paid = decree.FieldByName("pdec_paysum").AsFloat();

            const AnsiString receipt = MarkCancelled ? AnsiString(CancelReceiptPrefix) + FNum : FNum;
            CheckAmount(PaidSum);
            // Taken at the cents its payment line shows, so that the paid
            // sum stays the sum of the lines.
            const double amount = AmountAtCents(MarkCancelled ? -PaidSum : PaidSum);
            const AnsiString day = FormatDateTime("dd.mm.yy", FDate);
            info += DecreePaymentLine(receipt, day, amount);
            list += ";" + DecreeReceiptEntry(receipt, day);

            const double total = paid + amount;
            CheckAmount(total);
            const AnsiString decreeUpdate =
                written.Update("Update punitivedecree set ", " where pdec_id=", DocumentId)
                    .Date("pdec_paydate=", FDate)
                    .Text(",pdec_payinfo=", info, &decree.FieldByName("pdec_payinfo"))
                    .Amount(", pdec_paysum=", total, &decree.FieldByName("pdec_paysum"))
                    .Sql();
            CheckDecreeUpdate(DocumentId, info, decreeUpdate);
            RunStatement(*db, stmt::DInfoUpdate, decreeUpdate);

            // Cut before the leading ";" of an empty old list is dropped.
            list = LimitReceiptList(list);
            if (!list.IsEmpty() && list[0] == ';') list = list.SubString(1, list.Length() - 1);
            RunStatement(*db, stmt::DInfoUpdate,
                         written.Update("Update documents set ", " where doc_id=", DocumentId)
                             .Text("doc_fnum=", list, &lockedDoc->FieldByName("doc_fnum"))
                             .Sql());
        }
        CommitSettled(*db, written);
        NoteSuccess(lockedDoc ? TOutcome::Done : TOutcome::NotDecree);
    } catch (...) {
        FailPaymentCall(db, "SinhTakeInfoProcbyDoc", ErrorText);
    }
    db->CloseDB();
    LogAction("SinhTakeInfoProcbyDoc", laExit);
}

}  // namespace paysync
