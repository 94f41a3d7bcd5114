// Fields: values of the current row read as text, integer and number; and
// values between the client and parameters.
#include "dbman/ibx/IBField.h"

#include <charconv>
#include <cmath>
#include <string>

#include "dbman/ibx/IBCustomDataSet.h"
#include "rtl/SysUtils.h"

namespace paysync::ibx {

namespace {

// One shared null that outlives every call, so that TIBField::Value can return a reference even
// when there is no row to point into.
const TValue& NullValue() {
    static const TValue null;
    return null;
}

// Powers of ten as doubles, exact up to 10^22.
double PowerOfTen(int n) {
    // A count of zero or less leaves 1, so a scale of 0 changes nothing in ScaledToDouble.
    double r = 1;
    for (int i = 0; i < n; ++i) r *= 10;
    return r;
}

double ScaledToDouble(int64_t value, int16_t scale) {
    // Divides by the positive power instead of multiplying by a fraction such as 0.01, which
    // binary cannot hold exactly: 12345 with scale -2 is 12345 / 100, rounded once to the double
    // nearest 123.45.
    if (scale < 0) return double(value) / PowerOfTen(-scale);
    return double(value) * PowerOfTen(scale);
}

// The exact decimal text of value * 10^scale, without trailing zeros of the
// fraction.
AnsiString ScaledToText(int64_t value, int16_t scale) {
    // Works on the digits alone and never passes through a double, so all 19 digits of a 64-bit
    // value survive. The sign is set aside here and put back last, so that the zero padding cannot
    // land in front of it.
    const bool negative = value < 0;
    // Through unsigned, so that the most negative value has a magnitude.
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    std::string digits = std::to_string(magnitude);
    if (scale > 0) {
        // Zero gets no padding, or it would read as "000".
        if (magnitude != 0) digits.append(size_t(scale), '0');
    } else if (scale < 0) {
        const size_t places = size_t(-scale);
        // Pads until one digit is left for the whole part: -5 with scale -2 gives "5", then "005",
        // split into "0" and "05", and ends as "-0.05".
        if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
        std::string whole = digits.substr(0, digits.size() - places);
        std::string fraction = digits.substr(digits.size() - places);
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        // The separator goes too when the fraction was all zeros: 1200 with scale -2 reads "12",
        // 1250 reads "12.5".
        digits = fraction.empty() ? whole : whole + DecimalSeparator + fraction;
    }
    if (negative && magnitude != 0) digits.insert(0, 1, '-');
    return AnsiString(digits);
}

AnsiString SingleToText(float value) {
    // Infinities and NaN skip the detour through shortest digits below.
    if (!std::isfinite(value)) return dbconvert::FloatToText(double(value));
    char buf[32];
    // Without a precision, to_chars writes the fewest digits that still identify the float.
    // Widening 0.1f directly would show its binary error, 0.10000000149..., where this gives 0.1.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return dbconvert::FloatToText(double(value));
    // The double nearest to the float's shortest text prints as that text.
    return dbconvert::FloatToText(std::stod(std::string(buf, end)));
}

int32_t CheckedInt32(int64_t value) {
    // The test runs on the 64-bit value, before the cast could silently drop high bits: 2147483648
    // raises instead of turning negative.
    if (value < INT32_MIN || value > INT32_MAX)
        throw EConvertError(IntToStr(value) + " is not a valid integer value");
    return int32_t(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Values and parameters

TValue ParamToValue(const TParam& param) {
    switch (param.Kind()) {
    case TParam::TValueKind::Null: return TValue::Null();
    case TParam::TValueKind::Integer: return TValue::OfInteger(param.AsInteger());
    case TParam::TValueKind::Float: return TValue::OfFloat(param.AsFloat());
    case TParam::TValueKind::String: return TValue::OfText(param.AsString());
    // A parameter has a single date-time kind, so a date or time that ValueToParam stored goes
    // back out as a Timestamp.
    case TParam::TValueKind::DateTime: return TValue::OfDateTime(TValue::TKind::Timestamp, param.AsFloat());
    }
    return TValue::Null();
}

void ValueToParam(const TValue& value, TParam& param) {
    switch (value.Kind) {
    case TValue::TKind::Null: param.Clear(); break;
    case TValue::TKind::Integer:
        // Only a whole number stays an integer in the parameter; a scaled one becomes a double,
        // 12345 with scale -2 being stored as 123.45.
        if (value.Scale == 0)
            param.SetInteger(value.Int);
        else
            param.SetFloat(ScaledToDouble(value.Int, value.Scale));
        break;
    case TValue::TKind::Float: param.SetFloat(value.Float); break;
    case TValue::TKind::Text: param.SetString(value.Text); break;
    case TValue::TKind::Date:
    case TValue::TKind::Time:
    case TValue::TKind::Timestamp: param.SetDateTime(value.Float); break;
    }
}

// ---------------------------------------------------------------------------
// TIBField

const TValue& TIBField::Value() const {
    // Looked up afresh on each call, so a field follows the dataset as it moves. The result refers
    // into the dataset's row and is not a copy.
    const std::vector<TValue>& row = fowner.CurrentRow();
    // Covers an empty row as well; a negative index turns into a huge unsigned one and also reads
    // as null.
    if (size_t(findex) >= row.size()) return NullValue();
    return row[size_t(findex)];
}

bool TIBField::IsNull() const { return Value().IsNull(); }

AnsiString TIBField::AsString() const {
    const TValue& v = Value();
    switch (v.Kind) {
    case TValue::TKind::Null: return AnsiString();
    case TValue::TKind::Integer:
        // Booleans arrive as integers, so only the column's type tells them apart from numbers.
        if (finfo.Type == TColumnType::Boolean) return v.Int ? "True" : "False";
        return ScaledToText(v.Int, v.Scale);
    case TValue::TKind::Float:
        // Single-precision columns are held as doubles; narrowing back restores the float whose
        // shortest text is wanted.
        if (finfo.Type == TColumnType::Float && finfo.Size == 4) return SingleToText(float(v.Float));
        return dbconvert::FloatToText(v.Float);
    case TValue::TKind::Text: return v.Text;
    case TValue::TKind::Date: return FormatDateTime("dd.mm.yyyy", v.Float);
    case TValue::TKind::Time: return FormatDateTime("hh:nn:ss", v.Float);
    case TValue::TKind::Timestamp: return dbconvert::DateTimeText(v.Float);
    }
    return AnsiString();
}

int32_t TIBField::AsInteger() const {
    const TValue& v = Value();
    switch (v.Kind) {
    case TValue::TKind::Null: return 0;
    case TValue::TKind::Integer:
        // Whole numbers bypass the double, so large ones reach the range check, and its message,
        // with every digit intact.
        if (v.Scale == 0) return CheckedInt32(v.Int);
        // 250 with scale -2 becomes 2.5 and rounds to 3, -250 to -3; the range check comes after
        // the rounding.
        return CheckedInt32(dbconvert::RoundToInteger(ScaledToDouble(v.Int, v.Scale)));
    case TValue::TKind::Float: return CheckedInt32(dbconvert::RoundToInteger(v.Float));
    case TValue::TKind::Text: return CheckedInt32(dbconvert::TextToInteger(v.Text));
    case TValue::TKind::Date:
    case TValue::TKind::Time:
    // Dates and times leave the switch here to reach the throw below.
    case TValue::TKind::Timestamp: break;
    }
    throw EConvertError("Field '" + finfo.Name + "' cannot be read as an integer");
}

double TIBField::AsFloat() const {
    const TValue& v = Value();
    switch (v.Kind) {
    case TValue::TKind::Null: return 0;
    case TValue::TKind::Integer: return ScaledToDouble(v.Int, v.Scale);
    case TValue::TKind::Float:
    case TValue::TKind::Date:
    case TValue::TKind::Time:
    // Dates and times already hold their TDateTime number in Float, so they need no conversion.
    case TValue::TKind::Timestamp: return v.Float;
    case TValue::TKind::Text: return dbconvert::TextToFloat(v.Text);
    }
    return 0;
}

}  // namespace paysync::ibx
