// The run-time library's formatting and string functions, as far as the
// library uses them. None depends on the C locale.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "rtl/AnsiString.h"

namespace paysync {

/// Days since 30 December 1899; the fraction is the time of day.
using TDateTime = double;

/// Decimal separator of every number Format writes. '.' unless changed.
extern char DecimalSeparator;

/// One argument of Format: an integer, a text or a floating-point number.
class TFormatArg {
public:
    enum class Kind { Int, Str, Float };
    TFormatArg(int32_t v) : fkind(Kind::Int), fint(v) {}
    TFormatArg(int64_t v) : fkind(Kind::Int), fint(v) {}
    TFormatArg(double v) : fkind(Kind::Float), ffloat(v) {}
    TFormatArg(const AnsiString& v) : fkind(Kind::Str), fstr(v) {}
    TFormatArg(const char* v) : fkind(Kind::Str), fstr(v) {}
    Kind GetKind() const { return fkind; }
    int64_t AsInt() const { return fint; }
    double AsFloat() const { return ffloat; }
    const AnsiString& AsStr() const { return fstr; }

private:
    Kind fkind;
    int64_t fint = 0;
    double ffloat = 0;
    AnsiString fstr;
};

/// %d, %s, %f with optional width and precision (%7.2f, %14.14s), %%, and
/// '-' for left alignment. A missing or mistyped argument raises
/// EConvertError. Floating-point numbers use DecimalSeparator.
AnsiString Format(const AnsiString& format, std::initializer_list<TFormatArg> args);

/// Date and time parts; Msec 0..999.
struct TDateTimeParts {
    int Year, Month, Day, Hour, Minute, Second, Msec;
};
/// Rounds to the nearest millisecond. Raises EConvertError for values whose
/// year is outside 1..9999, and for NaN and the infinities.
TDateTimeParts DecodeDateTime(TDateTime value);
/// Raises EConvertError for parts out of range.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0);

/// Patterns: d dd m mm yy yyyy h hh n nn s ss z zzz, ':' (time separator),
/// text in double or single quotes, any other character as it stands.
/// "mm" right after an hour is minutes, as in the host's library.
AnsiString FormatDateTime(const AnsiString& pattern, TDateTime value);

/// The current local time.
TDateTime Now();

/// Removes leading and trailing characters with codes up to 32.
AnsiString Trim(const AnsiString& s);

/// The ASCII letters of s in lower (upper) case; every other byte, the
/// code page's own letters included, stays as it is.
AnsiString LowerCase(const AnsiString& s);
AnsiString UpperCase(const AnsiString& s);

/// The lines of text, each without its line end (CR LF, LF or CR). Blank
/// lines are kept as empty lines; a line end at the very end starts no
/// further line, so an empty text has no lines.
std::vector<AnsiString> SplitLines(const AnsiString& text);

enum TReplaceFlags : unsigned { rfReplaceAll = 1, rfIgnoreCase = 2 };
AnsiString StringReplace(const AnsiString& s, const AnsiString& oldPattern, const AnsiString& newPattern,
                         unsigned flags);

/// Quote + s with every Quote doubled + Quote.
AnsiString AnsiQuotedStr(const AnsiString& s, char quote);

AnsiString IntToStr(int64_t value);

}  // namespace paysync
