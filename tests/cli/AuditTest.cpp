// paysync audit on real databases: databases the library itself wrote give
// no finding; each planted fault gives exactly its findings; the audit
// writes nothing, leaves cash desks to pay while it reads, and is not held
// up by a desk's open payment.
#include <algorithm>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/Audit.h"
#include "cli/PaysyncLibrary.h"
#include "tests/cli/RunCommand.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/TestDatabase.h"

namespace paysync::clitest {
namespace {

using devdb::TRows;
using testsupport::TTestDatabase;

// The texts the library writes, as Windows-1251 bytes.
const std::string kMarkHead = "!!! \xC0\xED\xF3\xEB\xE8\xF0\xE0\xED\xE0 : ";
// The mark on a cancelled tax is the head, the row's earlier comment and this tail. Both ends
// count: the MarkCutShort case plants a head without the whole tail and expects the row to be
// reported as having no mark.
const std::string kMarkTail = " - \xCE\xF1\xF2\xF0\xE8\xEA\xF1 \xCA\xE0\xF1\xE0";

// One finished audit. The tests read the exit code as 0 for no findings, 1 for findings and 2 for
// an audit that could not run. The initial -1 matches none of them, so a code that was not set
// cannot pass.
struct TAuditRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// The command in this process, as RunProgram runs it for a user.
TAuditRun Audit(const TTestDatabase& db, const std::vector<std::string>& options = {"--csv"}) {
    std::vector<std::string> args = {"audit", db.Name(), "--user", db.Login().User};
    // The option is left out altogether when the login has no password, so the command line never
    // carries an empty argument.
    if (!db.Login().Password.empty()) args.insert(args.end(), {"--password", db.Login().Password});
    args.insert(args.end(), options.begin(), options.end());
    std::ostringstream out, err;
    TAuditRun run;
    run.ExitCode = cli::RunProgram(args, out, err);
    run.Out = out.str();
    run.Err = err.str();
    return run;
}

// "kind|key_column=key|line" of every CSV finding, sorted.
std::vector<std::string> Findings(const TAuditRun& run) {
    // Reduces the CSV to what the planted cases state: which rule, which row, which line. The
    // table, the column and the two values are dropped here; the AuditOutput tests compare those
    // in full.
    std::vector<std::string> found;
    std::istringstream lines(run.Out);
    std::string line;
    // The header is taken off and checked first. Without the check, an output that is wholly empty
    // would come back as an empty list and look like a clean audit.
    std::getline(lines, line);
    EXPECT_EQ(line, "kind,table,key_column,key,column,line,stored,expected");
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        size_t from = 0;
        // Only the first six of the eight columns are split, because the stored and expected
        // values may be quoted and hold commas themselves. A row starting
        // "doc-receipts,Documents,doc_id,1001,doc_fnum,," becomes "doc-receipts|doc_id=1001|",
        // with nothing after the last bar since it has no line number.
        for (int i = 0; i < 6; ++i) {
            const size_t at = line.find(',', from);
            fields.push_back(line.substr(from, at - from));
            from = at + 1;
        }
        found.push_back(fields[0] + "|" + fields[2] + "=" + fields[3] + "|" + fields[5]);
    }
    // Sorting makes the result independent of the order in which the audit reports, so expected
    // lists have to be written in plain string order: "doc-price" comes before "doc-receipts".
    std::sort(found.begin(), found.end());
    return found;
}

// Every row of the three tables, for telling that nothing changed.
TRows Everything(TTestDatabase& db) {
    TRows rows;
    // Each query is ordered by its key, so two snapshots of unchanged tables are equal row by row.
    // Without the order the server could return the same rows in another sequence and the
    // comparison would fail for no reason.
    for (const char* sql : {"select * from Documents order by doc_id", "select * from TaxInfo order by ti_toid",
                            "select * from punitivedecree order by pdec_id"}) {
        const TRows part = db.Query(sql);
        rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
}

double Day(int day) { return 46010.0 + day; }  // 19.12.2025 + day

// The library loaded in this process on one database.
class TDesk {
public:
    explicit TDesk(const TTestDatabase& db) : flib(cli::LibraryPath("")) {
        const cli::TCallResult init = flib.Init(db.Name(), db.Login().User, db.Login().Password);
        // Throwing from the constructor means the destructor does not run, so Free is called only
        // for a library that was initialised.
        if (!init.Ok()) throw std::runtime_error("InitSyncDLL: " + init.Failure().Message);
    }
    // The body runs before flib itself is destroyed, so the library is still loaded when it is
    // told to finish.
    ~TDesk() { flib.Free(); }

    // A payment in full: the paid sum and the full amount are the same. The document is updated in
    // the same call, which is what keeps its receipt list and price in step with the tax row.
    void Pay(int32_t toId, const std::string& fnum, double fallSum, int day = 0) {
        host::TaxPayment p;
        p.toId = toId;
        p.fnum = fnum;
        p.paidSum = fallSum;
        p.fallSum = fallSum;
        p.fdate = Day(day);
        p.updateDocument = true;
        Check(flib.SyncTax(p));
    }
    // Marks the tax as cancelled and updates the document, but writes no payment. It therefore
    // works on a tax that was never paid (405) as well as on one just paid (406).
    void Cancel(int32_t toId) {
        host::TaxPayment p;
        p.toId = toId;
        p.writePayment = false;
        p.markCancelled = true;
        p.updateDocument = true;
        Check(flib.SyncTax(p));
    }
    // Neither a payment nor a mark is written, only the document is updated from its tax rows.
    // This is how document 4003 gets a price although none of its taxes has a receipt.
    void RollUp(int32_t toId) {
        host::TaxPayment p;
        p.toId = toId;
        p.writePayment = false;
        p.updateDocument = true;
        Check(flib.SyncTax(p));
    }
    void Decree(int32_t doc, const std::string& fnum, double sum, bool cancel = false, int day = 0) {
        // Note the order: the library call takes the cancel flag before the sum, while this helper
        // takes the sum first so that the flag can be left out.
        Check(flib.SyncDecree(doc, fnum, cancel, sum, Day(day)));
    }
    // Hands the result back instead of throwing, so that a test can state its own expectation
    // about it.
    cli::TCallResult DecreeResult(int32_t doc, const std::string& fnum, double sum) {
        return flib.SyncDecree(doc, fnum, false, sum, Day(0));
    }

private:
    // A payment that fails during preparation must stop the test. If it were passed over, the
    // audit would run on a database that lacks the rows the expectations are written for.
    static void Check(const cli::TCallResult& result) {
        if (!result.Ok()) throw std::runtime_error("payment failed: " + result.Failure().Message);
    }
    cli::TPaysyncLibrary flib;
};

// The first column of the first row. The at() calls throw when the query returns no row, and NULL
// becomes the text "<null>", so neither can be mistaken for a real value.
std::string Single(TTestDatabase& db, const std::string& sql) { return db.Query(sql).at(0).at(0).value_or("<null>"); }

// ---- what the library writes gives no finding ----

class LibraryWritten : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks where the database lives: true for the shared server, false for the
    // default. Both run the same day and must give the same texts and counts.
    LibraryWritten() : db(GetParam() ? TTestDatabase(testsupport::SharedServer()) : TTestDatabase()) {}
    TTestDatabase db;
};

TEST_P(LibraryWritten, ACashDeskDayGivesNoFinding) {
    // The schema comes with sample rows: 4 Documents, 3 TaxInfo and 2 punitivedecree. The totals
    // checked at the end are these plus the rows inserted below.
    db.WithSchema(true);
    // Documents as the document-management system makes them: unpaid.
    db.Execute("insert into Documents (doc_id, doc_plugid) values (4001, 1)");
    db.Execute("insert into Documents (doc_id, doc_plugid) values (4002, 3)");
    // A document with doc_plugid 3 needs a decree row whose pdec_id equals its doc_id. Without it
    // the audit would report decree-row-missing.
    db.Execute("insert into punitivedecree (pdec_id) values (4002)");
    db.Execute("insert into Documents (doc_id, doc_plugid) values (4003, 1)");
    db.Execute("insert into Documents (doc_id, doc_plugid) values (4004, 3)");
    db.Execute("insert into punitivedecree (pdec_id) values (4004)");
    db.Execute("insert into Documents (doc_id, doc_plugid) values (4005, 1)");
    for (int toId : {401, 402, 403, 404, 405, 406})
        db.Execute("insert into TaxInfo (ti_toid, ti_docid) values (" + std::to_string(toId) + ", 4001)");
    for (int toId : {411, 412}) db.Execute("insert into TaxInfo (ti_toid, ti_docid) values (" + std::to_string(toId) + ", 4002)");
    // Full amounts the system filled in before any payment: they count
    // without a fiscal number, once per distinct amount.
    db.Execute("insert into TaxInfo (ti_toid, ti_docid, ti_FallSum) values (421, 4003, 7.5)");
    // The same amount as tax 421 on purpose. The price of document 4003 is 7.5 counted once plus
    // 0.1, that is 7.6 and not 15.1.
    db.Execute("insert into TaxInfo (ti_toid, ti_docid, ti_FallSum) values (422, 4003, 7.5)");
    db.Execute("insert into TaxInfo (ti_toid, ti_docid, ti_FallSum) values (423, 4003, 0.1)");
    for (int toId = 431; toId <= 436; ++toId)
        db.Execute("insert into TaxInfo (ti_toid, ti_docid) values (" + std::to_string(toId) + ", 4005)");
    {
        // The desk lives only inside this block, so the library is freed and its work is finished
        // before the snapshot is taken and the audit starts.
        TDesk desk(db);
        desk.Pay(101, "0000412", 120.00);  // the sample's paid tax 103 is rolled up with it
        // Paid out of order: the list follows the server's order, not the desk's.
        desk.Pay(402, "0000500", 10.00);
        desk.Pay(401, "0000400", 5.00);
        desk.Pay(403, "0000400", 5.00);  // same receipt and amount: once
        desk.Pay(404, "0000400", 7.25);  // same receipt, another amount: again
        desk.Cancel(405);                // cancelled without a payment
        // A receipt with a double quote and a byte outside ASCII. It has to survive being written
        // into a statement, and it also sorts ahead of the others, since the quote character comes
        // before the digit 0.
        desk.Pay(406, "0\"6\xC0", 0.10);
        desk.Cancel(406);
        desk.RollUp(421);
        // Six receipts of ten characters and five separators make 65 characters, more than the
        // list holds, so the list of document 4005 has to be cut. The amounts 5.31 to 5.36 all
        // differ.
        for (int toId = 431; toId <= 436; ++toId) desk.Pay(toId, "REC-000" + std::to_string(toId), 1.00 + toId / 100.0);
        desk.Decree(2001, "0000415", 50.00);
        desk.Decree(2001, "0000415", 50.00, true);
        // Seventeen characters, more than the 14 that a decree line has for the receipt. The audit
        // must still match the shortened line to its entry in the document.
        desk.Decree(2001, "12345678901234567", 12.50, false, 1);  // cut to 14 in the line
        desk.Decree(2002, "\xC0\xC1-7", 0.35, false, 2);
        // A decree with taxes: the roll-up replaces its list, later decree
        // payments append to it.
        desk.Decree(4002, "D-1", 20.00);
        // This roll-up rebuilds the list of document 4002 from its taxes, so the entry of D-1 is
        // gone from then on although its line stays in the decree. The audit must accept that
        // loss, and still expect D-2 and D-3, which were paid afterwards.
        desk.Pay(411, "T-1", 3.00);
        desk.Decree(4002, "D-2", 21.00);
        desk.Decree(4002, "D-3", 22.00, false, 3);
        // Five payments on five days, the last one a cancellation. Each entry takes 18 characters,
        // so the list runs full inside the third one.
        for (int i = 1; i <= 5; ++i) desk.Decree(4004, "00000000" + std::to_string(i), 1.10 * i, i == 5, i);
    }
    // The day reached the forms the audit has to get right.
    EXPECT_EQ(Single(db, "select doc_fnum from Documents where doc_id = 4001"),
              "0\"6\xC0;0000400;0000400;0000500");
    EXPECT_EQ(Single(db, "select Doc_Price from Documents where doc_id = 4003"), "7.6");
    // 48 is the full length of the list. The next but one expectation shows how it is reached: two
    // whole entries with their separators take 38 characters, 8 more of the third make 46, and the
    // two dots complete it.
    EXPECT_EQ(Single(db, "select char_length(doc_fnum) from Documents where doc_id = 4005"), "48");
    EXPECT_EQ(Single(db, "select doc_fnum from Documents where doc_id = 4002"), "T-1;D-2/19.12.25;D-3/22.12.25");
    EXPECT_EQ(Single(db, "select doc_fnum from Documents where doc_id = 4004"),
              "000000001/20.12.25;000000002/21.12.25;00000000..");

    // Taken after the last payment and compared again after the audit, so that any difference can
    // only come from the audit.
    const TRows before = Everything(db);
    const TAuditRun run = Audit(db);
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_EQ(Findings(run), std::vector<std::string>{});
    // The sample's rows plus those inserted above: 4 + 5 Documents, 3 + 17 TaxInfo and 2 + 2
    // punitivedecree. Matching totals show that the audit passed over no row, which an empty list
    // of findings alone would not.
    EXPECT_EQ(run.Err, "paysync audit: read 9 Documents, 20 TaxInfo and 4 punitivedecree rows; no findings\n");
    EXPECT_EQ(Everything(db), before);
}

INSTANTIATE_TEST_SUITE_P(EmbeddedAndServer, LibraryWritten, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Server" : "Embedded"; });

// ---- planted faults ----

struct TPlantCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters and
    // digits only.
    const char* Name;
    std::vector<std::string> Plant;     // statements on the consistent sample
    std::vector<std::string> Expected;  // "kind|key|line", sorted
};

const TPlantCase kPlantCases[] = {
    {"NothingPlanted", {}, {}},
    {"LostPriceUpdate", {"update Documents set Doc_Price = 10 where doc_id = 1001"}, {"doc-price|doc_id=1001|"}},
    {"LostReceiptListUpdate",
     {"update Documents set doc_fnum = '0000999' where doc_id = 1001"},
     {"doc-receipts|doc_id=1001|"}},
    {"PaymentNotRolledUp",
     {"update TaxInfo set ti_fnum = '0000412', ti_FallSum = 120, ti_flags = '1000' where ti_toid = 101"},
     {"doc-price|doc_id=1001|", "doc-receipts|doc_id=1001|"}},
    {"DocumentNeverRolledUp",
     {"update Documents set doc_fnum = NULL, Doc_Price = NULL where doc_id = 1001"},
     {"doc-price|doc_id=1001|", "doc-receipts|doc_id=1001|"}},
    {"DecreeSumLost", {"update punitivedecree set pdec_paysum = 150 where pdec_id = 2002"}, {"decree-paysum|pdec_id=2002|"}},
    {"DecreeLineDoubled",
     {"update punitivedecree set pdec_payinfo = pdec_payinfo || pdec_payinfo where pdec_id = 2002"},
     {"decree-no-entry|doc_id=2002|2", "decree-paysum|pdec_id=2002|"}},
    {"DecreeLineThatDoesNotParse",
     {"update punitivedecree set pdec_payinfo = 'paid in cash' || ASCII_CHAR(10) || pdec_payinfo where pdec_id = 2002"},
     {"decree-bad-line|pdec_id=2002|1"}},
    {"DecreeLineWithoutLineFeed",
     {"update punitivedecree set pdec_payinfo = pdec_payinfo || '          4472/02.12.25    1.00' where pdec_id = 2002"},
     {"decree-bad-line|pdec_id=2002|2"}},
    {"DecreeLineWithABadDay",
     {"update punitivedecree set pdec_payinfo = '          4471/32.12.25  100.00' || ASCII_CHAR(10) where pdec_id = 2002"},
     {"decree-bad-line|pdec_id=2002|1", "decree-paysum|pdec_id=2002|"}},
    {"DecreeEntryLost", {"update Documents set doc_fnum = NULL where doc_id = 2002"}, {"decree-no-entry|doc_id=2002|1"}},
    {"DecreeEntryOfAnotherDay",
     {"update Documents set doc_fnum = '4471/02.12.25' where doc_id = 2002"},
     {"decree-no-entry|doc_id=2002|1"}},
    {"FullDecreeListIsNotChecked",
     {"update Documents set doc_fnum = '" + std::string(46, 'x') + "..' where doc_id = 2002"},
     {}},
    {"DecreeWithoutItsRow",
     {"insert into Documents (doc_id, doc_plugid, doc_fnum) values (2003, 3, '77/19.12.25')"},
     {"decree-row-missing|doc_id=2003|"}},
    {"PaidFlagsWithoutReceipt",
     {"update TaxInfo set ti_flags = '1000' where ti_toid = 102",
      "update TaxInfo set ti_flags = '1000', ti_fnum = '  ' where ti_toid = 101"},
     // A blank receipt still enters the document's list.
     {"doc-receipts|doc_id=1001|", "tax-paid-no-receipt|ti_toid=101|", "tax-paid-no-receipt|ti_toid=102|"}},
    {"ReceiptWithUnpaidFlags", {"update TaxInfo set ti_flags = '0000' where ti_toid = 103"}, {"tax-receipt-unpaid|ti_toid=103|"}},
    {"CancelledWithoutMark", {"update TaxInfo set ti_flags = '1010' where ti_toid = 103"}, {"tax-cancelled-no-mark|ti_toid=103|"}},
    {"MarkWithoutCancelledFlags",
     {"update TaxInfo set ti_coment = '" + kMarkHead + "paid at desk 2" + kMarkTail + "' where ti_toid = 103"},
     {"tax-mark-not-cancelled|ti_toid=103|"}},
    {"CancelledRowsAsTheLibraryLeavesThem",
     {"update TaxInfo set ti_flags = '1010', ti_coment = '" + kMarkHead + kMarkTail + "' where ti_toid = 102",
      "update TaxInfo set ti_flags = '1010', ti_coment = '" + kMarkHead + "paid at desk 2" + kMarkTail +
          "' where ti_toid = 103"},
     {}},
    {"MarkCutShort",
     {"update TaxInfo set ti_flags = '1010', ti_coment = '" + kMarkHead + "paid at desk 2 - ' where ti_toid = 103"},
     {"tax-cancelled-no-mark|ti_toid=103|"}},
    {"TaxRowWithoutDocument",
     {"insert into TaxInfo (ti_toid, ti_docid, ti_flags, ti_fnum) values (901, NULL, '0000', '55')"},
     {"tax-receipt-unpaid|ti_toid=901|"}},
    {"DecreeWithTaxesEntryLostAfterRollUp",
     {"insert into Documents (doc_id, doc_plugid, doc_fnum, Doc_Price) values (2004, 3, 'T-1;D-1/19.12.25;D-3/19.12.25', 3)",
      "insert into punitivedecree (pdec_id, pdec_paysum, pdec_payinfo) values (2004, 6, "
      "'           D-1/19.12.25    1.00' || ASCII_CHAR(10) || '           D-2/19.12.25    2.00' || ASCII_CHAR(10) || "
      "'           D-3/19.12.25    3.00' || ASCII_CHAR(10))",
      "insert into TaxInfo (ti_toid, ti_docid, ti_fnum, ti_FallSum, ti_flags) values (902, 2004, 'T-1', 3, '1000')"},
     {"decree-no-entry|doc_id=2004|2"}},
    {"DecreeWithTaxesListNotStartingWithTheRollUp",
     {"insert into Documents (doc_id, doc_plugid, doc_fnum, Doc_Price) values (2004, 3, 'D-1/19.12.25', 3)",
      "insert into punitivedecree (pdec_id, pdec_paysum, pdec_payinfo) values (2004, 1, "
      "'           D-1/19.12.25    1.00' || ASCII_CHAR(10))",
      "insert into TaxInfo (ti_toid, ti_docid, ti_fnum, ti_FallSum, ti_flags) values (902, 2004, 'T-1', 3, '1000')"},
     {"doc-receipts|doc_id=2004|"}},
};

class PlantedFaults : public ::testing::TestWithParam<TPlantCase> {};

TEST_P(PlantedFaults, GiveExactlyTheirFindings) {
    const TPlantCase& c = GetParam();
    // Every case gets its own database, so no planted fault can add findings to another case.
    TTestDatabase db;
    db.WithSchema(true);
    // The sample's paid tax 103, rolled up as the library would.
    db.Execute("update Documents set doc_fnum = '0000381', Doc_Price = 64 where doc_id = 1001");
    // The statements run in the order given, and a case may rely on it by inserting a document
    // before its decree and tax rows.
    for (const auto& statement : c.Plant) db.Execute(statement);
    const TRows before = Everything(db);
    const TAuditRun run = Audit(db);
    // The whole list is compared, so a finding too many fails the case just like a missing one.
    // The raw CSV is printed on failure because the list leaves out the stored and expected
    // values.
    EXPECT_EQ(Findings(run), c.Expected) << run.Out;
    EXPECT_EQ(run.ExitCode, c.Expected.empty() ? 0 : 1) << run.Err;
    EXPECT_EQ(Everything(db), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedFaults, ::testing::ValuesIn(kPlantCases),
                         [](const auto& p) { return std::string(p.param.Name); });

// ---- outputs ----

class AuditOutput : public ::testing::Test {
protected:
    AuditOutput() {
        db.WithSchema(true);
        // Doc 1001 is not rolled up in the sample: two findings. A receipt
        // list with a comma, a quote and a Cyrillic letter.
        db.Execute("update Documents set doc_fnum = 'a,\"\xC0' where doc_id = 1001");
    }
    TTestDatabase db;
};

TEST_F(AuditOutput, CsvIsDataQuotedWhereItMustBe) {
    // The comma and the quote force the stored list into quotes with the inner quote doubled,
    // while the Windows-1251 byte goes out unchanged. JSON differs here: the same letter comes out
    // as two bytes of UTF-8.
    const TAuditRun run = Audit(db);
    EXPECT_EQ(run.ExitCode, 1);
    // NULL is an empty field, an empty text "".
    EXPECT_EQ(run.Out,
              "kind,table,key_column,key,column,line,stored,expected\n"
              "doc-price,Documents,doc_id,1001,Doc_Price,,,64.00\n"
              "doc-receipts,Documents,doc_id,1001,doc_fnum,,\"a,\"\"\xC0\",0000381\n");
    // The summary goes to stderr, which keeps stdout pure data. Its counts are not in the order of
    // the CSV rows above, so both orders are fixed by this test.
    EXPECT_EQ(run.Err,
              "paysync audit: read 4 Documents, 3 TaxInfo and 2 punitivedecree rows; 2 findings (doc-receipts 1, "
              "doc-price 1)\n");
}

TEST_F(AuditOutput, JsonIsUtf8DataWithRowsAndCounts) {
    db.Execute("update Documents set doc_fnum = '' where doc_id = 2002");
    const TAuditRun run = Audit(db, {"--json"});
    EXPECT_EQ(run.ExitCode, 1);
    // Keys, line numbers and counts are JSON numbers, while amounts stay texts so that "64.00"
    // keeps its two decimals. A finding that concerns no particular line has null there.
    EXPECT_EQ(run.Out,
              "{\"findings\": [\n"
              "  {\"kind\": \"doc-price\", \"table\": \"Documents\", \"key_column\": \"doc_id\", \"key\": 1001, "
              "\"column\": \"Doc_Price\", \"line\": null, \"stored\": null, \"expected\": \"64.00\"},\n"
              "  {\"kind\": \"doc-receipts\", \"table\": \"Documents\", \"key_column\": \"doc_id\", \"key\": 1001, "
              "\"column\": \"doc_fnum\", \"line\": null, \"stored\": \"a,\\\"\xD0\x90\", \"expected\": \"0000381\"},\n"
              "  {\"kind\": \"decree-no-entry\", \"table\": \"Documents\", \"key_column\": \"doc_id\", \"key\": 2002, "
              "\"column\": \"doc_fnum\", \"line\": 1, \"stored\": \"\", \"expected\": \"4471/01.12.25\"}\n"
              "],\n"
              " \"rows\": {\"Documents\": 4, \"TaxInfo\": 3, \"punitivedecree\": 2},\n"
              " \"counts\": {\"decree-no-entry\": 1, \"doc-price\": 1, \"doc-receipts\": 1}}\n");
}

TEST_F(AuditOutput, TableAlignsTheFindings) {
    // One bad line gives two findings. It cannot be read as a payment, so it also adds nothing to
    // the sum, and the stored 100.00 stands against an expected 0.00.
    db.Execute("update punitivedecree set pdec_payinfo = 'x' || ASCII_CHAR(10) where pdec_id = 2002");
    const TAuditRun run = Audit(db, {});
    EXPECT_EQ(run.ExitCode, 1);
    // Column widths follow the longest cell: 15 for "decree-bad-line" and 27 for the decree's row.
    // Texts are shown in quotes and amounts without, so <null> cannot be confused with a stored
    // text.
    EXPECT_EQ(run.Out,
              "  kind             row                          line  stored  expected\n"
              "  ---------------  ---------------------------  ----  ------  ---------------------------\n"
              "  doc-price        Documents doc_id=1001              <null>  64.00\n"
              "  doc-receipts     Documents doc_id=1001              \"a,\"\xC0\"  \"0000381\"\n"
              "  decree-bad-line  punitivedecree pdec_id=2002  1     \"x\"     RECEIPT(14)/dd.mm.yy AMOUNT\n"
              "  decree-paysum    punitivedecree pdec_id=2002        100.00  0.00\n");
}

// ---- as a user runs it ----

TEST(AuditCommand, ExitStatusAndOneSummaryLine) {
    TTestDatabase db;
    // The tables without the sample rows. An empty database is a clean one: exit 0 and zero
    // counts, unlike a database that has no tables at all.
    db.WithSchema(false);
    TRun clean = RunPaysync({"audit", db.Name()});
    EXPECT_EQ(clean.ExitCode, 0) << clean.Err;
    EXPECT_EQ(clean.Out, "no findings\n");
    EXPECT_EQ(clean.ErrLines(),
              std::vector<std::string>{"paysync audit: read 0 Documents, 0 TaxInfo and 0 punitivedecree rows; no findings"});

    // A decree document without its punitivedecree row gives exactly one finding, which also
    // checks the singular "1 finding" in the summary.
    db.Execute("insert into Documents (doc_id, doc_plugid) values (1, 3)");
    TRun found = RunPaysync({"audit", db.Name(), "--json"});
    EXPECT_EQ(found.ExitCode, 1);
    EXPECT_EQ(found.ErrLines(), std::vector<std::string>{"paysync audit: read 1 Documents, 0 TaxInfo and 0 "
                                                         "punitivedecree rows; 1 finding (decree-row-missing 1)"});
}

struct TAuditUsageCase {
    const char* Name;
    std::vector<std::string> Args;
    int ExitCode;
    const char* Expected;  // a part of the one line on stderr
};

// "DB" in the option cases is only a placeholder name. The expected message is about the options,
// so they have to be checked before any attempt to open the database.
const TAuditUsageCase kAuditUsageCases[] = {
    {"NoDatabase", {"audit"}, 2, "audit needs a database"},
    {"CsvAndJson", {"audit", "DB", "--csv", "--json"}, 2, "--csv and --json exclude each other"},
    {"UnknownOption", {"audit", "DB", "--fix"}, 2, "unknown option --fix"},
    {"NoSuchDatabase", {"audit", "/nonexistent/dms.fdb"}, 2, "cannot open /nonexistent/dms.fdb"},
};

class AuditUsage : public ::testing::TestWithParam<TAuditUsageCase> {};

TEST_P(AuditUsage, StopsWithOneLine) {
    const TRun run = RunPaysync(GetParam().Args);
    EXPECT_EQ(run.ExitCode, GetParam().ExitCode);
    EXPECT_TRUE(run.Out.empty()) << run.Out;
    const auto lines = run.ErrLines();
    // An assertion rather than an expectation, because the next check reads lines[0] and must not
    // run when there is no line.
    ASSERT_EQ(lines.size(), 1u) << run.Err;
    EXPECT_NE(lines[0].find(GetParam().Expected), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, AuditUsage, ::testing::ValuesIn(kAuditUsageCases),
                         [](const auto& p) { return std::string(p.param.Name); });

// An audit that cannot run to its end is trouble (2), not findings (1),
// and leaves nothing on stdout in any format: no CSV header, no opened
// JSON array that could read as a clean report.
TEST(AuditCommand, ADatabaseWithoutTheTablesCannotBeRead) {
    // The database exists and can be opened, but no schema is created in it. The failure therefore
    // comes when the tables are read, and the message says "cannot read" instead of "cannot open".
    TTestDatabase db;
    // The first element is written with its full type so that the type of the list can be deduced;
    // the braced ones after it are converted to it. The empty one is the default table format.
    for (const std::vector<std::string>& format : {std::vector<std::string>{}, {"--csv"}, {"--json"}}) {
        std::vector<std::string> args = {"audit", db.Name()};
        args.insert(args.end(), format.begin(), format.end());
        const TRun run = RunPaysync(args);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_EQ(run.Out, "");
        ASSERT_EQ(run.ErrLines().size(), 1u) << run.Err;
        EXPECT_NE(run.Err.find("cannot read " + db.Name()), std::string::npos) << run.Err;
    }
}

TEST(AuditCommand, HelpNamesEveryRule) {
    const TRun run = RunPaysync({"audit", "--help"});
    EXPECT_EQ(run.ExitCode, 0);
    // The kinds come from the audit's own list, so a rule added there without a word in the help
    // text fails here.
    for (const auto& [kind, meaning] : cli::FindingKinds())
        EXPECT_NE(run.Out.find(kind), std::string::npos) << kind;
}

// ---- beside working cash desks ----

TEST(AuditBesideDesks, ADeskPaysWhileTheAuditReads) {
    TTestDatabase db;
    db.WithSchema(true);  // doc 1001 is not rolled up: a finding at the first document
    // The audit reads through a connection of its own, apart from the desk's. Both are declared
    // after db and are therefore closed before the database goes away.
    devdb::TDevConnection reader = db.Connect();
    TDesk desk(db);
    int paidDuring = 0;
    const cli::TAuditSummary summary = cli::AuditDatabase(
        reader,
        [&](cli::TFinding) {
            // The audit's transaction and its three cursors are open here.
            if (paidDuring++ > 0) return;
            // Paid on the first finding only, while the audit is still under way. It changes the
            // very document being reported, so a lock held by the audit on these rows would show
            // up here.
            desk.Pay(102, "0000413", 85.40);
            EXPECT_TRUE(desk.DecreeResult(2001, "0000415", 50.00).Ok());
        },
        {});
    // Document 1001 gives two findings, price and receipts, and the callback counts both. A count
    // of 0 would mean that the payments above were never tried.
    EXPECT_EQ(paidDuring, 2);
    EXPECT_EQ(summary.Rows(), 9);
    // The payment made during the audit was stored whole: 64 + 85.4 = 149.4, with its receipt
    // added to the list.
    EXPECT_EQ(db.Query("select doc_fnum, Doc_Price from Documents where doc_id = 1001"),
              (TRows{{"0000381;0000413", "149.4"}}));
    EXPECT_EQ(Single(db, "select pdec_paysum from punitivedecree where pdec_id = 2001"), "50");
}

TEST(AuditBesideDesks, AnOpenPaymentDoesNotHoldTheAuditUp) {
    TTestDatabase db;
    db.WithSchema(true);
    db.Execute("update Documents set doc_fnum = '0000381', Doc_Price = 64 where doc_id = 1001");
    // A desk in the middle of a payment: its rows are locked, not committed.
    devdb::TDevConnection desk = db.Connect();
    // The transaction is opened by hand and left open, so both updates below stay uncommitted
    // while the first audit runs.
    desk.Begin();
    desk.Execute("update TaxInfo set ti_fnum = '0000412', ti_FallSum = 120, ti_flags = '1000' where ti_toid = 101");
    // Together with the tax row this is a complete roll-up, 64 + 120 = 184. Seeing only one of the
    // two updates would give doc-price and doc-receipts findings, as in the PaymentNotRolledUp
    // case.
    desk.Execute("update Documents set doc_fnum = '0000381;0000412', Doc_Price = 184 where doc_id = 1001");
    const TAuditRun run = Audit(db);
    // It read the committed rows, consistent, at once.
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    desk.Commit();
    // After the commit the audit sees both new rows, which agree with each other just as the old
    // ones did, so it finds nothing again.
    EXPECT_EQ(Audit(db).ExitCode, 0);
}

}  // namespace
}  // namespace paysync::clitest
