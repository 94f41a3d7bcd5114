// Private to the connection layer: the client's XSQLDA descriptors, what a
// described variable means to the layer, and the client's dates and times
// as TDateTime.
#pragma once

#include <cstring>
#include <memory>

#include "dbman/ibx/ClientEntryPoints.h"
#include "dbman/ibx/Statement.h"
#include "rtl/SysUtils.h"

namespace paysync::ibx::internal {

struct TSQLDAFree {
    void operator()(XSQLDA* p) const noexcept;
};
/// An XSQLDA, freed with std::free.
using TSQLDAPtr = std::unique_ptr<XSQLDA, TSQLDAFree>;

/// A zeroed XSQLDA with room for n variables (at least one).
TSQLDAPtr NewSQLDA(int n);

/// The layer's description of a variable the client described.
TColumnInfo Describe(const XSQLVAR& v);

TDateTime DateOf(ISC_DATE d);
TDateTime TimeOf(ISC_TIME t);
/// Splits v into the client's day and time of day, rounded to its ticks.
/// Raises EConvertError for values far outside the years the client takes.
void SplitDateTime(TDateTime v, ISC_DATE& date, ISC_TIME& time);

/// A value of type T at p, which need not be aligned for T.
template <class T>
T Load(const char* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void Store(char* p, T v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace paysync::ibx::internal
