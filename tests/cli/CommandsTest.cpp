// init, check, tax, decree and show on real databases, driven through the
// command; what they stored is read back with the development client.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/cli/RunCommand.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/SilentServer.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestEnvironment.h"

namespace paysync::clitest {
namespace {

using devdb::TRow;
using devdb::TRows;
using testsupport::TTestDatabase;

// The texts the library writes, as Windows-1251 bytes.
const std::string kMarkHead = "!!! \xC0\xED\xF3\xEB\xE8\xF0\xE0\xED\xE0 : ";
// Starts with a space, and kMarkHead ends with one, so a mark built as kMarkHead + kMarkTail holds
// two spaces between the colon and the dash. kMarkUtf8 spells the same two spaces. Change one and
// the comparisons with the other break.
const std::string kMarkTail = " - \xCE\xF1\xF2\xF0\xE8\xEA\xF1 \xCA\xE0\xF1\xE0";
// Five bytes in Windows-1251. The count matters in the decree test, where the padding before a
// cancelled receipt is shorter by exactly this length.
const std::string kCancelPrefix = "!\xC0\xED. ";
// The same mark as a UTF-8 terminal shows it.
const std::string kMarkUtf8 = "!!! Анулирана :  - Острикс Каса";

// Throws when the query does not give exactly one row with one column, so a mistyped condition
// fails the test instead of comparing with a wrong cell. SQL NULL comes back as the text "<null>",
// which keeps it apart from an empty string.
std::string Single(TTestDatabase& db, const std::string& sql) {
    const TRows rows = db.Query(sql);
    if (rows.size() != 1 || rows[0].size() != 1) throw std::runtime_error("not one value: " + sql);
    return rows[0][0].value_or("<null>");
}

// A plain byte search without any conversion, so it works on Windows-1251 and UTF-8 text alike. An
// empty `part` is found in every text, so an empty expectation would prove nothing.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

::testing::AssertionResult SucceededQuietly(const TRun& run) {
    // The notice about the action log is left out of the comparison, because whether it appears
    // depends on the machine and not on the command. Anything else on stderr fails the check even
    // when the exit code is 0.
    if (run.ExitCode == 0 && run.ErrBesidesLogNotice().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit " << run.ExitCode << ", stderr: " << run.Err << "stdout: " << run.Out;
}

// A failure: exit code 1, nothing on stdout, one line on stderr that holds
// `part`.
::testing::AssertionResult FailedWith(const TRun& run, const std::string& part) {
    // All four conditions must hold together, and the size is tested before lines[0] is read, so a
    // run without any stderr line gives a failure message instead of an access past the end.
    const auto lines = run.ErrLines();
    if (run.ExitCode == 1 && run.Out.empty() && lines.size() == 1 && Contains(lines[0], part))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit " << run.ExitCode << ", stdout: " << run.Out << "stderr: " << run.Err;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own database
// and the unpaid, paid and decree rows of the sample. What one test stores does not reach the
// next.
class SampleDatabase : public ::testing::Test {
protected:
    // True asks for the sample rows as well as the tables; the tests that pass false find the
    // tables there but empty.
    SampleDatabase() { db.WithSchema(true); }
    TTestDatabase db;
};

// ---- tax ----

TEST_F(SampleDatabase, TaxPaymentStoresEveryOptionAndRollsUpTheDocument) {
    // The options give each amount a different value, so a value stored in the wrong column shows.
    // The total of the document tells which amount is rolled up: 64 of tax 103 plus the 86.60 of
    // --fall-sum is 150.6, while the 85.40 of --paid-sum would have made 149.4.
    const TRun run = RunPaysync({"tax", db.Name(), "--toid", "102", "--fnum", "0000413", "--paid-sum", "85.40",
                                 "--dds", "1.5", "--lihvi", "1.20", "--fall-sum", "86.60", "--fid", "-9", "--date",
                                 "2025-12-19T14:03"});
    ASSERT_TRUE(SucceededQuietly(run));
    EXPECT_TRUE(Contains(run.Out, "tax row 102")) << run.Out;
    // The development client reads amounts back without trailing zeros, so 85.40 is expected as
    // "85.4". The time was typed without seconds and is stored with 00.
    EXPECT_EQ(db.Query("select ti_fnum, ti_fid, ti_fdate, ti_paidsum, ti_DDS, ti_lihvi, ti_FallSum, ti_flags, "
                       "ti_coment from TaxInfo where ti_toid = 102"),
              (TRows{{"0000413", "-9", "19.12.2025 14:03:00", "85.4", "1.5", "1.2", "86.6", "1000", std::nullopt}}));
    // The document is rolled up by default: the paid tax 103 and this one.
    EXPECT_EQ(db.Query("select doc_fnum, Doc_Price from Documents where doc_id = 1001"),
              (TRows{{"0000381;0000413", "150.6"}}));
}

// One command line for tax 101 with the two rows it must leave behind. std::nullopt stands for SQL
// NULL. Document 1001 starts with both columns NULL, so a case with --no-roll-up expects two nulls
// there.
struct TTaxCase {
    const char* Name;
    std::vector<std::string> Options;  // after "tax DB --toid 101"
    TRow Tax;                          // ti_fnum, ti_fdate, ti_paidsum, ti_FallSum, ti_flags, ti_coment
    TRow Document;                     // doc_fnum, Doc_Price of 1001
};

// Without --fall-sum the paid sum is stored in ti_FallSum too (120 and 120), and typed seconds are
// dropped (12:00:59 becomes 12:00:00). --cancel alone stores no payment; it takes --pay beside it
// to do both. A cancelled payment still counts in the document: 64 of tax 103 plus 120 is 184.
// With --no-pay only the 64 is rolled up.
const TTaxCase kTaxCases[] = {
    {"DateWithoutTime",
     {"--fnum", "7", "--paid-sum", "120", "--date", "2025-12-19", "--no-roll-up"},
     {"7", "19.12.2025 00:00:00", "120", "120", "1000", std::nullopt},
     {std::nullopt, std::nullopt}},
    {"DateWithSeconds",
     {"--fnum", "7", "--paid-sum", "0.5", "--date", "2009-07-06 12:00:59", "--fall-sum", "2", "--no-roll-up"},
     {"7", "06.07.2009 12:00:00", "0.5", "2", "1000", std::nullopt},
     {std::nullopt, std::nullopt}},
    {"CancelAlone",
     {"--cancel", "--no-roll-up"},
     {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "1010", kMarkHead + kMarkTail},
     {std::nullopt, std::nullopt}},
    {"PayAndCancel",
     {"--pay", "--cancel", "--fnum", "8", "--paid-sum", "120", "--date", "2025-12-19T08:00"},
     {"8", "19.12.2025 08:00:00", "120", "120", "1010", kMarkHead + kMarkTail},
     {"0000381;8", "184"}},
    {"RollUpOnly", {"--no-pay"}, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "0000", std::nullopt},
     {"0000381", "64"}},
    {"ReceiptTypedInCyrillic",
     {"--fnum", "Ан-12", "--paid-sum", "1", "--date", "2025-12-19", "--no-roll-up"},
     {"\xC0\xED-12", "19.12.2025 00:00:00", "1", "1", "1000", std::nullopt},
     {std::nullopt, std::nullopt}},
    {"ReceiptWithDoubleQuote",
     {"--fnum", "A\"1", "--paid-sum", "1", "--date", "2025-12-19"},
     {"A\"1", "19.12.2025 00:00:00", "1", "1", "1000", std::nullopt},
     {"0000381;A\"1", "65"}},
};

// The parameter comes in through WithParamInterface because SampleDatabase is a ::testing::Test
// already. TestWithParam would bring in that base class a second time.
class TaxOptions : public SampleDatabase, public ::testing::WithParamInterface<TTaxCase> {};

// Each case runs on a database of its own, so the expected document total depends on the sample
// and on this one command only.
TEST_P(TaxOptions, StoreWhatTheyNameAndNothingElse) {
    const TTaxCase& c = GetParam();
    std::vector<std::string> args = {"tax", db.Name(), "--toid", "101"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    ASSERT_TRUE(SucceededQuietly(RunPaysync(args)));
    // The whole row is compared, NULL columns included, so an option that also wrote a column it
    // does not name would fail here.
    EXPECT_EQ(db.Query("select ti_fnum, ti_fdate, ti_paidsum, ti_FallSum, ti_flags, ti_coment from TaxInfo "
                       "where ti_toid = 101"),
              TRows{c.Tax});
    // Checked for --no-roll-up cases too, where the document must still hold its two NULLs.
    EXPECT_EQ(db.Query("select doc_fnum, Doc_Price from Documents where doc_id = 1001"), TRows{c.Document});
    // The other taxes of the document are not touched.
    EXPECT_EQ(Single(db, "select ti_flags from TaxInfo where ti_toid = 102"), "0000");
}

// The case's Name becomes part of the test's name. GoogleTest takes only letters, digits and
// underscores there and wants each name once, which a new case has to respect.
INSTANTIATE_TEST_SUITE_P(Cases, TaxOptions, ::testing::ValuesIn(kTaxCases),
                         [](const auto& param) { return std::string(param.param.Name); });

// Tax 103 is paid in the sample with receipt 0000381 and 64. The command offers another receipt
// and another amount, so an overwrite of either column would show.
TEST_F(SampleDatabase, SecondPaymentOfAPaidTaxKeepsTheFirst) {
    const TRun run = RunPaysync({"tax", db.Name(), "--toid", "103", "--fnum", "999", "--paid-sum", "1"});
    // Exit code 3 means that the command worked but the payment was not stored. The reason then
    // stands on stdout, unlike a failure with code 1, which leaves stdout empty.
    EXPECT_EQ(run.ExitCode, 3) << run.Err;
    EXPECT_TRUE(Contains(run.Out, "paid already with receipt 0000381")) << run.Out;
    EXPECT_EQ(db.Query("select ti_fnum, ti_paidsum, ti_flags from TaxInfo where ti_toid = 103"),
              (TRows{{"0000381", "64", "1000"}}));
}

// ---- decree ----

TEST_F(SampleDatabase, DecreePaymentAndItsCancellation) {
    // The payment and its cancellation run against the same decree in this order, since the second
    // half checks that its line and its receipt are appended to what the first half stored.
    ASSERT_TRUE(SucceededQuietly(RunPaysync(
        {"decree", db.Name(), "--doc", "2001", "--fnum", "123", "--paid-sum", "12.50", "--date", "2025-12-19T14:03"})));
    // The entry stands right-aligned in 23 characters and the amount in the next 8: 11 spaces and
    // the 12 characters of 123/19.12.25 make 23, then "   12.50" makes 8.
    const std::string line1 = "           123/19.12.25   12.50\n";
    // A decree keeps the day only: 14:03 was given, and pdec_paydate reads 00:00:00. The tax
    // payment above keeps its hour and minute.
    EXPECT_EQ(db.Query("select pdec_payinfo, pdec_paysum, pdec_paydate from punitivedecree where pdec_id = 2001"),
              (TRows{{line1, "12.5", "19.12.2025 00:00:00"}}));
    EXPECT_EQ(Single(db, "select doc_fnum from Documents where doc_id = 2001"), "123/19.12.25");

    // The amount is given as a positive 12.50 again; --cancel is what makes the stored line
    // negative. The date is one day later, so the two entries can be told apart.
    const TRun cancel = RunPaysync(
        {"decree", db.Name(), "--doc", "2001", "--fnum", "123", "--paid-sum", "12.50", "--date", "2025-12-20", "--cancel"});
    ASSERT_TRUE(SucceededQuietly(cancel));
    EXPECT_TRUE(Contains(cancel.Out, "cancellation")) << cancel.Out;
    // The same 23 characters as in line1, with the prefix inside them: 6 spaces, 5 bytes of prefix
    // and 12 characters of receipt and date.
    const std::string line2 = "      " + kCancelPrefix + "123/20.12.25  -12.50\n";
    // Both lines stay in pdec_payinfo, while the sum is a running total: 12.50 - 12.50 = 0. It
    // ends as 0 and not as NULL, and the pay date moves to the day of the cancellation.
    EXPECT_EQ(db.Query("select pdec_payinfo, pdec_paysum, pdec_paydate from punitivedecree where pdec_id = 2001"),
              (TRows{{line1 + line2, "0", "20.12.2025 00:00:00"}}));
    // The cancellation does not take the first receipt out of the list. It adds an entry of its
    // own after a semicolon.
    EXPECT_EQ(Single(db, "select doc_fnum from Documents where doc_id = 2001"),
              "123/19.12.25;" + kCancelPrefix + "123/20.12.25");
}

// Document 3001 exists, so this is a refusal because of its kind and not because of a missing row.
// The receipt list has to stay NULL afterwards.
TEST_F(SampleDatabase, DecreeOnADocumentOfAnotherKindChangesNothing) {
    const TRun run =
        RunPaysync({"decree", db.Name(), "--doc", "3001", "--fnum", "5", "--paid-sum", "1", "--date", "2025-12-19"});
    EXPECT_EQ(run.ExitCode, 3) << run.Err;
    EXPECT_TRUE(Contains(run.Out, "not a penal decree (doc_plugid 7")) << run.Out;
    EXPECT_EQ(Single(db, "select doc_fnum from Documents where doc_id = 3001"), "<null>");
}

// ---- failures the library or the database report ----

TEST(Failures, DatabaseWithoutTheTablesIsRefusedBeforeTheLibraryIsCalled) {
    // Without a call of WithSchema the database has no tables at all. Each command names the table
    // it misses first: TaxInfo for tax and Documents for decree.
    TTestDatabase empty;
    EXPECT_TRUE(FailedWith(RunPaysync({"tax", empty.Name(), "--toid", "101", "--cancel"}),
                           "cannot take this payment, nothing was tried: table TaxInfo: missing"));
    EXPECT_TRUE(FailedWith(RunPaysync({"decree", empty.Name(), "--doc", "2001", "--fnum", "1", "--paid-sum", "1"}),
                           "cannot take this payment, nothing was tried: table Documents: missing"));
}

TEST(Failures, DatabaseThatCannotBeOpened) {
    // Only the name is made here and no file is created, which the last check of the test relies
    // on.
    const std::string missing = (testsupport::TempFolder() / "no-such.fdb").string();
    // The first element names its type in full so that the type of the whole list can be deduced;
    // the plain braces after it follow that type.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check", missing}, {"tax", missing, "--toid", "1", "--cancel"},
          {"decree", missing, "--doc", "1", "--fnum", "1", "--paid-sum", "1"}, {"show", missing, "--doc", "1"}}) {
        const TRun run = RunPaysync(args);
        EXPECT_TRUE(FailedWith(run, "cannot open " + missing)) << args[0];
        EXPECT_TRUE(Contains(run.Err, "no-such.fdb")) << args[0];
    }
    // A failed open must not leave a new file behind, whichever of the four commands tried it.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// The database has no tables, yet the single line on stderr has to be about the library, with
// nothing of the missing tables on stdout. Both ways to name a library are tried: the option with
// a file that is no library, and the variable with a path that does not exist.
TEST(Failures, LibraryThatCannotBeLoaded) {
    TTestDatabase db;
    const std::string notALibrary = (testsupport::TempFolder() / "libnot.so").string();
    std::ofstream(notALibrary) << "not a library";
    EXPECT_TRUE(FailedWith(RunPaysync({"check", db.Name(), "--library", notALibrary}), "cannot load the library"));
    EXPECT_TRUE(
        FailedWith(RunPaysync({"check", db.Name()}, {{"PAYSYNC_LIBRARY", "/nonexistent/libpaysync.so"}}),
                   "cannot load the library /nonexistent/libpaysync.so"));
}

// ---- check ----

TEST(Check, GivesItsVerdict) {
    // Tables without rows are enough for an OK, since the verdict is about the columns and the
    // database settings and not about the data.
    TTestDatabase db;
    db.WithSchema(false);
    const TRun run = RunPaysync({"check", db.Name()});
    ASSERT_TRUE(SucceededQuietly(run));
    EXPECT_TRUE(Contains(run.Out, ": OK")) << run.Out;
}

// ---- show ----

TEST_F(SampleDatabase, ShowTaxRowAndItsDocumentWithTextsAsUtf8) {
    // The cancellation puts the Cyrillic mark into ti_coment, and its roll-up, on by default,
    // fills the document's receipt list with the 0000381 of tax 103. Without this step the checks
    // below would have neither text to find.
    ASSERT_TRUE(SucceededQuietly(RunPaysync({"tax", db.Name(), "--toid", "101", "--cancel"})));
    const TRun run = RunPaysync({"show", db.Name(), "--toid", "101"});
    ASSERT_TRUE(SucceededQuietly(run));
    EXPECT_TRUE(Contains(run.Out, "TaxInfo, ti_toid = 101\n")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "Documents, doc_id = 1001\n")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, kMarkUtf8)) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "0000381")) << run.Out;  // the rolled-up receipt list
    // Finding the UTF-8 mark would not rule out a second copy in raw bytes, so their absence is
    // checked on its own.
    EXPECT_FALSE(Contains(run.Out, kMarkHead)) << "Windows-1251 bytes on a UTF-8 terminal";

    // A terminal that is not UTF-8 gets the bytes as they are stored.
    const TRun raw = RunPaysync({"show", db.Name(), "--toid", "101"}, {{"LC_ALL", "C"}});
    // LC_ALL outranks LANG and the other locale variables, so this run is not in UTF-8 whatever
    // the machine's own settings are.
    ASSERT_TRUE(SucceededQuietly(raw));
    EXPECT_TRUE(Contains(raw.Out, kMarkHead + kMarkTail)) << raw.Out;
}

// Decree 2002 is used because the sample holds it paid with 100.00, so the amount is shorter than
// its column title and its alignment can be measured.
TEST_F(SampleDatabase, ShowAlignsTheColumns) {
    const TRun run = RunPaysync({"show", db.Name(), "--doc", "2002"});
    ASSERT_TRUE(SucceededQuietly(run));
    // The header, the rule and the row of each table start their columns at
    // the same character positions.
    const std::string out = run.Out;
    // The two leading spaces are part of the search, so headerLine begins with the table's indent
    // as rowLine does. Positions in the two lines can be compared only for that reason.
    const size_t header = out.find("  pdec_id");
    ASSERT_NE(header, std::string::npos) << out;
    // Each line start is the character after the previous line break. The rule between header and
    // data is stepped over and not examined itself.
    const size_t ruleStart = out.find('\n', header) + 1;
    const size_t rowStart = out.find('\n', ruleStart) + 1;
    // The length leaves out the line break: with the header at 50 and its line break at 120,
    // ruleStart is 121 and 70 characters are taken.
    const std::string headerLine = out.substr(header, ruleStart - 1 - header);
    const std::string rowLine = out.substr(rowStart, out.find('\n', rowStart) - rowStart);
    // Numbers stand on the right: the amount ends where its header ends.
    EXPECT_EQ(headerLine.find("pdec_paysum") + std::string("pdec_paysum").size(),
              rowLine.find("100.00") + std::string("100.00").size())
        << out;
    EXPECT_TRUE(Contains(rowLine, "4471/01.12.25")) << out;
    EXPECT_TRUE(Contains(out, "Documents, doc_id = 2002\n")) << out;
}

// A missing row is a failure with exit code 1 for show, while tax and decree answer the same
// situation with code 3 on stdout.
TEST_F(SampleDatabase, ShowOfAMissingRowFails) {
    EXPECT_TRUE(FailedWith(RunPaysync({"show", db.Name(), "--toid", "999"}), "no tax row with ti_toid 999"));
    EXPECT_TRUE(FailedWith(RunPaysync({"show", db.Name(), "--doc", "999"}), "no document with doc_id 999"));
}

// ---- --log ----

TEST_F(SampleDatabase, LogShowsTheLibrarysLinesOnStderr) {
    // SucceededQuietly cannot be used for this run, because a full stderr is what --log is for.
    // Stdout still has to carry the ordinary result.
    const TRun run = RunPaysync({"tax", db.Name(), "--toid", "101", "--cancel", "--no-roll-up", "--log"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_TRUE(Contains(run.Out, "tax row 101")) << run.Out;
    const auto lines = run.ErrLines();
    ASSERT_FALSE(lines.empty());
    // The first line has to be the entry into InitSyncDLL, so nothing else may be written to
    // stderr before the library starts.
    EXPECT_TRUE(Contains(lines.front(), "InitSyncDLL :  Enter In")) << run.Err;
    // The statement puts its texts between double quotes, which Firebird accepts as string
    // delimiters in dialect 1 only. The mark goes to the database in Windows-1251, but the log
    // shows it in UTF-8.
    EXPECT_TRUE(Contains(run.Err, "Update TaxInfo set ti_flags = \"1010\", ti_coment=\"" + kMarkUtf8 + "\"")) << run.Err;
    // Without --log: nothing on stderr.
    EXPECT_TRUE(SucceededQuietly(RunPaysync({"check", db.Name()})));
}

// ---- init ----

// A database path in the process's folder, dropped at the end when a
// database is there.
class TNewDatabase {
public:
    // Chooses a name that is not in use and creates nothing, because init without --force refuses
    // a path where a database exists.
    explicit TNewDatabase(const std::string& stem)
        : fpath((testsupport::TempFolder() / (testsupport::UniqueName(stem) + ".fdb")).string()) {}
    // An exception that leaves a destructor ends the whole test program, so a failed drop is
    // caught here and the file is removed directly instead. The path may also hold nothing, when
    // init failed, and then nothing is done.
    ~TNewDatabase() {
        try {
            if (std::filesystem::exists(fpath)) devdb::DropDatabase(fpath, {});
        } catch (const std::exception&) {
            // The overload with an error code reports a failure without throwing, which matters
            // inside a destructor.
            std::error_code ignored;
            std::filesystem::remove(fpath, ignored);
        }
    }
    const std::string& Path() const { return fpath; }

private:
    std::string fpath;
};

TEST(Init, CreatesTheTablesWithOrWithoutTheSample) {
    // Declared before the connections further down. Local objects are destroyed in reverse order,
    // so both connections close before these two drop their databases.
    TNewDatabase empty("empty"), sample("sample");
    const TRun plain = RunPaysync({"init", empty.Path()});
    ASSERT_TRUE(SucceededQuietly(plain));
    EXPECT_TRUE(Contains(plain.Out, "created " + empty.Path())) << plain.Out;
    ASSERT_TRUE(SucceededQuietly(RunPaysync({"init", sample.Path(), "--sample"})));
    devdb::TDevConnection a(empty.Path(), {}), b(sample.Path(), {});
    // The sample has at least one row in each of the three tables, so the second check also shows
    // that --sample skipped none of them.
    for (const std::string table : {"TaxInfo", "Documents", "punitivedecree"}) {
        EXPECT_EQ(a.Query("select count(*) from " + table), TRows{{"0"}}) << table;
        EXPECT_NE(b.Query("select count(*) from " + table), TRows{{"0"}}) << table;
    }
    EXPECT_EQ(b.Query("select ti_flags from TaxInfo where ti_toid = 101"), TRows{{"0000"}});
    // Dialect 1 and WIN1251, as the library's statements need.
    EXPECT_EQ(a.Query("select mon$sql_dialect from mon$database"), TRows{{"1"}});
    // System names are stored in Firebird as fixed-length CHAR, padded with spaces. Without trim
    // the value would not equal "WIN1251".
    EXPECT_EQ(a.Query("select trim(rdb$character_set_name) from rdb$database"), TRows{{"WIN1251"}});
}

// The tables start empty, which makes the two outcomes easy to tell apart: no document after the
// refused run, the sample's document 1001 after the forced one.
TEST(Init, ReplacesAnExistingDatabaseOnlyWithForce) {
    TTestDatabase db;
    db.WithSchema(false);
    EXPECT_TRUE(FailedWith(RunPaysync({"init", db.Path(), "--sample"}), "exists already; add --force"));
    EXPECT_EQ(db.Query("select count(*) from Documents"), TRows{{"0"}});

    ASSERT_TRUE(SucceededQuietly(RunPaysync({"init", db.Path(), "--sample", "--force"})));
    EXPECT_EQ(db.Query("select count(*) from Documents where doc_id = 1001"), TRows{{"1"}});
}

// --force replaces only what init could have left: the three tables, no
// rows but the sample's (payments on them included). Anything more is
// named, and the database stays as it was.
TEST(Init, ForceRefusesADatabaseHoldingMoreThanInitWrote) {
    // Each case changes a sample database and then asks for a forced init. Table, generator,
    // procedure and trigger names are expected in capitals because Firebird folds unquoted names
    // to upper case. An empty `said` means that the change must not stop the replacement.
    const struct {
        const char* name;
        std::vector<std::string> change;
        std::string said;  // empty: replaced
    } cases[] = {
        {"as init left it", {}, ""},
        {"a payment on a sample row", {"update TaxInfo set ti_fnum = '77', ti_flags = '1000' where ti_toid = 101"}, ""},
        {"a row of its own", {"insert into Documents (doc_id, doc_number) values (9999, 'keep me')"},
         "it holds what init does not write: a row of Documents that init does not write (doc_id 9999); nothing "
         "was dropped"},
        {"rows of its own",
         {"insert into Documents (doc_id) values (9998)", "insert into Documents (doc_id) values (9999)"},
         "2 rows of Documents that init does not write (doc_id 9998 and more)"},
        {"a table of its own", {"create table Extra (x integer)"}, "the table EXTRA"},
        {"a generator", {"create generator g_extra"}, "the generator G_EXTRA"},
        {"a procedure", {"create procedure p_extra as begin end"}, "the procedure P_EXTRA"},
        {"a trigger", {"create trigger t_extra for TaxInfo before update as begin end"}, "the trigger T_EXTRA"},
    };
    // Every case gets a database of its own, so a table or trigger added by one cannot be the
    // reason for the refusal of another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTestDatabase db;
        db.WithSchema(true);
        for (const auto& sql : c.change) db.Execute(sql);
        const TRun run = RunPaysync({"init", db.Path(), "--force"});
        if (c.said.empty()) {
            EXPECT_TRUE(SucceededQuietly(run));
            // Init ran without --sample, so a replaced database has no documents. Had the old one
            // survived, its four would still be counted.
            EXPECT_EQ(db.Query("select count(*) from Documents"), TRows{{"0"}});
            continue;
        }
        // Two checks on the same run: the line must name the database it refuses to replace, and
        // the same line must give the reason.
        EXPECT_TRUE(FailedWith(run, "will not replace " + db.Path() + ": ")) << run.Err;
        EXPECT_TRUE(FailedWith(run, c.said)) << run.Err;
        // The limit of 9000 keeps out the rows that the cases add as 9998 and 9999. What remains
        // are the sample's four documents, 1001, 2001, 2002 and 3001, and below its three taxes.
        EXPECT_EQ(db.Query("select count(*) from Documents where doc_id < 9000"), TRows{{"4"}});
        EXPECT_EQ(db.Query("select count(*) from TaxInfo"), TRows{{"3"}});
    }
}

// Even --force must not delete a file that cannot be opened as a database. The content is read
// back because a file that still exists might have been emptied.
TEST(Init, NeverRemovesAFileThatIsNotADatabase) {
    const std::string path = (testsupport::TempFolder() / "notes.txt").string();
    std::ofstream(path) << "my notes\n";
    EXPECT_TRUE(FailedWith(RunPaysync({"init", path, "--force"}), "cannot replace " + path));
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "my notes");
}

// Init does not create the missing folder; the failure names the full path that was asked for.
TEST(Init, FolderThatDoesNotExist) {
    const std::string path = (testsupport::TempFolder() / "no-folder" / "x.fdb").string();
    EXPECT_TRUE(FailedWith(RunPaysync({"init", path}), "cannot create " + path));
}

// ---- through a server, with a password ----

TEST(Server, InitCheckAndPayWithThePasswordFromTheEnvironment) {
    // The whole course of init, refusal, forced init, check and payment runs on one served
    // database. The steps build on each other and cannot be reordered.
    testsupport::TPrivateServer& server = testsupport::SharedServer();
    const std::string path = (server.DatabaseFolder() / (testsupport::UniqueName("served") + ".fdb")).string();
    const std::string name = server.DatabaseName(path);
    // None of the commands below gets a password option, so each login shows that the variables
    // are read.
    const TEnvironment login = {{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", server.Password()}};

    ASSERT_TRUE(SucceededQuietly(RunPaysync({"init", name, "--sample"}, login)));
    // A served database that exists is refused as a local file is, and
    // replaced only with --force and while it holds no more than init wrote.
    EXPECT_TRUE(FailedWith(RunPaysync({"init", name}, login), name + " exists already; add --force to replace it"));
    {
        // The block closes the connection before the next command starts. An open attachment would
        // stand in the way of dropping the database and could hide the refusal that is meant here.
        devdb::TDevConnection writer(name, server.Login());
        writer.Execute("insert into TaxInfo (ti_toid, ti_docid) values (900, 1001)");
    }
    EXPECT_TRUE(FailedWith(RunPaysync({"init", name, "--sample", "--force"}, login),
                           "a row of TaxInfo that init does not write (ti_toid 900)"));
    {
        // Once the foreign row is gone the same forced init has to succeed, which shows that the
        // row alone was the reason for the refusal.
        devdb::TDevConnection writer(name, server.Login());
        writer.Execute("delete from TaxInfo where ti_toid = 900");
    }
    ASSERT_TRUE(SucceededQuietly(RunPaysync({"init", name, "--sample", "--force"}, login)));
    ASSERT_TRUE(SucceededQuietly(RunPaysync({"check", name}, login)));
    ASSERT_TRUE(SucceededQuietly(
        RunPaysync({"tax", name, "--toid", "101", "--fnum", "55", "--paid-sum", "120", "--date", "2025-12-19"}, login)));
    {
        devdb::TDevConnection reader(name, server.Login());
        EXPECT_EQ(reader.Query("select ti_fnum, ti_flags from TaxInfo where ti_toid = 101"), (TRows{{"55", "1000"}}));
    }
    devdb::DropDatabase(name, server.Login());
}

// Columns of the types only Firebird 4 and later have: named with their
// type and the mend for other clients, and the verdict still OK, as the
// library reads them in their older forms. Needs a Firebird 4 server.
TEST(Server, CheckNotesColumnsOfFirebird4Types) {
    // A database made in an older Firebird cannot take these column types, so the test needs the
    // server and lets the ALTER TABLE find out whether it knows them.
    testsupport::TPrivateServer& server = testsupport::SharedServer();
    TTestDatabase db(server);
    db.WithSchema(false);
    try {
        db.Execute("alter table TaxInfo add x_tz timestamp with time zone, add x_num numeric(38,2)");
    } catch (const devdb::EDevError& e) {
        // Skipping also ends the test function here, so the checks below run only when both
        // columns exist.
        GTEST_SKIP() << "the server has no Firebird 4 types: " << e.what();
    }
    const TRun run = RunPaysync({"check", db.Name(), "--password", server.Password()});
    ASSERT_TRUE(SucceededQuietly(run)) << run.Err;
    EXPECT_TRUE(Contains(run.Out, "TAXINFO.X_TZ: TIMESTAMP WITH TIME ZONE, a type of Firebird 4")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "TAXINFO.X_NUM: NUMERIC(38, 2), a type of Firebird 4")) << run.Out;
    // 38 digits do not fit into the 64-bit integer that a client of an older version reads, 18 do.
    // The scale of 2 stays as it is.
    EXPECT_TRUE(Contains(run.Out, "send it as NUMERIC(18, 2)")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "DataTypeCompatibility = 3.0")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, ": OK")) << run.Out;
}

// The password is tried in both spellings, as a separate argument and joined with an equals sign,
// and stdout and stderr are searched together.
TEST(Server, PasswordIsNeverShownNorLogged) {
    testsupport::TPrivateServer& server = testsupport::SharedServer();
    TTestDatabase db(server);
    db.WithSchema(false);
    const std::string wrong = "Wr0ng-Pa55";
    // A refused login: the reason, without the password.
    for (const auto& args : {std::vector<std::string>{"check", db.Name(), "--password", wrong},
                             {"check", db.Name(), "--password=" + wrong, "--log"}}) {
        const TRun run = RunPaysync(args);
        EXPECT_EQ(run.ExitCode, 1) << run.Err;
        EXPECT_TRUE(Contains(run.Err, "the server refused the user name SYSDBA with the password given")) << run.Err;
        EXPECT_FALSE(Contains(run.Out + run.Err, wrong)) << run.Out << run.Err;
    }
    // The right one, with the log on: the session works, and the password
    // is not in its output.
    const TRun run = RunPaysync({"check", db.Name(), "--user", "SYSDBA", "--password", server.Password(), "--log"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    // Shows that the log really was on. Without this line the missing password below would prove
    // nothing about the log.
    EXPECT_TRUE(Contains(run.Err, "InitSyncDLL :  Exit")) << run.Err;
    EXPECT_FALSE(Contains(run.Out + run.Err, server.Password())) << run.Out << run.Err;
}

using testsupport::TSilentServer;

// Linux separates the arguments in this file by zero bytes, and reading through stream buffer
// iterators keeps them. When the process is gone the file cannot be opened and the result is an
// empty string.
std::string CommandLineOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Password, IsBlankedInTheProcesssArgumentsOnceRead) {
    // The command needs to stay alive while its arguments are read, so it is pointed at a server
    // that does not answer.
    TSilentServer silent;
    const std::string db = "127.0.0.1/" + std::to_string(silent.Port()) + ":x.fdb";
    // Nine characters long, the same as the run of x that is searched for below. Change the length
    // and that text has to change with it.
    const std::string secret = "S3cret-Pw";
    for (const auto& args : {std::vector<std::string>{"check", db, "--password", secret},
                             {"check", db, "--password=" + secret}}) {
        TPaysyncProcess process(args);
        // While it waits for the server, ps shows its arguments.
        std::string shown;
        // Blanking happens some time after the process has started, so the arguments are read
        // again every 10 ms, at most 500 times or about 5 seconds. The last text read is then
        // judged by the checks below.
        for (int i = 0; i < 500; ++i) {
            shown = CommandLineOf(process.Pid());
            if (Contains(shown, "xxxxxxxxx")) break;
            usleep(10000);
        }
        // The length 6 is given so that the zero byte after "check" becomes part of the text;
        // without it the string would end at that byte. The match shows that the arguments beside
        // the password stay readable.
        EXPECT_TRUE(Contains(shown, std::string("check\0", 6) + db)) << shown;
        EXPECT_TRUE(Contains(shown, "xxxxxxxxx")) << shown;
        EXPECT_FALSE(Contains(shown, secret)) << shown;
        // The process would go on waiting for the silent server, so it is ended first; only then
        // can Wait collect its stderr.
        process.Kill();
        EXPECT_FALSE(Contains(process.Wait().Err, secret));
    }
}

}  // namespace
}  // namespace paysync::clitest
