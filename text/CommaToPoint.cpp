// Amount literals: always a point as decimal separator.
#include "text/CommaToPoint.h"

#include "rtl/SysUtils.h"

namespace paysync {

AnsiString CommaToPoint(const AnsiString& s) { return StringReplace(s, ",", ".", rfReplaceAll); }

AnsiString AmountText(double value) { return CommaToPoint(Format("%7.2f", {value})); }

}  // namespace paysync
