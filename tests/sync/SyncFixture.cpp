// The shared helpers of the payment tests.
#include "tests/sync/SyncFixture.h"

#include "rtl/AnsiString.h"

namespace paysync::synctest {
namespace {

// Acts as the host of the library's C entry points and fills the rows that the tests read back.
// Each call helper passes its texts as raw pointers, lets the entry point replace ErrorText, then
// takes the result over here so that its reference is given back. The payment helpers ask for the
// raised record straight after their call, because it describes the latest one. The fixture starts
// the library before a test body and frees it afterwards.
std::string Take(char*& variable) {
    const AnsiString owned = AnsiString::Adopt(variable);  // the host's reference, given back here
    variable = nullptr;
    return owned.ToStd();
}

}  // namespace

std::string CallInit(const std::string& dbName, const std::string& user, const std::string& password,
                     const std::string& previous) {
    AnsiString name(dbName), userName(user), pass(password);
    char* errorText = AnsiString(previous).Release();
    ::InitSyncDLL(name.Data(), userName.Data(), pass.Data(), 0, &errorText);
    // The manager may keep shares of the name (as a copy of a string does);
    // the lifecycle tests see them given back by FreeSyncDll.
    if (errorText) {
        // FromBoundary holds a share of its own, so 2 means the host's reference plus this
        // temporary; a share kept by the library would make it 3.
        EXPECT_EQ(AnsiString::FromBoundary(errorText).RefCount(), 2) << "a new string of count 1";
    }
    return Take(errorText);
}

TCallResult LastRaised() {
    TCallResult result;
    // A call that left the variable alone would show up as this stale text.
    char* message = AnsiString("stale message").Release();
    result.raised = ::SyncLastRaised(&message) == 1;
    result.raisedMessage = Take(message);
    return result;
}

TCallResult CallTax(const TTaxCall& call) {
    AnsiString fnum(call.fnum);
    char* errorText = AnsiString("stale text").Release();
    ::SyncTaxInfoProc(call.toId, fnum.Data(), call.writePayment, call.markCancelled, call.paidSum, call.dds,
                    call.lihvi, call.fallSum, call.fdate, call.fid, call.updateDocument, &errorText);
    // At most 1 rather than exactly 1, because an empty string has no block and counts 0.
    EXPECT_LE(fnum.RefCount(), 1) << "FNum's reference was not given back";
    TCallResult result = LastRaised();
    result.errorText = Take(errorText);
    return result;
}

TCallResult CallDecree(int32_t documentId, const std::string& fnum, bool markCancelled, double paidSum,
                       double fdate) {
    AnsiString number(fnum);
    char* errorText = AnsiString("stale text").Release();
    ::SinhTakeInfoProcbyDoc(documentId, number.Data(), markCancelled, paidSum, 1.5, 2.5, 3.5, fdate, 77,
                          &errorText);
    // No other entry point may be called before LastRaised below, or its record would replace this
    // one.
    EXPECT_LE(number.RefCount(), 1) << "FNum's reference was not given back";
    TCallResult result = LastRaised();
    result.errorText = Take(errorText);
    return result;
}

// An absent cell becomes NULL, while an empty string stays a value, so tests can tell the two
// apart.
std::string Sql(const Cell& value) { return value ? devdb::Literal(*value) : "NULL"; }

void TSyncTest::SetUp() {
    fdb.WithSchema(false);
    // A fatal failure here skips the test body, but GoogleTest still runs TearDown.
    ASSERT_EQ(CallInit(fdb.Name(), fdb.Login().User, fdb.Login().Password), "");
}

void TSyncTest::TearDown() {
    ::FreeSyncDll();
    EXPECT_FALSE(LastRaised().raised);
}

Row TSyncTest::OneRow(const std::string& sql) {
    devdb::TRows rows = fdb.Query(sql);
    EXPECT_EQ(rows.size(), 1u) << sql;
    // Without rows an empty Row is returned, so front() is not called on an empty vector.
    return rows.empty() ? Row{} : rows.front();
}

void TSyncTest::AddDocument(int32_t docId, std::optional<int32_t> plugId, std::optional<std::string> fnum) {
    fdb.Execute("insert into Documents (doc_id, doc_plugid, doc_fnum) values (" + std::to_string(docId) + ", " +
                (plugId ? std::to_string(*plugId) : "NULL") + ", " + Sql(fnum) + ")");
}

void TSyncTest::AddTax(int32_t toId, std::optional<int32_t> docId, Cell fnum, Cell fallSum, const std::string& flags,
                       Cell comment) {
    // The sum goes in unquoted, as number text; the other texts become literals.
    fdb.Execute("insert into TaxInfo (ti_toid, ti_docid, ti_fnum, ti_FallSum, ti_flags, ti_coment) values (" +
                std::to_string(toId) + ", " + (docId ? std::to_string(*docId) : "NULL") + ", " + Sql(fnum) + ", " +
                (fallSum ? *fallSum : "NULL") + ", " + devdb::Literal(flags) + ", " + Sql(comment) + ")");
}

void TSyncTest::AddDecree(int32_t decreeId, Cell payInfo, Cell paySum) {
    fdb.Execute("insert into punitivedecree (pdec_id, pdec_payinfo, pdec_paysum) values (" +
                std::to_string(decreeId) + ", " + Sql(payInfo) + ", " + (paySum ? *paySum : "NULL") + ")");
}

}  // namespace paysync::synctest
