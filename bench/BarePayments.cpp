// The bare payments: what a program written by hand on the client API runs
// for one tax payment with the document roll-up and for one decree payment.
#include "bench/BarePayments.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace paysync::bench {

namespace baretext {

// Pads to at least seven characters and rounds to two decimals: 50 becomes two blanks and 50.00,
// while 12345.678 becomes 12345.68, one character wider. The padding does no harm in an SQL
// number, and it lines up the columns in the decree's payment lines.
std::string Amount(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%7.2f", value);
    return text;
}

// Dialect 1 accepts double quotes around string constants, and a quote inside is written twice, so
// a"b becomes "a""b". Without the doubling the constant would end early.
std::string Quoted(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string Date(double days, const char* pattern) {
    // Days since 30.12.1899 to a civil date (days since 1.1.1970 first).
    const double whole = std::floor(days);
    // Rounding to whole milliseconds comes before the cut to hours and minutes. A time such as
    // 10:00 has no exact binary fraction, and cutting it directly could give 09:59.
    const long long ms = std::llround((days - whole) * 86400000.0);
    // From here the year is counted from 1 March, so that a leap day is the last day of its year.
    // Take 45992: minus 25569 it is 20423, and z becomes 739891.
    long long z = static_cast<long long>(whole) - 25569 + 719468;
    // 146097 is the number of days in 400 years. The example gives era 5 and doe 9406, then yoe 25
    // and doy 275. The adjustment for negative z makes the division round down.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months run from 0 for March to 11 for February. Day 275 gives mp 9, which is December, and
    // day 1.
    const long long mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the year begun the March before, so they add one. The example
    // ends as 25 + 5 * 400 = 2025, that is 01.12.2025.
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
    const int hour = static_cast<int>(ms / 3600000);
    const int minute = static_cast<int>(ms / 60000 % 60);

    std::string out;
    char part[16];
    for (const char* p = pattern; *p;) {
        // The four-letter year must be tested before the two-letter one, which would otherwise
        // match its first half and print the short year twice.
        if (std::strncmp(p, "yyyy", 4) == 0) {
            std::snprintf(part, sizeof part, "%04d", year);
            p += 4;
        } else if (std::strncmp(p, "yy", 2) == 0) {
            std::snprintf(part, sizeof part, "%02d", year % 100);
            p += 2;
        } else if (std::strncmp(p, "dd", 2) == 0) {
            std::snprintf(part, sizeof part, "%02d", day);
            p += 2;
        } else if (std::strncmp(p, "mm", 2) == 0) {
            std::snprintf(part, sizeof part, "%02d", month);
            p += 2;
        } else if (std::strncmp(p, "hh", 2) == 0) {
            std::snprintf(part, sizeof part, "%02d", hour);
            p += 2;
        } else if (std::strncmp(p, "nn", 2) == 0) {
            std::snprintf(part, sizeof part, "%02d", minute);
            p += 2;
        } else {
            // Any other character goes to the output unchanged, which is how dots, blanks and
            // colons get there.
            part[0] = *p++;
            part[1] = 0;
        }
        out += part;
    }
    return out;
}

std::string Trimmed(const std::string& text) {
    // Text made up of blanks and control codes alone gives an empty string, which the payments
    // take as no value.
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
    return text.substr(first, last - first);
}

}  // namespace baretext

namespace {

using namespace baretext;

constexpr size_t MaxReceiptList = 50;
// A list of 51 or more characters keeps its first 46 and gets two dots, so it ends up 48 long; one
// of exactly 50 is left whole.
constexpr size_t ReceiptListKeep = 46;

std::string LimitList(const std::string& list) {
    return list.size() <= MaxReceiptList ? list : list.substr(0, ReceiptListKeep) + "..";
}

// Runs inside the caller's transaction, after the tax row is written, so the new payment is among
// the rows it reads.
void RebuildDocumentTotals(TBareTransaction& tr, int32_t toId, const TBareOptions& options) {
    std::string document;
    {
        TBareQuery row(tr, "Select ti_docid from TaxInfo where Ti_ToId = " + std::to_string(toId));
        if (row.Fetch()) document = row.Text(0);
    }
    // A missing tax row or a NULL document number leaves nothing to roll up. The number would also
    // be pasted into the SQL below, where an empty one gives a broken statement.
    if (Trimmed(document).empty()) return;

    if (options.RowLocks) {
        TBareQuery lock(tr, "select doc_id, doc_fnum, Doc_Price from Documents where doc_id = " + document +
                                " with lock");
        // The server locks a row as it is fetched, so the fetch is needed even though its values
        // are not used. The lock lasts until the transaction ends, not just until this query is
        // closed.
        lock.Fetch();
    }
    std::string list;
    double sum = 0;
    {
        // Distinct works on the pair of number and sum. One receipt with the amounts 10 and 20 is
        // listed twice and adds 30; two rows with the same receipt and the same amount count once.
        TBareQuery taxes(tr, "Select distinct ti_fnum, ti_fallsum from TaxInfo where ti_docid = " + document);
        while (taxes.Fetch()) {
            if (!taxes.IsNull(0)) list += taxes.Text(0) + ";";
            if (!taxes.IsNull(1)) sum += taxes.Number(1);
        }
    }
    // Every number was added with a semicolon after it, so the last one is taken off.
    if (!list.empty()) list.pop_back();
    list = LimitList(list);
    tr.ExecuteImmediate("Update Documents set doc_fnum = " + Quoted(list) + ", Doc_Price = " + Amount(sum) +
                        " where doc_id = " + document);
}

}  // namespace

void BareTaxPayment(const TBareLogin& login, const TTaxPaymentArgs& a, const TBareOptions& options) {
    TBareAttachment attachment(login);
    TBareTransaction tr(attachment);
    const std::string key = std::to_string(a.ToId);

    std::string fnum, flags;
    {
        // All columns are selected, so the two needed are found by name and do not depend on the
        // table's column order.
        TBareQuery tax(tr, "Select * from TaxInfo where TI_TOID = " + key);
        if (!tax.Fetch()) throw TBareError("no tax row " + key, 0);
        fnum = tax.Text(tax.Index("ti_fnum"));
        flags = tax.Text(tax.Index("ti_flags"));
    }
    // The row is written, so it is locked, and the values the write depends
    // on are read again under the lock.
    if (options.RowLocks && Trimmed(fnum).empty()) {
        // Another payment may have committed since the first read. If so, the locked read brings
        // its fiscal number, and the test below keeps this one from overwriting it. The
        // transaction does not wait, so a row locked elsewhere raises an error.
        TBareQuery locked(tr, "select ti_fnum, ti_flags, ti_coment from TaxInfo where ti_toid = " + key + " with lock");
        if (!locked.Fetch()) throw TBareError("no tax row " + key, 0);
        fnum = locked.Text(0);
        flags = locked.Text(1);
    }
    if (Trimmed(fnum).empty()) {
        // Turns a leading 0 into 1 and keeps up to 19 more characters: 0100 becomes 1100. Empty
        // flags, or flags that start otherwise, are written back as they are.
        if (!flags.empty() && flags[0] == '0') flags = "1" + flags.substr(1, 19);
        tr.ExecuteImmediate("Update TaxInfo set ti_fnum = " + Quoted(a.FNum) + ", ti_fid = " + std::to_string(a.FId) +
                            ", ti_fdate = " + Quoted(Date(a.FDate, "dd.mm.yyyy hh:nn")) +
                            ", ti_paidsum = " + Amount(a.PaidSum) + ", ti_DDS = " + Amount(a.DDS) +
                            ", ti_lihvi = " + Amount(a.Lihvi) + ", ti_FallSum = " + Amount(a.FallSum) +
                            ", ti_flags = " + Quoted(flags) + " where ti_toid = " + key);
    }
    // The totals are rebuilt even when the tax had already been paid and nothing was stored above.
    RebuildDocumentTotals(tr, a.ToId, options);
    // The commit has to precede the detach, which the server refuses while a transaction is
    // active.
    tr.Commit();
    attachment.Detach();
}

void BareDecreePayment(const TBareLogin& login, const TDecreePaymentArgs& a, const TBareOptions& options) {
    TBareAttachment attachment(login);
    TBareTransaction tr(attachment);
    const std::string key = std::to_string(a.DocumentId);

    std::string list;
    bool decree = false;
    {
        TBareQuery doc(tr, "Select doc_fnum,doc_plugid from documents where doc_id=" + key);
        if (!doc.Fetch()) throw TBareError("no document " + key, 0);
        list = doc.Text(0);
        // A document of another kind is no decree: nothing is written for it, and the function
        // just commits and detaches.
        decree = doc.Number(1) == GeneratedDocumentKind;
    }
    // A penal decree's two rows are written, so both are locked, and what is
    // written back comes from the locked reads.
    if (decree && options.RowLocks) {
        TBareQuery doc(tr, "select doc_fnum, doc_plugid from documents where doc_id = " + key + " with lock");
        if (!doc.Fetch()) throw TBareError("no document " + key, 0);
        list = doc.Text(0);
        decree = doc.Number(1) == GeneratedDocumentKind;
    }
    if (decree) {
        std::string info;
        double paid = 0;
        {
            TBareQuery row(tr, "select pdec_payinfo,pdec_paysum from punitivedecree where pdec_id=" + key);
            if (row.Fetch()) {
                info = row.Text(0);
                paid = row.Number(1);
            }
        }
        if (options.RowLocks) {
            TBareQuery row(tr, "select pdec_payinfo, pdec_paysum from punitivedecree where pdec_id = " + key +
                                   " with lock");
            // The values of the unlocked read are dropped first, so that none of them survives if
            // the locked read finds no row.
            info.clear();
            paid = 0;
            if (row.Fetch()) {
                info = row.Text(0);
                paid = row.Number(1);
            }
        }
        // A cancellation is added as an entry of its own, with a mark before the receipt number
        // and the amount negated; the earlier payment line stays.
        const std::string receipt = a.MarkCancelled ? "!\xC0\xED. " + a.FNum : a.FNum;
        const double amount = a.MarkCancelled ? -a.PaidSum : a.PaidSum;
        const std::string day = Date(a.FDate, "dd.mm.yy");
        char line[128];
        // The receipt is right-aligned in 14 characters and cut there if longer. R-7 paid on
        // 01.12.25 with 50 gives eleven blanks, R-7/01.12.25, a blank, the amount in seven
        // characters and a line feed.
        std::snprintf(line, sizeof line, "%14.14s/%s %7.2f\n", receipt.c_str(), day.c_str(), amount);
        info += line;
        list += ";" + receipt + "/" + day;

        char total[64];
        // The sum is computed here and not by the server, so it is only as current as the read of
        // paid. Cancelling 50 out of 50 writes 0.00.
        std::snprintf(total, sizeof total, "pdec_paysum=%7.2f", paid + amount);
        tr.ExecuteImmediate("Update punitivedecree set pdec_paydate=\"" + Date(a.FDate, "dd.mm.yyyy") +
                            "\",pdec_payinfo=" + Quoted(info) + ", " + total + " where pdec_id=" + key);
        list = LimitList(list);
        // An empty list leaves the new entry with a leading semicolon: ;R-7/01.12.25 becomes
        // R-7/01.12.25. LimitList runs before this, so that semicolon counts towards its 50
        // characters.
        if (!list.empty() && list[0] == ';') list.erase(0, 1);
        tr.ExecuteImmediate("Update documents set doc_fnum=" + Quoted(list) + " where doc_id=" + key);
    }
    tr.Commit();
    attachment.Detach();
}

int32_t BareUnitOfWork(const TBareLogin& login, int32_t toId) {
    TBareAttachment attachment(login);
    TBareTransaction tr(attachment);
    const std::string key = std::to_string(toId);
    int32_t fid = 0;
    {
        TBareQuery row(tr, "select ti_toid, ti_fid from TaxInfo where ti_toid = " + key);
        if (!row.Fetch()) throw TBareError("no tax row " + key, 0);
        // A NULL ti_fid reads as 0, so the row then gets 1.
        fid = static_cast<int32_t>(row.Number(1));
    }
    tr.ExecuteImmediate("update TaxInfo set ti_fid = " + std::to_string(fid + 1) + " where ti_toid = " + key);
    tr.Commit();
    attachment.Detach();
    return fid;
}

}  // namespace paysync::bench
