// Option values as a user types them: whole numbers, amounts and ISO dates.
#pragma once

#include <cstdint>
#include <string_view>

namespace paysync::cli {

/// A 32-bit signed whole number in decimal digits, with an optional minus
/// sign. Throws std::invalid_argument with a message for the user.
int32_t ParseInt32(std::string_view text);

/// A finite decimal number with a point as separator (12, 12.5, -3.40).
/// Throws std::invalid_argument.
double ParseAmount(std::string_view text);

/// YYYY-MM-DD, optionally followed by "T" or a blank and hh:mm or hh:mm:ss,
/// as a date-time value (days since 30 December 1899, the time of day as
/// the fraction). Throws std::invalid_argument.
double ParseIsoDateTime(std::string_view text);

/// The current local time as a date-time value, to the minute.
double CurrentMinute();

}  // namespace paysync::cli
