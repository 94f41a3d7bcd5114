// SyncTaxInfoProc through its C entry point: what the payment and the
// cancellation steps store, read back byte for byte by a second client.
#include <cmath>
#include <limits>

#include "tests/support/LogCapture.h"
#include "tests/support/PrivateServer.h"
#include "tests/sync/SyncFixture.h"

namespace paysync::synctest {
namespace {

// The expected SQL in StatementsCarryTheLiteralForms and the hand-written inserts further down
// spell 10 and 1 as literals, so a change of kDoc or kTax has to be made there too.
constexpr int32_t kDoc = 10;
constexpr int32_t kTax = 1;

// A cancellation stores head, old comment and tail as the new comment. Hex escapes pin the stored
// bytes whatever the encoding of the source. An escape runs on while hex digits follow, so each
// must be followed by another escape or by a character that is not a hex digit.
const std::string kMarkHead = "!!! \xC0\xED\xF3\xEB\xE8\xF0\xE0\xED\xE0 : ";
const std::string kMarkTail = " - \xCE\xF1\xF2\xF0\xE8\xEA\xF1 \xCA\xE0\xF1\xE0";

class TaxSyncTest : public TSyncTest {
protected:
    void SetUp() override {
        // The base goes first: it makes the database and starts the library, and the statements
        // below work on that database.
        TSyncTest::SetUp();
        // Wider than the system's 20 characters, so that the cut of longer
        // flags is seen.
        Exec("alter table TaxInfo alter ti_flags type varchar(30)");
        AddDocument(kDoc, 1);
    }

    // The cells come in the order of kUnpaid and kPaid, which are compared with the whole row, so
    // a column moved or added here must be changed there as well. Tests also pick ti_fnum as [0]
    // and ti_fid as [1].
    Row Fiscal(int32_t toId = kTax) {
        return OneRow("select ti_fnum, ti_fid, ti_fdate, ti_paidsum, ti_DDS, ti_lihvi, ti_FallSum from TaxInfo "
                      "where ti_toid = " + std::to_string(toId));
    }
    // Kept apart from Fiscal() because a cancellation changes flags and comment but no fiscal
    // column, while a payment alone changes the flags and leaves the comment.
    Row State(int32_t toId = kTax) {
        return OneRow("select ti_flags, ti_coment from TaxInfo where ti_toid = " + std::to_string(toId));
    }
};

// The amounts differ from one another, so one stored in the wrong column shows against kPaid.
// markCancelled and updateDocument keep the values the struct starts with; tests that want those
// steps set them.
TTaxCall Payment(std::string fnum = "0012345") {
    TTaxCall call;
    call.toId = kTax;
    call.fnum = std::move(fnum);
    call.writePayment = true;
    call.paidSum = 12.5;
    call.dds = 2.08;
    call.lihvi = 0.3;
    call.fallSum = 12.8;
    call.fdate = 40000.5;  // 06.07.2009 12:00
    call.fid = 42;
    return call;
}

const Row kUnpaid = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
// Payment() as the second client reads it back. The amount is sent as 12.50 and returns as 12.5;
// the time is sent to the minute and returns with zero seconds.
const Row kPaid = {"0012345", "42", "06.07.2009 12:00:00", "12.5", "2.08", "0.3", "12.8"};

// One tax row before the call (fnum, flags, comment), the steps asked for, and the row expected
// after it. The name becomes part of the test's name, so it has to be unique and made of letters
// and digits.
struct TStepCase {
    const char* name;
    Cell fnum;
    std::string flags;
    Cell comment;
    bool pay;
    bool cancel;
    // True expects kPaid; false expects the fiscal cells exactly as they were before the call,
    // which need not be NULL.
    bool paymentStored;
    std::string flagsAfter;
    Cell commentAfter;
};

void PrintTo(const TStepCase& c, std::ostream* os) { *os << c.name; }

class TaxStepTest : public TaxSyncTest, public ::testing::WithParamInterface<TStepCase> {};

TEST_P(TaxStepTest, StoresWhatTheStepsAskFor) {
    const TStepCase& c = GetParam();
    AddTax(kTax, kDoc, c.fnum, std::nullopt, c.flags, c.comment);
    // Read from the row rather than taken from kUnpaid, because some cases start with a number:
    // with "777" the expected row is "777" followed by NULLs.
    const Row before = Fiscal();

    TTaxCall call = Payment();
    call.writePayment = c.pay;
    call.markCancelled = c.cancel;
    const TCallResult result = CallTax(call);

    EXPECT_EQ(result.errorText, "");
    EXPECT_FALSE(result.raised) << result.raisedMessage;
    EXPECT_EQ(Fiscal(), c.paymentStored ? kPaid : before);
    EXPECT_EQ(State(), (Row{c.flagsAfter, c.commentAfter}));
}

// It starts with 0, so a payment has to change it, and its 25 characters fit the widened column
// but exceed the usual 20.
const std::string k25 = "0101010101010101010101010";  // 25 characters

// A payment turns the first flag to 1 and cuts the changed text to 20 characters; flags already
// starting with 1 are kept whole, and empty ones stay empty. A cancellation sets the first and
// third flags and keeps the length: 0100 becomes 1110. Flags of 00 have no third place, so neither
// they nor the comment change, and 1010 gets no second mark. With both steps 0000 goes through
// 1000 to 1010. A number of blanks only counts as unpaid, and a NULL comment as empty text.
INSTANTIATE_TEST_SUITE_P(
    Flags, TaxStepTest,
    ::testing::Values(
        TStepCase{"Pay0000", std::nullopt, "0000", "c", true, false, true, "1000", "c"},
        TStepCase{"Pay0100", std::nullopt, "0100", "c", true, false, true, "1100", "c"},
        TStepCase{"Pay1000KeepsFlags", std::nullopt, "1000", "c", true, false, true, "1000", "c"},
        TStepCase{"Pay25CharsCutTo20", std::nullopt, k25, "c", true, false, true, "1" + k25.substr(1, 19), "c"},
        TStepCase{"Pay1xLongKeptWhole", std::nullopt, "1" + k25.substr(1), "c", true, false, true,
                  "1" + k25.substr(1), "c"},
        TStepCase{"PayEmptyFlags", std::nullopt, "", "c", true, false, true, "", "c"},
        TStepCase{"PayQuoteInFlags", std::nullopt, "0\"0'0", "c", true, false, true, "1\"0'0", "c"},
        TStepCase{"PayBlankFNumIsUnpaid", std::string(" \t "), "0000", "c", true, false, true, "1000", "c"},
        TStepCase{"PayEmptyFNumIsUnpaid", std::string(), "0000", "c", true, false, true, "1000", "c"},
        TStepCase{"PayPaidRowNotOverwritten", std::string("777"), "1000", "c", true, false, false, "1000", "c"},
        TStepCase{"Cancel0000", std::nullopt, "0000", "old", false, true, false, "1010", kMarkHead + "old" + kMarkTail},
        TStepCase{"Cancel0100", std::nullopt, "0100", "old", false, true, false, "1110", kMarkHead + "old" + kMarkTail},
        TStepCase{"CancelPaidRowKeepsFiscal", std::string("777"), "1000", "x", false, true, false, "1010",
                  kMarkHead + "x" + kMarkTail},
        TStepCase{"CancelNullComment", std::nullopt, "0000", std::nullopt, false, true, false, "1010",
                  kMarkHead + kMarkTail},
        TStepCase{"CancelTwiceNoSecondMark", std::nullopt, "1010", "m", false, true, false, "1010", "m"},
        TStepCase{"CancelShortFlags", std::nullopt, "00", "m", false, true, false, "00", "m"},
        TStepCase{"CancelLongFlagsKeepLength", std::nullopt, k25, "", false, true, false,
                  "111" + k25.substr(3), kMarkHead + kMarkTail},
        TStepCase{"CancelCommentWithQuotes", std::nullopt, "0000", "say \"hi\" 'x'", false, true, false, "1010",
                  kMarkHead + "say \"hi\" 'x'" + kMarkTail},
        TStepCase{"PayAndCancel0000", std::nullopt, "0000", "c", true, true, true, "1010", kMarkHead + "c" + kMarkTail},
        TStepCase{"PayAndCancel0100", std::nullopt, "0100", "c", true, true, true, "1110", kMarkHead + "c" + kMarkTail},
        TStepCase{"NeitherStep", std::nullopt, "0000", "c", false, false, false, "0000", "c"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TaxSyncTest, FiscalNumberIsStoredByteForByte) {
    // Double and single quotes, a backslash and Windows-1251 letters.
    const std::string fnum = "\"N\xBA 7'\\ \xC0\xE1\xE2\xFF\"";
    AddTax(kTax, kDoc, std::nullopt, std::nullopt, "0000");
    const TCallResult result = CallTax(Payment(fnum));
    EXPECT_EQ(result.errorText, "");
    EXPECT_FALSE(result.raised);
    EXPECT_EQ(Fiscal()[0], fnum);
}

TEST_F(TaxSyncTest, ChangesOnlyTheNamedRow) {
    AddTax(kTax, kDoc, std::nullopt, std::nullopt, "0000");
    AddTax(2, kDoc, std::nullopt, std::nullopt, "0000", "other");
    EXPECT_EQ(CallTax(Payment()).errorText, "");
    EXPECT_EQ(Fiscal(2), kUnpaid);
    EXPECT_EQ(State(2), (Row{"0000", "other"}));
}

TEST_F(TaxSyncTest, SecondPaymentDoesNotOverwriteTheFirst) {
    AddTax(kTax, kDoc, std::nullopt, std::nullopt, "0000");
    EXPECT_EQ(CallTax(Payment()).errorText, "");
    // Both the number and the paid sum differ from the first call, so overwriting either would
    // show against kPaid. The refusal is silent: the call reports no error.
    TTaxCall second = Payment("999");
    second.paidSum = 1;
    EXPECT_EQ(CallTax(second).errorText, "");
    EXPECT_EQ(Fiscal(), kPaid);
    EXPECT_EQ(State()[0], "1000");
}

TEST_F(TaxSyncTest, UnknownTaxChangesNothingAndReportsNothing) {
    AddTax(kTax, kDoc, std::nullopt, std::nullopt, "0000");
    TTaxCall call = Payment();
    // Payment, cancellation and roll-up are all asked for, so each of them has to cope with the
    // missing row.
    call.toId = 999;
    call.markCancelled = true;
    call.updateDocument = true;
    const TCallResult result = CallTax(call);
    EXPECT_EQ(result.errorText, "");
    EXPECT_FALSE(result.raised);
    EXPECT_EQ(Fiscal(), kUnpaid);
    EXPECT_EQ(Rows("select doc_fnum, Doc_Price from Documents"), (devdb::TRows{{std::nullopt, std::nullopt}}));

    // The transaction left open goes on in the next call, which commits.
    EXPECT_EQ(CallTax(Payment()).errorText, "");
    EXPECT_EQ(Fiscal(), kPaid);
}


// The values are picked for their literals. A double quote is doubled and a single quote left
// alone. Amounts are rounded to two decimals and padded on the left to seven characters: -3 gives
// two blanks and -3.00, while 12345.678 gives 12345.68, which is longer and is not cut.
TEST_F(TaxSyncTest, StatementsCarryTheLiteralForms) {
    AddTax(kTax, kDoc, std::nullopt, std::string("1"), "0\"00", "it's \"x\"");
    // Has to exist before the call, whose log lines it collects.
    testsupport::TLogCapture log;
    TTaxCall call = Payment("a\"b");
    call.dds = -3;
    call.lihvi = 0;
    call.fallSum = 12345.678;
    call.markCancelled = true;
    call.updateDocument = true;
    ASSERT_EQ(CallTax(call).errorText, "");
    std::vector<std::string> sql;
    for (const std::string& text : log.Texts()) {
        EXPECT_NE(text.rfind("SyncTaxInfoProc", 0), 0u) << "the procedure writes no line of its own";
        // rfind from position 0 can match only at the start of the text, so this keeps the lines
        // of the two prefixes and strips the prefix, leaving the bare SQL.
        for (const char* prefix : {"TIBXMan.GetDS  : ", "TIBXMan.ExecSQL > sql  : "})
            if (text.rfind(prefix, 0) == 0) sql.push_back(text.substr(std::string(prefix).size()));
    }
    // The order matters as much as the text. The tax row is locked before it is written, and the
    // document before its tax rows are read for the roll-up. The cancellation builds on the flags
    // the payment has just written: 0"00 becomes 1"00 and then 1"10. A statement added, dropped or
    // moved fails the comparison.
    const std::vector<std::string> expected = {
        "Select * from TaxInfo where TI_TOID = 1",
        "select ti_fnum, ti_flags, ti_coment, current_transaction from TaxInfo where ti_toid = 1 with lock",
        "Update TaxInfo set ti_fnum = \"a\"\"b\", ti_fid = 42, ti_fdate = \"06.07.2009 12:00\", ti_paidsum =   12.50, "
        "ti_DDS =   -3.00, ti_lihvi =    0.00, ti_FallSum = 12345.68, ti_flags = \"1\"\"00\" where ti_toid = 1",
        "Update TaxInfo set ti_flags = \"1\"\"10\", ti_coment=\"" + kMarkHead + "it's \"\"x\"\"" + kMarkTail +
            "\" where ti_toid = 1",
        "Select ti_docid from TaxInfo where Ti_ToId = 1",
        "select doc_id, doc_fnum, Doc_Price, current_transaction from Documents where doc_id = 10 with lock",
        "Select distinct ti_fnum, ti_fallsum from TaxInfo where ti_docid = 10",
        "Update Documents set doc_fnum = \"a\"\"b\", Doc_Price = 12345.68 where doc_id = 10"};
    EXPECT_EQ(sql, expected);
}

using TaxTableTest = TSyncTest;

// Columns have to be found by name: here the key stands near the end and the fiscal columns in
// reverse, between columns the library does not write.
TEST_F(TaxTableTest, WorksOnAWiderTaxTableInAnotherColumnOrder) {
    Exec("drop table TaxInfo");
    Exec("create table TaxInfo (x_first integer, ti_coment varchar(250), ti_flags varchar(20), x_middle blob sub_type text, "
         "ti_FallSum numeric(15,2), ti_lihvi numeric(15,2), ti_DDS numeric(15,2), ti_paidsum numeric(15,2), "
         "ti_fdate timestamp, ti_fid integer, ti_fnum varchar(30), ti_docid integer, ti_toid integer not null, "
         "x_last varchar(5))");
    AddDocument(kDoc, 1);
    // Inserted by hand because AddTax has no arguments for the x_ columns, whose values must come
    // through the call unchanged.
    Exec("insert into TaxInfo (x_first, ti_toid, ti_docid, ti_flags, ti_coment, x_middle, x_last) "
         "values (9, 1, 10, '0000', 'c', 'm', 'z')");
    TTaxCall call = Payment();
    call.markCancelled = true;
    call.updateDocument = true;
    const TCallResult result = CallTax(call);
    EXPECT_EQ(result.errorText, "");
    EXPECT_FALSE(result.raised) << result.raisedMessage;
    EXPECT_EQ(OneRow("select ti_fnum, ti_fid, ti_fdate, ti_paidsum, ti_DDS, ti_lihvi, ti_FallSum, ti_flags, ti_coment, "
                     "x_first, x_middle, x_last from TaxInfo"),
              (Row{"0012345", "42", "06.07.2009 12:00:00", "12.5", "2.08", "0.3", "12.8", "1010",
                   kMarkHead + "c" + kMarkTail, "9", "m", "z"}));
    EXPECT_EQ(OneRow("select doc_fnum, Doc_Price from Documents"), (Row{"0012345", "12.8"}));
}

// A table without its key can hold a tax row twice: the locked read finds
// two rows, which fails the call before anything is written, whether the
// read is prepared (before any call locked a tax row) or goes in one call
// (after one did).
TEST_F(TaxTableTest, TwoRowsUnderOneKeyFailTheCallAndChangeNothing) {
    Exec("alter table TaxInfo drop constraint pk_taxinfo");
    AddDocument(kDoc, 1);
    AddTax(kTax, kDoc, std::nullopt, std::nullopt, "0000", "first");
    AddTax(kTax, kDoc, std::nullopt, std::nullopt, "0000", "second");
    AddTax(kTax + 1, kDoc, std::nullopt, std::nullopt, "0000", "single");
    // Ordered by comment because the key no longer tells the first two rows apart; payments leave
    // the comments alone, so the order holds.
    const std::string all = "select ti_toid, ti_fnum, ti_flags, ti_coment from TaxInfo order by ti_coment";
    TTaxCall single = Payment();
    single.toId = kTax + 1;
    // The pass with false must come first: once the single row has been paid, a call has locked a
    // tax row and the first way of reading can no longer be tested.
    for (const bool keptBefore : {false, true}) {
        if (keptBefore) {
            EXPECT_EQ(CallTax(single).errorText, "");
        }
        // Taken anew in each pass, since the payment of the single row changes the table in the
        // second one.
        const devdb::TRows before = Rows(all);
        const TCallResult result = CallTax(Payment());
        EXPECT_EQ(result.errorText, "Error : multiple rows in singleton select") << keptBefore;
        EXPECT_TRUE(result.raised);
        EXPECT_EQ(Rows(all), before) << keptBefore;
    }
    // The payment that did succeed survives the failed call after it.
    EXPECT_EQ(Rows("select ti_fnum from TaxInfo where ti_toid = " + std::to_string(kTax + 1)),
              (devdb::TRows{{std::string("0012345")}}));
}

struct TIdCase {
    const char* name;
    int32_t toId;
    int32_t fid;
};

class TaxIdTest : public TaxSyncTest, public ::testing::WithParamInterface<TIdCase> {};

TEST_P(TaxIdTest, ExtremeIntegersAreWrittenAsTheyAre) {
    AddTax(GetParam().toId, kDoc, std::nullopt, std::nullopt, "0000");
    // Row 0 is a decoy: an extreme id that was turned into zero on its way into the SQL would pay
    // this row.
    AddTax(0, kDoc, std::nullopt, std::nullopt, "0000");
    TTaxCall call = Payment();
    call.toId = GetParam().toId;
    call.fid = GetParam().fid;
    const TCallResult result = CallTax(call);
    EXPECT_EQ(result.errorText, "");
    EXPECT_FALSE(result.raised) << result.raisedMessage;
    // A NULL cell equals no text, so a payment that missed the row fails here too.
    EXPECT_EQ(Fiscal(GetParam().toId)[1], std::to_string(GetParam().fid));
    EXPECT_EQ(Fiscal(0), kUnpaid);
}

INSTANTIATE_TEST_SUITE_P(Ids, TaxIdTest,
                         ::testing::Values(TIdCase{"Lowest", std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::min()},
                                           TIdCase{"Highest", std::numeric_limits<int32_t>::max(),
                                                   std::numeric_limits<int32_t>::max()},
                                           TIdCase{"Negative", -7, -1}),
                         [](const auto& test) { return std::string(test.param.name); });

// A tax table with columns of the types only Firebird 4 and later have,
// which the payment reads with "Select *": through a client that does not
// know them (Firebird 3's) the payment still works, as the library asks the
// server for their Firebird 3 forms; a Firebird 4 client gets the same.
// Needs a Firebird 4 server; skipped on an older one.
TEST(NewerTypesTest, PaymentWorksBesideColumnsOfFirebird4Types) {
    testsupport::TTestDatabase db(testsupport::SharedServer());
    db.WithSchema(false);
    try {
        db.Execute("alter table TaxInfo add x_tz timestamp with time zone, add x_dec decfloat(34), "
                   "add x_int int128, add x_num numeric(38,2)");
    } catch (const devdb::EDevError& e) {
        // Leaves the test before the library is started, so there is nothing to free on this path.
        GTEST_SKIP() << "the server has no Firebird 4 types: " << e.what();
    }
    db.Execute("insert into Documents (doc_id, doc_plugid) values (10, 1)");
    db.Execute("insert into TaxInfo (ti_toid, ti_docid, ti_flags, x_tz, x_dec, x_int, x_num) values (1, 10, '0000', "
               "'2025-01-02 03:04:05 +02:00', 1.25, 123456789012, 987654321.25)");
    // The server casts the new types to text, so the reading client need not know them and the
    // values can be compared as strings.
    const std::string newer =
        "select cast(x_tz as varchar(60)), cast(x_dec as varchar(60)), cast(x_int as varchar(60)), "
        "cast(x_num as varchar(60)) from TaxInfo";
    const devdb::TRows before = db.Query(newer);

    // The rest makes no sense without a started library. This test has no fixture to start and
    // free it, so it does both itself.
    ASSERT_EQ(CallInit(db.Name(), db.Login().User, db.Login().Password), "");
    TTaxCall call = Payment();
    call.updateDocument = true;
    const TCallResult result = CallTax(call);
    ::FreeSyncDll();
    // Checked only after FreeSyncDll, so the library is freed whatever the outcome; the result
    // holds its own strings and stays valid.
    EXPECT_EQ(result.errorText, "");
    EXPECT_FALSE(result.raised) << result.raisedMessage;
    EXPECT_EQ(db.Query("select ti_fnum, ti_fid, ti_paidsum, ti_flags from TaxInfo"),
              (devdb::TRows{{"0012345", "42", "12.5", "1000"}}));
    EXPECT_EQ(db.Query("select doc_fnum from Documents"), (devdb::TRows{{"0012345"}}));
    EXPECT_EQ(db.Query(newer), before) << "the columns the payment does not write are kept";
}

}  // namespace
}  // namespace paysync::synctest
