// The audit's reading (three sorted passes merged by document id), its
// outputs (aligned table, CSV, JSON) and the command around them.
#include "cli/Audit.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <ostream>

#include "cli/Cp1251.h"
#include "cli/DataWriter.h"
#include "cli/Failures.h"
#include "cli/TextTable.h"
#include "text/PaymentTexts.h"

namespace paysync::cli {
namespace {

using devdb::TDevCursor;
using devdb::TRow;

// Each table in the order of its document id, so that one pass over each
// meets a document's rows together. The tax rows come sorted by ti_fnum
// and ti_FallSum within a document, the order in which the server returns
// the roll-up's "select distinct ti_fnum, ti_fallsum"; the cancellation
// mark is tested by the server, which keeps the comment out of the sort.
std::string TaxQuery() {
    // Callers read the result by position: 0 ti_docid, 1 ti_fnum, 2 ti_FallSum, 3 ti_toid, 4
    // ti_flags, 5 the mark as 1 or 0. Changing the select list means changing TaxRowOf and
    // AuditDatabase with it.
    const std::string head = CancelMarkHead;
    const std::string tail = CancelMarkTail;
    // The length test keeps a short comment from matching when its head and tail would have to
    // overlap. The sizes are bytes used as character counts, which agree only while the marks are
    // in a single-byte character set. A NULL comment makes the condition unknown, so iif gives 0.
    return "select ti_docid, ti_fnum, ti_FallSum, ti_toid, ti_flags, "
           "iif(ti_coment starting with " + devdb::Literal(head) + " and char_length(ti_coment) >= " +
           std::to_string(head.size() + tail.size()) + " and right(ti_coment, " + std::to_string(tail.size()) +
           ") = " + devdb::Literal(tail) + ", 1, 0) "
           "from TaxInfo order by ti_docid, ti_fnum, ti_FallSum";
}
// The columns are handed to TDocumentRow in this order.
constexpr const char* kDocumentQuery = "select doc_id, doc_plugid, doc_fnum, Doc_Price from Documents order by doc_id";
// pdec_id is matched against doc_id, so a decree shares the id of its document.
constexpr const char* kDecreeQuery =
    "select pdec_id, pdec_payinfo, pdec_paysum from punitivedecree order by pdec_id";

// Gives an id only when the whole text is one integer that fits: "12" gives 12, while NULL, "",
// "12a" and an overflowing number give nullopt.
std::optional<long long> IdOf(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    long long id = 0;
    const auto result = std::from_chars(text->data(), text->data() + text->size(), id);
    if (result.ec != std::errc() || result.ptr != text->data() + text->size()) return std::nullopt;
    return id;
}

// One sorted pass: the current row and whether there is one.
class TPass {
public:
    // Fetches the first row at once, so More() and Row() can be used right after construction. The
    // counter is held by reference and must outlive the pass.
    TPass(devdb::TDevConnection& db, const std::string& sql, long& count) : fcursor(db, sql), fcount(count) {
        Next();
    }
    bool More() const { return fmore; }
    const TRow& Row() const { return frow; }
    // Meaningful only while More() is true; nullopt stands for a NULL or unreadable id.
    std::optional<long long> Id() const { return IdOf(frow[0]); }
    // Counts a row when it is fetched, so the current row is already in the count before it has
    // been checked.
    void Next() {
        fmore = fcursor.Fetch(frow);
        if (fmore) ++fcount;
    }

private:
    TDevCursor fcursor;
    TRow frow;
    long& fcount;
    bool fmore = false;
};

// A NULL ti_toid or ti_flags becomes an empty text, but ti_fnum and ti_FallSum stay optional so
// that the rules can tell NULL from empty.
TTaxRow TaxRowOf(const TRow& row) {
    return TTaxRow{row[3].value_or(""), row[1], row[2], row[4].value_or(""), row[5] == std::optional<std::string>("1")};
}

// A line on a terminal's stderr that the next one overwrites.
class TProgressLine {
public:
    // Shows itself only when the stream is std::cerr itself and stderr is a terminal; for a
    // redirected stderr or another stream Show does nothing.
    explicit TProgressLine(std::ostream& err)
        : ferr(err), fshown(&err == &std::cerr && ::isatty(STDERR_FILENO) == 1) {}
    // Returns to the first column and erases the line, so that whatever is written next, the
    // summary or an error message, starts on an empty line.
    ~TProgressLine() {
        if (fshown && fwritten) ferr << "\r\033[K" << std::flush;
    }
    void Show(const TAuditSummary& so) {
        if (!fshown) return;
        const auto now = std::chrono::steady_clock::now();
        // At most two updates a second; the first call gets through because nothing has been
        // written yet.
        if (fwritten && now - flast < std::chrono::milliseconds(500)) return;
        flast = now;
        fwritten = true;
        // The erase sequence at the end removes what is left of a longer earlier line, and the
        // flush is needed because no newline ends the text.
        ferr << "\rpaysync audit: " << so.Documents << " Documents, " << so.TaxRows << " TaxInfo, " << so.Decrees
             << " punitivedecree rows read, " << so.Findings() << " findings so far\033[K" << std::flush;
    }

private:
    std::ostream& ferr;
    bool fshown;
    bool fwritten = false;
    std::chrono::steady_clock::time_point flast;
};

// The machine formats' output, held back in a temporary file until the
// audit has read everything: an audit that fails or is stopped leaves
// nothing on stdout that could read as a report.
class TSpool {
public:
    // tmpfile gives a file that is removed when it is closed, so there is no name to clean up.
    TSpool() : ffile(std::tmpfile()) {
        if (ffile == nullptr)
            throw EFailure(std::string("cannot make a temporary file for the output: ") + std::strerror(errno));
    }
    ~TSpool() { std::fclose(ffile); }
    // A copy would close the same FILE a second time.
    TSpool(const TSpool&) = delete;
    TSpool& operator=(const TSpool&) = delete;

    void Write(const std::string& text) {
        if (std::fwrite(text.data(), 1, text.size(), ffile) != text.size())
            throw EFailure(std::string("cannot write the temporary file of the output: ") + std::strerror(errno));
    }
    void CopyTo(std::ostream& out) {
        // Goes back to the start; C also requires a repositioning or flush between writing a
        // stream and reading it.
        std::rewind(ffile);
        char buffer[65536];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, ffile)) > 0) out.write(buffer, std::streamsize(n));
        // fread returns 0 at the end of the file and on an error alike; only ferror tells them
        // apart.
        if (std::ferror(ffile)) throw EFailure("cannot read the temporary file of the output back");
    }

private:
    std::FILE* ffile;
};

// Decides whether a key goes into the JSON as a number: "17" does, while "" and "-5" go in as
// strings.
bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char ch : text)
        if (ch < '0' || ch > '9') return false;
    return true;
}

int AuditWork(const TContext& c) {
    const TArguments& a = c.Args;
    const std::string db = a.Database("audit");
    // Checked before the connection is opened, so wrong usage is reported without touching the
    // database.
    if (a.Has("csv") && a.Has("json")) throw EUsageError("--csv and --json exclude each other");
    const bool csv = a.Has("csv");
    const bool json = a.Has("json");
    const std::unique_ptr<devdb::TDevConnection> connection = OpenReader(c, db);

    std::vector<TFinding> table;  // the aligned table needs every width first
    std::optional<TSpool> spool;
    if (csv || json) spool.emplace();
    bool firstJson = true;
    auto text = [&c](const std::string& bytes) { return c.ToTerminal(bytes); };
    // Converts like text but keeps NULL as nullopt, which the CSV record receives as a missing
    // value, not as an empty text.
    auto value = [&c](const std::optional<std::string>& bytes) {
        return bytes ? std::optional<std::string>(c.ToTerminal(*bytes)) : std::nullopt;
    };
    // The header is written before any finding, so a CSV report without findings still has its
    // header line.
    if (csv)
        spool->Write(TCsvRecord()
                         .Field("kind")
                         .Field("table")
                         .Field("key_column")
                         .Field("key")
                         .Field("column")
                         .Field("line")
                         .Field("stored")
                         .Field("expected")
                         .Line("\n"));
    // Opens the array that the sink fills; it is closed after the audit has returned.
    if (json) spool->Write("{\"findings\": [");
    // Receives the findings one by one while the audit reads. The machine formats go to the spool,
    // so only the table format keeps every finding in memory.
    const TFindingSink sink = [&](TFinding finding) {
        if (csv) {
            spool->Write(TCsvRecord()
                             .Field(finding.Kind)
                             .Field(finding.Table)
                             .Field(finding.KeyColumn)
                             .Field(finding.KeyValue)
                             .Field(finding.Column)
                             .Field(finding.Line ? std::to_string(finding.Line) : "")
                             .Value(value(finding.StoredValue))
                             .Value(value(finding.ExpectedValue))
                             .Line("\n"));
        } else if (json) {
            // JSON takes its stored and expected texts through Cp1251ToUtf8 whatever the
            // terminal's encoding, unlike CSV, which uses ToTerminal.
            TJsonObject object;
            object.String("kind", finding.Kind).String("table", finding.Table).String("key_column", finding.KeyColumn);
            if (AllDigits(finding.KeyValue))
                object.Number("key", finding.KeyValue);
            else
                object.String("key", finding.KeyValue);
            object.String("column", finding.Column);
            if (finding.Line)
                object.Number("line", std::to_string(finding.Line));
            else
                object.Null("line");
            // The pairs hold pointers to avoid copying the texts, so one dereference gives the
            // optional and a second the bytes.
            for (const auto& [name, bytes] : {std::pair{"stored", &finding.StoredValue},
                                               std::pair{"expected", &finding.ExpectedValue}}) {
                if (*bytes)
                    object.String(name, Cp1251ToUtf8(**bytes));
                else
                    object.Null(name);
            }
            // The comma goes before every object but the first, so no object has to know whether
            // another follows.
            spool->Write((firstJson ? "\n  " : ",\n  ") + object.Text());
            firstJson = false;
        } else {
            table.push_back(std::move(finding));
        }
    };
    TAuditSummary summary;
    {
        // The block ends the progress line before any output below, and also when an exception
        // leaves it.
        TProgressLine progress(c.Err);
        try {
            summary = AuditDatabase(*connection, sink, [&progress](const TAuditSummary& so) { progress.Show(so); });
        } catch (const devdb::EDevError& e) {
            // Adds the database name to server errors; other exceptions pass on to AuditRun.
            throw EFailure("cannot read " + db + ": " + ServerText(DevFailure(e)));
        }
    }

    if (json) {
        TJsonObject rows;
        rows.Number("Documents", std::to_string(summary.Documents))
            .Number("TaxInfo", std::to_string(summary.TaxRows))
            .Number("punitivedecree", std::to_string(summary.Decrees));
        // Holds just the kinds that had findings; a kind missing here was not found.
        TJsonObject counts;
        for (const auto& [kind, count] : summary.ByKind) counts.Number(kind, std::to_string(count));
        // Without findings the array closes directly as []; otherwise the bracket goes on a line
        // of its own after the last object.
        spool->Write(std::string(firstJson ? "],\n" : "\n],\n") + " \"rows\": " + rows.Text() + ",\n \"counts\": " +
                     counts.Text() + "}\n");
    }
    if (spool) {
        spool->CopyTo(c.Out);
    } else if (table.empty()) {
        c.Out << "no findings\n";
    } else {
        TTextTable out({"kind", "row", "line", "stored", "expected"});
        for (const TFinding& f : table)
            out.AddRow({f.Kind, f.Table + " " + f.Key, f.Line ? std::to_string(f.Line) : "", CellText(text(f.Stored)),
                        CellText(text(f.Expected))});
        c.Out << out.Render();
    }
    // Flushed before the summary is written, so that on a terminal showing both streams the report
    // comes first.
    c.Out.flush();
    c.Err << "paysync audit: " << summary.Line() << '\n';
    return summary.Findings() > 0 ? kExitAuditFindings : kExitOk;
}

// As diff and grep do: 0 nothing found, 1 findings, 2 trouble (wrong
// usage, or the audit could not run to its end).
int AuditRun(const TContext& c) {
    // Usage errors pass through unchanged. Everything else derived from std::exception is thrown
    // again as EFailure with the trouble status, because a script must be able to tell a failed
    // audit from one with findings.
    try {
        return AuditWork(c);
    } catch (const EUsageError&) {
        throw;
    } catch (const EFailure& e) {
        throw EFailure(e.what(), kExitAuditTrouble);
    } catch (const std::exception& e) {
        throw EFailure(e.what(), kExitAuditTrouble);
    }
}

std::string AuditHelp() {
    std::string help =
        "Usage: paysync audit DB [--csv | --json]\n"
        "\n"
        "Reads the tables Documents, TaxInfo and punitivedecree of DB, each once, in\n"
        "one read-only transaction (read committed: it takes no locks, waits for no\n"
        "cash desk and changes nothing, so it can run while the desks work), and\n"
        "reports every row that the payment rules find inconsistent, one finding per\n"
        "line: its kind, the row's key, what is stored and what the rules give.\n"
        "\n"
        "The rules checked, by kind:\n";
    // Each meaning wrapped at 80 columns, under the column it starts in.
    for (const auto& [kind, meaning] : FindingKinds()) {
        // The kind is padded to column 26, and resize would also cut it: after the two blanks a
        // name has 24 characters, and 23 if a gap is to remain.
        std::string line = "  " + kind;
        line.resize(26, ' ');
        size_t from = 0;
        while (from < meaning.size()) {
            size_t end = meaning.size();
            // With 26 columns used, 54 remain. A blank at offset 54 itself may still be the break,
            // since it is not printed and the line then ends exactly at column 80.
            if (line.size() + (end - from) > 80) {
                end = meaning.rfind(' ', from + (80 - line.size()));
                // No blank lies within the width, or only the one before this word: the word is
                // kept whole and may run past column 80.
                if (end == std::string::npos || end <= from) end = meaning.find(' ', from);
                if (end == std::string::npos) end = meaning.size();
            }
            help += line + meaning.substr(from, end - from) + "\n";
            line.assign(26, ' ');
            // Skips the blank the line was broken at; from grows in each round, which ends the
            // loop.
            from = end < meaning.size() ? end + 1 : end;
        }
    }
    // This text describes rules applied by CheckDocument, CheckDecree and CheckTaxRow, so a change
    // to those rules needs a change here too.
    help +=
        "\n"
        "How the expected values are computed:\n"
        "  - the roll-up of a document that has tax rows: the distinct pairs of\n"
        "    ti_fnum and ti_FallSum of its rows, in the order the server returns them;\n"
        "    the fiscal numbers that are not NULL joined with \";\" (a list longer than\n"
        "    50 characters cut to 46 and \"..\"), the full amounts that are not NULL\n"
        "    added up. A document whose Doc_Price is NULL has never been rolled up,\n"
        "    which is consistent while none of its tax rows has a fiscal number or an\n"
        "    amount. Documents without tax rows are not rolled up and not checked.\n"
        "  - a penal decree (doc_plugid 3): each pdec_payinfo line is the receipt\n"
        "    right-aligned in 14 characters, \"/\", the day as dd.mm.yy, a blank and the\n"
        "    signed amount with two decimals, ended by a line feed; pdec_paysum is the\n"
        "    running total of those amounts, rounded to cents after each payment. The\n"
        "    document's doc_fnum holds the entry RECEIPT/dd.mm.yy of every line, in\n"
        "    order; when the document has tax rows, the roll-up's list replaces\n"
        "    doc_fnum, so it must be that list followed by the entries of the newest\n"
        "    lines. A full list (46 characters and \"..\") keeps no newer entries and\n"
        "    is checked only as far as it goes.\n"
        "  - a tax row: ti_flags position 1 says paid or cancelled, position 3\n"
        "    cancelled; a cancelled row without a payment has no fiscal number; the\n"
        "    cancellation mark is \"!!! \xD0\x90\xD0\xBD\xD1\x83\xD0\xBB\xD0\xB8\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB0 : \" "
        "before the old comment and\n"
        "    \" - \xD0\x9E\xD1\x81\xD1\x82\xD1\x80\xD0\xB8\xD0\xBA\xD1\x81 \xD0\x9A\xD0\xB0\xD1\x81\xD0\xB0\" after it.\n"
        "\n"
        "  --csv      one line per finding:\n"
        "             kind,table,key_column,key,column,line,stored,expected\n"
        "  --json     {\"findings\": [...], \"rows\": {...}, \"counts\": {...}} (UTF-8)\n"
        "\n"
        "Both write data: the key as its column and value, then the column the\n"
        "finding is about, the pdec_payinfo line (empty or null when none), and\n"
        "its stored value and the value the rules give for it (null, or an empty\n"
        "CSV field, for NULL or where the rules give no single value; for\n"
        "decree-no-entry the entry missing from doc_fnum). Nothing is written to\n"
        "stdout unless the audit read everything.\n"
        "\n"
        "The summary line (rows read, findings by kind) goes to stderr; so does a\n"
        "progress line while it reads, when stderr is a terminal. Exit status, as\n"
        "diff and grep have it: 0 no findings, 1 findings, 2 trouble (wrong usage,\n"
        "or the audit could not run to its end: nothing on stdout then).\n"
        "\n"
        "Example: paysync audit localhost:/srv/dms/dms.fdb --csv > findings.csv\n";
    return help;
}

}  // namespace

long TAuditSummary::Findings() const {
    // Summed from ByKind on each call, so there is no separate total to keep in step.
    long total = 0;
    for (const auto& [kind, count] : ByKind) total += count;
    return total;
}

std::string TAuditSummary::Line() const {
    std::string line = "read " + std::to_string(Documents) + " Documents, " + std::to_string(TaxRows) +
                       " TaxInfo and " + std::to_string(Decrees) + " punitivedecree rows; ";
    if (Findings() == 0) return line + "no findings";
    line += std::to_string(Findings()) + (Findings() == 1 ? " finding (" : " findings (");
    bool first = true;
    // Lists the kinds in the order of FindingKinds, the same as in the help, for example "1
    // finding (decree-no-entry 1)". A kind not listed there would be in the total but not named.
    for (const auto& [kind, meaning] : FindingKinds()) {
        const auto it = ByKind.find(kind);
        if (it == ByKind.end()) continue;
        line += (first ? "" : ", ") + kind + " " + std::to_string(it->second);
        first = false;
    }
    return line + ")";
}

// Merges three passes by id. With documents 1, 2, 4, tax rows of 1, 1, 3 and a decree of 2:
// document 1 takes both its tax rows, document 2 its decree, and at document 4 the tax row of 3 is
// checked alone, as its document does not exist. It works only while all three queries sort by the
// id as a number.
TAuditSummary AuditDatabase(devdb::TDevConnection& db, const TFindingSink& sink, const TAuditProgress& progress) {
    TAuditSummary summary;
    const TFindingSink count = [&](TFinding finding) {
        // Counted before the finding is moved on, because its Kind can no longer be relied on
        // afterwards.
        ++summary.ByKind[finding.Kind];
        sink(std::move(finding));
    };
    db.BeginReadOnly();
    {
        // The passes live in a block of their own so that their cursors are gone before Commit.
        TPass docs(db, kDocumentQuery, summary.Documents);
        TPass taxes(db, TaxQuery(), summary.TaxRows);
        TPass decrees(db, kDecreeQuery, summary.Decrees);
        long reported = 0;
        auto tick = [&] {
            // Calls progress after at least 4096 further rows over the three tables together, and
            // not at all when no callback was given.
            if (progress && summary.Rows() - reported >= 4096) {
                reported = summary.Rows();
                progress(summary);
            }
        };
        // Tax rows and decrees whose document does not exist (or before the
        // document id): only their own rules apply.
        auto taxesBefore = [&](std::optional<long long> id) {
            // Rows with a NULL or unreadable id are consumed too, wherever the server sorts them,
            // so they cannot hold up the merge. Without a bound (nullopt) the pass is read to its
            // end.
            while (taxes.More() && (!taxes.Id() || !id || *taxes.Id() < *id)) {
                CheckTaxRow(TaxRowOf(taxes.Row()), count);
                taxes.Next();
                tick();
            }
        };
        auto decreesBefore = [&](std::optional<long long> id) {
            // Same bounds as taxesBefore; such a decree is checked for its lines and its sum but
            // not against any doc_fnum.
            while (decrees.More() && (!decrees.Id() || !id || *decrees.Id() < *id)) {
                CheckDecree(decrees.Row()[0].value_or(""), decrees.Row()[2], PaymentLines(decrees.Row()[1].value_or("")),
                            count);
                decrees.Next();
                tick();
            }
        };
        for (; docs.More(); docs.Next(), tick()) {
            const TRow& row = docs.Row();
            const std::optional<long long> id = docs.Id();
            // Without an id no rows can be matched, and handing nullopt to taxesBefore would drain
            // the whole pass and rob the later documents of their tax rows.
            if (!id) continue;
            taxesBefore(id);
            TRollUp rollUp;
            bool anyTax = false;
            for (; taxes.More() && taxes.Id() == id; taxes.Next(), tick()) {
                // Added in the order fetched, since the list of fiscal numbers depends on the
                // order of the rows.
                rollUp.Add(taxes.Row()[1], taxes.Row()[2]);
                CheckTaxRow(TaxRowOf(taxes.Row()), count);
                anyTax = true;
            }
            // Moves past lower ids first; otherwise a decree without a document would stay current
            // and hide this document's own.
            decreesBefore(id);
            // Stays empty when there is no decree row, which differs from a decree whose
            // pdec_payinfo is NULL or empty.
            std::optional<std::vector<TPaymentLine>> lines;
            // Takes one decree per document. A second row with the same id would be consumed by a
            // later decreesBefore and get only its own checks.
            if (decrees.More() && decrees.Id() == id) {
                lines = PaymentLines(decrees.Row()[1].value_or(""));
                CheckDecree(decrees.Row()[0].value_or(""), decrees.Row()[2], *lines, count);
                decrees.Next();
            }
            // Null pointers tell CheckDocument that there are no tax rows or no decree. row[0]
            // holds a value here because the id was parsed from it.
            CheckDocument(TDocumentRow{*row[0], row[1], row[2], row[3]}, anyTax ? &rollUp : nullptr,
                          lines ? &*lines : nullptr, count);
        }
        // What is left belongs to ids above the last document, or to no document at all; with an
        // empty Documents table that is every row.
        taxesBefore(std::nullopt);
        decreesBefore(std::nullopt);
    }
    db.Commit();
    return summary;
}

TCommand AuditCommand() {
    // AuditWork asks for the options by these same names.
    return {"audit", {{"csv", false}, {"json", false}}, "report the payment rows a database holds inconsistently",
            AuditHelp(), AuditRun};
}

}  // namespace paysync::cli
