// The document roll-up of SyncTaxInfoProc (UpdateDocument): the receipt list
// and price rebuilt from the document's tax rows, in the payment's own
// transaction.
#include <string>
#include <vector>

#include "tests/sync/SyncFixture.h"

namespace paysync::synctest {
namespace {

constexpr int32_t kDoc = 20;

// A nullopt fnum means the row has no receipt and adds no entry to the list, whereas an empty
// string is an entry of its own.
struct TTaxRow {
    Cell fnum;
    Cell fallSum;
    std::string flags = "1000";
};

struct TRollUpCase {
    const char* name;
    std::vector<TTaxRow> taxes;  // ti_toid 1, 2, ... of document kDoc
    Row document;                // doc_fnum, Doc_Price afterwards
};

void PrintTo(const TRollUpCase& c, std::ostream* os) { *os << c.name; }

using DocTotalsTest = TSyncTest;

class RollUpTest : public TSyncTest, public ::testing::WithParamInterface<TRollUpCase> {};

// Leaves the tax row untouched and only has its document rebuilt. The document is not passed: the
// call finds it through the ti_docid of the tax row toId.
TTaxCall RollUpOnly(int32_t toId) {
    TTaxCall call;
    call.toId = toId;
    call.writePayment = false;
    call.updateDocument = true;
    return call;
}

TEST_P(RollUpTest, RebuildsReceiptListAndPrice) {
    AddDocument(kDoc, 1, std::string("old list"));
    AddDocument(kDoc + 1, 1, std::string("other"));
    int32_t toId = 0;
    // Ids are given from 1 in the order of the case, so the RollUpOnly(1) below names the first
    // row, and a case needs at least one.
    for (const TTaxRow& tax : GetParam().taxes) AddTax(++toId, kDoc, tax.fnum, tax.fallSum, tax.flags);
    // Belongs to the neighbouring document. If the roll-up did not keep to one document,
    // "elsewhere" or the 1000 would turn up in one of the two results.
    AddTax(99, kDoc + 1, std::string("elsewhere"), std::string("1000"), "1000");

    const TCallResult result = CallTax(RollUpOnly(1));
    EXPECT_EQ(result.errorText, "");
    EXPECT_FALSE(result.raised) << result.raisedMessage;
    EXPECT_EQ(OneRow("select doc_fnum, Doc_Price from Documents where doc_id = " + std::to_string(kDoc)),
              GetParam().document);
    // The neighbour keeps its old list, and its price stays NULL instead of becoming 0.
    EXPECT_EQ(OneRow("select doc_fnum, Doc_Price from Documents where doc_id = " + std::to_string(kDoc + 1)),
              (Row{"other", std::nullopt}));
}

const std::string k10 = "0123456789";

// Rows count once per distinct pair of receipt and amount: 101 with 10 twice gives "101" and 10,
// but 101 with 10 and with 5 gives "101;101" and 15. A NULL receipt still adds its amount. The
// limit is 50 characters: 20 + 1 + 29 = 50 stays whole, 20 + 1 + 30 = 51 is cut to 46 and "..".
// Cutting the list does not touch the price, which is still 1 + 2 + 3 = 6 for the longest one.
INSTANTIATE_TEST_SUITE_P(
    Documents, RollUpTest,
    ::testing::Values(
        TRollUpCase{"TwoReceipts", {{"101", "10"}, {"102", "5"}}, {"101;102", "15"}},
        TRollUpCase{"SameReceiptSameAmountCountsOnce", {{"101", "10"}, {"101", "10"}}, {"101", "10"}},
        TRollUpCase{"SameReceiptTwoAmounts", {{"101", "10"}, {"101", "5"}}, {"101;101", "15"}},
        TRollUpCase{"NoReceiptsSumsDistinctAmounts", {{std::nullopt, "10"}, {std::nullopt, "5"}, {std::nullopt, "5"}},
                    {"", "15"}},
        TRollUpCase{"NullAmountsAddNothing", {{"7", std::nullopt}, {std::nullopt, std::nullopt}}, {"7", "0"}},
        TRollUpCase{"EmptyReceiptIsAnEntry", {{std::string(), "1"}, {"7", "2"}}, {";7", "3"}},
        TRollUpCase{"CancelledRowsCount", {{"5", "2.5", "1010"}, {"6", "1.25", "1000"}}, {"5;6", "3.75"}},
        TRollUpCase{"QuoteInReceiptUnchanged", {{"a\"b'c", "1"}}, {"a\"b'c", "1"}},
        TRollUpCase{"ListOfExactly50KeptWhole", {{k10 + k10, "1"}, {k10 + k10 + "123456789", "2"}},
                    {k10 + k10 + ";" + k10 + k10 + "123456789", "3"}},
        TRollUpCase{"ListOf51Cut", {{k10 + k10, "1"}, {k10 + k10 + k10, "2"}},
                    {(k10 + k10 + ";" + k10 + k10 + k10).substr(0, 46) + "..", "3"}},
        TRollUpCase{"LongListCut", {{k10 + k10 + k10, "1"}, {k10 + k10 + k10, "2"}, {k10 + k10 + "x", "3"}},
                    {(k10 + k10 + k10 + ";" + k10 + k10 + k10 + ";" + k10 + k10 + "x").substr(0, 46) + "..", "6"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(DocTotalsTest, RollUpSeesThePaymentOfTheSameCall) {
    AddDocument(kDoc, 1);
    // Starts without receipt and amount, so 66 and 6.5 can reach the document only if the roll-up
    // runs after the payment and sees its uncommitted row.
    AddTax(1, kDoc, std::nullopt, std::nullopt, "0000");
    AddTax(2, kDoc, std::string("55"), std::string("4"), "1000");
    TTaxCall call = RollUpOnly(1);
    call.writePayment = true;
    call.fnum = "66";
    call.fallSum = 6.5;
    call.fdate = 46010;
    EXPECT_EQ(CallTax(call).errorText, "");
    // The price is 4 + 6.5. The list does not follow ti_toid: 55 stands first although it belongs
    // to tax 2.
    EXPECT_EQ(OneRow("select doc_fnum, Doc_Price from Documents"), (Row{"55;66", "10.5"}));
}

TEST_F(DocTotalsTest, RollUpOfATaxWithoutDocumentWritesNothing) {
    AddDocument(kDoc, 1, std::string("kept"));
    // With ti_docid NULL there is nothing to roll up, which counts as a normal end and not as an
    // error.
    AddTax(1, std::nullopt, std::string("1"), std::string("1"), "1000");
    const TCallResult result = CallTax(RollUpOnly(1));
    EXPECT_EQ(result.errorText, "");
    EXPECT_FALSE(result.raised);
    EXPECT_EQ(OneRow("select doc_fnum, Doc_Price from Documents"), (Row{"kept", std::nullopt}));
}

TEST_F(DocTotalsTest, DocumentIdThatIsNoIntegerNeverReachesTheStatements) {
    // A system whose ti_docid holds text: what it holds stays a value.
    Exec("alter table TaxInfo drop constraint fk_taxinfo_document");
    // Possible only once the foreign key is gone, since a referencing column must match the type
    // of the key it refers to.
    Exec("alter table TaxInfo alter ti_docid type varchar(40)");
    AddDocument(kDoc, 1, std::string("kept"));
    Exec("insert into TaxInfo (ti_toid, ti_docid, ti_fnum, ti_flags) values (1, '20 or 1=1', NULL, '0000')");
    TTaxCall call = RollUpOnly(1);
    // The payment is switched on so that there is something to undo: the bad id must also keep the
    // receipt out of TaxInfo.
    call.writePayment = true;
    call.fnum = "8";
    call.fdate = 46010;
    const TCallResult result = CallTax(call);
    EXPECT_TRUE(result.raised);
    EXPECT_EQ(result.errorText, "Error : '20 or 1=1' is not a valid document id");
    EXPECT_EQ(OneRow("select doc_fnum, Doc_Price from Documents"), (Row{"kept", std::nullopt}));
    EXPECT_EQ(OneRow("select ti_fnum from TaxInfo"), (Row{std::nullopt}));
}

}  // namespace
}  // namespace paysync::synctest
