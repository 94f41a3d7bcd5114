// SyncTaxInfoProc: the payment, the cancellation and the document totals of
// one tax row, in one transaction of the library's manager.
#include "dbman/ibx/CallBound.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "sync/CommitCheck.h"
#include "sync/Steps.h"
#include "sync/SyncDLL.h"
#include "sync/Tables.h"
#include "text/CommaToPoint.h"
#include "text/PaymentTexts.h"
#include "text/strAndcode.h"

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
    const ibx::TCallBound bound;  // a server that stops answering cuts the call off
    TDBBaseMan* db = nullptr;  // a call refused before it has a manager rolls nothing back
    try {
        if (WritePayment) CheckFiscalNumber(FNum);  // a cancellation alone writes none
        db = &PaymentManager();
        db->StartTransaction();
        TDataSet& tax = OpenQuery(*db, stmt::GetTaxByTOId, Format("Select * from TaxInfo where TI_TOID = %d", {ToId}));
        if (tax.IsEmpty()) return;  // no such row: the transaction stays open for the next call

        // The row is locked only when this call writes it, and what is
        // written back is taken from the locked read: another desk's change
        // then either holds the lock (and this call fails at once) or is
        // committed and read here. A call that writes nothing to the row
        // neither waits for it nor fires its update triggers.
        TTaxWrites writes = Decide(tax, WritePayment, MarkCancelled);
        TWrittenRows written;
        if (writes.Any()) {
            TDataSet& locked = OpenQuery(
                *db, stmt::LockTaxInfo,
                Format("select ti_fnum, ti_flags, ti_coment from TaxInfo where ti_toid = %d with lock", {ToId}));
            writes = Decide(locked, WritePayment, MarkCancelled);
            const AnsiString flags = writes.Any() ? locked.FieldByName("ti_flags").AsString() : AnsiString();

            if (writes.payment) {
                const AnsiString paidFlags = PaidFlags(flags);
                TWrittenRow& row = written.Row("TaxInfo", "ti_toid", ToId);
                row.Wrote("ti_fnum", TColumnForm::Text, &locked.FieldByName("ti_fnum"), WrittenCell(FNum));
                row.Wrote("ti_fid", TColumnForm::Integer, nullptr, WrittenCell(IntToStr(FId)));
                row.Wrote("ti_fdate", TColumnForm::DateTime, nullptr, WrittenCell(DateTimeToText(FDate) + ":00"));
                row.Wrote("ti_paidsum", TColumnForm::Amount, nullptr, WrittenCell(AmountLiteral(PaidSum)));
                row.Wrote("ti_DDS", TColumnForm::Amount, nullptr, WrittenCell(AmountLiteral(DDS)));
                row.Wrote("ti_lihvi", TColumnForm::Amount, nullptr, WrittenCell(AmountLiteral(Lihvi)));
                row.Wrote("ti_FallSum", TColumnForm::Amount, nullptr, WrittenCell(AmountLiteral(FallSum)));
                row.Wrote("ti_flags", TColumnForm::Text, &locked.FieldByName("ti_flags"), WrittenCell(paidFlags));
                RunStatement(*db, stmt::UpdateTaxInfo,
                             Format("Update TaxInfo set ti_fnum = \"%s\", ti_fid = %d, ti_fdate = \"%s\", "
                                    "ti_paidsum = %s, ti_DDS = %s, ti_lihvi = %s, ti_FallSum = %s, "
                                    "ti_flags = \"%s\" where ti_toid = %d",
                                    {EscapeQuotes(FNum), FId, DateTimeToText(FDate), AmountLiteral(PaidSum),
                                     AmountLiteral(DDS), AmountLiteral(Lihvi), AmountLiteral(FallSum),
                                     EscapeQuotes(paidFlags), ToId}));
            }

            if (writes.cancellation) {
                AnsiString cancelled = flags;
                char* chars = cancelled.UniqueData();
                chars[2] = '1';
                chars[0] = '1';
                const AnsiString comment =
                    AnsiString(CancelMarkHead) + locked.FieldByName("ti_coment").AsString() + CancelMarkTail;
                TWrittenRow& row = written.Row("TaxInfo", "ti_toid", ToId);
                row.Wrote("ti_flags", TColumnForm::Text, &locked.FieldByName("ti_flags"), WrittenCell(cancelled));
                row.Wrote("ti_coment", TColumnForm::Text, &locked.FieldByName("ti_coment"), WrittenCell(comment));
                RunStatement(*db, stmt::UpdateTaxInfo,
                             "Update TaxInfo set ti_flags = \"" + EscapeQuotes(cancelled) + "\", ti_coment=\"" +
                                 EscapeQuotes(comment) + "\" where ti_toid = " + IntToStr(ToId));
            }
        }

        if (UpdateDocument) UpdateDocTotals(*db, ToId, written);
        CommitSettled(*db, written);
    } catch (...) {
        FailPaymentCall(db, "SyncTaxInfoProc", ErrorText);
    }
    if (UpdateDocument) db->CloseDB();
}

}  // namespace paysync
