// SyncTaxInfoProc: the payment, the cancellation and the document totals of
// one tax row, in one transaction of the library's manager.
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "sync/CallFailure.h"
#include "sync/CommitCheck.h"
#include "sync/DocTotals.h"
#include "sync/InputChecks.h"
#include "sync/ManagerSteps.h"
#include "sync/StatementNames.h"
#include "sync/SyncDLL.h"
#include "sync/WrittenRows.h"
#include "text/PaymentTexts.h"

namespace paysync {
namespace {

// Flags after a payment: "1" and the old positions 2 to 20 when the first is
// "0", else unchanged.
AnsiString PaidFlags(const AnsiString& flags) {
    if (flags.Length() == 0 || flags[0] != '0') return flags;
    return AnsiString("1") + flags.SubString(1, 19);
}

// What a call writes to its tax row, decided from one read of it.
struct TTaxWrites {
    bool payment = false;       // the row has no fiscal number yet
    bool cancellation = false;  // the row is not cancelled yet

    bool Any() const { return payment || cancellation; }
};

TTaxWrites Decide(TDataSet& row, bool writePayment, bool markCancelled) {
    TTaxWrites writes;
    if (row.IsEmpty()) return writes;
    writes.payment = writePayment && Trim(row.FieldByName("ti_fnum").AsString()).IsEmpty();
    const AnsiString flags = row.FieldByName("ti_flags").AsString();
    writes.cancellation = markCancelled && flags.Length() >= 3 && flags[2] == '0';
    return writes;
}

}  // namespace

void SyncTaxInfoProc(int32_t ToId, const AnsiString& FNum, bool WritePayment, bool MarkCancelled, double PaidSum,
                     double DDS, double Lihvi, double FallSum, TDateTime FDate, int32_t FId, bool UpdateDocument,
                     AnsiString& ErrorText) {
    ErrorText = AnsiString();
    LastOutcome = TCallOutcome();
    TDBBaseMan* db = nullptr;  // a call refused before it has a manager rolls nothing back
    try {
        db = &PaymentManager();
        db->StartTransaction();
        TDataSet& tax = OpenQuery(*db, stmt::GetTaxByTOId, Format("Select * from TaxInfo where TI_TOID = %d", {ToId}));
        if (tax.IsEmpty()) {
            NoteSuccess(TOutcome::NoRow);
            return;  // no such row: the transaction stays open for the next call
        }

        // The row is locked only when this call writes it, and what is
        // written back is taken from the locked read: another desk's change
        // then either holds the lock (and this call fails at once) or is
        // committed and read here. A call that writes nothing to the row
        // neither waits for it nor fires its update triggers.
        TTaxWrites writes = Decide(tax, WritePayment, MarkCancelled);
        // The receipt is checked where a payment is written, before the
        // row is locked; a paid row keeps its payment whatever FNum holds.
        if (writes.payment) CheckFiscalNumber(FNum);
        TWrittenRows written;
        if (writes.Any()) {
            TDataSet& locked = LockRows(
                *db, stmt::LockTaxInfo,
                Format("select ti_fnum, ti_flags, ti_coment, current_transaction from TaxInfo where ti_toid = %d "
                       "with lock",
                       {ToId}));
            written.NoteLockRead(locked);
            writes = Decide(locked, WritePayment, MarkCancelled);
            const AnsiString flags = writes.Any() ? locked.FieldByName("ti_flags").AsString() : AnsiString();

            if (writes.payment) {
                CheckFiscalNumber(FNum);  // unpaid only under the lock
                CheckDate(FDate);
                const AnsiString update = written.Update("Update TaxInfo set ", " where ti_toid = ", ToId)
                                              .Text("ti_fnum = ", FNum, &locked.FieldByName("ti_fnum"))
                                              .Integer(", ti_fid = ", FId)
                                              .DateTime(", ti_fdate = ", FDate)
                                              .Amount(", ti_paidsum = ", PaidSum)
                                              .Amount(", ti_DDS = ", DDS)
                                              .Amount(", ti_lihvi = ", Lihvi)
                                              .Amount(", ti_FallSum = ", FallSum)
                                              .Text(", ti_flags = ", PaidFlags(flags), &locked.FieldByName("ti_flags"))
                                              .Sql();
                RunStatement(*db, stmt::UpdateTaxInfo, update);
            }

            if (writes.cancellation) {
                AnsiString cancelled = flags;
                char* chars = cancelled.UniqueData();
                chars[2] = '1';
                chars[0] = '1';
                const AnsiString comment =
                    AnsiString(CancelMarkHead) + locked.FieldByName("ti_coment").AsString() + CancelMarkTail;
                const AnsiString update = written.Update("Update TaxInfo set ", " where ti_toid = ", ToId)
                                              .Text("ti_flags = ", cancelled, &locked.FieldByName("ti_flags"))
                                              .Text(", ti_coment=", comment, &locked.FieldByName("ti_coment"))
                                              .Sql();
                RunStatement(*db, stmt::UpdateTaxInfo, update);
            }
        }

        if (UpdateDocument) UpdateDocTotals(*db, ToId, written);
        CommitSettled(*db, written);
        // Asked for a payment or a cancellation that the row has already:
        // nothing to do, whatever the roll-up wrote.
        NoteSuccess((WritePayment || MarkCancelled) && !writes.Any() ? TOutcome::AlreadyDone : TOutcome::Done);
    } catch (...) {
        FailPaymentCall(db, "SyncTaxInfoProc", ErrorText);
    }
    if (UpdateDocument) db->CloseDB();
}

}  // namespace paysync
