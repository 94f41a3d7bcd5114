// tax and decree: the inputs checked against the database's columns before
// the library is called, the call, and what it stored, read back with a
// second client and compared with the rows as they stood before it.
#include <cmath>
#include <functional>
#include <ostream>

#include "cli/Commands.h"
#include "cli/Failures.h"
#include "cli/PaymentRows.h"
#include "cli/PaymentSchema.h"

namespace paysync::cli {

namespace {

// Runs the two payment commands and reports what actually changed in the database rather than what
// the library claims. Both read the schema and the rows through a reader connection, make the call
// in a separate TSession, close that, and read the rows again. The order matters: the earlier rows
// must be taken before the call, and the session must be closed before the reader looks again or
// tests for locks. Bad input and unsuitable schemas end in exceptions before a session is opened.
// The exit code separates stored, not stored and held by another transaction.
const std::vector<std::string> kPaymentColumns = {"ti_fnum",  "ti_fid",     "ti_fdate", "ti_paidsum",
                                                  "ti_DDS",   "ti_lihvi",   "ti_FallSum", "ti_flags"};
// Each step has its own list, so its sentence names the columns of that step. ti_flags is in both
// because a payment and a cancellation can each change it.
const std::vector<std::string> kCancelColumns = {"ti_flags", "ti_coment"};
const std::vector<std::string> kRollUpColumns = {"doc_fnum", "Doc_Price"};

// The library's rule: a receipt number with nothing but blanks and control
// characters in it is no receipt.
bool IsBlank(const std::optional<std::string>& text) {
    // NULL counts as blank, so an unpaid row may hold either NULL or spaces.
    if (!text) return true;
    for (const char c : *text)
        if (static_cast<unsigned char>(c) > 32) return false;
    return true;
}

// The columns among `among` whose value differs between the first rows of
// the two sets; every one of them when only one set has a row.
std::vector<std::string> Changed(const TRowSet& before, const TRowSet& after, const std::vector<std::string>& among) {
    // Amounts arrive with two decimals from the row reader, so a different shortest spelling of
    // the same sum is not taken for a change.
    std::vector<std::string> changed;
    for (const auto& column : among)
        if (before.Rows.empty() != after.Rows.empty() || ValueOf(before, 0, column) != ValueOf(after, 0, column))
            changed.push_back(column);
    return changed;
}

std::string Joined(const std::vector<std::string>& parts, const char* separator = ", ") {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

std::string Listed(const std::vector<std::string>& columns) { return " (" + Joined(columns) + ")"; }

// The schema of the tables a call uses; EFailure naming what is wrong.
TPaymentSchema SchemaFor(const TContext& c, devdb::TDevConnection& reader, const std::string& db,
                         const std::vector<std::string>& tables) {
    // Declared outside the try block so that a failure to read the metadata and a schema with
    // problems can be reported in different words.
    TPaymentSchema schema;
    try {
        schema = TPaymentSchema::Read(reader);
    } catch (const std::exception& e) {
        throw EFailure("cannot read the metadata of " + db + ": " + ServerText(DevFailure(e)));
    }
    const std::vector<std::string> problems = schema.Problems(tables);
    // The message names the first problem and counts the rest: three problems give the first and
    // "(and 2 more)".
    if (!problems.empty())
        throw EFailure(db + " cannot take this payment, nothing was tried: " + problems.front() +
                       (problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) + " more)" : "") +
                       "; paysync check " + db + " lists them");
    (void)c;
    return schema;
}

// An amount option checked against its column: EUsageError naming both.
void CheckAgainst(const TPaymentSchema& schema, const std::string& option, const TAmount& amount,
                  const std::string& table, const std::string& column, bool allowNegative) {
    // SchemaFor has already refused a missing or unsuitable column, so for the columns checked
    // here the range comes from the database and not from the default.
    const TAmountRange range = schema.AmountRange(table, column).value_or(TAmountRange{});
    try {
        // CheckAmount knows the column but not the option; its message is wrapped so that the user
        // sees which option to correct.
        CheckAmount(amount, range, column, allowNegative);
    } catch (const std::invalid_argument& e) {
        throw EUsageError("--" + option + ": " + e.what());
    }
}

// The conversion comes before the blank test, and the converted bytes are returned, so callers
// measure and compare the form that goes to the library.
std::string RequiredReceipt(const TContext& c, const char* why) {
    const auto fnum = c.Args.Value("fnum");
    if (!fnum) throw EUsageError(std::string("--fnum is required") + why);
    const std::string bytes = c.FromTerminal("fnum", *fnum);
    if (IsBlank(bytes)) throw EUsageError("--fnum: the receipt number is empty");
    return bytes;
}

// The reason is appended directly to "is required", so it must bring its own leading space or be
// empty.
TAmount RequiredAmount(const TContext& c, const char* option, const char* why) {
    const auto amount = c.Args.Amount(option);
    if (!amount) throw EUsageError(std::string("--") + option + " is required" + why);
    return *amount;
}

/// Which of the rows a call changes another transaction holds now, tried
/// with the second client (a lock taken and given back at once); empty
/// when none is held any more.
std::string HeldRow(devdb::TDevConnection& reader, const std::vector<std::pair<std::string, std::string>>& rows) {
    // Rows are tried in the order given and the first one held is named. Each attempt is rolled
    // back before the next begins, so no lock of this probe outlasts it.
    for (const auto& [name, lockSql] : rows) {
        try {
            reader.Begin();
            // The statement sets a column to its own value: enough to need the row's lock, with
            // nothing to keep.
            reader.Execute(lockSql);
            reader.Rollback();
        } catch (const std::exception& e) {
            // A failed statement leaves the transaction open, and it has to end before the next
            // row can begin its own.
            if (reader.InTransaction()) {
                try {
                    reader.Rollback();
                } catch (const std::exception&) {
                    // The conflict is what is reported.
                }
            }
            // A failure of another kind says nothing about a lock, so the loop goes on to the next
            // row.
            if (IsRowHeld(DevFailure(e))) return name;
        }
    }
    return "";
}

/// A row a call writes: as the command read it before the call, and how to
/// read it again.
struct TRowAgain {
    std::string Name;
    TRowSet Before;
    std::function<TRowSet()> Now;
    std::vector<std::string> Columns;
};

/// What the rows hold now, read again with the command's own client: as
/// before the call, or which of their columns changed.
std::string RowsNow(const std::vector<TRowAgain>& rows) {
    std::vector<std::string> changed;
    for (const TRowAgain& row : rows) {
        TRowSet now;
        try {
            now = row.Now();
        } catch (const std::exception& e) {
            return "the rows could not be read again (" + ServerText(DevFailure(e)) + ")";
        }
        const auto columns = Changed(row.Before, now, row.Columns);
        if (!columns.empty()) changed.push_back(row.Name + Listed(columns));
    }
    if (changed.empty()) return "read again now, the rows hold what they held before the call";
    return "read again now, the rows changed: " + Joined(changed);
}

// The failure of a payment call, worded after its outcome: exit 4 when
// another desk holds a row, 5 when the library cannot tell whether the
// payment is stored, else 1. Each says what the rows hold now.
[[noreturn]] void CallFailed(const TContext& c, const TCallResult& result, const std::string& what,
                             devdb::TDevConnection& reader,
                             const std::vector<std::pair<std::string, std::string>>& rows,
                             const std::vector<TRowAgain>& again, const std::string& show) {
    TServerFailure failure = result.Failure();
    failure.Message = c.ToTerminal(failure.Message);
    const auto outcome = host::Outcome(result.Outcome);
    const std::string step = result.Step.empty() ? std::string() : " (at " + result.Step + ")";
    const std::string reason = step + ": " + ServerText(failure);
    if (outcome == host::Outcome::RowHeld || (result.Outcome < 0 && IsRowHeld(failure))) {
        const std::string held = HeldRow(reader, rows);
        throw EFailure(what + ": nothing was stored: " +
                           (held.empty() ? std::string("a row it changes was held") : held + " is held") +
                           " by another desk (a transaction that has not ended yet); try again" + reason,
                       kExitBusy);
    }
    const std::string now = RowsNow(again);
    switch (outcome) {
    case host::Outcome::Unknown:
        throw EFailure(what + ": outcome unknown: the connection was lost during the commit, and the library could "
                              "not tell whether the payment was stored; " + now + "; look at them (" + show +
                           ") before taking the payment again" + reason,
                       kExitUnknown);
    case host::Outcome::NotStored:
        throw EFailure(what + ": not stored: the connection was lost or the commit refused, and nothing of the call "
                              "is stored (" + now + "); it can be made again" + reason);
    case host::Outcome::TimedOut:
        throw EFailure(what + ": the server did not answer within the call's time bound; rolled back, nothing "
                              "stored (" + now + "); try again" + reason);
    case host::Outcome::InvalidInput:
    case host::Outcome::DecreeFull:
        throw EFailure(what + ": refused by the library before anything was written (" + now + ")" + reason);
    case host::Outcome::NotOpen:
        throw EFailure(what + ": the database is not open, nothing was written" + reason);
    case host::Outcome::Failed:
        throw EFailure(what + ": the call failed and was rolled back, nothing was stored (" + now + ")" + reason);
    default:
        // A library that does not tell its outcome, or one this command
        // does not know: no claim of what is stored beyond the rows.
        throw EFailure(what + ": the call failed; " + now + reason);
    }
}

std::string Id(int32_t value) { return std::to_string(value); }

}  // namespace

// ---- tax ----

int RunTax(const TContext& c) {
    const TArguments& a = c.Args;
    const std::string db = a.Database("tax");
    if (a.Has("pay") && a.Has("no-pay")) throw EUsageError("--pay and --no-pay exclude each other");
    host::TaxPayment p;
    p.toId = a.Int("toid", std::nullopt);
    p.markCancelled = a.Has("cancel");
    p.writePayment = a.Has("pay") || (!p.markCancelled && !a.Has("no-pay"));
    p.updateDocument = !a.Has("no-roll-up");
    const bool allowNegative = a.Has("allow-negative");
    TAmount paid, dds, lihvi, fall;
    if (p.writePayment) {
        p.fnum = RequiredReceipt(c, " for a payment (the receipt number)");
        paid = RequiredAmount(c, "paid-sum", " for a payment");
        dds = a.Amount("dds").value_or(ParseAmount("0"));
        lihvi = a.Amount("lihvi").value_or(ParseAmount("0"));
        fall = a.Amount("fall-sum").value_or(paid);
        p.paidSum = paid.Value;
        p.dds = dds.Value;
        p.lihvi = lihvi.Value;
        p.fallSum = fall.Value;
        p.fdate = a.Date("date", CurrentMinute());
        p.fid = a.Int("fid", 0);
    }
    if (!p.writePayment && !p.markCancelled && !p.updateDocument)
        throw EUsageError("nothing to do: --no-pay without --cancel and with --no-roll-up");

    const auto reader = OpenReader(c, db);
    const TPaymentSchema schema = SchemaFor(c, *reader, db, {"TaxInfo", "Documents"});
    if (p.writePayment) {
        CheckAgainst(schema, "paid-sum", paid, "TaxInfo", "ti_paidsum", allowNegative);
        CheckAgainst(schema, "dds", dds, "TaxInfo", "ti_DDS", allowNegative);
        CheckAgainst(schema, "lihvi", lihvi, "TaxInfo", "ti_lihvi", allowNegative);
        CheckAgainst(schema, "fall-sum", fall, "TaxInfo", "ti_FallSum", allowNegative);
        const int length = schema.TextLength("TaxInfo", "ti_fnum").value_or(0);
        if (length > 0 && int(p.fnum.size()) > length)
            throw EUsageError("--fnum: the receipt number has " + Id(int(p.fnum.size())) + " characters; ti_fnum holds " +
                              Id(length));
    }

    const std::string rowName = "tax row " + Id(p.toId);
    const TRowSet taxBefore = TaxRows(*reader, p.toId);
    if (taxBefore.Rows.empty()) {
        // The library is still called: what it does with such a row is
        // what this command shows.
        TSession session(c, db);
        const TCallResult result = session.Library().SyncTax(p);
        session.Close();
        if (!result.Ok()) CallFailed(c, result, rowName, *reader, {}, {}, "paysync show " + db + " --toid " + Id(p.toId));
        c.Out << rowName << ": nothing stored: there is no tax row with ti_toid " << p.toId << '\n';
        return kExitNotStored;
    }
    const auto docText = ValueOf(taxBefore, 0, "ti_docid");
    std::optional<int32_t> docId;
    if (docText) docId = ParseInt32(*docText);
    const TRowSet docBefore = docId ? DocumentRows(*reader, *docId) : TRowSet{};

    TSession session(c, db);
    const TCallResult result = session.Library().SyncTax(p);
    session.Close();
    std::vector<std::pair<std::string, std::string>> lockable = {
        {"TaxInfo row ti_toid = " + Id(p.toId), "update TaxInfo set ti_toid = ti_toid where ti_toid = " + Id(p.toId)}};
    if (docId && p.updateDocument)
        lockable.push_back({"Documents row doc_id = " + Id(*docId),
                            "update Documents set doc_id = doc_id where doc_id = " + Id(*docId)});
    if (!result.Ok()) {
        std::vector<TRowAgain> again = {{"TaxInfo row ti_toid = " + Id(p.toId), taxBefore,
                                         [&] { return TaxRows(*reader, p.toId); }, taxBefore.Columns}};
        if (docId)
            again.push_back({"Documents row doc_id = " + Id(*docId), docBefore,
                             [&] { return DocumentRows(*reader, *docId); }, docBefore.Columns});
        CallFailed(c, result, rowName, *reader, lockable, again, "paysync show " + db + " --toid " + Id(p.toId));
    }

    const TRowSet taxAfter = TaxRows(*reader, p.toId);
    const TRowSet docAfter = docId ? DocumentRows(*reader, *docId) : TRowSet{};
    std::vector<std::string> said;
    bool allStored = true;
    if (p.writePayment) {
        const auto receipt = ValueOf(taxBefore, 0, "ti_fnum");
        const auto changed = Changed(taxBefore, taxAfter, kPaymentColumns);
        if (!IsBlank(receipt)) {
            said.push_back("payment not stored: paid already with receipt " + c.ToTerminal(*receipt));
            allStored = false;
        } else if (ValueOf(taxAfter, 0, "ti_fnum") != std::optional<std::string>(p.fnum)) {
            said.push_back("payment not stored, though the library reported no failure");
            allStored = false;
        } else {
            said.push_back("payment stored" + Listed(changed));
        }
    }
    if (p.markCancelled) {
        const std::string flags = ValueOf(taxBefore, 0, "ti_flags").value_or("");
        const std::string flagsAfter = ValueOf(taxAfter, 0, "ti_flags").value_or("");
        if (flags.size() < 3) {
            said.push_back("cancellation not stored: ti_flags '" + flags + "' has no third character to mark");
            allStored = false;
        } else if (flags[2] != '0') {
            said.push_back("cancellation not stored: cancelled already (ti_flags " + flags + ")");
            allStored = false;
        } else if (flagsAfter.size() < 3 || flagsAfter[2] != '1') {
            said.push_back("cancellation not stored, though the library reported no failure");
            allStored = false;
        } else {
            said.push_back("cancellation stored" + Listed(Changed(taxBefore, taxAfter, kCancelColumns)));
        }
    }
    if (p.updateDocument) {
        if (!docId) {
            said.push_back("no roll-up: the tax row has no document (ti_docid is NULL)");
            allStored = false;
        } else if (docAfter.Rows.empty()) {
            said.push_back("no roll-up: there is no document with doc_id " + Id(*docId));
            allStored = false;
        } else {
            const auto changed = Changed(docBefore, docAfter, kRollUpColumns);
            said.push_back("document " + Id(*docId) + " rolled up" +
                           (changed.empty() ? std::string(": its receipt list and price were up to date already")
                                            : Listed(changed)));
        }
    }
    c.Out << rowName << ": " << Joined(said, "; ") << "; see the rows with: paysync show " << db << " --toid "
          << p.toId << '\n';
    return allStored ? kExitOk : kExitNotStored;
}

// ---- decree ----

int RunDecree(const TContext& c) {
    const TArguments& a = c.Args;
    const std::string db = a.Database("decree");
    const int32_t doc = a.Int("doc", std::nullopt);
    const std::string number = RequiredReceipt(c, " (the receipt number)");
    const TAmount paid = RequiredAmount(c, "paid-sum", "");
    const double date = a.Date("date", CurrentMinute());
    const bool cancel = a.Has("cancel");

    const auto reader = OpenReader(c, db);
    const TPaymentSchema schema = SchemaFor(c, *reader, db, {"Documents", "punitivedecree"});
    CheckAgainst(schema, "paid-sum", paid, "punitivedecree", "pdec_paysum", a.Has("allow-negative"));
    // The document's receipt list gets "RECEIPT/dd.mm.yy", with "!Ан. "
    // before a cancellation's receipt.
    const size_t entry = number.size() + 9 + (cancel ? 5 : 0);
    const int listLength = schema.TextLength("Documents", "doc_fnum").value_or(0);
    if (listLength > 0 && int(entry) > listLength)
        throw EUsageError("--fnum: the receipt entry would have " + Id(int(entry)) + " characters; doc_fnum holds " +
                          Id(listLength));

    const std::string name = "document " + Id(doc);
    const TRowSet docBefore = DocumentRows(*reader, doc);
    const TRowSet decreeBefore = DecreeRows(*reader, doc);
    const auto kind = ValueOf(docBefore, 0, "doc_plugid");
    const bool penal = !docBefore.Rows.empty() && kind == std::optional<std::string>("3");
    if (penal && !decreeBefore.Rows.empty()) {
        // The new total has to fit pdec_paysum too.
        const double old = std::stod(ValueOf(decreeBefore, 0, "pdec_paysum").value_or("0"));
        const double total = std::round((old + (cancel ? -paid.Value : paid.Value)) * 100) / 100;
        const TAmountRange range = schema.AmountRange("punitivedecree", "pdec_paysum").value_or(TAmountRange{});
        if (std::fabs(total) >= std::pow(10.0, range.Precision - range.Scale))
            throw EUsageError("--paid-sum: the new total of pdec_paysum would be larger than it holds (at most " +
                              range.Largest() + ")");
    }

    TSession session(c, db);
    const TCallResult result = session.Library().SyncDecree(doc, number, cancel, paid.Value, date);
    session.Close();
    if (!result.Ok())
        CallFailed(c, result, name, *reader,
                   {{"Documents row doc_id = " + Id(doc), "update Documents set doc_id = doc_id where doc_id = " + Id(doc)},
                    {"punitivedecree row pdec_id = " + Id(doc),
                     "update punitivedecree set pdec_id = pdec_id where pdec_id = " + Id(doc)}},
                   {{"Documents row doc_id = " + Id(doc), docBefore, [&] { return DocumentRows(*reader, doc); },
                     docBefore.Columns},
                    {"punitivedecree row pdec_id = " + Id(doc), decreeBefore,
                     [&] { return DecreeRows(*reader, doc); }, decreeBefore.Columns}},
                   "paysync show " + db + " --doc " + Id(doc));

    if (docBefore.Rows.empty()) {
        c.Out << name << ": nothing stored: there is no document with doc_id " << doc << '\n';
        return kExitNotStored;
    }
    if (!penal) {
        c.Out << name << ": nothing stored: not a penal decree (doc_plugid " << (kind ? *kind : "NULL")
              << "; a penal decree has 3)\n";
        return kExitNotStored;
    }
    const TRowSet docAfter = DocumentRows(*reader, doc);
    const TRowSet decreeAfter = DecreeRows(*reader, doc);
    const auto decreeChanged = Changed(decreeBefore, decreeAfter, {"pdec_payinfo", "pdec_paysum", "pdec_paydate"});
    const auto docChanged = Changed(docBefore, docAfter, {"doc_fnum"});
    const std::string step = cancel ? "cancellation" : "payment";
    std::vector<std::string> said;
    bool stored = true;
    if (decreeChanged.empty()) {
        said.push_back(step + " not stored, though the library reported no failure");
        stored = false;
    } else {
        said.push_back(step + " stored in punitivedecree" + Listed(decreeChanged));
    }
    said.push_back(docChanged.empty() ? std::string("the receipt list doc_fnum is full and stays as it was")
                                      : std::string("receipt added to Documents (doc_fnum)"));
    c.Out << name << ": " << Joined(said, "; ") << "; see the rows with: paysync show " << db << " --doc " << doc
          << '\n';
    return stored ? kExitOk : kExitNotStored;
}

}  // namespace paysync::cli
