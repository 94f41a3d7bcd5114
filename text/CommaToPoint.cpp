// Amount literals: always a point as decimal separator.
#include "text/CommaToPoint.h"

#include <cstdlib>

#include "rtl/SysUtils.h"

namespace paysync {

AnsiString CommaToPoint(const AnsiString& s) { return StringReplace(s, ",", ".", rfReplaceAll); }

AnsiString AmountText(double value) { return CommaToPoint(Format("%7.2f", {value})); }

double AmountAtCents(double value) { return std::strtod(AmountText(value).c_str(), nullptr); }

}  // namespace paysync
