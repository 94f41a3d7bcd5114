// Numbers written into SQL texts: always with a point.
#pragma once

#include "rtl/AnsiString.h"

namespace paysync {

/// Every comma replaced by a point.
AnsiString CommaToPoint(const AnsiString& s);

/// The amount literal: "%7.2f" passed through CommaToPoint (12.5 gives
/// "  12.50").
AnsiString AmountText(double value);

/// The amount that AmountText(value) shows: value rounded to the cents as
/// its literal and a decree's payment line write it. A finite value only.
double AmountAtCents(double value);

}  // namespace paysync
