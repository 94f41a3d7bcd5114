// The receipt list limit and the decree payment texts.
#include "text/PaymentTexts.h"

#include "rtl/SysUtils.h"

namespace paysync {

AnsiString LimitReceiptList(const AnsiString& list) {
    if (list.Length() <= MaxReceiptList) return list;
    // A 50-character list passes whole; one of 51 shrinks to 48, 46 kept plus the two dots.
    return list.SubString(0, ReceiptListKeep) + "..";
}

AnsiString DecreePaymentLine(const AnsiString& receipt, const AnsiString& day, double amount) {
    // Width pads and precision cuts, so the slash is the 15th character whatever the receipt's
    // length.
    return Format("%14.14s/%s %7.2f", {receipt, day, amount}) + "\n";
}

// Keep this format equal to the start of DecreePaymentLine's, or the field stops matching its
// lines.
AnsiString DecreeReceiptField(const AnsiString& receipt) { return Format("%14.14s/", {receipt}); }

AnsiString DecreeReceiptEntry(const AnsiString& receipt, const AnsiString& day) {
    return Format("%s/%s", {receipt, day});
}

}  // namespace paysync
