// Option values as a user types them: whole numbers, amounts and ISO dates,
// each refused with a message that names what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace paysync::cli {

/// A 32-bit signed whole number in decimal digits, with an optional minus
/// sign. Throws std::invalid_argument with a message for the user.
int32_t ParseInt32(std::string_view text);

/// An amount as typed: its value and the digits it was written with.
struct TAmount {
    double Value = 0;
    bool Negative = false;      ///< a minus sign and a value other than zero
    int IntegerDigits = 0;      ///< digits before the point, leading zeros left out
    int Decimals = 0;           ///< digits after the point, trailing zeros left out
    std::string Text;           ///< as typed
};

/// A decimal number with a point as separator (12, 12.5, -3.40, .5).
/// Throws std::invalid_argument for anything else (exponents, commas,
/// "inf"). Any number of decimals is taken here; CheckAmount judges them.
TAmount ParseAmount(std::string_view text);

/// What a column holds: precision digits of which scale after the point.
struct TAmountRange {
    int Precision = 15;
    int Scale = 2;
    /// The largest amount it holds, as text (9999999999999.99).
    std::string Largest() const;
};

/// Throws std::invalid_argument when the amount has more decimals than the
/// range's scale, more digits before the point than the range allows, or is
/// negative without allowNegative. `column` names the column in the message.
void CheckAmount(const TAmount& amount, const TAmountRange& range, const std::string& column, bool allowNegative);

/// YYYY-MM-DD, optionally followed by "T" or a blank and hh:mm or hh:mm:ss,
/// as a date-time value (days since 30 December 1899, the time of day as
/// the fraction). Throws std::invalid_argument naming the part that is
/// wrong ("hour 25 is not an hour (00 to 23)").
double ParseIsoDateTime(std::string_view text);

/// The current local time as a date-time value, to the minute.
double CurrentMinute();

}  // namespace paysync::cli
