// The texts the payment procedures write besides SQL literals: the receipt
// list of a document and its limit, the cancellation marks, a decree's
// payment line and receipt entry. Kept here so that whoever checks what was
// written computes them exactly as the procedures do.
#pragma once

#include <cstdint>

#include "rtl/AnsiString.h"

namespace paysync {

/// Longest doc_fnum the procedures write; a longer list becomes its first
/// ReceiptListKeep characters and "..".
inline constexpr int32_t MaxReceiptList = 50;
inline constexpr int32_t ReceiptListKeep = 46;

/// Windows-1251 texts.
/// "!!! Анулирана : " and " - Острикс Каса" around a cancelled tax's comment.
inline constexpr const char* CancelMarkHead = "!!! \xC0\xED\xF3\xEB\xE8\xF0\xE0\xED\xE0 : ";
inline constexpr const char* CancelMarkTail = " - \xCE\xF1\xF2\xF0\xE8\xEA\xF1 \xCA\xE0\xF1\xE0";
/// "!Ан. " before the receipt of a cancelled decree payment.
inline constexpr const char* CancelReceiptPrefix = "!\xC0\xED. ";

/// The first ReceiptListKeep characters and ".." when longer than
/// MaxReceiptList; else the list itself.
AnsiString LimitReceiptList(const AnsiString& list);

/// A decree's payment line: the receipt right-aligned in 14 characters (cut
/// to 14), "/", the day as "dd.mm.yy", a blank, the signed amount as
/// "%7.2f" with the run-time layer's decimal separator, and a line feed.
AnsiString DecreePaymentLine(const AnsiString& receipt, const AnsiString& day, double amount);

/// The first 15 characters of DecreePaymentLine: the receipt field and "/".
AnsiString DecreeReceiptField(const AnsiString& receipt);

/// The entry a decree payment appends to its document's receipt list: the
/// whole receipt, "/", the day.
AnsiString DecreeReceiptEntry(const AnsiString& receipt, const AnsiString& day);

}  // namespace paysync
