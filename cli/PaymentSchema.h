// What the payment calls need of a database, read from its metadata with
// the development client: the dialect, the character set, the three tables
// and each column the calls read or write, with a type that can take what
// they write. `check` lists what is missing or wrong; `tax` and `decree`
// take the amount ranges and text lengths from it to check their inputs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/Values.h"
#include "devdb/DevDatabase.h"

namespace paysync::cli {

/// One column as the metadata describes it.
struct TColumnInfo {
    std::string Table;   ///< as the calls spell it (TaxInfo)
    std::string Name;    ///< as the calls spell it (ti_FallSum)
    int Type = 0;        ///< RDB$FIELD_TYPE
    int SubType = 0;     ///< RDB$FIELD_SUB_TYPE (1: text blob)
    int Length = 0;      ///< characters of a CHAR or VARCHAR
    int Precision = 0;   ///< RDB$FIELD_PRECISION, 0 when not recorded
    int Scale = 0;       ///< digits after the point (the metadata's negated)
    std::string Charset; ///< of a text column, empty when none
    /// SMALLINT, INTEGER, DOUBLE PRECISION(15, 2), VARCHAR(30), ...
    std::string TypeName() const;
};

/// The metadata of a database as the payment calls see it.
class TPaymentSchema {
public:
    /// Reads it; throws devdb::EDevError when the metadata cannot be read.
    static TPaymentSchema Read(devdb::TDevConnection& db);

    /// Every missing or wrong piece, one line each ("TaxInfo.ti_fnum:
    /// missing"), of the dialect, the character set and the tables named
    /// (all three when none are); empty when a payment can work.
    std::vector<std::string> Problems(const std::vector<std::string>& tables = {}) const;

    /// A note for each column of the three tables of a type only Firebird 4
    /// and later have: its name, its type, the form the library reads it
    /// in, and the mend for a client that does not ask for that form.
    std::vector<std::string> NewerTypes() const;

    /// The range of an amount column; nullopt when the column is missing or
    /// no amount.
    std::optional<TAmountRange> AmountRange(const std::string& table, const std::string& column) const;
    /// The characters a text column holds; nullopt when missing, 0 for a
    /// text without a limit (a blob).
    std::optional<int> TextLength(const std::string& table, const std::string& column) const;

    int Dialect() const { return fdialect; }
    const std::string& Charset() const { return fcharset; }

private:
    const TColumnInfo* Find(const std::string& table, const std::string& column) const;

    int fdialect = 0;
    std::string fcharset;
    std::vector<std::string> ftables;           // upper-case names present
    std::map<std::string, TColumnInfo> fcolumns;  // "TABLE.COLUMN", upper case
};

}  // namespace paysync::cli
