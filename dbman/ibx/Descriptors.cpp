// XSQLDA descriptors, the description of their variables, and the client's
// dates and times.
#include "dbman/ibx/Descriptors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "rtl/Exception.h"

namespace paysync::ibx::internal {

// Allocates the descriptors that carry column data to and from the client, turns each variable the
// client describes into the layer's TColumnInfo, and converts between client dates or ticks and
// TDateTime. NewSQLDA's calloc memory is owned by TSQLDAPtr, whose deleter must therefore be
// std::free, not delete.
void TSQLDAFree::operator()(XSQLDA* p) const noexcept { std::free(p); }

TSQLDAPtr NewSQLDA(int n) {
    const int count = std::max(n, 1);
    void* memory = std::calloc(1, XSQLDA_LENGTH(count));
    if (!memory) throw std::bad_alloc();
    TSQLDAPtr da(static_cast<XSQLDA*>(memory));
    da->version = SQLDA_VERSION1;
    da->sqln = short(count);
    return da;
}

TColumnInfo Describe(const XSQLVAR& v) {
    TColumnInfo info;
    // The length field bounds the name; a negative one is clamped to 0 before it could become a
    // huge size_t.
    info.Name = AnsiString(v.aliasname, size_t(std::max<short>(v.aliasname_length, 0)));
    info.RelationName = AnsiString(v.relname, size_t(std::max<short>(v.relname_length, 0)));
    info.Scale = v.sqlscale;
    info.SubType = v.sqlsubtype;
    info.Size = v.sqllen;
    // The low bit of sqltype flags a nullable variable, so the switch masks it off: 497 is a
    // nullable SQL_LONG (496).
    info.Nullable = (v.sqltype & 1) != 0;
    switch (v.sqltype & ~1) {
    case SQL_TEXT: info.Type = TColumnType::Text; break;
    case SQL_VARYING: info.Type = TColumnType::VarText; break;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: info.Type = TColumnType::Integer; break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        // A dialect-1 NUMERIC keeps its declared scale in the description,
        // but the double already holds the value.
        info.Type = TColumnType::Float;
        info.Scale = 0;
        break;
    case SQL_TYPE_DATE: info.Type = TColumnType::Date; break;
    case SQL_TYPE_TIME: info.Type = TColumnType::Time; break;
    case SQL_TIMESTAMP: info.Type = TColumnType::Timestamp; break;
    case SQL_BLOB: info.Type = TColumnType::Blob; break;
    case SQL_BOOLEAN: info.Type = TColumnType::Boolean; break;
    default: info.Type = TColumnType::Other; break;
    }
    return info;
}

namespace {

constexpr double kTicksPerDay = 86400.0 * ISC_TIME_SECONDS_PRECISION;
// Days from the client's day 0 (17 November 1858) to the TDateTime day 0
// (30 December 1899).
constexpr int kDateOffset = 15018;

}  // namespace

TDateTime DateOf(ISC_DATE d) { return TDateTime(d - kDateOffset); }
TDateTime TimeOf(ISC_TIME t) { return double(t) / kTicksPerDay; }

void SplitDateTime(TDateTime v, ISC_DATE& date, ISC_TIME& time) {
    // NaN and infinities are refused first; the bound also keeps the integer conversion below in
    // range.
    if (!std::isfinite(v) || std::fabs(v) > 3.0e6) throw EConvertError("Date and time out of range");
    // Floor, unlike truncation, keeps the remainder non-negative for days before day 0, as the
    // unsigned ISC_TIME needs.
    double days = std::floor(v);
    double ticks = std::round((v - days) * kTicksPerDay);
    // Rounding can reach a full day: 1.9999999999 gives 864,000,000 ticks, which becomes day 2,
    // tick 0.
    if (ticks >= kTicksPerDay) {
        days += 1;
        ticks -= kTicksPerDay;
    }
    date = ISC_DATE(days) + kDateOffset;
    time = ISC_TIME(ticks);
}

}  // namespace paysync::ibx::internal
