// SQL injection through every text that reaches a statement: the fiscal
// number of both procedures, and the texts already in the rows that the
// procedures read and write back (a tax row's comment and flags, the
// fiscal numbers the document roll-up lists, a decree's payment
// information and its document's receipt list). Each hostile text must be
// stored as the bytes it is, and no other row may change; a fiscal number
// holding a byte below 32 or ";" is refused whole, nothing changed, and the
// text less those bytes (its quotes and keywords kept) goes in its place.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/reliability/ReliabilityFixture.h"

namespace paysync::reliability {
namespace {

using testsupport::TTestDatabase;

const std::string kMarkHead = "!!! \xC0\xED\xF3\xEB\xE8\xF0\xE0\xED\xE0 : ";
const std::string kMarkTail = " - \xCE\xF1\xF2\xF0\xE8\xEA\xF1 \xCA\xE0\xF1\xE0";

struct THostile {
    const char* name;
    std::string text;
};
void PrintTo(const THostile& h, std::ostream* out) { *out << h.name; }

const THostile kHostile[] = {
    {"CloseAndDelete", "\"; delete from TaxInfo; --"},
    {"CloseAndOr", "\" or 1=1 or ti_toid=\""},
    {"WhereEverything", "x\", ti_fnum=\"y\" where 1=1 --"},
    {"Concatenation", "\" || (select first 1 doc_fnum from Documents) || \""},
    {"SingleQuotes", "'; update Documents set doc_fnum='x'; --"},
    {"Comments", "/* \" */ -- \"\n;"},
    {"Markers", ":ti_toid ? :1 :\"x\""},
    {"ControlBytes", std::string("a\0b\r\n\x1A\"\x01", 9)},
    {"Cyrillic", "\xC0\xED\xF3\" \xE0\xED\xF3\"\""},
    {"OnlyQuotes", "\"\"\"\"\"\""},
};

// The hostile text as a fiscal number the library takes.
std::string Acceptable(const std::string& text) {
    std::string kept;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 32 && c != ';') kept += c;
    return kept;
}

class Injection : public ::testing::TestWithParam<THostile> {
protected:
    void SetUp() override {
        fdb.WithSchema(false);
        const std::string& h = GetParam().text;
        const std::string h17 = h.substr(0, 17);
        // Document 10: tax 1 to pay (comment and flags hostile), tax 2 paid
        // with a hostile fiscal number; the roll-up lists both.
        Exec("insert into Documents (doc_id, doc_plugid) values (10, 1)");
        Exec("insert into TaxInfo (ti_toid, ti_docid, ti_flags, ti_coment) values (1, 10, " + Lit("000" + h17) +
             ", " + Lit(h) + ")");
        Exec("insert into TaxInfo (ti_toid, ti_docid, ti_fnum, ti_FallSum, ti_flags) values (2, 10, " +
             Lit(h.substr(0, 30)) + ", 4.5, '1000')");
        // Decree 20 with hostile payment information and receipt list.
        Exec("insert into Documents (doc_id, doc_plugid, doc_fnum) values (20, 3, " + Lit(h.substr(0, 20)) + ")");
        Exec("insert into punitivedecree (pdec_id, pdec_payinfo, pdec_paysum) values (20, " + Lit(h) + ", 1)");
        // Bystanders holding the same text.
        Exec("insert into Documents (doc_id, doc_plugid, doc_fnum) values (30, 3, " + Lit(h.substr(0, 20)) + ")");
        Exec("insert into punitivedecree (pdec_id, pdec_payinfo, pdec_paysum) values (30, " + Lit(h) + ", 2)");
        Exec("insert into TaxInfo (ti_toid, ti_docid, ti_fnum, ti_flags, ti_coment) values (31, 30, " +
             Lit(h.substr(0, 30)) + ", '0000', " + Lit(h) + ")");
        ASSERT_EQ(CallInit(fdb.Name(), fdb.Login().User, fdb.Login().Password).errorText, "");
    }
    void TearDown() override { FreeSyncDll(); }

    void Exec(const std::string& sql) { fdb.Execute(sql); }
    static std::string Lit(const std::string& text) { return devdb::Literal(text); }
    devdb::TRows Rows(const std::string& sql) { return fdb.Query(sql); }

    /// The call was refused for its fiscal number and changed no row.
    void ExpectRefused(const TCall& call, const std::string& before) {
        EXPECT_TRUE(call.FailedAsReported()) << call.errorText;
        EXPECT_NE(call.errorText.find("Invalid fiscal receipt number"), std::string::npos) << call.errorText;
        EXPECT_EQ(Snapshot(fdb), before);
    }

    TTestDatabase fdb;
};

TEST_P(Injection, TaxPaymentStoresTheBytesAndTouchesNothingElse) {
    const std::string& h = GetParam().text;
    const std::string h30 = h.substr(0, 30), fnum = Acceptable(h30);
    const std::string others = Snapshot(fdb, "ti_toid <> 1", "doc_id <> 10", "");
    host::TaxPayment payment = DeskTax(1, h30);
    payment.markCancelled = true;
    if (fnum != h30) {
        ExpectRefused(CallTax(payment), Snapshot(fdb));
        payment.fnum = fnum;
    }
    const TCall call = CallTax(payment);
    ASSERT_TRUE(call.Succeeded()) << call.errorText;

    EXPECT_EQ(Rows("select ti_fnum, ti_flags, ti_coment from TaxInfo where ti_toid = 1"),
              (devdb::TRows{{fnum, "101" + h.substr(0, 17), kMarkHead + h + kMarkTail}}));
    // Tax 2 has the hostile number as it was stored, with another full
    // amount: the roll-up lists both, in the order of the numbers' bytes
    // (the same number twice when the host's was taken as it is).
    const auto [low, high] = std::minmax(h30, fnum);
    std::string list = low + ";" + high;
    if (list.size() > 50) list = list.substr(0, 46) + "..";
    EXPECT_EQ(Rows("select doc_fnum, Doc_Price from Documents where doc_id = 10"), (devdb::TRows{{list, "17.3"}}));
    EXPECT_EQ(Snapshot(fdb, "ti_toid <> 1", "doc_id <> 10", ""), others);
}

TEST_P(Injection, DecreePaymentKeepsTheOldTextsWholeAndTouchesNothingElse) {
    const std::string& h = GetParam().text;
    const std::string others = Snapshot(fdb, "", "doc_id <> 20", "pdec_id <> 20");
    const std::string before = Rows("select pdec_payinfo from punitivedecree where pdec_id = 20")[0][0].value();
    const std::string fnum = Acceptable(h);
    if (fnum != h) ExpectRefused(CallDecree(20, h, false, 12.5, 46010.5), Snapshot(fdb));
    const TCall call = CallDecree(20, fnum, false, 12.5, 46010.5);
    ASSERT_TRUE(call.Succeeded()) << call.errorText;

    const std::string after = Rows("select pdec_payinfo from punitivedecree where pdec_id = 20")[0][0].value();
    ASSERT_GE(after.size(), before.size());
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(after.back(), '\n');
    const std::string receipt = fnum.size() >= 14 ? fnum.substr(0, 14) : std::string(14 - fnum.size(), ' ') + fnum;
    EXPECT_EQ(after.substr(before.size()), receipt + "/19.12.25   12.50\n");

    std::string list = h.substr(0, 20) + ";" + fnum + "/19.12.25";
    if (list.size() > 50) list = list.substr(0, 46) + "..";
    EXPECT_EQ(Rows("select doc_fnum, pdec_paysum from Documents join punitivedecree on pdec_id = doc_id "
                   "where doc_id = 20"),
              (devdb::TRows{{list, "13.5"}}));
    EXPECT_EQ(Snapshot(fdb, "", "doc_id <> 20", "pdec_id <> 20"), others);
}

INSTANTIATE_TEST_SUITE_P(Texts, Injection, ::testing::ValuesIn(kHostile),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace paysync::reliability
