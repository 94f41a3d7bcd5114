// SyncTaxInfoProc: the payment, the cancellation and the document totals of
// one tax row, in one transaction of the library's manager.
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "sync/Steps.h"
#include "sync/SyncDLL.h"
#include "sync/Tables.h"
#include "text/CommaToPoint.h"
#include "text/strAndcode.h"

namespace paysync {
namespace {

// Flags after a payment: "1" and the old positions 2 to 20 when the first is
// "0", else unchanged.
AnsiString PaidFlags(const AnsiString& flags) {
    if (flags.Length() == 0 || flags[0] != '0') return flags;
    return AnsiString("1") + flags.SubString(1, 19);
}

}  // namespace

void SyncTaxInfoProc(int32_t ToId, const AnsiString& FNum, bool WritePayment, bool MarkCancelled, double PaidSum,
                     double DDS, double Lihvi, double FallSum, TDateTime FDate, int32_t FId, bool UpdateDocument,
                     AnsiString& ErrorText) {
    ErrorText = AnsiString();
    TDBBaseMan* db = DBMan.get();
    try {
        db = &PaymentManager();
        db->StartTransaction();
        RunStatement(*db, stmt::LockTaxInfo, Format("update TaxInfo set ti_toid = ti_toid where ti_toid = %d", {ToId}));
        // Stays open on the row as it stood before this call's updates; they
        // run under other names.
        TDataSet& tax = OpenQuery(*db, stmt::GetTaxByTOId, Format("Select * from TaxInfo where TI_TOID = %d", {ToId}));
        if (tax.IsEmpty()) return;  // no such row: the transaction stays open for the next call

        if (WritePayment && Trim(tax.FieldByName("ti_fnum").AsString()).IsEmpty()) {
            const AnsiString flags = PaidFlags(tax.FieldByName("ti_flags").AsString());
            RunStatement(*db, stmt::UpdateTaxInfo,
                         Format("Update TaxInfo set ti_fnum = \"%s\", ti_fid = %d, ti_fdate = \"%s\", "
                                "ti_paidsum = %s, ti_DDS = %s, ti_lihvi = %s, ti_FallSum = %s, "
                                "ti_flags = \"%s\" where ti_toid = %d",
                                {EscapeQuotes(FNum), FId, DateTimeToText(FDate), AmountLiteral(PaidSum), AmountLiteral(DDS),
                                 AmountLiteral(Lihvi), AmountLiteral(FallSum), EscapeQuotes(flags), ToId}));
        }

        if (MarkCancelled) {
            AnsiString flags = tax.FieldByName("ti_flags").AsString();
            if (flags.Length() >= 3 && flags[2] == '0') {
                char* chars = flags.UniqueData();
                chars[2] = '1';
                chars[0] = '1';
                const AnsiString comment =
                    AnsiString(CancelMarkHead) + tax.FieldByName("ti_coment").AsString() + CancelMarkTail;
                RunStatement(*db, stmt::UpdateTaxInfo,
                             "Update TaxInfo set ti_flags = \"" + EscapeQuotes(flags) + "\", ti_coment=\"" +
                                 EscapeQuotes(comment) + "\" where ti_toid = " + IntToStr(ToId));
            }
        }

        if (UpdateDocument) UpdateDocTotals(*db, ToId);
        db->Commit(false);
    } catch (const Exception& e) {
        if (db) db->Rollback(false);
        ErrorText = "Error : " + e.Message;
        throw;
    }
    if (UpdateDocument) db->CloseDB();
}

}  // namespace paysync
