// The rules by which paysync audit judges the payment rows of a database:
// what the document roll-up and the penal-decree procedure would write, and
// what the tax flags, fiscal numbers and cancellation marks must agree on.
// Pure functions over rows already read; Audit.cpp reads the rows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace paysync::cli {

/// One inconsistency. Texts are database bytes (Windows-1251). Stored and
/// Expected are for reading (quoted texts, <null>, a description where the
/// rules give no single value); the Value fields are the data.
struct TFinding {
    std::string Kind;      ///< one of FindingKinds()
    std::string Table;     ///< Documents, TaxInfo or punitivedecree
    std::string Key;       ///< the row's key for reading, e.g. "doc_id=1001"
    int Line = 0;          ///< the pdec_payinfo line (from 1), 0 when none
    std::string Stored;    ///< what the row holds
    std::string Expected;  ///< what the rules give
    std::string KeyColumn;  ///< the key's column: doc_id, ti_toid or pdec_id
    std::string KeyValue;   ///< the key's value: 1001
    std::string Column;     ///< the column the values below are of
    std::optional<std::string> StoredValue;    ///< its value; nullopt for NULL
    /// The value the rules give for Column (for decree-no-entry the entry
    /// that is missing from it); nullopt when they give no single value.
    std::optional<std::string> ExpectedValue;
};
using TFindingSink = std::function<void(TFinding)>;

/// The kinds of finding, each with one line saying what it means, in the
/// order they are reported.
const std::vector<std::pair<std::string, std::string>>& FindingKinds();

/// The columns of a TaxInfo row the rules look at, as the development
/// client reads them (nullopt for NULL).
struct TTaxRow {
    std::string ToId;
    std::optional<std::string> Fnum;
    std::optional<std::string> FallSum;
    std::string Flags;
    bool Marked = false;  ///< ti_coment is wrapped in the cancellation mark
};

/// A document's receipt list and price as the roll-up builds them: fed the
/// rows of "select distinct ti_fnum, ti_fallsum ... where ti_docid = D" in
/// the order the server returns them. Add takes the document's tax rows
/// sorted by ti_fnum and ti_fallsum and keeps each distinct pair once.
class TRollUp {
public:
    void Add(const std::optional<std::string>& fnum, const std::optional<std::string>& fallSum);
    /// The receipt list as the roll-up writes it (";"-joined, limited).
    std::string List() const;
    /// Doc_Price as the roll-up writes it (the amount literal, trimmed).
    std::string Price() const;
    /// No fiscal number and a sum of zero: what a document that has never
    /// been rolled up may show as NULLs.
    bool Blank() const;

private:
    std::string flist;
    double fsum = 0;
    bool fany = false;
    std::optional<std::string> flastFnum;
    std::optional<std::string> flastFallSum;
};

/// One line of pdec_payinfo.
struct TPaymentLine {
    int Number = 0;     ///< from 1
    std::string Text;   ///< without its line feed
    bool Ok = false;    ///< it parses as a payment line
    std::string Field;  ///< the receipt field and "/" (15 characters)
    std::string Day;    ///< dd.mm.yy
    double Amount = 0;  ///< the signed amount
};

/// The lines of a payment information text; a text after the last line
/// feed is a line that does not parse.
std::vector<TPaymentLine> PaymentLines(const std::string& info);

/// The entry a payment line's payment appended to its document's list, as
/// far as the line tells (the receipt field without its left padding).
std::string EntryOf(const TPaymentLine& line);

/// Whether entry (receipt "/" day) is the one the payment of line appended.
bool EntryMatches(const std::string& entry, const TPaymentLine& line);

/// The flag, fiscal-number and mark rules of one tax row.
void CheckTaxRow(const TTaxRow& row, const TFindingSink& sink);

/// The payment lines and the paid sum of one punitivedecree row.
void CheckDecree(const std::string& id, const std::optional<std::string>& paySum,
                 const std::vector<TPaymentLine>& lines, const TFindingSink& sink);

/// The columns of a Documents row the rules look at.
struct TDocumentRow {
    std::string Id;
    std::optional<std::string> Kind;
    std::optional<std::string> Fnum;
    std::optional<std::string> Price;
};

/// The roll-up and receipt-list rules of one document. rollUp is null when
/// the document has no tax rows; lines is null when it has no
/// punitivedecree row.
void CheckDocument(const TDocumentRow& doc, const TRollUp* rollUp, const std::vector<TPaymentLine>* lines,
                   const TFindingSink& sink);

}  // namespace paysync::cli
