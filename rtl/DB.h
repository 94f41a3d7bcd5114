// The data-access classes as the library uses them: fields, datasets,
// parameter lists, data sources, and the name registry of the manager.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "rtl/AnsiString.h"
#include "rtl/Exception.h"

namespace paysync {

/// Failures of the data-access layer itself (a field that is not found, a
/// dataset used while closed, ...).
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

/// One column of a dataset's current row. NULL reads as empty text, 0 and 0.0.
class TField {
public:
    virtual ~TField() = default;
    virtual AnsiString FieldName() const = 0;
    virtual AnsiString AsString() const = 0;
    /// Raises EConvertError when the value is not an integer.
    virtual int32_t AsInteger() const = 0;
    /// Raises EConvertError when the value is not a number.
    virtual double AsFloat() const = 0;
    virtual bool IsNull() const = 0;
};

/// A result set read row by row. An open dataset stands on its first row;
/// Eof is true at once when there is none.
class TDataSet {
public:
    virtual ~TDataSet() = default;
    virtual bool Active() const = 0;
    virtual void SetActive(bool active) = 0;
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    /// True when the open dataset has no row at all (also when closed).
    virtual bool IsEmpty() const = 0;
    virtual bool Eof() const = 0;
    virtual void Next() = 0;
    virtual void First() = 0;
    /// Moves by Distance rows (forward only on forward-only datasets);
    /// returns how far it moved.
    virtual int32_t MoveBy(int32_t distance) = 0;
    /// Number of the current row, counted from 1; 0 when there is none.
    virtual int32_t RecNo() const = 0;
    virtual int32_t FieldCount() const = 0;
    /// By position, 0-based; raises EDatabaseError when out of range.
    virtual TField& Fields(int32_t index) = 0;
    /// Letter case ignored; raises EDatabaseError "Field 'NAME' not found".
    virtual TField& FieldByName(const AnsiString& name) = 0;
    virtual TField* FindField(const AnsiString& name) = 0;
};

/// A named parameter with a value, a null state and a bound mark.
class TParam {
public:
    /// DateTime holds a TDateTime (days since 30 December 1899).
    enum class TValueKind { Null, Integer, Float, String, DateTime };
    /// Input or output of a stored procedure; Unknown for a query's markers.
    enum class TParamType { Unknown, Input, Output };

    AnsiString Name;
    bool Bound = false;
    TParamType ParamType = TParamType::Unknown;

    bool IsNull() const { return fkind == TValueKind::Null; }
    TValueKind Kind() const { return fkind; }
    /// Makes the value null; the bound mark stays as it was.
    void Clear() { fkind = TValueKind::Null; }
    void SetInteger(int64_t v) { fkind = TValueKind::Integer; fint = v; Bound = true; }
    void SetFloat(double v) { fkind = TValueKind::Float; ffloat = v; Bound = true; }
    void SetString(const AnsiString& v) { fkind = TValueKind::String; fstr = v; Bound = true; }
    void SetDateTime(double v) { fkind = TValueKind::DateTime; ffloat = v; Bound = true; }
    /// Null gives 0; a float is rounded (halves away from zero); a text must
    /// be an integer, else EConvertError.
    int64_t AsInteger() const;
    /// Null gives 0; a text must be a number (point or DecimalSeparator),
    /// else EConvertError.
    double AsFloat() const;
    /// The value as text; empty when null. Floats in their shortest exact
    /// form with DecimalSeparator; date-times as dd.mm.yyyy hh:nn:ss (the
    /// time left out when it is midnight).
    AnsiString AsString() const;
    /// Copies value, null state and bound mark (not the name or the type).
    void AssignValue(const TParam& other);

private:
    TValueKind fkind = TValueKind::Null;
    int64_t fint = 0;
    double ffloat = 0;
    AnsiString fstr;
};

/// An ordered list of parameters; names compared without letter case.
class TParams {
public:
    int32_t Count() const { return int32_t(fitems.size()); }
    TParam& Items(int32_t index) { return fitems.at(size_t(index)); }
    const TParam& Items(int32_t index) const { return fitems.at(size_t(index)); }
    TParam& Add(const AnsiString& name);
    TParam* FindParam(const AnsiString& name);
    /// Raises EDatabaseError "Parameter 'NAME' not found".
    TParam& ParamByName(const AnsiString& name);
    /// Replaces the whole list by a copy of Source.
    void Assign(const TParams& source);
    /// For each parameter of Source, sets the value of the same-named one here.
    void AssignValues(const TParams& source);
    void Clear() { fitems.clear(); }

private:
    std::vector<TParam> fitems;
};

/// Conversions that parameters and fields share.
namespace dbconvert {
/// Shortest text that reads back as the same double, with DecimalSeparator
/// ("2.5", "-0.01", "1E20").
AnsiString FloatToText(double value);
/// Leading and trailing blanks ignored; EConvertError unless the rest is a
/// whole decimal number in range.
int64_t TextToInteger(const AnsiString& text);
/// Leading and trailing blanks ignored; a point or DecimalSeparator;
/// EConvertError unless the rest is a number.
double TextToFloat(const AnsiString& text);
/// Halves away from zero; EConvertError outside the 64-bit range.
int64_t RoundToInteger(double value);
/// dd.mm.yyyy hh:nn:ss, or dd.mm.yyyy when the time is midnight.
AnsiString DateTimeText(double value);
}  // namespace dbconvert

/// Links a dataset to another whose current row gives its parameter values.
class TDataSource {
public:
    TDataSet* DataSet = nullptr;
};

/// Base of the connection components.
class TCustomConnection {
public:
    virtual ~TCustomConnection() = default;
    virtual bool Connected() const = 0;
};

/// Unsorted list of names, each with an object it owns. Names are compared
/// without letter case; an entry is added only after a look-up failed.
template <class T>
class TNamedObjects {
public:
    int32_t IndexOf(const AnsiString& name) const {
        for (size_t i = 0; i < fitems.size(); ++i)
            if (SameText(fitems[i].first, name)) return int32_t(i);
        return -1;
    }
    T* Find(const AnsiString& name) const {
        const int32_t i = IndexOf(name);
        return i < 0 ? nullptr : fitems[size_t(i)].second.get();
    }
    int32_t IndexOfObject(const T* object) const {
        for (size_t i = 0; i < fitems.size(); ++i)
            if (fitems[i].second.get() == object) return int32_t(i);
        return -1;
    }
    T* Add(const AnsiString& name, std::unique_ptr<T> object) {
        fitems.emplace_back(name, std::move(object));
        return fitems.back().second.get();
    }
    /// Destroys the entry's object and removes the entry.
    void Delete(int32_t index) { fitems.erase(fitems.begin() + index); }
    int32_t Count() const { return int32_t(fitems.size()); }
    const AnsiString& Name(int32_t index) const { return fitems.at(size_t(index)).first; }
    T* Object(int32_t index) const { return fitems.at(size_t(index)).second.get(); }
    /// Destroys every object, first to last.
    void Clear() {
        for (auto& item : fitems) item.second.reset();
        fitems.clear();
    }
    ~TNamedObjects() { Clear(); }

private:
    std::vector<std::pair<AnsiString, std::unique_ptr<T>>> fitems;
};

}  // namespace paysync
