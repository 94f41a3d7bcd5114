// The texts in which values are written into SQL statements.
#pragma once

#include "rtl/AnsiString.h"
#include "rtl/SysUtils.h"

namespace paysync {

/// "dd.mm.yyyy hh:nn" (seconds dropped). Raises EConvertError outside years
/// 1..9999 and for NaN and the infinities.
AnsiString DateTimeToText(TDateTime value);

/// Every double quote written twice; not enclosed in quotes.
AnsiString EscapeQuotes(const AnsiString& s);

}  // namespace paysync
