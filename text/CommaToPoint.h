// Numbers written into SQL texts: always with a point.
#pragma once

#include "rtl/AnsiString.h"

namespace paysync {

/// Every comma replaced by a point.
AnsiString CommaToPoint(const AnsiString& s);

/// The amount literal: "%7.2f" passed through CommaToPoint (12.5 gives
/// "  12.50").
AnsiString AmountText(double value);

}  // namespace paysync
