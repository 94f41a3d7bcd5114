// Formatting and string functions of the run-time layer. Numbers are written
// with std::to_chars, which ignores the C locale; the decimal separator is
// DecimalSeparator alone.
#include "rtl/SysUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "rtl/Exception.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/time.h>
#endif

namespace paysync {

// Turns numbers, dates and argument lists into text and offers byte-wise string helpers. Format
// and FormatDateTime walk a pattern from left to right, gather the output in a std::string and
// convert it to an AnsiString at the end. Dates pass through DecodeDateTime and EncodeDateTime,
// which check ranges and use CivilFromDays and DaysFromCivil for the calendar arithmetic.
// DecimalSeparator is the one piece of changeable shared state, read at each floating-point
// conversion. Malformed patterns and dates out of range raise EConvertError.
char DecimalSeparator = '.';

namespace {

constexpr double kMinDateTime = -693593.0;        // 01.01.0001 00:00
constexpr double kMaxDateTime = 2958466.0;        // 01.01.10000 00:00, excluded
constexpr int64_t kMsecPerDay = 86400000;
constexpr int64_t kUnixEpochDay = 25569;          // 01.01.1970 as a day number

// Proleptic Gregorian calendar, days relative to 1970-01-01.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    // Moves day zero to 1 March of year 0, so that years start in March and a leap day falls at
    // the end of its year.
    z += 719468;
    // An era is 400 years, or 146097 days. Negative values are shifted first because C++ division
    // truncates toward zero: -1 must belong to era -1, not 0.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days so that a division by 365 gives the year of the era. For 1970-01-01,
    // doe is 135080 and yoe is 369.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month number counted from March as 0. For 1970-01-01, doy is 306 and mp is 10, which gives
    // day 1, month 1 and, with the January correction, year 1600 + 369 + 1.
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

// Inverse of CivilFromDays, with the same March-based year. For 2000-03-01 the era is 5 and doe is
// 0, so the result is 730485 - 719468 = 11017. The arguments are not checked here; EncodeDateTime
// does that.
int64_t DaysFromCivil(int y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// The digit count is a minimum: 5 at two digits gives 05, while 123 stays 123.
void AppendPadded(std::string& out, uint64_t value, int digits) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    for (int n = int(end - buf); n < digits; ++n) out += '0';
    out.append(buf, end);
}

// Fixed-point text rounded half away from zero on the value's exact decimal
// expansion: 0.125 at two decimals is 0.13, as the host's run-time library
// and the database's numeric conversion round it (std::to_chars alone would
// round such a tie to even, 0.12). 2.675 lies below its tie as a double and
// stays 2.67.
std::string FloatText(double value, int precision) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (precision > 300) precision = 300;
    // Every double is a finite decimal: with its lowest mantissa bit at 2^-k
    // it has exactly k decimals, k at most 1074.
    int exponent = 0;
    // frexp scales the mantissa to 0.5 up to 1, so its lowest bit is worth 2^(exponent - 53). For
    // 0.125 the exponent is -2, and 55 decimals are enough to write the value without any
    // rounding.
    std::frexp(value, &exponent);
    const int exact = std::clamp(53 - exponent, 0, 1074);
    char buf[1600];  // up to 309 integer digits, the point, up to 1074 decimals
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, exact);
    if (ec != std::errc()) throw EConvertError("Floating-point value cannot be formatted");
    const std::string_view text(buf, size_t(end - buf));
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view decimals = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);

    std::string digits(whole);  // the integer digits, then `precision` decimals
    digits.append(decimals.substr(0, size_t(precision)));
    // Fills up with zeros when the exact expansion has fewer decimals than asked for, as with
    // large whole values that have none.
    digits.append(size_t(precision) - (digits.size() - whole.size()), '0');
    // The first dropped digit decides alone, since the expansion is exact: 0.125 at two decimals
    // holds 012, sees 5 and becomes 013.
    if (decimals.size() > size_t(precision) && decimals[size_t(precision)] >= '5') {
        // Carries through nines: 9.999 at two decimals holds 999, turns into 000 and gets a 1 in
        // front, giving 10.00.
        size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[i - 1];
    }

    std::string out;
    // -0.001 at two decimals is written without a sign, as 0.00.
    if (value < 0 && digits.find_first_not_of('0') != std::string::npos) out += '-';
    // Counted from the end after rounding, because a carry may have added an integer digit.
    const size_t wholeDigits = digits.size() - size_t(precision);
    out.append(digits, 0, wholeDigits);
    if (precision > 0) {
        out += DecimalSeparator;
        out.append(digits, wholeDigits, std::string::npos);
    }
    return out;
}

[[noreturn]] void BadFormat(const AnsiString& format) {
    throw EConvertError("Format '" + format + "' invalid or incompatible with argument");
}

}  // namespace

// Arguments are consumed in order, one for each conversion, and %% takes none. Arguments left over
// at the end are ignored.
AnsiString Format(const AnsiString& format, std::initializer_list<TFormatArg> args) {
    std::string out;
    const char* p = format.c_str();
    const char* const end = p + format.Length();
    auto arg = args.begin();
    while (p < end) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (++p < end && *p == '%') {
            out += *p++;
            continue;
        }
        bool left = false;
        if (p < end && *p == '-') {
            left = true;
            ++p;
        }
        int width = -1, precision = -1;
        // Leaves the target alone when no digit follows, so -1 keeps meaning "not given", while a
        // lone point means precision 0. Reading stops once the value reaches 100000, which
        // prevents overflow; a further digit is then taken as the conversion letter and refused.
        auto number = [&](int& into) {
            if (p < end && *p >= '0' && *p <= '9') {
                into = 0;
                while (p < end && *p >= '0' && *p <= '9' && into < 100000) into = into * 10 + (*p++ - '0');
            }
        };
        number(width);
        if (p < end && *p == '.') {
            ++p;
            precision = 0;
            number(precision);
        }
        if (p >= end || arg == args.end()) BadFormat(format);
        std::string piece;
        // Setting bit 0x20 accepts capital conversion letters as well.
        switch (*p | 0x20) {
            case 'd': {
                if (arg->GetKind() != TFormatArg::Kind::Int) BadFormat(format);
                const int64_t v = arg->AsInt();
                if (v < 0) piece += '-';
                // Negates in unsigned arithmetic, because the lowest int64 has no positive
                // counterpart: it gives 9223372036854775808. The sign is not counted in the
                // precision, so -5 with %.3d is -005.
                const uint64_t magnitude = v < 0 ? ~uint64_t(v) + 1 : uint64_t(v);
                AppendPadded(piece, magnitude, precision < 0 ? 1 : precision);
                break;
            }
            case 's': {
                if (arg->GetKind() != TFormatArg::Kind::Str) BadFormat(format);
                std::string_view s = arg->AsStr().View();
                // Precision cuts text and width pads it, so %14.14s always fills exactly 14 bytes.
                if (precision >= 0 && size_t(precision) < s.size()) s = s.substr(0, size_t(precision));
                piece.assign(s);
                break;
            }
            case 'f': {
                // Integers are not converted: passing one to %f raises the error.
                if (arg->GetKind() != TFormatArg::Kind::Float) BadFormat(format);
                piece = FloatText(arg->AsFloat(), precision < 0 ? 2 : precision);
                break;
            }
            default:
                BadFormat(format);
        }
        ++p;
        ++arg;
        // Width only pads and never cuts. An absent width is -1 and so never applies.
        if (width > int(piece.size())) {
            if (left)
                piece.append(size_t(width) - piece.size(), ' ');
            else
                piece.insert(0, size_t(width) - piece.size(), ' ');
        }
        out += piece;
    }
    return AnsiString(out);
}

// The range test is written as a negated condition so that NaN, for which both comparisons are
// false, is refused before the conversion to an integer.
TDateTimeParts DecodeDateTime(TDateTime value) {
    // The whole part is the day, the fraction the time of day on it, also
    // for negative values: -1.25 is 29.12.1899 06:00, and every value down to
    // (not including) -693594 still lies on 01.01.0001.
    if (!(value > kMinDateTime - 1 && value < kMaxDateTime))
        throw EConvertError("Invalid date-time value (years 1 to 9999 only)");
    // Truncation goes toward zero, and the distance from there is the time. For -1.25 the day is
    // -1 and 0.25 of a day is 21600000 ms, or 06:00; -0.5 and 0.5 both mean noon on day 0.
    int64_t days = int64_t(std::trunc(value));
    int64_t msec = std::llround(std::fabs(value - double(days)) * double(kMsecPerDay));
    if (msec >= kMsecPerDay) {
        // Rounded up to midnight: the next calendar day, which has the next
        // day number whatever the sign of the value.
        msec -= kMsecPerDay;
        ++days;
    }
    TDateTimeParts parts{};
    CivilFromDays(days - kUnixEpochDay, parts.Year, parts.Month, parts.Day);
    // Still needed after the first test: a value less than half a millisecond before the upper
    // limit rounds up into year 10000.
    if (parts.Year < 1 || parts.Year > 9999) throw EConvertError("Invalid date-time value (years 1 to 9999 only)");
    parts.Hour = int(msec / 3600000);
    parts.Minute = int(msec / 60000 % 60);
    parts.Second = int(msec / 1000 % 60);
    parts.Msec = int(msec % 1000);
    return parts;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    // The month test must stand before DaysInMonth, which uses month - 1 as a table index without
    // checking it.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        throw EConvertError("Invalid argument to date encode");
    const double date = double(DaysFromCivil(year, month, day) + kUnixEpochDay);
    // The largest count, 86399999 ms, fits in an int. 06:00 is 21600000 ms, which gives 0.25.
    const double time = double(((hour * 60 + minute) * 60 + second) * 1000 + msec) / double(kMsecPerDay);
    // Before 30.12.1899 the time of day counts away from zero, as the date
    // part does.
    return date < 0 ? date - time : date + time;
}

AnsiString FormatDateTime(const AnsiString& pattern, TDateTime value) {
    const TDateTimeParts t = DecodeDateTime(value);
    std::string out;
    const char* p = pattern.c_str();
    const char* const end = p + pattern.Length();
    // Remembers the last date or time letter, past separators and quoted text. In "hh:mm" the M
    // therefore means minutes, but in "hh:nn mm" the last letter is N and the M is the month.
    char lastLetter = 0;
    while (p < end) {
        const char c = *p;
        const char upper = char(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (c == '"' || c == '\'') {
            // An unclosed quote takes the rest of the pattern as literal text.
            const char* close = static_cast<const char*>(std::memchr(p + 1, c, size_t(end - p - 1)));
            const char* stop = close ? close : end;
            out.append(p + 1, stop);
            p = close ? close + 1 : end;
            continue;
        }
        // Measures a run of one pattern letter, ignoring case. Other characters are handled one at
        // a time.
        int count = 1;
        while (p + count < end && (p[count] | 0x20) == (c | 0x20) && std::strchr("DMYHNSZ", upper)) ++count;
        switch (upper) {
            case 'D': AppendPadded(out, t.Day, count >= 2 ? 2 : 1); break;
            case 'M':
                if (lastLetter == 'H')
                    AppendPadded(out, t.Minute, count >= 2 ? 2 : 1);
                else
                    AppendPadded(out, t.Month, count >= 2 ? 2 : 1);
                break;
            case 'Y':
                // One or two letters give the last two digits, so 2005 is 05; three or more give
                // 2005.
                if (count <= 2)
                    AppendPadded(out, t.Year % 100, 2);
                else
                    AppendPadded(out, t.Year, 4);
                break;
            case 'H': AppendPadded(out, t.Hour, count >= 2 ? 2 : 1); break;
            case 'N': AppendPadded(out, t.Minute, count >= 2 ? 2 : 1); break;
            case 'S': AppendPadded(out, t.Second, count >= 2 ? 2 : 1); break;
            // Two letters already give three digits: 7 ms is 7 with "z" and 007 with "zz" or
            // "zzz".
            case 'Z': AppendPadded(out, t.Msec, count >= 2 ? 3 : 1); break;
            default: out.append(p, size_t(count)); break;
        }
        if (std::strchr("DMYHNSZ", upper)) lastLetter = upper;
        p += count;
    }
    return AnsiString(out);
}

TDateTime Now() {
    int year, month, day, hour, minute, second, msec;
#ifdef _WIN32
    SYSTEMTIME st;
    GetLocalTime(&st);
    year = st.wYear, month = st.wMonth, day = st.wDay;
    hour = st.wHour, minute = st.wMinute, second = st.wSecond, msec = st.wMilliseconds;
#else
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    const time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    year = tm.tm_year + 1900, month = tm.tm_mon + 1, day = tm.tm_mday;
    // A leap second may be reported as 60, which EncodeDateTime would refuse, so it is held at 59.
    hour = tm.tm_hour, minute = tm.tm_min, second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    msec = int(tv.tv_usec / 1000);
#endif
    return EncodeDateTime(year, month, day, hour, minute, second, msec);
}

AnsiString Trim(const AnsiString& s) {
    // Read as unsigned, since bytes from 0x80 up could otherwise be negative and be trimmed as
    // blanks.
    const auto* p = reinterpret_cast<const unsigned char*>(s.c_str());
    int32_t first = 0, last = s.Length() - 1;
    while (first <= last && p[first] <= ' ') ++first;
    while (last >= first && p[last] <= ' ') --last;
    // For blank or empty text first ends one past last, the count is 0 and SubString returns the
    // empty string. With nothing to trim it returns a string sharing the same block.
    return s.SubString(first, last - first + 1);
}

namespace {

AnsiString MapAscii(const AnsiString& s, char from, char to) {
    std::string r(s.View());
    for (char& c : r)
        if (c >= from && c <= to) c = char(c ^ ('a' ^ 'A'));
    return AnsiString(r);
}

}  // namespace

AnsiString LowerCase(const AnsiString& s) { return MapAscii(s, 'A', 'Z'); }
AnsiString UpperCase(const AnsiString& s) { return MapAscii(s, 'a', 'z'); }

std::vector<AnsiString> SplitLines(const AnsiString& text) {
    std::vector<AnsiString> lines;
    const std::string_view all = text.View();
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = all.size();
        lines.emplace_back(all.substr(pos, end - pos));
        pos = end;
        // CR is tested before LF so that the pair counts as one line end. LF followed by CR counts
        // as two, with an empty line between.
        if (pos < all.size() && all[pos] == '\r') ++pos;
        if (pos < all.size() && all[pos] == '\n') ++pos;
    }
    return lines;
}

AnsiString StringReplace(const AnsiString& s, const AnsiString& oldPattern, const AnsiString& newPattern,
                         unsigned flags) {
    const int32_t n = oldPattern.Length();
    // An empty pattern would match everywhere without moving forward, so the text is returned
    // unchanged.
    if (n == 0 || s.Length() < n) return s;
    const bool ignoreCase = flags & rfIgnoreCase;
    const std::string_view text = s.View(), pattern = oldPattern.View();
    auto matchesAt = [&](size_t i) {
        // Ignoring case also covers the Cyrillic letters that SameText folds, and makes a
        // temporary string for each position tried.
        return ignoreCase ? SameText(AnsiString(text.substr(i, pattern.size())), oldPattern)
                          : text.compare(i, pattern.size(), pattern) == 0;
    };
    std::string out;
    size_t i = 0;
    while (i + pattern.size() <= text.size()) {
        if (matchesAt(i)) {
            out.append(newPattern.View());
            // Skips the whole match, so matches never overlap and inserted text is not searched
            // again: replacing all "aa" by "b" in "aaa" gives "ba".
            i += pattern.size();
            if (!(flags & rfReplaceAll)) break;
        } else {
            out += text[i++];
        }
    }
    // Adds what was not scanned: the rest after a single replacement, or a tail shorter than the
    // pattern.
    out.append(text.substr(i));
    return AnsiString(out);
}

AnsiString AnsiQuotedStr(const AnsiString& s, char quote) {
    std::string out;
    // Room for the text and the two outer quotes; doubled quotes inside may make it grow.
    out.reserve(size_t(s.Length()) + 2);
    out += quote;
    for (const char c : s.View()) {
        if (c == quote) out += quote;
        out += c;
    }
    out += quote;
    return AnsiString(out);
}

AnsiString IntToStr(int64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    // to_chars writes no final zero, so the length is passed on. The longest result, the lowest
    // int64, takes 20 characters.
    return AnsiString(buf, size_t(end - buf));
}

}  // namespace paysync
