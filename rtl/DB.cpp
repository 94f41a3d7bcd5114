// Parameter lists and the value conversions that parameters and fields
// share.
#include "rtl/DB.h"

#include <charconv>
#include <cmath>
#include <string>

#include "rtl/SysUtils.h"

namespace paysync {

namespace dbconvert {

AnsiString FloatToText(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    char buf[64];
    // With no format given, to_chars picks the shorter of plain and exponent notation and ignores
    // the locale, so the decimal mark is a point until the last step swaps it.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) throw EConvertError("Floating-point value cannot be formatted");
    std::string text(buf, end);
    // The exponent is rewritten as E without a plus sign: 1e+20 becomes 1E20, while 1e-05 keeps
    // its minus and zero as 1E-05.
    if (const auto e = text.find('e'); e != std::string::npos) {
        std::string exponent = text.substr(e + 1);
        if (!exponent.empty() && exponent[0] == '+') exponent.erase(0, 1);
        text = text.substr(0, e) + "E" + exponent;
    }
    if (const auto dot = text.find('.'); dot != std::string::npos) text[dot] = DecimalSeparator;
    return AnsiString(text);
}

int64_t TextToInteger(const AnsiString& text) {
    const AnsiString t = Trim(text);
    int64_t value = 0;
    const char* first = t.c_str();
    const char* last = first + t.Length();
    // from_chars takes a leading minus but not a plus, so the plus is skipped first.
    if (first != last && *first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, value);
    // The end check refuses a number followed by other text: "12a" stops at the "a" and raises.
    if (t.IsEmpty() || ec != std::errc() || end != last)
        throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

double TextToFloat(const AnsiString& text) {
    std::string t(Trim(text).View());
    // With a comma as separator "2,5" is parsed as "2.5"; "1,2,3" becomes "1.2.3", parsing stops
    // at the second point and the text is refused.
    for (char& c : t)
        if (c == DecimalSeparator) c = '.';
    size_t start = (!t.empty() && t[0] == '+') ? 1 : 0;
    double value = 0;
    auto [end, ec] = std::from_chars(t.data() + start, t.data() + t.size(), value);
    if (t.size() == start || ec != std::errc() || end != t.data() + t.size())
        throw EConvertError("'" + text + "' is not a valid floating point value");
    return value;
}

// The range test is a negated less-than so that NaN, which fails every comparison, raises as well.
int64_t RoundToInteger(double value) {
    // 2^63 itself is out of range; everything below it converts.
    if (!(std::fabs(value) < 9223372036854775807.0))
        throw EConvertError(FloatToText(value) + " is not a valid integer value");
    return int64_t(std::round(value));
}

AnsiString DateTimeText(double value) {
    const TDateTimeParts p = DecodeDateTime(value);
    // Milliseconds count here although the longer format leaves them out: a value half a second
    // past midnight shows 00:00:00.
    if (p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.Msec == 0) return FormatDateTime("dd.mm.yyyy", value);
    return FormatDateTime("dd.mm.yyyy hh:nn:ss", value);
}

}  // namespace dbconvert

int64_t TParam::AsInteger() const {
    switch (fkind) {
    case TValueKind::Null: return 0;
    case TValueKind::Integer: return fint;
    case TValueKind::Float:
    // A date-time rounds to the nearest day, so 2.75 (18:00) gives 3, the following day.
    case TValueKind::DateTime: return dbconvert::RoundToInteger(ffloat);
    case TValueKind::String: return dbconvert::TextToInteger(fstr);
    }
    return 0;
}

double TParam::AsFloat() const {
    switch (fkind) {
    case TValueKind::Null: return 0;
    // Beyond 2^53 a double cannot hold every integer, so large values may lose their last digits.
    case TValueKind::Integer: return double(fint);
    case TValueKind::Float:
    case TValueKind::DateTime: return ffloat;
    case TValueKind::String: return dbconvert::TextToFloat(fstr);
    }
    return 0;
}

AnsiString TParam::AsString() const {
    switch (fkind) {
    case TValueKind::Null: return AnsiString();
    case TValueKind::Integer: return IntToStr(fint);
    case TValueKind::Float: return dbconvert::FloatToText(ffloat);
    case TValueKind::DateTime: return dbconvert::DateTimeText(ffloat);
    case TValueKind::String: return fstr;
    }
    return AnsiString();
}

// All three value stores are copied whatever the kind; only fkind tells which one counts, as Clear
// leaves old contents behind. A null source makes this value null too.
void TParam::AssignValue(const TParam& other) {
    fkind = other.fkind;
    fint = other.fint;
    ffloat = other.ffloat;
    fstr = other.fstr;
    Bound = other.Bound;
}

// Duplicate names are not refused. The returned reference lasts only until the list next grows,
// since the vector may move its items.
TParam& TParams::Add(const AnsiString& name) {
    fitems.emplace_back();
    fitems.back().Name = name;
    return fitems.back();
}

// The first match in list order wins, so a later duplicate is reachable only by index.
TParam* TParams::FindParam(const AnsiString& name) {
    for (TParam& p : fitems)
        if (SameText(p.Name, name)) return &p;
    return nullptr;
}

TParam& TParams::ParamByName(const AnsiString& name) {
    if (TParam* p = FindParam(name)) return *p;
    throw EDatabaseError("Parameter '" + name + "' not found");
}

void TParams::Assign(const TParams& source) {
    if (&source != this) fitems = source.fitems;
}

// Names without a match here are skipped. If the source repeats a name, its last value stays; if
// this list repeats one, only the first entry is set.
void TParams::AssignValues(const TParams& source) {
    for (const TParam& p : source.fitems)
        if (TParam* target = FindParam(p.Name)) target->AssignValue(p);
}

}  // namespace paysync
