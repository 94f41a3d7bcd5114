// What tax, decree and check say, run as a user runs them: each case a row
// of a table with its arguments, its exit code, a part of what it printed,
// and the rows read back with the development client afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/cli/RunCommand.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestEnvironment.h"

namespace paysync::clitest {
namespace {

using devdb::TRows;
using testsupport::TTestDatabase;

// Compares bytes as they are; an empty `part` is found in every text.
bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Longer than a password file's first line may be.
constexpr size_t kLongLine = 1025;

// A password file only its owner may read or write.
void WriteOwnersFile(const std::string& path, const std::string& text) {
    // The stream is a temporary object, so the file is written and closed at the end of this
    // statement, before its permissions are changed.
    std::ofstream(path, std::ios::binary) << text;
    // Replaces the permissions instead of adding to them, so whatever the process's umask allowed
    // to group and others is gone. The command refuses a password file that others may read.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Ends with the equals sign; each user adds the id of the tax row. The three columns are enough to
// tell an unpaid row (NULL, NULL, 0000) from a paid or a cancelled one.
const char* const kTaxRow = "select ti_fnum, ti_paidsum, ti_flags from TaxInfo where ti_toid = ";
// Joins the two tables that a decree payment writes, so one row shows both the amount and the
// receipt list. A document without a decree row gives no row here, which is why the case for 2003
// asks Documents directly.
const char* const kDecreeRow = "select pdec_paysum, doc_fnum from punitivedecree join Documents on doc_id = pdec_id "
                               "where pdec_id = ";

// One command run with all that can be seen of it from outside: code, message and stored rows. A
// refusal needs Check and Rows as much as a success does, since its point is that the rows are
// unchanged.
struct TOutcomeCase {
    const char* Name;
    // The limits are tested on both sides: 30 characters for ti_fnum pass and 31 do not. For a
    // decree the list entry is counted, so 42 digits, a slash and 8 characters of date make 51,
    // one more than doc_fnum holds. A total counts too: 100.00 already paid plus 9999999999999.00
    // goes past 9999999999999.99.
    std::vector<std::string> Args;  // after the command and the database
    const char* Command;
    // Decides which branch of the test applies: 0 and 3 speak on stdout, 1 and 2 on stderr with
    // nothing on stdout.
    int ExitCode;
    // Compared as a part of the line, so it may leave out the beginning, and a short text such as
    // "payment stored" is enough where the case is about the rows.
    const char* Said;   // a part of the one line on stdout (exit 0, 3) or stderr (2)
    // A std::string and not a character pointer, because most cases build it from one of the two
    // queries above and an id.
    std::string Check;  // a query whose rows must be Rows afterwards
    // Compared in full and in order. Amounts are written as the development client gives them,
    // 120.50 as "120.5", and NULL as std::nullopt.
    TRows Rows;
};

// The sample: tax 101 unpaid (0000), 103 paid with 0000381; decree 2001
// unpaid, 2002 paid 100.00; letter 3001 (kind 7). The fixture adds a
// cancelled tax 104 and a kind-3 document 2003 without a decree row.
const TOutcomeCase kCases[] = {
    // stored, with the columns that changed
    {"TaxStored", {"--toid", "101", "--fnum", "55", "--paid-sum", "120.50", "--date", "2025-12-19"}, "tax", 0,
     "tax row 101: payment stored (ti_fnum, ti_fid, ti_fdate, ti_paidsum, ti_DDS, ti_lihvi, ti_FallSum, ti_flags); "
     "document 1001 rolled up (doc_fnum, Doc_Price)",
     std::string(kTaxRow) + "101", {{"55", "120.5", "1000"}}},
    {"CancellationStored", {"--toid", "101", "--cancel", "--no-roll-up"}, "tax", 0,
     "tax row 101: cancellation stored (ti_flags, ti_coment)", std::string(kTaxRow) + "101",
     {{std::nullopt, std::nullopt, "1010"}}},
    {"DecreeStored", {"--doc", "2001", "--fnum", "9", "--paid-sum", "12.50", "--date", "2025-12-19"}, "decree", 0,
     "document 2001: payment stored in punitivedecree (pdec_payinfo, pdec_paysum, pdec_paydate); receipt added to "
     "Documents (doc_fnum)",
     std::string(kDecreeRow) + "2001", {{"12.5", "9/19.12.25"}}},
    {"NegativeWhenMeant", {"--toid", "101", "--fnum", "56", "--paid-sum", "-5", "--allow-negative", "--no-roll-up"},
     "tax", 0, "payment stored", std::string(kTaxRow) + "101", {{"56", "-5", "1000"}}},
    // nothing stored, and why: exit 3
    {"NoSuchTaxRow", {"--toid", "9999", "--fnum", "1", "--paid-sum", "1"}, "tax", 3,
     "tax row 9999: nothing stored: there is no tax row with ti_toid 9999",
     "select count(*) from TaxInfo where ti_fnum = '1'", {{"0"}}},
    {"PaidAlready", {"--toid", "103", "--fnum", "999", "--paid-sum", "1", "--no-roll-up"}, "tax", 3,
     "tax row 103: payment not stored: paid already with receipt 0000381", std::string(kTaxRow) + "103",
     {{"0000381", "64", "1000"}}},
    {"CancelledAlready", {"--toid", "104", "--cancel", "--no-roll-up"}, "tax", 3,
     "tax row 104: cancellation not stored: cancelled already (ti_flags 1010)",
     "select ti_coment from TaxInfo where ti_toid = 104", {{"as it was"}}},
    {"NoSuchDocument", {"--doc", "9999", "--fnum", "1", "--paid-sum", "1"}, "decree", 3,
     "document 9999: nothing stored: there is no document with doc_id 9999",
     "select count(*) from Documents where doc_fnum like '1/%'", {{"0"}}},
    {"NotAPenalDecree", {"--doc", "3001", "--fnum", "1", "--paid-sum", "1"}, "decree", 3,
     "document 3001: nothing stored: not a penal decree (doc_plugid 7; a penal decree has 3)",
     "select doc_fnum from Documents where doc_id = 3001", {{std::nullopt}}},
    // failures the library reports: exit 1, one line on stderr worded after
    // the outcome, naming the step, and what the rows hold now
    {"PenalWithoutDecreeRow", {"--doc", "2003", "--fnum", "1", "--paid-sum", "1", "--date", "2025-12-19"}, "decree", 1,
     "document 2003: the call failed and was rolled back, nothing was stored (read again now, the rows hold what "
     "they held before the call) (at LockDecree): Document 2003 is a penal decree without its punitivedecree row",
     "select doc_fnum from Documents where doc_id = 2003", {{std::nullopt}}},
    {"ReceiptWithTheListSeparator", {"--toid", "101", "--fnum", "1;2", "--paid-sum", "1"}, "tax", 1,
     "tax row 101: refused by the library before anything was written (read again now, the rows hold what they "
     "held before the call) (at FNum): Invalid fiscal receipt number: it holds \";\" at position 2",
     std::string(kTaxRow) + "101", {{std::nullopt, std::nullopt, "0000"}}},
    // inputs refused before the library is called: exit 2, nothing stored
    {"AmountBeyondTheColumn", {"--toid", "101", "--fnum", "1", "--paid-sum", "99999999999999999999"}, "tax", 2,
     "--paid-sum: '99999999999999999999' is larger than ti_paidsum holds (at most 9999999999999.99)",
     std::string(kTaxRow) + "101", {{std::nullopt, std::nullopt, "0000"}}},
    {"AmountJustBeyond", {"--toid", "101", "--fnum", "1", "--paid-sum", "9999999999999999.99"}, "tax", 2,
     "is larger than ti_paidsum holds", std::string(kTaxRow) + "101", {{std::nullopt, std::nullopt, "0000"}}},
    {"AmountAtTheLimit", {"--toid", "101", "--fnum", "1", "--paid-sum", "9999999999999.99", "--no-roll-up"}, "tax", 0,
     "payment stored", std::string(kTaxRow) + "101", {{"1", "9999999999999.99", "1000"}}},
    {"ThreeDecimals", {"--toid", "101", "--fnum", "1", "--paid-sum", "0.001"}, "tax", 2,
     "--paid-sum: '0.001' has 3 decimals; ti_paidsum keeps 2", std::string(kTaxRow) + "101",
     {{std::nullopt, std::nullopt, "0000"}}},
    {"DdsNegative", {"--toid", "101", "--fnum", "1", "--paid-sum", "1", "--dds", "-0.5"}, "tax", 2,
     "--dds: '-0.5' is negative; add --allow-negative", std::string(kTaxRow) + "101",
     {{std::nullopt, std::nullopt, "0000"}}},
    {"PaymentNegative", {"--doc", "2001", "--fnum", "1", "--paid-sum", "-5"}, "decree", 2,
     "--paid-sum: '-5' is negative", std::string(kDecreeRow) + "2001", {{std::nullopt, std::nullopt}}},
    {"ReceiptLongerThanItsColumn", {"--toid", "101", "--fnum", std::string(31, '7'), "--paid-sum", "1"}, "tax", 2,
     "--fnum: the receipt number has 31 characters; ti_fnum holds 30", std::string(kTaxRow) + "101",
     {{std::nullopt, std::nullopt, "0000"}}},
    {"ReceiptAsLongAsItsColumn", {"--toid", "101", "--fnum", std::string(30, '7'), "--paid-sum", "1", "--no-roll-up"},
     "tax", 0, "payment stored", std::string(kTaxRow) + "101", {{std::string(30, '7'), "1", "1000"}}},
    {"ReceiptBlank", {"--toid", "101", "--fnum", "  ", "--paid-sum", "1"}, "tax", 2,
     "--fnum: the receipt number is empty", std::string(kTaxRow) + "101", {{std::nullopt, std::nullopt, "0000"}}},
    {"DecreeEntryBeyondTheList", {"--doc", "2001", "--fnum", std::string(42, '7'), "--paid-sum", "1"}, "decree", 2,
     "--fnum: the receipt entry would have 51 characters; doc_fnum holds 50", std::string(kDecreeRow) + "2001",
     {{std::nullopt, std::nullopt}}},
    {"DecreeTotalBeyond", {"--doc", "2002", "--fnum", "1", "--paid-sum", "9999999999999.00"}, "decree", 2,
     "--paid-sum: the new total of pdec_paysum would be larger than it holds (at most 9999999999999.99)",
     std::string(kDecreeRow) + "2002", {{"100", "4471/01.12.25"}}},
    {"HourNamed", {"--toid", "101", "--fnum", "1", "--paid-sum", "1", "--date", "2025-12-19T25:00"}, "tax", 2,
     "--date: '2025-12-19T25:00': hour 25 is not an hour (00 to 23)", std::string(kTaxRow) + "101",
     {{std::nullopt, std::nullopt, "0000"}}},
};

// Every case gets a new database with the sample and two more rows, so a payment stored by one
// case cannot make the next one answer "paid already".
class Outcomes : public ::testing::TestWithParam<TOutcomeCase> {
protected:
    Outcomes() {
        db.WithSchema(true);
        // The comment of this row is a marker: a second cancellation that wrote its own text would
        // replace 'as it was', and the CancelledAlready case would notice.
        db.Execute("insert into TaxInfo (ti_toid, ti_docid, ti_fnum, ti_flags, ti_coment) "
                   "values (104, 1001, '0000390', '1010', 'as it was')");
        // Kind 3 gets this document past the check that refuses letter 3001, so the missing decree
        // row is found only inside the library. That is what gives exit code 1 instead of 3.
        db.Execute("insert into Documents (doc_id, doc_number, doc_plugid) values (2003, 'NP-140/2025', 3)");
    }
    TTestDatabase db;
};

TEST_P(Outcomes, SayWhatWasStored) {
    const TOutcomeCase& c = GetParam();
    // The database stands directly after the command name and the options of the case follow it.
    std::vector<std::string> args = {c.Command, db.Name()};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TRun run = RunPaysync(args);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
    // Refused arguments must produce one line on stderr only. The number of lines is asserted, not
    // just expected, because the next check reads the first of them.
    if (c.ExitCode == 2) {
        EXPECT_EQ(run.Out, "");
        ASSERT_EQ(run.ErrLines().size(), 1u) << run.Err;
        EXPECT_TRUE(Holds(run.ErrLines()[0], c.Said)) << run.Err;
    } else if (c.ExitCode == 1) {
        EXPECT_EQ(run.Out, "");
        // The library was called in these cases, so the notice about the action log may stand
        // beside the failure. It is taken out before the lines are counted.
        const std::string err = run.ErrBesidesLogNotice();
        // Counting line breaks also demands that the line is ended, and a message of the server
        // that spans several lines would be caught here.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_TRUE(Holds(err, c.Said)) << err;
    } else {
        EXPECT_EQ(run.ErrBesidesLogNotice(), "");
        // One line holds the whole result, the tax row and the document joined by a semicolon in
        // the roll-up cases.
        EXPECT_EQ(std::count(run.Out.begin(), run.Out.end(), '\n'), 1) << run.Out;
        EXPECT_TRUE(Holds(run.Out, c.Said)) << run.Out;
    }
    // Runs for every exit code. After a refusal it is the proof that nothing was written, whatever
    // the message said.
    EXPECT_EQ(db.Query(c.Check), c.Rows);
}

// The case's Name ends up in the test's name, so it must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Outcomes, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.Name); });

// ---- check ----

struct TCheckCase {
    // Must be a valid part of a test name, as for the outcome cases.
    const char* Name;
    // Run one after the other on the tables without the sample. The order counts where a later
    // statement depends on an earlier one.
    std::vector<std::string> Changes;  // statements on the development schema
    // One entry for each line that check has to print. The test also compares the number of lines,
    // so a finding left out of this list makes the case fail.
    std::vector<std::string> Problems; // lines expected on stdout after "DB: "
};

// A column of the wrong type is made by dropping it and adding it again. In TwoAtOnce the index
// goes first, because Firebird does not drop a column that an index still uses. The receipt list
// of 40 characters falls short of the 50 that are needed, and a text column in UTF8 is reported
// although its length would do.
const TCheckCase kCheckCases[] = {
    {"TableMissing", {"drop table punitivedecree"}, {"table punitivedecree: missing"}},
    {"ColumnMissing", {"alter table TaxInfo drop ti_lihvi"}, {"TaxInfo.ti_lihvi: missing (it takes the interest)"}},
    {"ReceiptColumnNotText",
     {"alter table TaxInfo drop ti_fnum", "alter table TaxInfo add ti_fnum integer"},
     {"TaxInfo.ti_fnum: is INTEGER, not a text (it takes the receipt number)"}},
    {"ReceiptListTooShort",
     {"alter table Documents drop doc_fnum", "alter table Documents add doc_fnum varchar(40)"},
     {"Documents.doc_fnum: is VARCHAR(40); it needs at least 50 characters"}},
    {"AmountWithoutDecimals",
     {"alter table Documents drop Doc_Price", "alter table Documents add Doc_Price integer"},
     {"Documents.Doc_Price: is INTEGER, which does not keep an amount with two decimals"}},
    {"DateAsText",
     {"alter table TaxInfo drop ti_fdate", "alter table TaxInfo add ti_fdate varchar(20)"},
     {"TaxInfo.ti_fdate: is VARCHAR(20), which does not keep a date with its time"}},
    {"TextInAnotherCharacterSet",
     {"alter table TaxInfo drop ti_coment", "alter table TaxInfo add ti_coment varchar(250) character set UTF8"},
     {"TaxInfo.ti_coment: character set UTF8, not WIN1251"}},
    {"TwoAtOnce",
     {"alter table TaxInfo drop ti_flags", "drop index ix_documents_plugid", "alter table Documents drop doc_plugid"},
     {"TaxInfo.ti_flags: missing", "Documents.doc_plugid: missing"}},
};

// Needs no database member, since each run makes its own. The parameterized cases are registered
// as Cases/CheckFindings, which keeps them apart from the plain tests below that use the same
// suite name.
class CheckFindings : public ::testing::TestWithParam<TCheckCase> {};

// Checks the findings from both sides: each expected one is there, and the number of lines shows
// that there is no other.
TEST_P(CheckFindings, NameEachWrongPieceAndNoOk) {
    const TCheckCase& c = GetParam();
    TTestDatabase db;
    db.WithSchema(false);
    for (const auto& change : c.Changes) db.Execute(change);
    const TRun run = RunPaysync({"check", db.Name()});
    EXPECT_EQ(run.ExitCode, 1);
    // The OK line as check prints it (the folder's random name may hold "OK").
    EXPECT_FALSE(Holds(run.Out, db.Name() + ": OK")) << run.Out;
    // std::count gives a signed number and size() an unsigned one; the cast keeps the comparison
    // between values of the same kind.
    EXPECT_EQ(std::count(run.Out.begin(), run.Out.end(), '\n'), long(c.Problems.size())) << run.Out;
    for (const auto& problem : c.Problems) EXPECT_TRUE(Holds(run.Out, db.Name() + ": " + problem)) << run.Out;
    ASSERT_EQ(run.ErrLines().size(), 1u) << run.Err;
    // The line on stderr gives the number of findings, so TwoAtOnce ends with 2 after two lines on
    // stdout.
    EXPECT_TRUE(Holds(run.ErrLines()[0], "a payment cannot work here: " + std::to_string(c.Problems.size())))
        << run.Err;
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckFindings, ::testing::ValuesIn(kCheckCases),
                         [](const auto& param) { return std::string(param.param.Name); });

// An empty database is the case where a check that only looks at the columns it finds would see
// nothing wrong. Each of the three tables has to be reported.
TEST(CheckFindings, NoTablesAtAllIsNoOk) {
    TTestDatabase db;
    const TRun run = RunPaysync({"check", db.Name()});
    EXPECT_EQ(run.ExitCode, 1);
    for (const char* table : {"TaxInfo", "Documents", "punitivedecree"})
        EXPECT_TRUE(Holds(run.Out, std::string("table ") + table + ": missing")) << run.Out;
    // And the next payment is refused with the same finding, not the
    // server's "Table unknown".
    const TRun tax = RunPaysync({"tax", db.Name(), "--toid", "101", "--fnum", "1", "--paid-sum", "1"});
    EXPECT_EQ(tax.ExitCode, 1);
    EXPECT_TRUE(Holds(tax.Err, "table TaxInfo: missing")) << tax.Err;
    EXPECT_FALSE(Holds(tax.Err, "Table unknown")) << tax.Err;
}

// A database in dialect 3 with another character set, made with isql.
TEST(CheckFindings, DialectAndCharacterSet) {
    const std::string path = (testsupport::TempFolder() / testsupport::UniqueName("dialect3")).string() + ".fdb";
    const std::string script = (testsupport::TempFolder() / testsupport::UniqueName("create")).string() + ".sql";
    // The stream closes at the end of this statement, so the script is complete on disk when isql
    // reads it in the next one.
    std::ofstream(script) << "create database '" << path << "' default character set UTF8;\n";
    // The dialect is fixed when a database is created, so it is given to isql and not changed
    // afterwards. A failure here stops the test, since there would be nothing to check.
    ASSERT_EQ(std::system(("isql-fb -q -sql_dialect 3 -i " + script + " >/dev/null 2>&1").c_str()), 0);
    const TRun run = RunPaysync({"check", path});
    EXPECT_EQ(run.ExitCode, 1);
    // In dialect 3 double quotes enclose names. A value such as "1010" in a payment statement
    // would be taken for a column.
    EXPECT_TRUE(Holds(run.Out, path + ": SQL dialect 3: the payment statements put texts between double quotes"))
        << run.Out;
    EXPECT_TRUE(Holds(run.Out, path + ": default character set UTF8")) << run.Out;
    // No helper object owns this database, so the test drops it and removes the script itself.
    devdb::DropDatabase(path, {});
    std::filesystem::remove(script);
}

// ---- messages of failures ----

// A trigger that refuses every change of a tax row: the call fails inside
// the library and is rolled back.
TEST(FailureMessages, ServerMessageWithoutTheLibrarysPrefixWithItsCode) {
    // The sample is needed, because the trigger fires only when the payment really reaches the
    // update of an existing row, tax 101.
    TTestDatabase db;
    db.WithSchema(true);
    // The text is the test's own, so finding it in the output shows that the server's message came
    // through to the user.
    db.Execute("create exception e_closed 'the cash desk day is closed'");
    db.Execute("create trigger taxinfo_closed for TaxInfo before update as begin exception e_closed; end");
    const TRun run = RunPaysync({"tax", db.Name(), "--toid", "101", "--fnum", "1", "--paid-sum", "1"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "");
    ASSERT_EQ(run.ErrLines().size(), 1u) << run.Err;
    const std::string line = run.ErrLines()[0];
    // A match at position 0 is demanded, so the line has to begin with the command, the row and
    // the outcome, and the server's text can only follow them.
    EXPECT_EQ(line.rfind("paysync tax: tax row 101: the call failed and was rolled back, nothing was stored (read "
                         "again now, the rows hold what they held before the call) (at UpdateTaxInfo): ",
                         0),
              0u)
        << line;
    EXPECT_TRUE(Holds(line, "the cash desk day is closed")) << line;
    EXPECT_TRUE(Holds(line, "(ISC 335544517, SQLSTATE HY000)")) << line;  // isc_except
    // The library's own marker for an error must not be repeated inside the command's sentence.
    EXPECT_FALSE(Holds(line, "Error :")) << line;
    // Read back by the test itself, so the statement in the message that the rows are as before is
    // not taken on trust.
    EXPECT_EQ(db.Query(std::string(kTaxRow) + "101"), (TRows{{std::nullopt, std::nullopt, "0000"}}));
}

// Uses a server because the embedded engine does not check passwords, and the login could not be
// refused there. Two cases give no password and two give a wrong one, and the wording has to
// differ between them.
TEST(FailureMessages, LoginRefusedWithoutAPasswordNamesIscPassword) {
    testsupport::TPrivateServer& server = testsupport::SharedServer();
    TTestDatabase db(server);
    db.WithSchema(true);
    struct TLoginCase {
        std::vector<std::string> Args;
        TEnvironment Env;
        const char* Said;
    };
    const std::string wrongFile = (testsupport::TempFolder() / testsupport::UniqueName("wrong")).string();
    // Written with the permissions that the command demands; otherwise the file would be refused
    // with code 2 before any login is tried.
    WriteOwnersFile(wrongFile, "not-it\n");
    const TLoginCase cases[] = {
        {{"check", db.Name()}, {}, "the server refused the login of SYSDBA and no password was given (set ISC_PASSWORD, or use --password-file)"},
        {{"tax", db.Name(), "--toid", "101", "--cancel"}, {}, "the server refused the login of SYSDBA and no password was given (set ISC_PASSWORD"},
        {{"check", db.Name(), "--password-file", wrongFile}, {}, "the server refused the user name SYSDBA with the password given"},
        {{"check", db.Name()}, {{"ISC_PASSWORD", "not-it"}}, "the server refused the user name SYSDBA with the password given"},
    };
    // All four end with code 1 and one line, whichever command was run and wherever the password
    // came from. The error code and the SQLSTATE stay the same as well, only the explanation
    // changes.
    for (const auto& c : cases) {
        const TRun run = RunPaysync(c.Args, c.Env);
        EXPECT_EQ(run.ExitCode, 1) << c.Args[0];
        ASSERT_EQ(run.ErrLines().size(), 1u) << run.Err;
        EXPECT_TRUE(Holds(run.ErrLines()[0], "cannot open " + db.Name() + ": " + c.Said)) << run.Err;
        EXPECT_TRUE(Holds(run.ErrLines()[0], "ISC 335544472")) << run.Err;  // isc_login
        EXPECT_TRUE(Holds(run.ErrLines()[0], "SQLSTATE 28000")) << run.Err;
    }
    std::filesystem::remove(wrongFile);
}

// Each accepted source is proved by a cancellation that gets stored, on tax 101 for the file and
// on tax 102 for standard input. Two rows are used because a second cancellation of the same one
// would be answered with code 3.
TEST(FailureMessages, PasswordFromAFile) {
    testsupport::TPrivateServer& server = testsupport::SharedServer();
    TTestDatabase db(server);
    db.WithSchema(true);
    const std::string file = (testsupport::TempFolder() / testsupport::UniqueName("password")).string();
    // The line break at the end is not part of the password; if it were kept, the login below
    // would be refused.
    WriteOwnersFile(file, server.Password() + "\n");
    const TRun run = RunPaysync({"tax", db.Name(), "--toid", "101", "--cancel", "--password-file", file});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(db.Query("select ti_flags from TaxInfo where ti_toid = 101"), TRows{{"1010"}});
    // Giving both options is an error in the arguments and so ends with code 2, although the file
    // alone holds the right password.
    const TRun both = RunPaysync({"check", db.Name(), "--password-file", file, "--password", "x"});
    EXPECT_EQ(both.ExitCode, 2);
    EXPECT_TRUE(Holds(both.Err, "--password and --password-file exclude each other")) << both.Err;

    // Standard input: its first line only, a CR before the LF left out.
    const std::string input = file + ".stdin";
    // Holds a Windows line end and a second line. Sending either of them along with the password
    // would make the login fail.
    WriteOwnersFile(input, server.Password() + "\r\nnot the password\n");
    // The dash selects standard input, and the last argument is the file that the command gets as
    // its input.
    const TRun piped = RunPaysync({"tax", db.Name(), "--toid", "102", "--cancel", "--password-file", "-"}, {}, input);
    EXPECT_EQ(piped.ExitCode, 0) << piped.Err;
    EXPECT_EQ(db.Query("select ti_flags from TaxInfo where ti_toid = 102"), TRows{{"1010"}});
    std::filesystem::remove(file);
    std::filesystem::remove(input);
}

// What is not a password file is refused at once, with the reason, and the
// database is not touched.
TEST(FailureMessages, PasswordFileRefusedWithItsReason) {
    testsupport::TPrivateServer& server = testsupport::SharedServer();
    TTestDatabase db(server);
    db.WithSchema(true);
    const std::string base = (testsupport::TempFolder() / testsupport::UniqueName("password")).string();
    // Holds the right password, so this file is refused for its permissions and for nothing else.
    const std::string open = base + ".open";
    std::ofstream(open) << server.Password() << "\n";
    std::filesystem::permissions(open, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    const std::string fifo = base + ".fifo";
    // Opening a FIFO for reading normally waits until someone opens it for writing. No one does
    // here, so a command that opened it in the ordinary way would hang and the test would not end.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string longLine = base + ".long";
    // kLongLine is 1025, one byte above the 1024 that a first line may have, so this is the
    // shortest line that has to be refused.
    WriteOwnersFile(longLine, std::string(kLongLine, 'p') + "\n");
    // Each case names the file for the option and the file used as standard input. /dev/zero has
    // no end and no line break, so reading it up to a line end would not finish; the command has
    // to give up at the limit.
    const struct {
        const char* name;
        std::string file;
        std::string input;
        std::string said;
    } cases[] = {
        {"missing", base + ".none", "/dev/null", "cannot read '" + base + ".none': No such file or directory"},
        {"group and others may read", open, "/dev/null",
         "'" + open + "' can be read or written by group or others (mode 0644); make it the owner's alone: chmod 600"},
        {"FIFO without a writer", fifo, "/dev/null", "'" + fifo + "' is not a regular file (use - for standard input)"},
        {"device", "/dev/zero", "/dev/null", "'/dev/zero' is not a regular file"},
        {"folder", testsupport::TempFolder().string(), "/dev/null", "is not a regular file"},
        {"first line too long", longLine, "/dev/null", "is longer than 1024 bytes: not a password file"},
        {"endless standard input", "-", "/dev/zero",
         "the first line of standard input is longer than 1024 bytes: not a password file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run =
            RunPaysync({"tax", db.Name(), "--toid", "101", "--cancel", "--password-file", c.file}, {}, c.input);
        // All of these count as wrong arguments, code 2, and not as a failed login, because the
        // password is read before the database is opened.
        EXPECT_EQ(run.ExitCode, 2) << run.Err;
        ASSERT_EQ(run.ErrLines().size(), 1u) << run.Err;
        EXPECT_TRUE(Holds(run.ErrLines()[0], "paysync tax: --password-file: " + std::string())) << run.Err;
        EXPECT_TRUE(Holds(run.ErrLines()[0], c.said)) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
    // Each command asked for a cancellation of tax 101, so one that got through would have left
    // 1010 here.
    EXPECT_EQ(db.Query("select ti_flags from TaxInfo where ti_toid = 101"), TRows{{"0000"}});
    for (const std::string& f : {open, fifo, longLine}) std::filesystem::remove(f);
}

// A file path to a database that a server has open, and an embedded
// engine that may not use its lock folder: the message says what to do.
TEST(FailureMessages, SayTheMend) {
    testsupport::TPrivateServer& server = testsupport::SharedServer();
    TTestDatabase served(server);
    served.WithSchema(true);
    // Has to stay open through the whole loop. The server keeps the file only while someone is
    // connected, and without that the embedded engine could open it and no message would appear.
    devdb::TDevConnection holder(served.Name(), server.Login());  // the server has the file open
    // Path gives the file itself, where Name would go through the server. All three commands
    // therefore meet the same obstacle.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"check", served.Path()},
                                                 {"audit", served.Path(), "--csv"},
                                                 {"init", served.Path(), "--force"}}) {
        SCOPED_TRACE(args[0]);
        const TRun run = RunPaysync(args);
        // audit reports a database it cannot open with 2, the other commands with 1. The
        // explanation itself is the same for all of them.
        EXPECT_EQ(run.ExitCode, args[0] == "audit" ? 2 : 1) << run.Err;
        ASSERT_EQ(run.ErrLines().size(), 1u) << run.Err;
        EXPECT_TRUE(Holds(run.ErrLines()[0], "; a server has this file open: give the database as host:path to go "
                                             "through it (for example localhost:" +
                                                 served.Path() + ")"))
            << run.Err;
    }
    // init --force was among the commands, so the four sample documents are counted to show that
    // it dropped nothing.
    EXPECT_EQ(served.Query("select count(*) from Documents"), TRows{{"4"}});

    // A user outside the firebird group, with a lock folder he may not write.
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the command as another user";
    // The skip above ends the test for an ordinary user. What follows runs as root only, and the
    // checks before it have been made in both cases.
    const std::filesystem::path folder = testsupport::TempFolder() / testsupport::UniqueName("locks");
    std::filesystem::create_directories(folder / "lock");
    // The outer folder is open to everyone so that the other user can reach it. The lock folder
    // inside belongs to root with mode 0755 and can be read but not written by him, which is the
    // situation to be explained.
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    std::filesystem::permissions(folder / "lock", std::filesystem::perms(0755));
    const std::string db = (folder / "dms.fdb").string();
    // No file exists at this path, and the message still has to be about the lock folder, since
    // the engine needs it before it gets to the database.
    const TRun run = RunPaysync({"check", db}, {{"FIREBIRD_LOCK", (folder / "lock").string()}}, "/dev/null", 65534);
    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    ASSERT_EQ(run.ErrLines().size(), 1u) << run.Err;
    EXPECT_TRUE(Holds(run.ErrLines()[0], "; the embedded engine cannot use its lock folder " + (folder / "lock").string() +
                                             ": run paysync as a member of the firebird group, or set FIREBIRD_LOCK "
                                             "to a folder of your own"))
        << run.Err;
    std::filesystem::remove_all(folder);
}

// Another desk's transaction holds the row: exit 4, the row named, nothing
// stored; once it has ended the same command stores the payment.
TEST(FailureMessages, RowHeldByAnotherDeskIsWorthRetrying) {
    testsupport::TPrivateServer& server = testsupport::SharedServer();
    TTestDatabase db(server);
    db.WithSchema(true);
    const TEnvironment login = {{"ISC_PASSWORD", server.Password()}};
    struct THeldCase {
        // An update that is not committed, which locks the row for others. Two of them set a
        // column to its own value, so only the lock matters; the third is undone by the rollback.
        const char* Lock;
        std::vector<std::string> Args;
        // The row as the message names it. In the second case the tax row 102 itself is free, and
        // what is held is the document that the payment rolls up into.
        const char* Row;
    };
    const THeldCase cases[] = {
        {"update TaxInfo set ti_coment = 'desk 2' where ti_toid = 101",
         {"tax", db.Name(), "--toid", "101", "--fnum", "5", "--paid-sum", "1"}, "TaxInfo row ti_toid = 101"},
        {"update Documents set doc_number = doc_number where doc_id = 1001",
         {"tax", db.Name(), "--toid", "102", "--fnum", "6", "--paid-sum", "1"}, "Documents row doc_id = 1001"},
        {"update punitivedecree set pdec_number = pdec_number where pdec_id = 2001",
         {"decree", db.Name(), "--doc", "2001", "--fnum", "7", "--paid-sum", "1"}, "punitivedecree row pdec_id = 2001"},
    };
    for (const auto& c : cases) {
        devdb::TDevConnection otherDesk = db.Connect();
        // Opens the transaction in which the update below stays uncommitted. It has to last until
        // the command has ended, or the row would be free too early.
        otherDesk.Begin();
        otherDesk.Execute(c.Lock);
        const TRun held = RunPaysync(c.Args, login);
        EXPECT_EQ(held.ExitCode, 4) << held.Out << held.Err;
        ASSERT_EQ(held.ErrLines().size(), 1u) << held.Err;
        EXPECT_TRUE(Holds(held.ErrLines()[0], std::string(c.Row) + " is held by another desk")) << held.Err;
        EXPECT_TRUE(Holds(held.ErrLines()[0], "try again")) << held.Err;
        // Only the leading digits are compared, so the last ones may differ between the cases; the
        // SQLSTATE is compared in full.
        EXPECT_TRUE(Holds(held.ErrLines()[0], "(ISC 3355443")) << held.Err;
        EXPECT_TRUE(Holds(held.ErrLines()[0], ", SQLSTATE 40001)")) << held.Err;
        // Frees the row. The very same arguments are then used again, which is what "try again"
        // promises.
        otherDesk.Rollback();
        const TRun again = RunPaysync(c.Args, login);
        // Code 0 also shows that the first attempt left nothing behind: for a tax that is paid
        // already the answer would have been 3.
        EXPECT_EQ(again.ExitCode, 0) << again.Out << again.Err;
    }
    EXPECT_EQ(db.Query("select ti_fnum from TaxInfo where ti_toid in (101, 102) order by ti_toid"),
              (TRows{{"5"}, {"6"}}));
}

// The call's bound runs out while the server is in the commit: the library
// cannot tell whether the payment is stored. Exit 5, its own wording, the
// rows read again by the command, and no "nothing was stored".
TEST(FailureMessages, UnknownCommitHasAnExitCodeOfItsOwn) {
    // A real server is needed, because the connection has to be lost while the other side is still
    // at work on the commit.
    testsupport::TPrivateServer& server = testsupport::SharedServer();
    TTestDatabase db(server);
    db.WithSchema(true);
    // The commit of a transaction that changed TaxInfo spins for 3 s, past
    // the call's bound of 1 s.
    db.Execute("create table slow_commit (id integer)");
    // The spin asks for this row as well as for the mark in the transaction, so it is the switch
    // for the delay, and commits before this insert are not slowed.
    db.Execute("insert into slow_commit values (1)");
    // The mark lives in the context of the transaction and disappears with it, so only a
    // transaction that updated TaxInfo is slow to commit. The command's other transactions run at
    // their usual speed.
    db.Execute("create trigger taxinfo_slow for TaxInfo after update as begin "
               "rdb$set_context('USER_TRANSACTION', 'SLOW_COMMIT', '1'); end");
    // Adding a number to a timestamp adds days, so 3.0 / 86400 is three seconds; dialect 1 divides
    // to a double and keeps the fraction. cast('now') is read anew in each round, where
    // current_timestamp would stand still and the loop would not end.
    db.Execute("create trigger slow_commit_spin on transaction commit as "
               "declare variable deadline timestamp; begin "
               "if (rdb$get_context('USER_TRANSACTION', 'SLOW_COMMIT') = '1' and exists(select 1 from slow_commit)) "
               "then begin deadline = cast('now' as timestamp) + 3.0 / 86400; "
               "while (cast('now' as timestamp) < deadline) do begin end end end");
    // The bound of 1 second runs out while the commit is spinning for 3. --no-roll-up keeps the
    // call to the tax row alone.
    const TRun run = RunPaysync({"tax", db.Name(), "--toid", "101", "--fnum", "5", "--paid-sum", "1", "--no-roll-up"},
                                {{"ISC_PASSWORD", server.Password()}, {"PAYSYNC_CALL_TIMEOUT", "1"}});
    // Neither 1, which says that nothing was stored, nor 4, which invites a new attempt, would be
    // right here: the payment may well be in the database, and taking it again could book it
    // twice.
    EXPECT_EQ(run.ExitCode, 5) << run.Out << run.Err;
    EXPECT_EQ(run.Out, "");
    const std::string err = run.ErrBesidesLogNotice();
    EXPECT_TRUE(Holds(err, "tax row 101: outcome unknown: the connection was lost during the commit")) << err;
    EXPECT_TRUE(Holds(err, "read again now, the rows")) << err;
    // The advice has to contain a command that can be copied as it stands, with this database and
    // this row in it.
    EXPECT_TRUE(Holds(err, "look at them (paysync show " + db.Name() + " --toid 101) before taking the payment again"))
        << err;
    EXPECT_TRUE(Holds(err, "(at Commit)")) << err;
    // The standard's code for a transaction whose result is unknown.
    EXPECT_TRUE(Holds(err, "SQLSTATE 08007")) << err;
    // This sentence belongs to the failures that were rolled back. Here it would claim something
    // that the command cannot know.
    EXPECT_FALSE(Holds(err, "nothing was stored")) << err;
    // The spinning commit ends before the database is dropped.
    std::this_thread::sleep_for(std::chrono::seconds(3));
}

// ---- the action log with nowhere to go ----

TEST(LogNotice, SaidOnceWhenNothingListensAtDevLog) {
    TTestDatabase db;
    db.WithSchema(true);
    const TRun run = RunPaysync({"tax", db.Name(), "--toid", "101", "--cancel"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    size_t count = 0;
    // Counts every place where the notice appears, moving on by one character after each find. A
    // simple search would not notice that it was printed twice.
    for (size_t at = run.Err.find(kLogNotice); at != std::string::npos; at = run.Err.find(kLogNotice, at + 1)) ++count;
    // On a machine with a system log the lines have somewhere to go and no notice is due, so the
    // expected number is asked from the machine.
    EXPECT_EQ(count, SystemLogListens() ? 0u : 1u) << run.Err;
    // With --log the lines go to stderr: nothing to say.
    const TRun logged = RunPaysync({"check", db.Name(), "--log"});
    EXPECT_FALSE(Holds(logged.Err, kLogNotice)) << logged.Err;
    // Commands that do not call the library say nothing of it.
    EXPECT_FALSE(Holds(RunPaysync({"show", db.Name(), "--toid", "101"}).Err, kLogNotice));
}

// ---- show --csv, --json ----

TEST(ShowFormats, CsvAndJson) {
    TTestDatabase db;
    db.WithSchema(true);
    // The comment holds a double quote and a comma, the two characters that force quoting in the
    // CSV output below.
    db.Execute("update TaxInfo set ti_coment = 'a \"quoted\", text' where ti_toid = 103");
    const TRun csv = RunPaysync({"show", db.Name(), "--toid", "103", "--csv"});
    ASSERT_EQ(csv.ExitCode, 0) << csv.Err;
    // Each table has a header of its own and an empty line stands between the two. The document's
    // receipt list and price are NULL and leave two empty fields at the end. Amounts keep their
    // two decimals here, 64.00, where the development client reads 64.
    EXPECT_EQ(csv.Out,
              "table,ti_toid,ti_docid,ti_fnum,ti_fid,ti_fdate,ti_paidsum,ti_DDS,ti_lihvi,ti_FallSum,ti_flags,ti_coment\r\n"
              "TaxInfo,103,1001,0000381,7,14.05.2025 10:32:00,64.00,0.00,0.00,64.00,1000,\"a \"\"quoted\"\", text\"\r\n"
              "\r\n"
              "table,doc_id,doc_number,doc_plugid,doc_fnum,Doc_Price\r\n"
              "Documents,1001,TX-2025-0417,1,,\r\n");
    const TRun json = RunPaysync({"show", db.Name(), "--doc", "2002", "--json"});
    ASSERT_EQ(json.ExitCode, 0) << json.Err;
    // Ids and amounts stand without quotes and 100.00 keeps its decimals. NULL becomes null, and
    // the line break stored in pdec_payinfo is written as an escape, so each row stays on one line
    // of output.
    EXPECT_EQ(json.Out,
              "{\n"
              " \"Documents\": [\n"
              "  {\"doc_id\": 2002, \"doc_number\": \"NP-131/2025\", \"doc_plugid\": 3, \"doc_fnum\": \"4471/01.12.25\", "
              "\"Doc_Price\": null}\n"
              " ],\n"
              " \"punitivedecree\": [\n"
              "  {\"pdec_id\": 2002, \"pdec_number\": \"131/2025\", \"pdec_paysum\": 100.00, \"pdec_paydate\": "
              "\"2025-12-01T00:00:00\", \"pdec_payinfo\": \"          4471/01.12.25  100.00\\n\"}\n"
              " ]\n"
              "}\n");
    // The tax row's payment date, a fraction of a second too: ISO 8601.
    db.Execute("update TaxInfo set ti_fdate = '2025-05-14 10:32:07.1250' where ti_toid = 102");
    const TRun dates = RunPaysync({"show", db.Name(), "--toid", "102", "--json"});
    ASSERT_EQ(dates.ExitCode, 0) << dates.Err;
    // Four decimals, since Firebird keeps times to a ten-thousandth of a second. The trailing zero
    // is written out and not cut off.
    EXPECT_NE(dates.Out.find("\"ti_fdate\": \"2025-05-14T10:32:07.1250\""), std::string::npos) << dates.Out;
    // Asking for two formats at once is refused as an error in the arguments.
    const TRun both = RunPaysync({"show", db.Name(), "--toid", "103", "--csv", "--json"});
    EXPECT_EQ(both.ExitCode, 2);
}

}  // namespace
}  // namespace paysync::clitest
