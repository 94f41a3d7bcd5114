// Failures of the payment procedures: whatever fails inside a call (a
// statement, the commit, a row another connection holds, bad input) is
// reported in ErrorText, raised to the host, and leaves nothing of the call
// in the database.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "dbman/ibx/IBError.h"
#include "sync/SyncDLL.h"
#include "tests/sync/SyncFixture.h"

namespace paysync::synctest {
namespace {

constexpr int32_t kDoc = 40;
constexpr int32_t kTax = 4;
constexpr int32_t kDecreeDoc = 41;
constexpr double kDate = 46010.5;

class FailureTest : public TSyncTest {
protected:
    // The exception is created here because the triggers of the refusal cases raise it by name and
    // cannot be created before it. The decree starts at a paid sum of 10, which the later sums 15
    // and 115 build on.
    void SetUp() override {
        TSyncTest::SetUp();
        AddDocument(kDoc, 1, std::string("doc list"));
        AddTax(kTax, kDoc, std::nullopt, std::string("3"), "0000", "note");
        AddDocument(kDecreeDoc, 3, std::string("decree list"));
        AddDecree(kDecreeDoc, std::string("line\n"), std::string("10"));
        Exec("create exception e_refused 'refused by the test'");
    }

    /// Everything the calls below could change.
    devdb::TRows State() {
        devdb::TRows rows = Rows("select ti_fnum, ti_fid, ti_fdate, ti_paidsum, ti_FallSum, ti_flags, ti_coment "
                                 "from TaxInfo order by ti_toid");
        for (auto& row : Rows("select doc_id, doc_fnum, Doc_Price from Documents order by doc_id")) rows.push_back(row);
        for (auto& row : Rows("select pdec_payinfo, pdec_paysum, pdec_paydate from punitivedecree")) rows.push_back(row);
        return rows;
    }

    /// The call failed as the host must see it, and changed nothing.
    void ExpectFailedWithoutTrace(const TCallResult& result, const devdb::TRows& before, const std::string& part) {
        EXPECT_TRUE(result.raised);
        EXPECT_EQ(result.errorText, "Error : " + result.raisedMessage);
        EXPECT_NE(result.raisedMessage.find(part), std::string::npos) << result.raisedMessage;
        EXPECT_EQ(State(), before);
    }
};

// Asks for payment, cancellation and document update at once, so one call runs each tax statement
// the refusal cases aim at. The TaxCommit trigger looks for the same number 500; change both
// together.
TTaxCall FullTaxCall() {
    TTaxCall call;
    call.toId = kTax;
    call.fnum = "500";
    call.writePayment = true;
    call.markCancelled = true;
    call.paidSum = 3;
    call.fallSum = 3;
    call.fdate = kDate;
    call.fid = 1;
    call.updateDocument = true;
    return call;
}

struct TRefusalCase {
    const char* name;
    const char* trigger;  // refuses one statement of the calls
    bool decree;
};

void PrintTo(const TRefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedStatementTest : public FailureTest, public ::testing::WithParamInterface<TRefusalCase> {};

TEST_P(RefusedStatementTest, FailsTheWholeCall) {
    Exec(GetParam().trigger);
    // Database triggers are loaded at attachment: the library attaches anew
    // in its next call.
    ASSERT_EQ(::TestDB(), 1);
    const devdb::TRows before = State();
    const TCallResult result =
        GetParam().decree ? CallDecree(kDecreeDoc, "77", false, 5, kDate) : CallTax(FullTaxCall());
    ExpectFailedWithoutTrace(result, before, "refused by the test");
}

// The triggers compare with "is distinct from" so that a change from NULL to a value counts; "<>"
// would give unknown there and let the statement pass. The first five each refuse a change to one
// column. The two commit triggers let the statements through and refuse at the very end, so
// finished work has to be undone: they look for receipt 500 and for a paid sum of 10 + 5 = 15.
INSTANTIATE_TEST_SUITE_P(
    Statements, RefusedStatementTest,
    ::testing::Values(
        TRefusalCase{"TaxPayment",
                     "create trigger t_refuse for TaxInfo before update as begin "
                     "if (new.ti_fnum is distinct from old.ti_fnum) then exception e_refused; end",
                     false},
        TRefusalCase{"TaxCancellation",
                     "create trigger t_refuse for TaxInfo before update as begin "
                     "if (new.ti_coment is distinct from old.ti_coment) then exception e_refused; end",
                     false},
        TRefusalCase{"DocumentTotals",
                     "create trigger t_refuse for Documents before update as begin "
                     "if (new.Doc_Price is distinct from old.Doc_Price) then exception e_refused; end",
                     false},
        TRefusalCase{"DecreeUpdate",
                     "create trigger t_refuse for punitivedecree before update as begin "
                     "if (new.pdec_paysum is distinct from old.pdec_paysum) then exception e_refused; end",
                     true},
        TRefusalCase{"DecreeDocumentList",
                     "create trigger t_refuse for Documents before update as begin "
                     "if (new.doc_fnum is distinct from old.doc_fnum) then exception e_refused; end",
                     true},
        TRefusalCase{"TaxCommit",
                     "create trigger t_refuse on transaction commit as begin "
                     "if (exists(select 1 from TaxInfo where ti_fnum = '500')) then exception e_refused; end",
                     false},
        TRefusalCase{"DecreeCommit",
                     "create trigger t_refuse on transaction commit as begin "
                     "if (exists(select 1 from punitivedecree where pdec_paysum = 15)) then exception e_refused; end",
                     true}),
    [](const auto& test) { return std::string(test.param.name); });

struct THeldRowCase {
    const char* name;
    // An uncommitted update holds the whole row, so changing doc_title is enough to block a
    // payment that writes other columns.
    const char* update;  // run and left uncommitted by another connection
    bool decree;
};

void PrintTo(const THeldRowCase& c, std::ostream* os) { *os << c.name; }

class HeldRowTest : public FailureTest, public ::testing::WithParamInterface<THeldRowCase> {};

TEST_P(HeldRowTest, FailsAtOnceAndSucceedsWhenRetried) {
    const devdb::TRows before = State();
    devdb::TDevConnection other = fdb.Connect();
    other.Begin();
    other.Execute(GetParam().update);
    auto call = [&] { return GetParam().decree ? CallDecree(kDecreeDoc, "77", false, 5, kDate) : CallTax(FullTaxCall()); };
    // The test runs in one thread and the other transaction ends only after this check, so a call
    // that waited for the row without limit would never return. State does not see the other
    // connection's uncommitted change, so it can still be compared with before.
    ExpectFailedWithoutTrace(call(), before, "conflict");
    other.Rollback();

    // The rollback puts the row back as it was in before. The same arguments must now succeed, so
    // a failed call may not leave the library's connection or transaction unusable.
    const TCallResult retry = call();
    EXPECT_EQ(retry.errorText, "");
    EXPECT_FALSE(retry.raised) << retry.raisedMessage;
    EXPECT_NE(State(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HeldRowTest,
    ::testing::Values(THeldRowCase{"TaxRow", "update TaxInfo set ti_coment = 'other' where ti_toid = 4", false},
                      THeldRowCase{"TaxDocument", "update Documents set doc_title = 'x' where doc_id = 40", false},
                      THeldRowCase{"DecreeRow", "update punitivedecree set pdec_paysum = 99 where pdec_id = 41", true},
                      THeldRowCase{"DecreeDocument", "update Documents set doc_title = 'x' where doc_id = 41", true}),
    [](const auto& test) { return std::string(test.param.name); });

// Below the boundary, a failure of the client reaches the caller as the
// client raised it, with its ISC codes: a row held by another desk is a
// conflict, a refusal by the database is neither a conflict nor a lost
// connection.
struct TKeptKindCase {
    const char* name;
    const char* setUp;     // run before the call; left uncommitted when held
    bool held;
    bool conflict;
};

void PrintTo(const TKeptKindCase& c, std::ostream* os) { *os << c.name; }

class KeptKindTest : public FailureTest, public ::testing::WithParamInterface<TKeptKindCase> {};

TEST_P(KeptKindTest, ReachesTheCallerAsTheClientRaisedIt) {
    devdb::TDevConnection other = fdb.Connect();
    if (GetParam().held) {
        other.Begin();
        other.Execute(GetParam().setUp);
    } else {
        Exec(GetParam().setUp);
        ASSERT_EQ(::TestDB(), 1);  // triggers are loaded at attachment
    }
    const devdb::TRows before = State();
    const TTaxCall call = FullTaxCall();
    AnsiString errorText;
    try {
        // Calls the C++ procedure directly and not through the C entry point, so the exception
        // object itself can be checked. Only EIBError is caught: an exception of another type
        // leaves the try block and GoogleTest reports the test as failed.
        paysync::SyncTaxInfoProc(call.toId, AnsiString(call.fnum), call.writePayment, call.markCancelled, call.paidSum,
                                 call.dds, call.lihvi, call.fallSum, call.fdate, call.fid, call.updateDocument,
                                 errorText);
        ADD_FAILURE() << "the call did not raise";
    } catch (const ibx::EIBError& e) {
        EXPECT_EQ(e.IsConflict(), GetParam().conflict) << e.Message.View();
        EXPECT_FALSE(e.IsConnectionLost()) << e.Message.View();
        EXPECT_NE(e.IBErrorCode(), 0);
        // The out parameter is filled although the call ends by throwing, and with the same
        // message.
        EXPECT_EQ(errorText.View(), "Error : " + std::string(e.Message.View()));
    }
    if (GetParam().held) other.Rollback();
    EXPECT_EQ(State(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KeptKindTest,
    ::testing::Values(TKeptKindCase{"HeldRow", "update TaxInfo set ti_coment = 'other' where ti_toid = 4", true, true},
                      TKeptKindCase{"Refused",
                                    "create trigger t_refuse for TaxInfo before update as begin "
                                    "if (new.ti_fnum is distinct from old.ti_fnum) then exception e_refused; end",
                                    false, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FailureTest, ChangeCommittedBeforeTheCallIsNotOverwritten) {
    // Another cash desk's payment committed while ours was being prepared:
    // ours adds to it instead of writing back what it would have read before.
    devdb::TDevConnection other = fdb.Connect();
    other.Begin();
    other.Execute("update punitivedecree set pdec_paysum = pdec_paysum + 100 where pdec_id = 41");
    other.Commit();
    EXPECT_EQ(CallDecree(kDecreeDoc, "77", false, 5, kDate).errorText, "");
    // 10 + 100 + 5 = 115. A call that worked from the 10 seen before the other commit would store
    // 15 and lose the other desk's 100.
    EXPECT_EQ(OneRow("select pdec_paysum from punitivedecree"), (Row{"115"}));
}

struct TBadInputCase {
    const char* name;
    bool decree;
    double amount;
    double date;
    const char* messagePart;  // empty: the server's own refusal, whatever its words
};

void PrintTo(const TBadInputCase& c, std::ostream* os) { *os << c.name; }

class BadInputTest : public FailureTest, public ::testing::WithParamInterface<TBadInputCase> {};

TEST_P(BadInputTest, IsRefusedWithoutTrace) {
    const TBadInputCase& c = GetParam();
    const devdb::TRows before = State();
    TCallResult result;
    if (c.decree) {
        result = CallDecree(kDecreeDoc, "77", false, c.amount, c.date);
    } else {
        // Starts from a valid call and replaces only amount and date. In each case one of the two
        // is bad and the other good, so the message part tells which of them was refused.
        TTaxCall call = FullTaxCall();
        call.paidSum = c.amount;
        call.fdate = c.date;
        result = CallTax(call);
    }
    ExpectFailedWithoutTrace(result, before, c.messagePart);
}

// NaN compares false with any number, so a test of the form x > limit lets it through; hence its
// own cases beside the merely large values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// For an amount, being finite is not enough: -1e17 is -1e19 cents, beyond the 9.22e18 a signed
// 64-bit integer reaches on either side. For a date, the last day of the year 9999 is day 2958465,
// so 3e6 lies past it.
INSTANTIATE_TEST_SUITE_P(
    Values, BadInputTest,
    ::testing::Values(TBadInputCase{"TaxNaNAmount", false, kNaN, kDate, "Invalid amount"},
                      TBadInputCase{"TaxInfiniteAmount", false, -kInf, kDate, "Invalid amount"},
                      TBadInputCase{"TaxHugeAmount", false, 1e300, kDate, "Invalid amount"},
                      TBadInputCase{"TaxAmountBeyondCents", false, -1e17, kDate, "Invalid amount"},
                      TBadInputCase{"TaxNaNDate", false, 1, kNaN, "date"},
                      TBadInputCase{"TaxDateBeyond9999", false, 1, 3e6, "date"},
                      TBadInputCase{"DecreeNaNAmount", true, kNaN, kDate, "Invalid amount"},
                      TBadInputCase{"DecreeInfiniteAmount", true, kInf, kDate, "Invalid amount"},
                      TBadInputCase{"DecreeHugeAmount", true, 1e300, kDate, "Invalid amount"},
                      TBadInputCase{"DecreeNaNDate", true, 1, kNaN, "date"},
                      TBadInputCase{"DecreeDateBeyond9999", true, 1, 3e6, "date"}),
    [](const auto& test) { return std::string(test.param.name); });

// The fiscal receipt number is what makes a payment a payment, and it goes
// into a decree's payment lines and into ";"-separated receipt lists: an
// empty or blank one, or one with a byte below 32 or ";", is refused before
// the call touches the database. Everything else is stored as it is.
struct TFiscalNumberCase {
    const char* name;
    std::string fnum;
    const char* refusal;  // null: stored as it is
};

void PrintTo(const TFiscalNumberCase& c, std::ostream* os) { *os << c.name; }

class FiscalNumberTest : public FailureTest, public ::testing::WithParamInterface<TFiscalNumberCase> {};

TEST_P(FiscalNumberTest, TaxPaymentStoresOrRefusesIt) {
    const TFiscalNumberCase& c = GetParam();
    const devdb::TRows before = State();
    TTaxCall call = FullTaxCall();
    call.fnum = c.fnum;
    const TCallResult result = CallTax(call);
    if (c.refusal) {
        ExpectFailedWithoutTrace(result, before, c.refusal);
        return;
    }
    EXPECT_FALSE(result.raised) << result.raisedMessage;
    EXPECT_EQ(result.errorText, "");
    EXPECT_EQ(Rows("select ti_fnum, ti_flags from TaxInfo"), (devdb::TRows{{c.fnum, "1010"}}));
    // The text SetUp gave this document, "doc list", is replaced by the receipt number. A decree's
    // document list has entries added to it instead, as the next test checks.
    EXPECT_EQ(OneRow("select doc_fnum from Documents where doc_id = 40"), (Row{c.fnum}));
}

TEST_P(FiscalNumberTest, DecreePaymentAndCancellationStoreOrRefuseIt) {
    const TFiscalNumberCase& c = GetParam();
    // The cancellation runs on what the payment left, so before is taken anew in each round. After
    // a refused payment the loop goes on, since the cancellation must be refused as well.
    for (const bool cancel : {false, true}) {
        const devdb::TRows before = State();
        const TCallResult result = CallDecree(kDecreeDoc, c.fnum, cancel, 5, kDate);
        if (c.refusal) {
            ExpectFailedWithoutTrace(result, before, c.refusal);
            continue;
        }
        EXPECT_EQ(result.errorText, "");
        const std::string receipt = (cancel ? "!\xC0\xED. " : "") + c.fnum;
        // "%14.14s" both pads and cuts, so prefix and number share the 14 characters: 5 bytes of
        // prefix and "12/34" make 10 behind 4 blanks.
        const std::string line = Format("%14.14s/19.12.25 %7.2f", {AnsiString(receipt), cancel ? -5.0 : 5.0}).ToStd();
        const std::string info = OneRow("select pdec_payinfo from punitivedecree")[0].value_or("");
        EXPECT_EQ(info.substr(info.size() - line.size() - 1), line + "\n");
        const std::string list = OneRow("select doc_fnum from Documents where doc_id = 41")[0].value_or("");
        // 9 is the length of "/19.12.25". The comparison needs a list within the 50 bytes above
        // which it is cut; the longest number, "12/34", gives 11 + 1 + 14 = 26 after the payment
        // and 26 + 1 + 19 = 46 after the cancellation.
        EXPECT_EQ(list.substr(list.size() - receipt.size() - 9), receipt + "/19.12.25");
    }
}

// Positions count from 1. The zero-byte case passes its length 5, as a C string would end at the
// zero, and splits the literal because "\034" would be read as one octal character. Byte 127 and
// those above it pass, and blanks are kept as given when other characters stand with them.
INSTANTIATE_TEST_SUITE_P(
    Values, FiscalNumberTest,
    ::testing::Values(TFiscalNumberCase{"Empty", "", "it is empty"},
                      TFiscalNumberCase{"Blanks", "   ", "it is blank"},
                      TFiscalNumberCase{"ZeroByte", std::string("12\0" "34", 5), "control character 0 at position 3"},
                      TFiscalNumberCase{"LineFeed", "12\n34", "control character 10 at position 3"},
                      TFiscalNumberCase{"CarriageReturn", "1234\r", "control character 13 at position 5"},
                      TFiscalNumberCase{"Tab", "\t1234", "control character 9 at position 1"},
                      TFiscalNumberCase{"Byte31", "1\x1F", "control character 31 at position 2"},
                      TFiscalNumberCase{"Semicolon", "12;34", "\";\" at position 3"},
                      TFiscalNumberCase{"BlanksAround", " 12 ", nullptr},
                      TFiscalNumberCase{"Quotes", "\"12'", nullptr},
                      TFiscalNumberCase{"Slash", "12/34", nullptr},
                      TFiscalNumberCase{"Byte127AndCyrillic", "\x7F\xC0\xE1", nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FailureTest, CancellationAloneNeedsNoFiscalNumber) {
    TTaxCall call = FullTaxCall();
    call.fnum = "";
    // With no payment to write, the empty number that is refused in the cases above is accepted,
    // and ti_fnum stays NULL. The flags still end as "1010", the same as after a full call.
    call.writePayment = false;
    call.updateDocument = false;
    const TCallResult result = CallTax(call);
    EXPECT_FALSE(result.raised) << result.raisedMessage;
    EXPECT_EQ(Rows("select ti_fnum, ti_flags from TaxInfo"), (devdb::TRows{{std::nullopt, "1010"}}));
}

// A decree's payment information is sent whole inside its update, and a
// statement has at most 65,535 bytes: about 2,044 payment lines of 32 bytes
// fit. Past that every payment of the decree fails, saying which decree and
// why, and stores nothing.
TEST_F(FailureTest, DecreeWhosePaymentInformationIsFullRefusesPaymentsByName) {
    const std::string line = "          7001/01.12.25    1.00\n";
    // Replaces the payment text with the given number of lines. It is emptied first, because
    // appending to NULL gives NULL and the second fill must not add to the first. A piece of 1,000
    // lines is 32,000 bytes, and the server does the joining, so no statement carries the whole
    // text.
    const auto fill = [&](int lines) {
        Exec("update punitivedecree set pdec_payinfo = ''");
        // In pieces: one literal of the whole would be over the limit too.
        for (int done = 0; done < lines; done += 1000) {
            std::string piece;
            for (int i = done; i < std::min(lines, done + 1000); ++i) piece += line;
            Exec("update punitivedecree set pdec_payinfo = pdec_payinfo || " + Sql(piece));
        }
    };
    fill(2000);
    EXPECT_EQ(CallDecree(kDecreeDoc, "500", false, 1, kDate).errorText, "") << "2,001 lines fit";

    // 2,001 lines took 64,032 bytes and left room for the rest of the statement. Here the text
    // with the new line would be 2,051 * 32 = 65,632 bytes, over the limit on its own. The message
    // counts the new line too, hence 2051 and not 2050.
    fill(2050);
    const devdb::TRows before = State();
    const TCallResult result = CallDecree(kDecreeDoc, "501", false, 1, kDate);
    ExpectFailedWithoutTrace(result, before, "Penal decree 41 takes no more payments");
    EXPECT_NE(result.raisedMessage.find("2051 lines"), std::string::npos) << result.raisedMessage;
}

}  // namespace
}  // namespace paysync::synctest
