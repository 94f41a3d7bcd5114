// The audit's rules: the roll-up and the decree texts computed with the
// library's own text helpers (text/), compared with what the rows hold.
#include "cli/AuditRules.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "rtl/AnsiString.h"
#include "text/CommaToPoint.h"
#include "text/PaymentTexts.h"

namespace paysync::cli {
namespace {

// The whole text has to be one number: from_chars skips no leading blanks and takes no plus sign,
// and a rest left after the number is refused. So "15.00" gives 15, while " 15.00", "15,00" and an
// empty text throw std::runtime_error, which leaves the rule that asked.
double Number(const std::string& text) {
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        throw std::runtime_error("'" + text + "' is not a number");
    return value;
}

// The amount literal without its leading blanks: 15.00.
std::string Amount(double value) {
    const std::string text = AmountText(value).ToStd();
    // For a text of blanks alone find_first_not_of gives npos, and substr would throw; the minimum
    // turns that into an empty result.
    return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

// Brings a stored number into the same literal form as the expected one, so that the rules can
// compare texts: a stored 15 and an expected 15.00 agree. NULL becomes a text that no amount
// equals, so NULL and 0.00 count as different.
std::string AmountOf(const std::optional<std::string>& stored) {
    return stored ? Amount(Number(*stored)) : std::string("<null>");
}

// Blanks and control characters (codes up to 32) at both ends removed, as
// the tax payment trims ti_fnum.
bool IsBlank(const std::optional<std::string>& text) {
    if (!text) return true;
    // Where char is signed, Windows-1251 letters are negative; without the cast they would pass
    // for control characters and a text of Cyrillic letters would count as blank.
    for (const char c : *text)
        if (static_cast<unsigned char>(c) > 32) return false;
    return true;
}

// Text columns compare with trailing blanks ignored, as the server's
// DISTINCT compares them.
std::string_view Unpadded(const std::string& text) {
    // The view points into text, so it must not outlive the string it was made from.
    std::string_view view(text);
    while (!view.empty() && view.back() == ' ') view.remove_suffix(1);
    return view;
}

// Two NULLs are the same, as for DISTINCT, but NULL and an empty text are not.
bool SameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return Unpadded(*a) == Unpadded(*b);
}

// Compares values, not spellings: "15" and "15.00" are the same. NULL matches NULL alone, and a
// text that is no number makes Number throw.
bool SameNumber(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return Number(*a) == Number(*b);
}

std::string Quoted(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "<null>"; }

// An empty list has no entries, but an empty piece between or after separators is kept as an
// entry: "a;;b" gives "a", "" and "b", and "a;" gives "a" and "".
std::vector<std::string> Entries(const std::string& list) {
    std::vector<std::string> entries;
    if (list.empty()) return entries;
    size_t from = 0;
    for (;;) {
        const size_t at = list.find(';', from);
        entries.push_back(list.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return entries;
        from = at + 1;
    }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// dd.mm.yy with a day of 01-31 and a month of 01-12.
bool IsDay(std::string_view day) {
    // The length is tested first because the fixed positions below rely on it.
    if (day.size() != 8 || day[2] != '.' || day[5] != '.') return false;
    for (const size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
        if (!IsDigit(day[i])) return false;
    // The day is not checked against the length of its month: 31.02.24 passes, 32.01.24 and
    // 01.13.24 do not.
    const int d = (day[0] - '0') * 10 + (day[1] - '0');
    const int m = (day[3] - '0') * 10 + (day[4] - '0');
    return d >= 1 && d <= 31 && m >= 1 && m <= 12;
}

// "%7.2f": blanks, an optional minus, digits, the separator ("." or, when
// the library's separator had become ",", a comma), two digits; at least 7
// characters.
std::optional<double> LineAmount(std::string_view text) {
    // Returns nullopt for a text of another shape instead of throwing, so that a damaged line
    // becomes a finding and does not end the audit.
    if (text.size() < 7) return std::nullopt;
    size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos) return std::nullopt;
    std::string number;
    if (text[i] == '-') number += text[i++];
    // Remembers where the digits start, so that a separator without a digit before it is refused.
    const size_t digits = i;
    while (i < text.size() && IsDigit(text[i])) number += text[i++];
    // The separator must stand exactly three characters before the end, which also keeps the reads
    // at i + 1 and i + 2 inside the text. For " -15.00" the digits run from 2 to 4, and 4 + 3 is
    // the size of 7.
    if (i == digits || i + 3 != text.size() || (text[i] != '.' && text[i] != ',') || !IsDigit(text[i + 1]) ||
        !IsDigit(text[i + 2]))
        return std::nullopt;
    // The separator is written as a point whichever was found, since Number does not read a comma.
    number += '.';
    number += text.substr(i + 1);
    return Number(number);
}

// Splits a line by fixed positions: 14 characters of receipt, "/" at 14, the day at 15 to 22, a
// blank at 23 and the amount from 24. With at least 7 characters of amount, a line has at least
// 31. A line that fails keeps its number and text for the report, with Ok false and Field and Day
// empty.
TPaymentLine ParseLine(int number, std::string text) {
    TPaymentLine line;
    line.Number = number;
    line.Text = std::move(text);
    // Refers to the member and not to the parameter, which has been moved from.
    const std::string& t = line.Text;
    if (t.size() < 31 || t[14] != '/' || t[23] != ' ' || !IsDay(std::string_view(t).substr(15, 8))) return line;
    const auto amount = LineAmount(std::string_view(t).substr(24));
    if (!amount) return line;
    line.Ok = true;
    line.Field = t.substr(0, 15);
    line.Day = t.substr(15, 8);
    line.Amount = *amount;
    return line;
}

// The data of a finding: the column and its stored and expected values.
struct TValues {
    std::string Column;
    std::optional<std::string> Stored;
    std::optional<std::string> Expected;
};

// key is "column=value".
void Report(const TFindingSink& sink, const char* kind, const std::string& table, const std::string& key, int line,
            std::string stored, std::string expected, TValues values) {
    // Splits at the first "=": "doc_id=1001" gives the column doc_id and the value 1001. The key
    // must contain one; without it both parts would be the whole key.
    const size_t at = key.find('=');
    sink(TFinding{kind, table, key, line, std::move(stored), std::move(expected), key.substr(0, at),
                  key.substr(at + 1), std::move(values.Column), std::move(values.Stored), std::move(values.Expected)});
}

// The counterpart of AmountOf for the data fields of a finding: the same literal, but NULL stays
// nullopt instead of becoming a text for reading.
std::optional<std::string> AmountValue(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    return Amount(Number(*stored));
}

// The pointers lead into the caller's vector, so the result is usable only while that vector lives
// unchanged.
std::vector<const TPaymentLine*> GoodLines(const std::vector<TPaymentLine>& lines) {
    std::vector<const TPaymentLine*> good;
    for (const auto& line : lines)
        if (line.Ok) good.push_back(&line);
    return good;
}

// Both the exact length and the ending count; a shorter list that happens to end in ".." is not
// taken for a cut one.
bool IsFull(const std::string& list) {
    return list.size() == static_cast<size_t>(ReceiptListKeep) + 2 && list.compare(list.size() - 2, 2, "..") == 0;
}

// doc_fnum of a penal-decree document. With a base (the document's
// roll-up list, when it has been rolled up) the list is that base followed
// by the entries of the decree's newest payments, those made since the
// last roll-up replaced the list; without one, it holds an entry for every
// payment line, in their order. A full list (cut to 46 characters and
// "..") has lost its newest entries: only its beginning is checked.
void CheckDecreeList(const TDocumentRow& doc, const std::optional<std::string>& base,
                     const std::vector<TPaymentLine>* lines, const TFindingSink& sink) {
    const std::string key = "doc_id=" + doc.Id;
    // NULL and an empty list are treated alike here; the reports still quote doc.Fnum itself, so
    // that they show which it was.
    const std::string list = doc.Fnum.value_or("");
    const bool full = IsFull(list);
    std::string rest = list;
    if (base) {
        const std::string followed = *base + " (then the receipt entries of the decree's payments since)";
        if (full) {
            // The base may itself have been cut, and then its ".." says nothing about the entries.
            // A base of 48 characters is compared in its first 46, one of 20 in all its 20.
            const size_t kept = std::min(base->size(), static_cast<size_t>(ReceiptListKeep));
            if (list.compare(0, kept, *base, 0, kept) != 0)
                Report(sink, "doc-receipts", "Documents", key, 0, Quoted(doc.Fnum), followed, {"doc_fnum", doc.Fnum, {}});
            return;
        }
        // The list is just the base: no payment since the last roll-up, so no entries are left to
        // match.
        if (list == *base) {
            rest.clear();
        } else if (!base->empty()) {
            // The separator is compared along with the base; otherwise a base "12" would accept a
            // list starting with "123". An empty base needs no such test, as the whole list is
            // then made of later entries.
            if (list.compare(0, base->size() + 1, *base + ";") != 0) {
                Report(sink, "doc-receipts", "Documents", key, 0, Quoted(doc.Fnum), followed, {"doc_fnum", doc.Fnum, {}});
                return;
            }
            rest = list.substr(base->size() + 1);
        }
    } else if (full) {
        // Without a base there is no known beginning to compare, and a cut list cannot show which
        // entries are really missing.
        return;
    }
    // Without a punitivedecree row there are no lines to match; CheckDocument has already reported
    // the missing row.
    if (!lines) return;
    // Lines that do not parse are left out here; CheckDecree reports them.
    const std::vector<const TPaymentLine*> good = GoodLines(*lines);
    const std::vector<std::string> entries = Entries(rest);
    if (base) {
        // Entries since the last roll-up: those of the newest lines, in order.
        if (entries.size() > good.size()) {
            Report(sink, "doc-receipts", "Documents", key, 0, Quoted(doc.Fnum),
                   *base + " (then at most " + std::to_string(good.size()) + " receipt entries of the decree)",
                   {"doc_fnum", doc.Fnum, {}});
            return;
        }
        // Aligns the entries with the end of the lines: with 5 good lines and 2 entries, first is
        // 3 and the entries are compared with the fourth and fifth line. Fewer entries than lines
        // is no finding, since a roll-up drops the earlier ones.
        const size_t first = good.size() - entries.size();
        for (size_t i = 0; i < entries.size(); ++i) {
            const TPaymentLine& line = *good[first + i];
            if (!EntryMatches(entries[i], line)) {
                Report(sink, "decree-no-entry", "Documents", key, line.Number, Quoted(doc.Fnum), EntryOf(line),
                       {"doc_fnum", doc.Fnum, EntryOf(line)});
                // One mismatch ends the check, because the entries after it may be shifted against
                // their lines and would repeat the same finding.
                return;
            }
        }
        return;
    }
    // Walks lines and entries forward together, so an entry serves one line at most and the order
    // must agree. With entries A, B, C and lines A, X, C, A is found, X is reported, and C is
    // still found because next does not move on a miss. Extra entries such as B are passed over.
    size_t next = 0;
    for (const TPaymentLine* line : good) {
        size_t at = next;
        while (at < entries.size() && !EntryMatches(entries[at], *line)) ++at;
        if (at < entries.size()) {
            next = at + 1;
        } else {
            Report(sink, "decree-no-entry", "Documents", key, line->Number, Quoted(doc.Fnum), EntryOf(*line),
                   {"doc_fnum", doc.Fnum, EntryOf(*line)});
        }
    }
}

}  // namespace

// Built on the first call and kept for the whole run, so the reference stays valid. Report takes
// the kind as plain text, so a kind added to a rule has to be added here by hand.
const std::vector<std::pair<std::string, std::string>>& FindingKinds() {
    static const std::vector<std::pair<std::string, std::string>> kinds = {
        {"doc-receipts",
         "doc_fnum is not the receipt list the roll-up of the document's tax rows writes now (for a penal "
         "decree: that list followed by the receipt entries of its later payments)"},
        {"doc-price", "Doc_Price is not the sum the roll-up of the document's tax rows writes now"},
        {"decree-paysum", "pdec_paysum is not the sum of the signed amounts of the decree's payment lines"},
        {"decree-bad-line", "a pdec_payinfo line that does not parse as a payment line"},
        {"decree-no-entry", "a payment line of the decree has no receipt entry in its document's doc_fnum"},
        {"decree-row-missing", "a penal-decree document (doc_plugid 3) without its punitivedecree row"},
        {"tax-paid-no-receipt", "ti_flags say paid (first character 1, not cancelled) and ti_fnum is blank"},
        {"tax-receipt-unpaid", "ti_fnum holds a fiscal number and ti_flags say unpaid (first character 0)"},
        {"tax-cancelled-no-mark", "ti_flags say cancelled (third character 1) and ti_coment lacks the mark"},
        {"tax-mark-not-cancelled", "ti_coment carries the cancellation mark and ti_flags do not say cancelled"},
    };
    return kinds;
}

// Compares a row with the last kept one alone, so equal pairs must arrive next to each other. The
// pairs (101, 15.00), (101, 15.0) and (101, 20.00) keep the first and third: the list holds 101
// twice and the sum is 35.
void TRollUp::Add(const std::optional<std::string>& fnum, const std::optional<std::string>& fallSum) {
    if (fany && SameText(fnum, flastFnum) && SameNumber(fallSum, flastFallSum)) return;
    fany = true;
    flastFnum = fnum;
    flastFallSum = fallSum;
    // A NULL number adds nothing to the list, while an empty one adds a bare separator, and Blank
    // then no longer holds.
    if (fnum) flist += *fnum + ";";
    if (fallSum) fsum += Number(*fallSum);
}

// Works on a copy and takes the last separator off before limiting, so that it does not count
// towards the limit and rows can still be added afterwards.
std::string TRollUp::List() const {
    std::string list = flist;
    if (!list.empty()) list.pop_back();
    return LimitReceiptList(AnsiString(list)).ToStd();
}

std::string TRollUp::Price() const { return Amount(fsum); }

// The sum is judged by its written literal, so a tiny remainder of adding doubles that rounds away
// does not count as money.
bool TRollUp::Blank() const { return flist.empty() && Price() == "0.00"; }

// An empty text has no lines, and a line feed at the very end starts no further one. A line feed
// directly after another gives an empty line, which is numbered and does not parse.
std::vector<TPaymentLine> PaymentLines(const std::string& info) {
    std::vector<TPaymentLine> lines;
    size_t from = 0;
    int number = 0;
    while (from < info.size()) {
        const size_t end = info.find('\n', from);
        if (end == std::string::npos) {
            lines.push_back(ParseLine(++number, info.substr(from)));
            lines.back().Ok = false;  // no line feed after it
            break;
        }
        lines.push_back(ParseLine(++number, info.substr(from, end - from)));
        from = end + 1;
    }
    return lines;
}

// Drops the "/" that ends Field, strips the padding and puts the day behind it: ten blanks and
// "1234/" with day 05.03.24 give "1234/05.03.24". Meant for lines that parsed, as the others have
// no Field or Day.
std::string EntryOf(const TPaymentLine& line) {
    const std::string receipt = line.Field.substr(0, 14);
    return receipt.substr(std::min(receipt.find_first_not_of(' '), receipt.size())) + "/" + line.Day;
}

// Reads the entry from its right end, 8 characters of day and a "/" before them, so a receipt may
// itself contain a slash. The rest is put through DecreeReceiptField and compared with the stored
// field, so both sides have had the same formatting.
bool EntryMatches(const std::string& entry, const TPaymentLine& line) {
    const size_t size = entry.size();
    if (size < 9 || entry[size - 9] != '/' || entry.compare(size - 8, 8, line.Day) != 0) return false;
    return DecreeReceiptField(AnsiString(entry.substr(0, size - 9))).ToStd() == line.Field;
}

void CheckTaxRow(const TTaxRow& row, const TFindingSink& sink) {
    const std::string key = "ti_toid=" + row.ToId;
    const std::string& flags = row.Flags;
    // First character 1 and 0 are tested separately: empty flags, or another character there, are
    // neither paid nor unpaid. The tests are independent, so one row can give several findings:
    // "001" with a fiscal number and no mark is reported as unpaid with a receipt and as cancelled
    // without a mark.
    const bool first = !flags.empty() && flags[0] == '1';
    const bool unpaid = !flags.empty() && flags[0] == '0';
    const bool cancelled = flags.size() >= 3 && flags[2] == '1';
    const bool blank = IsBlank(row.Fnum);
    const std::string state = "ti_flags " + flags + ", ti_fnum " + Quoted(row.Fnum);
    // A cancellation alone also sets the first character: a cancelled row
    // may have no fiscal number.
    if (first && !cancelled && blank)
        Report(sink, "tax-paid-no-receipt", "TaxInfo", key, 0, state, "a fiscal number in ti_fnum, or ti_flags 0...",
               {"ti_fnum", row.Fnum, {}});
    if (unpaid && !blank)
        Report(sink, "tax-receipt-unpaid", "TaxInfo", key, 0, state, "ti_flags 1... (paid)", {"ti_flags", flags, {}});
    if (cancelled && !row.Marked)
        Report(sink, "tax-cancelled-no-mark", "TaxInfo", key, 0, "ti_flags " + flags + ", ti_coment without the mark",
               "ti_coment \"" + std::string(CancelMarkHead) + "..." + CancelMarkTail + "\"", {"ti_flags", flags, {}});
    if (row.Marked && !cancelled)
        Report(sink, "tax-mark-not-cancelled", "TaxInfo", key, 0, "ti_flags " + flags + ", ti_coment with the mark",
               "ti_flags ..1 (cancelled)", {"ti_flags", flags, {}});
}

// Replays the payments in line order and compares the result with the stored sum as amount
// literals.
void CheckDecree(const std::string& id, const std::optional<std::string>& paySum,
                 const std::vector<TPaymentLine>& lines, const TFindingSink& sink) {
    const std::string key = "pdec_id=" + id;
    // The procedure reads the stored sum, adds the amount and writes the
    // total as an amount literal, which the next payment reads back.
    double total = 0;
    bool any = false;
    for (const TPaymentLine& line : lines) {
        if (!line.Ok) {
            Report(sink, "decree-bad-line", "punitivedecree", key, line.Number, Quoted(line.Text),
                   "RECEIPT(14)/dd.mm.yy AMOUNT", {"pdec_payinfo", line.Text, {}});
            // A line that does not parse adds nothing to the total, so the same decree may also be
            // reported for its sum.
            continue;
        }
        any = true;
        // Rounding after each payment, and not once at the end, repeats the procedure's own steps
        // and keeps the total from drifting away from the stored one.
        total = Number(Amount(total + line.Amount));
    }
    // A NULL sum is right as long as no line parsed. With a good line it is compared as "<null>"
    // and reported; without lines a stored zero still matches.
    if (!paySum && !any) return;
    const std::string stored = AmountOf(paySum);
    const std::string expected = Amount(total);
    if (stored != expected)
        Report(sink, "decree-paysum", "punitivedecree", key, 0, stored, expected,
               {"pdec_paysum", AmountValue(paySum), expected});
}

// Chooses which list is expected. With tax rows that are or should be rolled up it is the
// roll-up's list, extended by later payments for a decree; otherwise an ordinary document must
// have an empty list and a decree is checked against its payment lines alone.
void CheckDocument(const TDocumentRow& doc, const TRollUp* rollUp, const std::vector<TPaymentLine>* lines,
                   const TFindingSink& sink) {
    const std::string key = "doc_id=" + doc.Id;
    const bool decree = doc.Kind && *doc.Kind == "3";
    if (decree && !lines)
        Report(sink, "decree-row-missing", "Documents", key, 0, "doc_fnum " + Quoted(doc.Fnum),
               "a punitivedecree row with pdec_id " + doc.Id, {"pdec_id", std::nullopt, doc.Id});
    // Without tax rows there is nothing to compute a price or list from, so for an ordinary
    // document neither is checked.
    if (!rollUp) {
        if (decree) CheckDecreeList(doc, std::nullopt, lines, sink);
        return;
    }
    // Doc_Price is written by the roll-up alone: NULL means the document
    // has never been rolled up, which is right while nothing is paid.
    const bool rolledUp = doc.Price.has_value();
    // A NULL price is accepted only while the tax rows come to nothing. With a sum of 15.00 it is
    // compared as "<null>" against "15.00" and reported.
    if (rolledUp || !rollUp->Blank()) {
        const std::string stored = AmountOf(doc.Price);
        if (stored != rollUp->Price())
            Report(sink, "doc-price", "Documents", key, 0, stored, rollUp->Price(),
                   {"Doc_Price", AmountValue(doc.Price), rollUp->Price()});
        const std::string list = rollUp->List();
        if (decree)
            CheckDecreeList(doc, list, lines, sink);
        else if (doc.Fnum.value_or("") != list)
            Report(sink, "doc-receipts", "Documents", key, 0, Quoted(doc.Fnum), Quoted(list), {"doc_fnum", doc.Fnum, list});
        return;
    }
    // Never rolled up, so no roll-up has replaced the decree's entries, and each payment line
    // should still have its own.
    if (decree)
        CheckDecreeList(doc, std::nullopt, lines, sink);
    else if (!doc.Fnum.value_or("").empty())
        Report(sink, "doc-receipts", "Documents", key, 0, Quoted(doc.Fnum), Quoted(std::string()),
               {"doc_fnum", doc.Fnum, std::string()});
}

}  // namespace paysync::cli
