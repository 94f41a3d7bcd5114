// The metadata of the payment tables, and what each column must be for the
// statements of the payment calls to work on it.
#include "cli/PaymentSchema.h"

#include <algorithm>
#include <cctype>

namespace paysync::cli {

namespace {

// RDB$FIELD_TYPE codes.
constexpr int kSmallInt = 7, kInteger = 8, kFloat = 10, kDate = 12, kTime = 13, kChar = 14, kBigInt = 16,
              kDouble = 27, kTimestamp = 35, kVarChar = 37, kBlob = 261;
// Those only Firebird 4 and later have.
constexpr int kDecFloat16 = 24, kDecFloat34 = 25, kInt128 = 26, kTimeTz = 28, kTimestampTz = 29;

// What a column has to take.
enum class TNeed {
    Integer,     // an integer literal of a 32-bit value, read as a number or compared
    Amount,      // an amount literal with two decimals
    Text,        // a text literal of at least MinLength characters (0: any)
    LongText,    // a text that grows without a limit: a text blob or a long VARCHAR
    Timestamp,   // a date-time literal "dd.mm.yyyy hh:nn"
    Date,        // a date literal "dd.mm.yyyy"
};

// One requirement of the payment calls on one column. Problems walks these entries and Mismatch
// judges the column found against them.
struct TNeededColumn {
    const char* Table;
    const char* Column;
    TNeed Need;
    int MinLength;    // for Text
    // Problems puts this text after "it ", as in "ti_fnum: missing (it takes the receipt number)",
    // so it has to start with a verb.
    const char* Why;  // what the calls do with it
};

// The columns the payment calls read or write (their statements, and the
// roll-up of the document).
const TNeededColumn kNeeded[] = {
    {"TaxInfo", "ti_toid", TNeed::Integer, 0, "names the tax row"},
    {"TaxInfo", "ti_docid", TNeed::Integer, 0, "names the tax row's document"},
    {"TaxInfo", "ti_fnum", TNeed::Text, 1, "takes the receipt number"},
    {"TaxInfo", "ti_fid", TNeed::Integer, 0, "takes the --fid number"},
    {"TaxInfo", "ti_fdate", TNeed::Timestamp, 0, "takes the date and time of the payment"},
    {"TaxInfo", "ti_paidsum", TNeed::Amount, 0, "takes the paid sum"},
    {"TaxInfo", "ti_DDS", TNeed::Amount, 0, "takes the value-added tax"},
    {"TaxInfo", "ti_lihvi", TNeed::Amount, 0, "takes the interest"},
    {"TaxInfo", "ti_FallSum", TNeed::Amount, 0, "takes the full amount"},
    {"TaxInfo", "ti_flags", TNeed::Text, 20, "keeps the flags, up to 20 characters"},
    {"TaxInfo", "ti_coment", TNeed::Text, 0, "takes the cancellation mark around the comment"},
    {"Documents", "doc_id", TNeed::Integer, 0, "names the document"},
    {"Documents", "doc_fnum", TNeed::Text, 50, "keeps the receipt list, up to 50 characters"},
    {"Documents", "Doc_Price", TNeed::Amount, 0, "takes the document's total"},
    {"Documents", "doc_plugid", TNeed::Integer, 0, "tells a penal decree (3)"},
    {"punitivedecree", "pdec_id", TNeed::Integer, 0, "names the penal decree"},
    {"punitivedecree", "pdec_payinfo", TNeed::LongText, 0, "keeps a line per payment"},
    {"punitivedecree", "pdec_paysum", TNeed::Amount, 0, "takes the paid total"},
    {"punitivedecree", "pdec_paydate", TNeed::Date, 0, "takes the payment date"},
};

// The order here is the order of the reported problems. Callers of Problems must pass a table name
// in exactly this spelling for it to be selected.
const char* const kTables[] = {"TaxInfo", "Documents", "punitivedecree"};

// Used to build lookup keys, because Firebird stores unquoted identifiers in upper case. The cast
// is needed because toupper is undefined for negative char values.
std::string Upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// NULL, empty text and text without a leading number count as 0, which is how an unrecorded
// precision or subtype ends up as 0 in TColumnInfo.
int Number(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 0;
    try {
        return std::stoi(*text);
    } catch (const std::exception&) {
        return 0;
    }
}

// NUMERIC columns are stored in these same types with a scale, so a true result does not yet mean
// a whole number; callers look at Scale too.
bool IsIntegerType(int type) { return type == kSmallInt || type == kInteger || type == kBigInt; }
bool IsTextType(int type) { return type == kChar || type == kVarChar; }

// Why the column cannot take what the calls write; empty when it can.
std::string Mismatch(const TColumnInfo& c, const TNeededColumn& need) {
    switch (need.Need) {
    case TNeed::Integer:
        // A NUMERIC(9, 2) is stored as an INTEGER and is turned down here by its scale of 2.
        if (!IsIntegerType(c.Type) || c.Scale != 0) return "is " + c.TypeName() + ", not an integer";
        // SMALLINT ends at 32767, and ti_fid takes whatever 32-bit number the user gives. The
        // other integer columns may be SMALLINT.
        if (c.Type == kSmallInt && std::string(need.Column) == "ti_fid")
            return "is SMALLINT, too small for a 32-bit number";
        return "";
    case TNeed::Amount:
        if (c.Type == kFloat || c.Type == kDouble) return "";
        // One decimal is not enough: NUMERIC(9, 1) would lose the last digit of 85.45.
        if (IsIntegerType(c.Type) && c.Scale >= 2) return "";
        return "is " + c.TypeName() + ", which does not keep an amount with two decimals";
    case TNeed::Text:
        // A text blob is accepted before the length test, since its recorded length is no limit on
        // the characters it takes.
        if (c.Type == kBlob && c.SubType == 1) return "";
        if (!IsTextType(c.Type)) return "is " + c.TypeName() + ", not a text";
        // A VARCHAR(10) for ti_flags is refused with "is VARCHAR(10); it needs at least 20
        // characters".
        if (need.MinLength > 0 && c.Length < need.MinLength)
            return "is " + c.TypeName() + "; it needs at least " + std::to_string(need.MinLength) + " characters";
        return "";
    case TNeed::LongText:
        if (c.Type == kBlob && c.SubType == 1) return "";
        if (c.Type == kVarChar) return "";
        return "is " + c.TypeName() + ", not a text blob or VARCHAR";
    case TNeed::Timestamp:
        // In dialect 1 a column declared DATE is recorded as TIMESTAMP and passes here; the type
        // recorded as DATE has no time part.
        if (c.Type == kTimestamp) return "";
        return "is " + c.TypeName() + ", which does not keep a date with its time";
    case TNeed::Date:
        // A timestamp takes a bare date as well, with midnight as its time.
        if (c.Type == kTimestamp || c.Type == kDate) return "";
        return "is " + c.TypeName() + ", not a date";
    }
    return "";
}

}  // namespace

std::string TColumnInfo::TypeName() const {
    auto withScale = [this](const std::string& name) {
        if (Scale == 0 && Precision == 0) return name;
        return name + "(" + std::to_string(Precision) + ", " + std::to_string(Scale) + ")";
    };
    switch (Type) {
    case kSmallInt: return Scale ? withScale("NUMERIC") : "SMALLINT";
    case kInteger: return Scale ? withScale("NUMERIC") : "INTEGER";
    case kBigInt: return Scale ? withScale("NUMERIC") : "BIGINT";
    case kFloat: return "FLOAT";
    case kDouble: return Precision ? withScale("NUMERIC") : "DOUBLE PRECISION";
    case kDate: return "DATE";
    case kTime: return "TIME";
    case kTimestamp: return "TIMESTAMP";
    case kChar: return "CHAR(" + std::to_string(Length) + ")";
    case kVarChar: return "VARCHAR(" + std::to_string(Length) + ")";
    case kBlob: return SubType == 1 ? "BLOB SUB_TYPE TEXT" : "BLOB SUB_TYPE " + std::to_string(SubType);
    case kDecFloat16: return "DECFLOAT(16)";
    case kDecFloat34: return "DECFLOAT(34)";
    case kInt128: return Scale || SubType ? withScale("NUMERIC") : "INT128";
    case kTimeTz: return "TIME WITH TIME ZONE";
    case kTimestampTz: return "TIMESTAMP WITH TIME ZONE";
    default: return "type " + std::to_string(Type);
    }
}

// Collects what Problems, AmountRange and TextLength later answer from, so these need no
// connection. The schema is a snapshot: a change of the tables after this call is not seen.
TPaymentSchema TPaymentSchema::Read(devdb::TDevConnection& db) {
    TPaymentSchema schema;
    schema.fdialect = Number(db.Query("select mon$sql_dialect from mon$database").at(0).at(0));
    // A NULL character set becomes empty text, which Problems reports as NONE.
    schema.fcharset = db.Query("select trim(rdb$character_set_name) from rdb$database").at(0).at(0).value_or("");
    // Table names are kept apart from the columns so that a missing table can be told from a table
    // that lacks some columns. The names are trimmed because the system tables pad them with
    // blanks.
    for (const auto& row : db.Query("select trim(rdb$relation_name) from rdb$relations where rdb$relation_name in "
                                    "('TAXINFO', 'DOCUMENTS', 'PUNITIVEDECREE')"))
        schema.ftables.push_back(row.at(0).value_or(""));
    // A column's type lies in the field definition its source names, hence the join. The character
    // set is joined from the left, or numeric columns would drop out. The character length is
    // preferred to the byte length: a UTF8 VARCHAR(30) occupies 120 bytes but holds 30 characters.
    const devdb::TRows columns = db.Query(
        "select trim(rf.rdb$relation_name), trim(rf.rdb$field_name), f.rdb$field_type, f.rdb$field_sub_type, "
        "coalesce(f.rdb$character_length, f.rdb$field_length), f.rdb$field_precision, f.rdb$field_scale, "
        "trim(cs.rdb$character_set_name) "
        "from rdb$relation_fields rf join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
        "left join rdb$character_sets cs on cs.rdb$character_set_id = f.rdb$character_set_id "
        "where rf.rdb$relation_name in ('TAXINFO', 'DOCUMENTS', 'PUNITIVEDECREE')");
    for (const auto& row : columns) {
        TColumnInfo c;
        // The positions follow the select list above; the two must be changed together.
        c.Table = row.at(0).value_or("");
        c.Name = row.at(1).value_or("");
        c.Type = Number(row.at(2));
        c.SubType = Number(row.at(3));
        c.Length = Number(row.at(4));
        c.Precision = Number(row.at(5));
        // The metadata records two decimals as -2; negated, Scale becomes 2.
        c.Scale = -Number(row.at(6));
        if (IsTextType(c.Type) || c.Type == kBlob) c.Charset = row.at(7).value_or("");
        schema.fcolumns[c.Table + "." + c.Name] = c;
    }
    // The spelling of the calls, for the messages.
    for (const auto& need : kNeeded) {
        // The new spelling goes into the displayed names and leaves the map's upper-case key
        // alone, so Find still works. A column that is absent is skipped here and left to
        // Problems.
        const auto it = schema.fcolumns.find(Upper(need.Table) + "." + Upper(need.Column));
        if (it == schema.fcolumns.end()) continue;
        it->second.Table = need.Table;
        it->second.Name = need.Column;
    }
    return schema;
}

// Accepts any letter case. The pointer leads into the map and is good as long as this schema
// object is neither destroyed nor assigned to; null means no such column.
const TColumnInfo* TPaymentSchema::Find(const std::string& table, const std::string& column) const {
    const auto it = fcolumns.find(Upper(table) + "." + Upper(column));
    return it == fcolumns.end() ? nullptr : &it->second;
}

// The dialect and the character set are tested whatever tables are named. A column gives at most
// one line, because a missing column or a wrong type ends its checks.
std::vector<std::string> TPaymentSchema::Problems(const std::vector<std::string>& tables) const {
    std::vector<std::string> problems;
    if (fdialect != 1)
        problems.push_back("SQL dialect " + std::to_string(fdialect) +
                           ": the payment statements put texts between double quotes, which needs dialect 1");
    if (fcharset != "WIN1251")
        problems.push_back("default character set " + (fcharset.empty() ? std::string("NONE") : fcharset) +
                           ": the payment texts are Windows-1251 (WIN1251)");
    for (const char* table : kTables) {
        if (!tables.empty() && std::find(tables.begin(), tables.end(), table) == tables.end()) continue;
        // One line stands for the whole table, instead of a line for each column it would have
        // had.
        if (std::find(ftables.begin(), ftables.end(), Upper(table)) == ftables.end()) {
            problems.push_back(std::string("table ") + table + ": missing");
            continue;
        }
        for (const auto& need : kNeeded) {
            if (std::string(need.Table) != table) continue;
            const std::string name = std::string(need.Table) + "." + need.Column;
            const TColumnInfo* c = Find(need.Table, need.Column);
            if (c == nullptr) {
                problems.push_back(name + ": missing (it " + need.Why + ")");
                continue;
            }
            if (const std::string why = Mismatch(*c, need); !why.empty()) {
                problems.push_back(name + ": " + why + " (it " + need.Why + ")");
                continue;
            }
            // NONE is accepted because Firebird then stores the bytes without converting them.
            // Columns other than texts and blobs have an empty Charset and skip this test.
            if (!c->Charset.empty() && c->Charset != "WIN1251" && c->Charset != "NONE")
                problems.push_back(name + ": character set " + c->Charset + ", not WIN1251");
        }
    }
    return problems;
}

std::vector<std::string> TPaymentSchema::NewerTypes() const {
    std::vector<std::string> notes;
    for (const auto& [key, c] : fcolumns) {
        const std::string older = c.Type == kDecFloat16 || c.Type == kDecFloat34 ? "DOUBLE PRECISION"
                                  : c.Type == kInt128 && (c.Scale || c.SubType)
                                      ? "NUMERIC(18, " + std::to_string(c.Scale) + ")"
                                  : c.Type == kInt128      ? "BIGINT"
                                  : c.Type == kTimeTz      ? "TIME"
                                  : c.Type == kTimestampTz ? "TIMESTAMP"
                                                           : "";
        if (older.empty()) continue;
        notes.push_back(c.Table + "." + c.Name + ": " + c.TypeName() +
                        ", a type of Firebird 4 and later that a Firebird 3 client does not know. The library "
                        "asks the server to send it as " + older +
                        "; a client that does not fails on it with \"Data type unknown\" unless the server's "
                        "firebird.conf has DataTypeCompatibility = 3.0");
    }
    return notes;
}

// Precision counts the significant digits and Scale those after the point, so their difference is
// the number of digits before it.
std::optional<TAmountRange> TPaymentSchema::AmountRange(const std::string& table, const std::string& column) const {
    const TColumnInfo* c = Find(table, column);
    if (c == nullptr) return std::nullopt;
    // An amount passes through an 8-byte floating-point number on its way:
    // 15 significant digits at most, whatever the column holds.
    constexpr int kDoubleDigits = 15;
    TAmountRange range;
    if (c->Type == kDouble || c->Type == kFloat) {
        // A FLOAT keeps about 7 significant digits. With no recorded precision it gets 7 and 2,
        // which leaves five digits before the point.
        const int digits = c->Type == kFloat ? 7 : kDoubleDigits;
        range.Precision = c->Precision > 0 ? std::min(c->Precision, digits) : digits;
        range.Scale = c->Precision > 0 ? std::min(c->Scale, 2) : 2;
        return range;
    }
    if (IsIntegerType(c->Type) && c->Scale > 0) {
        // These are the digit counts each type holds in full: 9999 fits a SMALLINT, 99999 does
        // not. A NUMERIC(18, 2) is then cut to 15 digits by the limit of the double.
        const int digits = c->Type == kSmallInt ? 4 : c->Type == kInteger ? 9 : 18;
        range.Precision = std::min(c->Precision > 0 ? c->Precision : digits, kDoubleDigits);
        range.Scale = std::min(c->Scale, 2);
        return range;
    }
    return std::nullopt;
}

// Any type other than CHAR or VARCHAR gives 0, so a caller that reads 0 as "no limit" should have
// run Problems on the table first.
std::optional<int> TPaymentSchema::TextLength(const std::string& table, const std::string& column) const {
    const TColumnInfo* c = Find(table, column);
    if (c == nullptr) return std::nullopt;
    if (IsTextType(c->Type)) return c->Length;
    return 0;
}

}  // namespace paysync::cli
