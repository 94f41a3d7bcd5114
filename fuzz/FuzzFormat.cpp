// Fuzz target for the run-time formatting: Format, the date-time decoding
// and encoding, FormatDateTime and DateTimeToText.
//
// Format is checked against the C library's snprintf on format texts built
// from random pieces; a format text of random bytes must either format or
// fail with EConvertError. A date-time value of any bit pattern must decode
// to parts in range, or fail with EConvertError exactly when it lies outside
// the years 1 to 9999; what decodes encodes back to the same moment.
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "text/strAndcode.h"

using namespace paysync;
using paysync::fuzz::Fail;
using paysync::fuzz::TFuzzInput;

namespace {

constexpr double kFirstDay = -693594.0;  // values above it are on 01.01.0001 or later
constexpr double kEndDay = 2958466.0;    // 01.01.10000, excluded
constexpr double kHalfMsec = 0.5 / 86400000.0;

std::string Printf(const std::string& spec, auto value) {
    const int n = std::snprintf(nullptr, 0, spec.c_str(), value);
    std::string out(size_t(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), spec.c_str(), value);
    out.resize(size_t(n));
    return out;
}

// True when v lies exactly halfway between two texts with `decimals`
// decimals (every double has at most 1074).
bool IsTie(double v, int decimals) {
    const std::string exact = Printf("%.1100f", v);
    const size_t at = exact.find('.') + 1 + size_t(decimals);
    return exact[at] == '5' && exact.find_first_not_of('0', at + 1) == std::string::npos;
}

std::string Pad(std::string piece, bool left, int width) {
    if (width > int(piece.size())) {
        if (left)
            piece.append(size_t(width) - piece.size(), ' ');
        else
            piece.insert(0, size_t(width) - piece.size(), ' ');
    }
    return piece;
}

double InterestingDouble(TFuzzInput& in) {
    switch (in.Pick(8)) {
        case 0: return NAN;
        case 1: return in.Bool() ? INFINITY : -INFINITY;
        case 2: return double(in.I32()) / 100.0;  // amounts as the cash desk has them
        case 3: return double(in.I32()) * 1e6 + double(in.I32());
        case 4: return in.Bool() ? 0.005 * double(in.Below(4000)) : -0.005 * double(in.Below(4000));
        case 5: return in.Bool() ? -0.0 : 5e-324;
        default: return in.RawDouble();
    }
}

// A format text of random pieces together with the text snprintf makes of
// the same conversions. Format always writes at least one digit for %d
// (also at precision 0), never writes a negative zero, and spells NaN and
// the infinities "NAN", "INF" and "-INF".
void FormatAgainstPrintf(TFuzzInput& in) {
    const char separator = in.Bool() ? ',' : '.';
    DecimalSeparator = separator;
    std::string format, expected;
    std::vector<TFormatArg> args;
    bool mismatch = false;
    const uint32_t pieces = in.Below(5);
    for (uint32_t i = 0; i < pieces; ++i) {
        const uint32_t kind = in.Pick(5);
        if (kind == 0) {
            std::string literal = in.Text(8);
            for (char& c : literal)
                if (c == '%') c = '#';
            format += literal;
            expected += literal;
            continue;
        }
        if (kind == 1) {
            format += "%%";
            expected += '%';
            continue;
        }
        const bool left = in.Bool();
        const int width = in.Bool() ? int(in.Below(40)) : -1;
        const int precision = in.Bool() ? int(in.Below(kind == 4 ? 300 : 40)) : -1;
        std::string spec = "%";
        if (left) spec += '-';
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);
        const char conversion = "dsf"[kind - 2];
        format += spec + char(in.Bool() ? conversion - 32 : conversion);
        // Now and then an argument of the wrong kind, which must be refused.
        const uint32_t argKind = in.Pick(16) == 0 ? in.Pick(3) : kind - 2;
        if (argKind != kind - 2) mismatch = true;
        std::string piece;
        if (argKind == 0) {
            const int64_t v = in.Bool() ? int64_t(in.I32()) : int64_t(in.U64());
            args.emplace_back(v);
            piece = Printf("%." + std::to_string(precision <= 0 ? 1 : precision) + "lld", (long long)v);
        } else if (argKind == 1) {
            const std::string text = in.Text(24);
            args.emplace_back(AnsiString(text));
            piece = precision >= 0 && size_t(precision) < text.size() ? text.substr(0, size_t(precision)) : text;
        } else {
            const double v = InterestingDouble(in);
            args.emplace_back(v);
            if (std::isnan(v)) {
                piece = "NAN";
            } else if (std::isinf(v)) {
                piece = v < 0 ? "-INF" : "INF";
            } else {
                // Format rounds an exact tie away from zero, as the host's
                // run-time library does; snprintf rounds it to even, unless
                // the rounding mode is directed away from zero.
                const int decimals = precision < 0 ? 2 : precision;
                const int mode = std::fegetround();
                if (IsTie(v, decimals)) std::fesetround(v < 0 ? FE_DOWNWARD : FE_UPWARD);
                piece = Printf("%." + std::to_string(decimals) + "f", v);
                std::fesetround(mode);
                if (piece[0] == '-' && piece.find_first_not_of("-0.") == std::string::npos) piece.erase(0, 1);
                if (const auto dot = piece.find('.'); dot != std::string::npos) piece[dot] = separator;
            }
        }
        expected += Pad(piece, left, width);
    }
    // Extra arguments are ignored; a missing one is refused.
    const bool missing = in.Pick(8) == 0;
    if (missing) format += "%d";

    bool refused = false;
    std::string got;
    try {
        switch (args.size()) {
            case 0: got = Format(AnsiString(format), {}).ToStd(); break;
            case 1: got = Format(AnsiString(format), {args[0]}).ToStd(); break;
            case 2: got = Format(AnsiString(format), {args[0], args[1]}).ToStd(); break;
            case 3: got = Format(AnsiString(format), {args[0], args[1], args[2]}).ToStd(); break;
            case 4: got = Format(AnsiString(format), {args[0], args[1], args[2], args[3]}).ToStd(); break;
            case 5: got = Format(AnsiString(format), {args[0], args[1], args[2], args[3], args[4]}).ToStd(); break;
            default: Fail("too many pieces");
        }
    } catch (const EConvertError&) {
        refused = true;
    }
    DecimalSeparator = '.';
    if (mismatch || missing) {
        if (!refused) Fail("Format accepted a missing or mistyped argument", format);
        return;
    }
    if (refused) Fail("Format refused a valid format", format);
    if (got != expected) Fail("Format differs from snprintf for " + format, got + " | expected " + expected);
}

// Any format text and any arguments: a result, or EConvertError.
void FormatAnything(TFuzzInput& in) {
    const std::string format = in.Text(64);
    const TFormatArg a(int32_t(in.I32())), b(InterestingDouble(in)), c(AnsiString(in.Text(16)));
    try {
        const AnsiString out = Format(AnsiString(format), {a, b, c, a, b, c});
        if (format.find('%') == std::string::npos && out.ToStd() != format)
            Fail("Format changed a text without conversions", format);
    } catch (const EConvertError&) {
    }
}

// The moment a value stands for, in days, on one straight line: before
// 30.12.1899 the fraction counts forward from the start of its day too.
double Moment(double value) {
    const double day = std::trunc(value);
    return day + std::fabs(value - day);
}

void DateTimes(TFuzzInput& in) {
    double value;
    switch (in.Pick(4)) {
        case 0: value = in.RawDouble(); break;
        case 1: value = kFirstDay + (kEndDay - kFirstDay) * (double(in.U32()) / 4294967295.0); break;
        case 2: value = (in.Bool() ? kFirstDay : kEndDay) + double(in.I32() % 2000) * kHalfMsec; break;
        default: value = double(in.I32() % 3000000) + double(in.U32()) / 4294967296.0 * (in.Bool() ? 1 : -1); break;
    }
    const bool inRange = value > kFirstDay && value < kEndDay;
    TDateTimeParts parts{};
    try {
        parts = DecodeDateTime(value);
    } catch (const EConvertError&) {
        // Just below the end, a value can round up to 01.01.10000.
        if (inRange && value < kEndDay - kHalfMsec * 1.01)
            Fail("DecodeDateTime refused a value in range", std::to_string(value));
        try {
            DateTimeToText(value);
        } catch (const EConvertError&) {
            return;
        }
        Fail("DateTimeToText wrote a value DecodeDateTime refuses", std::to_string(value));
    }
    if (!inRange) Fail("DecodeDateTime accepted a value out of range", std::to_string(value));
    if (parts.Year < 1 || parts.Year > 9999 || parts.Month < 1 || parts.Month > 12 || parts.Day < 1 ||
        parts.Day > 31 || parts.Hour < 0 || parts.Hour > 23 || parts.Minute < 0 || parts.Minute > 59 ||
        parts.Second < 0 || parts.Second > 59 || parts.Msec < 0 || parts.Msec > 999)
        Fail("DecodeDateTime gave parts out of range", std::to_string(value));

    const double back = EncodeDateTime(parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second,
                                       parts.Msec);
    // Half a millisecond of rounding, and the spacing of doubles near 3e6.
    if (std::fabs(Moment(back) - Moment(value)) > kHalfMsec + 1e-9)
        Fail("date-time did not encode back to its moment", std::to_string(value));

    char text[64];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d", parts.Day, parts.Month, parts.Year, parts.Hour,
                  parts.Minute);
    if (DateTimeToText(value).ToStd() != text) Fail("DateTimeToText differs from its parts", text);

    // Any pattern formats a value that decodes.
    const std::string pattern = in.Text(32);
    try {
        FormatDateTime(AnsiString(pattern), value);
    } catch (const EConvertError&) {
        Fail("FormatDateTime refused a value that decodes", pattern);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    switch (in.Pick(3)) {
        case 0: FormatAgainstPrintf(in); break;
        case 1: FormatAnything(in); break;
        default: DateTimes(in); break;
    }
    return 0;
}
