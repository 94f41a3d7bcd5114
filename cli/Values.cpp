#include "cli/Values.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "rtl/Exception.h"
#include "rtl/SysUtils.h"

namespace paysync::cli {

namespace {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly `count` digits at text[at...].
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (!IsDigit(text[i])) return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

int32_t ParseInt32(std::string_view text) {
    int32_t value = 0;
    const char* const end = text.data() + text.size();
    // from_chars takes no '+' and no blanks: neither do we.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error == std::errc::invalid_argument || stop != end)
        throw std::invalid_argument(Quoted(text) + " is not a whole number");
    if (error == std::errc::result_out_of_range)
        throw std::invalid_argument(Quoted(text) + " is out of range (-2147483648 to 2147483647)");
    return value;
}

double ParseAmount(std::string_view text) {
    // Digits, at most one point, an optional leading minus; from_chars
    // alone would also take exponents, "inf" and "nan".
    bool digit = false, point = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else if (!(c == '-' && i == 0)) {
            throw std::invalid_argument(Quoted(text) + " is not an amount (write it as 12.50)");
        }
    }
    if (!digit) throw std::invalid_argument(Quoted(text) + " is not an amount (write it as 12.50)");
    double value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (error != std::errc() || stop != end || !std::isfinite(value))
        throw std::invalid_argument(Quoted(text) + " is not an amount (write it as 12.50)");
    return value;
}

double ParseIsoDateTime(std::string_view text) {
    const std::string expected = " is not a date (write 2025-12-19 or 2025-12-19T14:03)";
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const bool dateOk = Digits(text, 0, 4, year) && text.size() >= 10 && text[4] == '-' && Digits(text, 5, 2, month) &&
                        text[7] == '-' && Digits(text, 8, 2, day);
    if (!dateOk) throw std::invalid_argument(Quoted(text) + expected);
    if (text.size() > 10) {
        const bool timeOk = (text[10] == 'T' || text[10] == ' ') && Digits(text, 11, 2, hour) && text.size() >= 16 &&
                            text[13] == ':' && Digits(text, 14, 2, minute) &&
                            (text.size() == 16 || (text.size() == 19 && text[16] == ':' && Digits(text, 17, 2, second)));
        if (!timeOk) throw std::invalid_argument(Quoted(text) + expected);
    }
    try {
        return EncodeDateTime(year, month, day, hour, minute, second);
    } catch (const EConvertError&) {
        throw std::invalid_argument(Quoted(text) + " is not a day of the calendar");
    }
}

double CurrentMinute() {
    const TDateTimeParts now = DecodeDateTime(Now());
    return EncodeDateTime(now.Year, now.Month, now.Day, now.Hour, now.Minute);
}

}  // namespace paysync::cli
