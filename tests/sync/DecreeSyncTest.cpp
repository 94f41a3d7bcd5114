// SinhTakeInfoProcbyDoc through its C entry point: the decree's payment
// line, paid sum and date and the document's receipt list, read back byte
// for byte by a second client.
#include <cmath>
#include <string>
#include <vector>

#include "log/ODSLog.h"
#include "rtl/SysUtils.h"
#include "tests/support/LogCapture.h"
#include "sync/SyncDLL.h"
#include "tests/sync/SyncFixture.h"

namespace paysync::synctest {
namespace {

constexpr int32_t kDoc = 30;
constexpr double k19Dec2025 = 46010.75;  // 19.12.2025 18:00; only the date is written
// Part of the receipt text, so its 5 bytes use up some of the 14 characters a payment line has for
// the receipt.
const std::string kCancel = "!\xC0\xED. ";  // "!Ан. " in Windows-1251

class DecreeSyncTest : public TSyncTest {
protected:
    Row Decree() {
        return OneRow("select pdec_payinfo, pdec_paysum, pdec_paydate from punitivedecree where pdec_id = " +
                      std::to_string(kDoc));
    }
    Cell List() { return OneRow("select doc_fnum from Documents where doc_id = " + std::to_string(kDoc))[0]; }
    // Pays or cancels on one fixed date, so the expected text carries 19.12.25. The amount is
    // positive for a cancellation too; the procedure turns the sign.
    TCallResult Pay(const std::string& fnum, double amount, bool cancel = false) {
        return CallDecree(kDoc, fnum, cancel, amount, k19Dec2025);
    }
};

TEST_F(DecreeSyncTest, FirstPaymentAndItsCancellation) {
    AddDocument(kDoc, 3);
    // Payment text and paid sum both start as NULL, so the first payment has to take NULL as no
    // text and as zero.
    AddDecree(kDoc, std::nullopt, std::nullopt);

    TCallResult result = Pay("123", 12.5);
    EXPECT_EQ(result.errorText, "");
    EXPECT_FALSE(result.raised) << result.raisedMessage;
    // A line is the receipt padded to 14 characters, "/" and the date, a blank, the amount in at
    // least 7 and a line feed: 11 blanks + 3 digits + 9 + 1 + 7 + 1 = 32 bytes.
    const std::string line1 = "           123/19.12.25   12.50\n";
    EXPECT_EQ(Decree(), (Row{line1, "12.5", "19.12.2025 00:00:00"}));
    EXPECT_EQ(List(), "123/19.12.25");

    // 46011.2 is 20.12.2025, so the cancellation carries its own day and moves pdec_paydate
    // forward, while the payment's line and list entry stay as they were. The sum goes 12.5 - 12.5
    // and is stored as 0, not NULL.
    result = CallDecree(kDoc, "123", true, 12.5, 46011.2);  // the next day
    EXPECT_EQ(result.errorText, "");
    EXPECT_FALSE(result.raised) << result.raisedMessage;
    const std::string line2 = "      " + kCancel + "123/20.12.25  -12.50\n";
    EXPECT_EQ(Decree(), (Row{line1 + line2, "0", "20.12.2025 00:00:00"}));
    EXPECT_EQ(List(), "123/19.12.25;" + kCancel + "123/20.12.25");
}

// Each amount is taken at the cents its line shows: the paid sum is the
// sum of the lines, whichever way each half cent rounds.
TEST_F(DecreeSyncTest, PaidSumIsTheSumOfTheLinesAtHalfCents) {
    AddDocument(kDoc, 3);
    AddDecree(kDoc, std::nullopt, std::nullopt);
    // As binary doubles 0.005 and 0.025 lie just above the half cent and 0.015 just below it, so
    // two decimals give 0.01, 0.03 and 0.01: five cents. The raw amounts add to 0.045, which is
    // not what the lines show.
    for (const double amount : {0.005, 0.015, 0.025}) {
        const TCallResult result = Pay("1", amount);
        ASSERT_FALSE(result.raised) << result.raisedMessage;
    }
    const Row decree = Decree();
    ASSERT_TRUE(decree[0].has_value());
    double lines = 0;
    // The amount starts at offset 24 of a line: 14 for the receipt, 9 for "/" and the date, 1
    // blank. The step to end + 1 relies on each line ending in a line feed, the last one included.
    for (size_t at = 0; at < decree[0]->size();) {
        const size_t end = decree[0]->find('\n', at);
        lines += std::stod(decree[0]->substr(at + 24, end - at - 24));
        at = end + 1;
    }
    EXPECT_EQ(std::lround(lines * 100), 5) << *decree[0];
    EXPECT_EQ(decree[1], Cell("0.05")) << "the sum of the lines: " << *decree[0];
}

// One payment or cancellation with the stored cells before and after it; std::nullopt stands for
// SQL NULL.
struct TDecreeCase {
    const char* name;
    Cell payInfo;
    Cell paySum;
    Cell list;
    std::string fnum;
    bool cancel;
    double amount;
    Row decreeAfter;  // pdec_payinfo, pdec_paysum, pdec_paydate
    Cell listAfter;
};

void PrintTo(const TDecreeCase& c, std::ostream* os) { *os << c.name; }

class DecreeCaseTest : public DecreeSyncTest, public ::testing::WithParamInterface<TDecreeCase> {};

TEST_P(DecreeCaseTest, StoresLineSumDateAndEntry) {
    const TDecreeCase& c = GetParam();
    AddDocument(kDoc, 3, c.list);
    AddDecree(kDoc, c.payInfo, c.paySum);
    const TCallResult result = Pay(c.fnum, c.amount, c.cancel);
    EXPECT_EQ(result.errorText, "");
    EXPECT_FALSE(result.raised) << result.raisedMessage;
    EXPECT_EQ(Decree(), c.decreeAfter);
    EXPECT_EQ(List(), c.listAfter);
}

const std::string k40(40, 'x');
const std::string kDate = "19.12.2025 00:00:00";

// A list longer than 50 bytes is cut to its first 46 plus "..": 40 + 1 + 14 = 55 becomes 48.
// Cutting 48 + 11 = 59 again gives the same text, so a full list does not change while the decree
// still takes the line and the sum. In a line the receipt keeps 14 characters: a cancellation
// spends 5 on the prefix and keeps 9, "ABCDEFGHI". The amount's width of 7 is a minimum, so
// 123456.78 takes 9 and is not cut.
INSTANTIATE_TEST_SUITE_P(
    Decrees, DecreeCaseTest,
    ::testing::Values(
        TDecreeCase{"AddsToEarlierPayments", std::string("earlier\n"), std::string("100"), std::string("4471/01.12.25"),
                    "88", false, 50, {"earlier\n            88/19.12.25   50.00\n", "150", kDate},
                    "4471/01.12.25;88/19.12.25"},
        TDecreeCase{"LongReceiptCutInLineWholeInEntry", std::nullopt, std::nullopt, std::nullopt,
                    "ABCDEFGHIJKLMNOPQR", false, 1, {"ABCDEFGHIJKLMN/19.12.25    1.00\n", "1", kDate},
                    "ABCDEFGHIJKLMNOPQR/19.12.25"},
        TDecreeCase{"CancelPrefixCountsTowardsFourteen", std::nullopt, std::string("5"), std::nullopt,
                    "ABCDEFGHIJKLMNOPQR", true, 5, {kCancel + "ABCDEFGHI/19.12.25   -5.00\n", "0", kDate},
                    kCancel + "ABCDEFGHIJKLMNOPQR/19.12.25"},
        TDecreeCase{"QuotesInPayInfoKept", std::string("say \"x\" 'y'\n"), std::string("1"), std::string("a\"b"),
                    "9\"9", false, 2, {"say \"x\" 'y'\n           9\"9/19.12.25    2.00\n", "3", kDate},
                    "a\"b;9\"9/19.12.25"},
        TDecreeCase{"ListGrowingBeyond50IsCut", std::nullopt, std::nullopt, k40, "12345", false, 1,
                    {"         12345/19.12.25    1.00\n", "1", kDate}, (k40 + ";12345/19.12.25").substr(0, 46) + ".."},
        TDecreeCase{"FullListStaysAsItIs", std::nullopt, std::nullopt, std::string(46, 'x') + "..", "7", false, 1,
                    {"             7/19.12.25    1.00\n", "1", kDate}, std::string(46, 'x') + ".."},
        TDecreeCase{"LargeAmountsKeepTheirWidth", std::nullopt, std::string("99999.5"), std::nullopt, "1", false,
                    123456.78, {"             1/19.12.25 123456.78\n", "223456.28", kDate}, "1/19.12.25"},
        TDecreeCase{"WindowsLettersPassUnchanged", std::string("\xC0\xC1\n"), std::nullopt, std::string("\xFF"),
                    "\xE0\xE1", false, 1, {"\xC0\xC1\n            \xE0\xE1/19.12.25    1.00\n", "1", kDate},
                    "\xFF;\xE0\xE1/19.12.25"}),
    [](const auto& test) { return std::string(test.param.name); });

// The payment has nowhere to go: the call fails and the document's list
// keeps no receipt of a payment that is stored nowhere.
TEST_F(DecreeSyncTest, KindThreeWithoutDecreeRowFailsAndStoresNothing) {
    AddDocument(kDoc, 3, std::string("1/01.01.25"));
    const TCallResult result = Pay("2", 3);
    EXPECT_TRUE(result.raised);
    EXPECT_EQ(result.errorText, "Error : " + result.raisedMessage);
    EXPECT_NE(result.raisedMessage.find("without its punitivedecree row"), std::string::npos) << result.raisedMessage;
    EXPECT_EQ(paysync::LastOutcome.Outcome, TOutcome::Failed);
    EXPECT_STREQ(paysync::LastOutcome.Step, "LockDecree");
    EXPECT_TRUE(Rows("select * from punitivedecree").empty());
    EXPECT_EQ(List(), "1/01.01.25");
}

struct TNotADecreeCase {
    const char* name;
    // A NULL kind must be passed over like kind 1, neither taken for 3 nor raised as an error.
    std::optional<int32_t> plugId;
};

class NotADecreeTest : public DecreeSyncTest, public ::testing::WithParamInterface<TNotADecreeCase> {};

TEST_P(NotADecreeTest, ChangesNothingAndEndsNormally) {
    AddDocument(kDoc, GetParam().plugId, std::string("kept"));
    // The decree row exists although the kind is not 3, so a write that ignored the kind would
    // show up as a changed row.
    AddDecree(kDoc, std::string("info\n"), std::string("1"));
    // Started after the rows are set up, so that front and back are the first and last lines of
    // the call itself.
    testsupport::TLogCapture log;
    const TCallResult result = Pay("5", 5);
    EXPECT_EQ(result.errorText, "");
    EXPECT_FALSE(result.raised);
    EXPECT_EQ(List(), "kept");
    EXPECT_EQ(Decree(), (Row{"info\n", "1", std::nullopt}));
    const auto texts = log.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "SinhTakeInfoProcbyDoc :  Enter In");
    EXPECT_EQ(texts.back(), "SinhTakeInfoProcbyDoc :  Exit");
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotADecreeTest,
                         ::testing::Values(TNotADecreeCase{"Kind1", 1}, TNotADecreeCase{"KindNull", std::nullopt}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(DecreeSyncTest, MissingDocumentChangesNothingAndHasNoExitLine) {
    AddDocument(kDoc, 3, std::string("kept"));
    testsupport::TLogCapture log;
    // No document has id 31. The call returns normally but ends ahead of its Exit line and leaves
    // its transaction open, which the second half of the test builds on.
    const TCallResult result = CallDecree(kDoc + 1, "5", false, 5, k19Dec2025);
    EXPECT_EQ(result.errorText, "");
    EXPECT_FALSE(result.raised);
    EXPECT_EQ(List(), "kept");
    const auto texts = log.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "SinhTakeInfoProcbyDoc :  Enter In");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "SinhTakeInfoProcbyDoc :  Exit"), 0);

    // The transaction left open goes on in the next call, which commits.
    AddDecree(kDoc, std::nullopt, std::nullopt);
    EXPECT_EQ(Pay("6", 1).errorText, "");
    EXPECT_EQ(List(), "kept;6/19.12.25");
}

TEST_F(DecreeSyncTest, LogShowsEachStatementThenCloseThenExit) {
    AddDocument(kDoc, 3);
    AddDecree(kDoc, std::nullopt, std::nullopt);
    testsupport::TLogCapture log;
    ASSERT_EQ(Pay("1", 1).errorText, "");
    const auto texts = log.Texts();
    // Finds the first line, from the given index on, that starts with prefix; rfind with position
    // 0 tests only the start. A miss returns texts.size(), so later searches fail too and cannot
    // match an earlier line.
    auto at = [&](const std::string& prefix, size_t from) {
        for (size_t i = from; i < texts.size(); ++i)
            if (texts[i].rfind(prefix, 0) == 0) return i;
        ADD_FAILURE() << "no line " << prefix << " after line " << from;
        return texts.size();
    };
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "SinhTakeInfoProcbyDoc :  Enter In");
    size_t i = at("TIBXMan.GetDS  : Select doc_fnum,doc_plugid from documents where doc_id=30", 0);
    i = at("TIBXMan.GetDS  : select pdec_payinfo,pdec_paysum from punitivedecree where pdec_id=30", i);
    i = at("TIBXMan.ExecSQL > sql  : Update punitivedecree set pdec_paydate=\"19.12.2025\",pdec_payinfo=\"", i);
    i = at("TIBXMan.ExecSQL > sql  : Update documents set doc_fnum=\"1/19.12.25\" where doc_id=30", i);
    i = at("IBXMan - > CloseDB", i);
    // i is the CloseDB line, so Exit must follow it directly as the last line, with nothing logged
    // between them.
    EXPECT_EQ(i + 1, texts.size() - 1);
    EXPECT_EQ(texts.back(), "SinhTakeInfoProcbyDoc :  Exit");
}

TEST_F(DecreeSyncTest, CommaSeparatorReachesTheLineButNotTheSql) {
    AddDocument(kDoc, 3);
    AddDecree(kDoc, std::nullopt, std::string("1.25"));
    // DecimalSeparator is global, so it is set back right after the call, ahead of the checks. The
    // line follows it, "12,50", while the sum in the statement needs a point: 1.25 + 12.5 arrives
    // as 13.75.
    DecimalSeparator = ',';
    const TCallResult result = Pay("4", 12.5);
    DecimalSeparator = '.';
    EXPECT_EQ(result.errorText, "");
    EXPECT_FALSE(result.raised) << result.raisedMessage;
    EXPECT_EQ(Decree(), (Row{"             4/19.12.25   12,50\n", "13.75", kDate}));
}

}  // namespace
}  // namespace paysync::synctest
