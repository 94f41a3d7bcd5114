// The checks of the values a payment call is given, made before they are
// written.
#pragma once

#include <cstdint>

#include "rtl/AnsiString.h"

namespace paysync {

/// Refuses (ERefused, InvalidInput) NaN and the infinities, which have no
/// literal, and an amount whose cents no exact numeric of 18 digits holds
/// (its literal would be no number to the server). Notes the step
/// "Amount" when it refuses.
void CheckAmount(double value);

/// Refuses (ERefused, InvalidInput) a date that has no literal: not finite,
/// or outside the years 1 to 9999. Notes the step "FDate" when it refuses.
void CheckDate(double value);

/// Refuses, before the call touches the database, a fiscal receipt number
/// that a payment cannot be stored with: empty or blank (the row would
/// still read as unpaid, and the next payment would overwrite it), or
/// holding a byte below 32 (NUL, CR, LF, TAB, ...) or ";", which would break
/// the payment lines of a decree and the entries of a receipt list apart.
/// Raises ERefused (InvalidInput) naming the fault; notes the step "FNum".
void CheckFiscalNumber(const AnsiString& FNum);

/// Refuses the update of penal decree DecreeId when its text, which carries
/// the decree's whole payment information, is longer than a statement can
/// be: raises ERefused (DecreeFull) naming the decree and the reason.
void CheckDecreeUpdate(int32_t DecreeId, const AnsiString& PayInfo, const AnsiString& SQL);

}  // namespace paysync
