// Whole numbers, amounts and ISO dates as the user types them.
#include "cli/Values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "rtl/SysUtils.h"

namespace paysync::cli {

namespace {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly `count` digits at text[at...].
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
    // Callers may ask beyond the end of a short text and simply get false. They ask for at most
    // four digits, so value cannot overflow.
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (!IsDigit(text[i])) return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// 1900 is not a leap year, 2000 is.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table and must be 1 to 12; ParseIsoDateTime checks it first.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

std::string TwoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

int32_t ParseInt32(std::string_view text) {
    int32_t value = 0;
    const char* const end = text.data() + text.size();
    // from_chars takes no '+' and no blanks: neither do we.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // On overflow from_chars still moves stop past the digits, so "99999999999" goes on to the
    // range message, while "99999999999x" leaves stop short of end and is refused here.
    if (text.empty() || error == std::errc::invalid_argument || stop != end)
        throw std::invalid_argument(Quoted(text) + " is not a whole number");
    if (error == std::errc::result_out_of_range)
        throw std::invalid_argument(Quoted(text) + " is out of range (-2147483648 to 2147483647)");
    return value;
}

// Keeps digit counts beside the double, so CheckAmount can judge what was typed without binary
// rounding. "-0012.50" gives IntegerDigits 2, Decimals 1, Value -12.5 and Negative true: leading
// and trailing zeros are not counted.
TAmount ParseAmount(std::string_view text) {
    const std::string bad = Quoted(text) + " is not an amount (write it as 12.50)";
    TAmount amount;
    amount.Text = std::string(text);
    size_t at = 0;
    const bool minus = !text.empty() && text[0] == '-';
    if (minus) ++at;
    std::string integer, fraction;
    bool point = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (IsDigit(c))
            (point ? fraction : integer) += c;
        else if (c == '.' && !point)
            point = true;
        else
            throw std::invalid_argument(bad);
    }
    // Digits on one side of the point are enough, as in ".5"; "-" or "." alone is refused.
    if (integer.empty() && fraction.empty()) throw std::invalid_argument(bad);
    const size_t firstDigit = integer.find_first_not_of('0');
    amount.IntegerDigits = firstDigit == std::string::npos ? 0 : int(integer.size() - firstDigit);
    const size_t lastDigit = fraction.find_last_not_of('0');
    amount.Decimals = lastDigit == std::string::npos ? 0 : int(lastDigit + 1);
    const char* const end = text.data() + text.size();
    // The scan above has already refused exponents and words such as "inf"; what can still fail is
    // a number outside the range of a double.
    const auto [stop, error] = std::from_chars(text.data(), end, amount.Value, std::chars_format::fixed);
    if (error != std::errc() || stop != end || !std::isfinite(amount.Value)) throw std::invalid_argument(bad);
    // "-0.00" has no counted digits, so it is not negative and needs no allowNegative in
    // CheckAmount.
    amount.Negative = minus && (amount.IntegerDigits > 0 || amount.Decimals > 0);
    if (amount.Value == 0) amount.Value = 0;  // no "-0.00" in a statement
    return amount;
}

// Precision 5 with Scale 2 gives "999.99"; Precision 2 with Scale 2 gives "0.99".
std::string TAmountRange::Largest() const {
    const int integerDigits = std::max(0, Precision - Scale);
    std::string text = integerDigits == 0 ? "0" : std::string(size_t(integerDigits), '9');
    if (Scale > 0) text += "." + std::string(size_t(Scale), '9');
    return text;
}

// Works on the digit counts, not on Value. With Precision 5 and Scale 2, "12.500" passes with one
// decimal, "1.234" fails on its three decimals, and "1234" fails because only three integer digits
// fit.
void CheckAmount(const TAmount& amount, const TAmountRange& range, const std::string& column, bool allowNegative) {
    if (amount.Decimals > range.Scale)
        throw std::invalid_argument(Quoted(amount.Text) + " has " + std::to_string(amount.Decimals) +
                                    " decimals; " + column + " keeps " + std::to_string(range.Scale) +
                                    " (nothing is rounded: write the amount as it is to be stored)");
    if (amount.IntegerDigits > range.Precision - range.Scale)
        throw std::invalid_argument(Quoted(amount.Text) + " is larger than " + column + " holds (at most " +
                                    range.Largest() + ")");
    if (amount.Negative && !allowNegative)
        throw std::invalid_argument(Quoted(amount.Text) +
                                    " is negative; add --allow-negative if a negative amount is meant");
}

// Checks the shape first and the ranges after, so "2025-13-01" gets a message about month 13
// rather than about the format. The accepted lengths are 10, 16 and 19 characters; time parts left
// out stay 0.
double ParseIsoDateTime(std::string_view text) {
    const std::string expected = " is not a date (write 2025-12-19, 2025-12-19T14:03 or 2025-12-19 14:03:05)";
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test must come before text[4] and text[7] are read.
    const bool dateOk = Digits(text, 0, 4, year) && text.size() >= 10 && text[4] == '-' && Digits(text, 5, 2, month) &&
                        text[7] == '-' && Digits(text, 8, 2, day);
    if (!dateOk) throw std::invalid_argument(Quoted(text) + expected);
    if (text.size() > 10) {
        // An hour without minutes, as in "2025-12-19T14", fails the length test, which also guards
        // text[13].
        const bool timeOk = (text[10] == 'T' || text[10] == ' ') && Digits(text, 11, 2, hour) && text.size() >= 16 &&
                            text[13] == ':' && Digits(text, 14, 2, minute) &&
                            (text.size() == 16 || (text.size() == 19 && text[16] == ':' && Digits(text, 17, 2, second)));
        if (!timeOk) throw std::invalid_argument(Quoted(text) + expected);
    }
    const std::string head = Quoted(text) + ": ";
    if (year < 1) throw std::invalid_argument(head + "year 0000 is not a year (0001 to 9999)");
    if (month < 1 || month > 12) throw std::invalid_argument(head + "month " + TwoDigits(month) + " is not a month (01 to 12)");
    // Must follow the month check, because DaysInMonth and kMonthNames are indexed by month - 1.
    // "2025-02-29" is refused with the range 01 to 28.
    if (day < 1 || day > DaysInMonth(year, month))
        throw std::invalid_argument(head + "day " + TwoDigits(day) + " is not a day of " + kMonthNames[month - 1] + " " +
                                    std::to_string(year) + " (01 to " + std::to_string(DaysInMonth(year, month)) + ")");
    if (hour > 23) throw std::invalid_argument(head + "hour " + TwoDigits(hour) + " is not an hour (00 to 23)");
    if (minute > 59) throw std::invalid_argument(head + "minute " + TwoDigits(minute) + " is not a minute (00 to 59)");
    if (second > 59) throw std::invalid_argument(head + "second " + TwoDigits(second) + " is not a second (00 to 59)");
    return EncodeDateTime(year, month, day, hour, minute, second);
}

double CurrentMinute() {
    // The clock is read once, so the parts belong to one moment; the seconds are then left out,
    // and 14:03:41 becomes 14:03.
    const TDateTimeParts now = DecodeDateTime(Now());
    return EncodeDateTime(now.Year, now.Month, now.Day, now.Hour, now.Minute);
}

}  // namespace paysync::cli
