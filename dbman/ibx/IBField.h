// A field of the dataset components: one column of the current row, read
// as the host's types; and the conversions between the client's values and
// parameters.
#pragma once

#include <cstdint>

#include "rtl/DB.h"
#include "dbman/ibx/Statement.h"
#include "rtl/AnsiString.h"

namespace paysync::ibx {

class TIBCustomDataSet;

/// One column of the current row. NULL reads as "", 0 and 0.0. CHAR values
/// keep the blanks they are stored with; BLOB SUB_TYPE TEXT reads as its
/// bytes; NUMERIC and DECIMAL read exactly (stored integer and scale), and
/// a dialect-1 NUMERIC that the server keeps as DOUBLE reads as that double.
class TIBField : public TField {
public:
    TIBField(const TIBCustomDataSet& owner, int32_t index, TColumnInfo info)
        : fowner(owner), findex(index), finfo(std::move(info)) {}

    AnsiString FieldName() const override { return finfo.Name; }
    /// Numbers with DecimalSeparator; dates as dd.mm.yyyy, times as
    /// hh:nn:ss, timestamps as dd.mm.yyyy hh:nn:ss (dd.mm.yyyy at midnight).
    AnsiString AsString() const override;
    /// Whole numbers as they are, fractions rounded (halves away from
    /// zero); texts must hold an integer. EConvertError outside 32 bits, for
    /// a text that is no integer, and for dates and times.
    int32_t AsInteger() const override;
    /// Dates and times as TDateTime; texts must hold a number.
    double AsFloat() const override;
    bool IsNull() const override;

    const TColumnInfo& Info() const noexcept { return finfo; }
    /// The raw value of the current row (null when there is none).
    const TValue& Value() const;

private:
    const TIBCustomDataSet& fowner;
    int32_t findex;
    TColumnInfo finfo;
};

/// The value of a parameter as it goes to the client.
TValue ParamToValue(const TParam& param);
/// Stores a value that came from the client into a parameter.
void ValueToParam(const TValue& value, TParam& param);

}  // namespace paysync::ibx
