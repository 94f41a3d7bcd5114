// A host of libpaysync.so: loads it with dlopen, calls the six entry points
// through their C signatures with long strings it makes itself (8-byte
// header, C allocator), and checks what reached the database with a second
// client, embedded and through a server.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "include/paysync.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/TestDatabase.h"

namespace {

using paysync::devdb::TRows;
using paysync::testsupport::TTestDatabase;

/// The entry points of the loaded library. It stays loaded until the
/// process ends, as a host keeps it: the client library it loaded may still
/// run threads of its own.
struct TEntryPoints {
    decltype(&::InitSyncDLL) Init = nullptr;
    decltype(&::TestDB) Test = nullptr;
    decltype(&::FreeSyncDll) Free = nullptr;
    decltype(&::SyncTaxInfoProc) Tax = nullptr;
    decltype(&::SinhTakeInfoProcbyDoc) Decree = nullptr;
    decltype(&::SyncLastRaised) LastRaised = nullptr;
    decltype(&::paysync_last_failure_codes) FailureCodes = nullptr;
};

template <class T>
void Resolve(void* library, const char* name, T& entry) {
    entry = reinterpret_cast<T>(dlsym(library, name));
    if (!entry) throw std::runtime_error(std::string("missing export ") + name);
}

const TEntryPoints& Library() {
    static const TEntryPoints entries = [] {
        void* library = dlopen(PAYSYNC_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        if (!library) throw std::runtime_error(dlerror());
        TEntryPoints e;
        Resolve(library, "InitSyncDLL", e.Init);
        Resolve(library, "TestDB", e.Test);
        Resolve(library, "FreeSyncDll", e.Free);
        Resolve(library, "SyncTaxInfoProc", e.Tax);
        Resolve(library, "SinhTakeInfoProcbyDoc", e.Decree);
        Resolve(library, "SyncLastRaised", e.LastRaised);
        Resolve(library, "paysync_last_failure_codes", e.FailureCodes);
        return e;
    }();
    return entries;
}

/// A host's long string: the block is made and released here, with the C
/// allocator, as the header's helpers do.
class THostString {
public:
    explicit THostString(const std::string& text = {}) : fvalue(paysync_string_make(text.data(), text.size())) {}
    ~THostString() { paysync_string_release(&fvalue); }
    THostString(const THostString&) = delete;
    THostString& operator=(const THostString&) = delete;
    char* get() const { return fvalue; }
    char** var() { return &fvalue; }
    std::string str() const { return std::string(fvalue ? fvalue : "", size_t(paysync_string_length(fvalue))); }
    int32_t count() const { return paysync_string_refcount(fvalue); }

private:
    char* fvalue;
};

/// A constant in the boundary layout (count -1), as a host's string literal.
struct TConstant {
    paysync_string_header header;
    char chars[8];
};

std::string LastRaised(bool& raised) {
    THostString message("stale");
    raised = Library().LastRaised(message.var()) == 1;
    EXPECT_TRUE(message.get() == nullptr || message.count() == 1);
    return message.str();
}

class HostTest : public ::testing::TestWithParam<bool> {
protected:
    HostTest() : fdb(GetParam() ? TTestDatabase(paysync::testsupport::SharedServer()) : TTestDatabase()) {}

    void SetUp() override {
        fdb.WithSchema(true);
        THostString name(fdb.Name()), user(fdb.Login().User), password(fdb.Login().Password);
        THostString errorText("left from before");
        Library().Init(name.get(), user.get(), password.get(), 0x1234, errorText.var());
        ASSERT_EQ(errorText.get(), nullptr) << errorText.str();
        bool raised = true;
        LastRaised(raised);
        ASSERT_FALSE(raised);
    }
    void TearDown() override {
        Library().Free();
        bool raised = true;
        EXPECT_EQ(LastRaised(raised), "");
        EXPECT_FALSE(raised);
    }

    TTestDatabase fdb;
};

TEST_P(HostTest, StoresATaxPaymentAndRollsUpItsDocument) {
    THostString fnum("0000412"), errorText("left from before");
    Library().Tax(101, fnum.get(), 1, 0, 120.0, 20.0, 0.0, 120.0, 46010.4375 /* 19.12.2025 10:30 */, 3, 1,
                  errorText.var());
    EXPECT_EQ(errorText.get(), nullptr) << errorText.str();
    EXPECT_EQ(fnum.count(), 1);
    EXPECT_EQ(fnum.str(), "0000412");
    bool raised = true;
    EXPECT_EQ(LastRaised(raised), "");
    EXPECT_FALSE(raised);

    EXPECT_EQ(fdb.Query("select ti_fnum, ti_fid, ti_fdate, ti_paidsum, ti_DDS, ti_lihvi, ti_FallSum, ti_flags "
                        "from TaxInfo where ti_toid = 101"),
              (TRows{{"0000412", "3", "19.12.2025 10:30:00", "120", "20", "0", "120", "1000"}}));
    // 103 was paid before with 0000381 and 64.00; 102 has no receipt and no amount.
    const TRows doc = fdb.Query("select doc_fnum, Doc_Price from Documents where doc_id = 1001");
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_TRUE(doc[0][0] == "0000381;0000412" || doc[0][0] == "0000412;0000381") << *doc[0][0];
    EXPECT_EQ(doc[0][1], "184");
    EXPECT_EQ(Library().Test(), 1);
}

TEST_P(HostTest, StoresADecreePayment) {
    THostString fnum("123"), errorText;
    Library().Decree(2001, fnum.get(), 0, 12.5, 0, 0, 0, 46010.0 /* 19.12.2025 */, 0, errorText.var());
    EXPECT_EQ(errorText.get(), nullptr) << errorText.str();
    EXPECT_EQ(fnum.count(), 1);
    EXPECT_EQ(fdb.Query("select pdec_payinfo, pdec_paysum, pdec_paydate from punitivedecree where pdec_id = 2001"),
              (TRows{{"           123/19.12.25   12.50\n", "12.5", "19.12.2025 00:00:00"}}));
    EXPECT_EQ(fdb.Query("select doc_fnum from Documents where doc_id = 2001"), (TRows{{"123/19.12.25"}}));
}

TEST_P(HostTest, ConstantStringsAreNeitherChangedNorFreed) {
    static TConstant fnum = {{-1, 3}, "777"};
    static TConstant previous = {{-1, 3}, "old"};
    char* errorText = previous.chars;
    Library().Tax(102, fnum.chars, 1, 0, 85.4, 0, 0, 85.4, 46010.5, 4, 0, &errorText);
    EXPECT_EQ(errorText, nullptr);
    EXPECT_EQ(fnum.header.refCount, -1);
    EXPECT_EQ(std::string(fnum.chars), "777");
    EXPECT_EQ(previous.header.refCount, -1);
    EXPECT_EQ(std::string(previous.chars), "old");
    EXPECT_EQ(fdb.Query("select ti_fnum from TaxInfo where ti_toid = 102"), (TRows{{"777"}}));
}

TEST_P(HostTest, FailureIsReportedAndRaisedToTheHost) {
    // A statement the server refuses: the fiscal number is longer than its
    // column (VARCHAR(30)).
    THostString fnum(std::string(40, '7')), errorText("left from before");
    Library().Tax(101, fnum.get(), 1, 0, 1, 0, 0, 0, 46010.5, 1, 0, errorText.var());
    bool raised = false;
    const std::string message = LastRaised(raised);
    EXPECT_TRUE(raised);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(errorText.str(), "Error : " + message);
    EXPECT_EQ(errorText.count(), 1);
    EXPECT_EQ(fnum.count(), 1);
    EXPECT_EQ(fdb.Query("select ti_fnum, ti_flags from TaxInfo where ti_toid = 101"),
              (TRows{{std::nullopt, "0000"}}));

    // The next call clears the record.
    EXPECT_EQ(Library().Test(), 1);
    EXPECT_EQ(LastRaised(raised), "");
    EXPECT_FALSE(raised);
}

TEST_P(HostTest, NullErrorTextAddressIsAVariableNobodyReads) {
    THostString fnum("1");
    Library().Decree(2001, fnum.get(), 0, std::nan(""), 0, 0, 0, 46010, 0, nullptr);
    bool raised = false;
    EXPECT_NE(LastRaised(raised).find("Invalid amount"), std::string::npos);
    EXPECT_TRUE(raised);
    Library().Decree(2001, fnum.get(), 0, 1, 0, 0, 0, 46010, 0, nullptr);
    EXPECT_EQ(LastRaised(raised), "");
    EXPECT_FALSE(raised);
    EXPECT_EQ(fnum.count(), 1);
    EXPECT_EQ(fdb.Query("select pdec_paysum from punitivedecree where pdec_id = 2001"), (TRows{{"1"}}));
}

INSTANTIATE_TEST_SUITE_P(Connection, HostTest, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Server" : "Embedded"; });

TEST(HostLifecycleTest, PaymentWithoutInitIsReportedAndRaised) {
    Library().Free();
    THostString fnum("1"), errorText;
    Library().Decree(1, fnum.get(), 0, 1, 0, 0, 0, 46010, 0, errorText.var());
    bool raised = false;
    const std::string message = LastRaised(raised);
    EXPECT_TRUE(raised);
    EXPECT_EQ(errorText.str(), "Error : " + message);
    EXPECT_EQ(Library().Test(), 0);
}

// The codes of the client failure behind the latest call: of a failed
// InitSyncDLL (reported, not raised), of a raised statement failure; none
// after a success or for a failure of the library's own.
TEST(HostLifecycleTest, FailureCodesOfTheLatestCall) {
    TTestDatabase db;  // no tables
    struct TCodes {
        int Answer;
        int32_t IscCode;
        std::string SqlState;
        bool operator==(const TCodes&) const = default;
    };
    auto codes = [] {
        int32_t isc = -1;
        char state[6] = "stale";
        const int answer = Library().FailureCodes(&isc, state);
        return TCodes{answer, isc, state};
    };
    THostString missing(db.Path() + ".none"), user("SYSDBA"), none, errorText;
    Library().Init(missing.get(), user.get(), none.get(), 0, errorText.var());
    ASSERT_NE(errorText.get(), nullptr);
    EXPECT_EQ(codes(), (TCodes{1, 335544344, "08001"}));  // isc_io_error

    THostString name(db.Name()), fnum("1");
    Library().Init(name.get(), user.get(), none.get(), 0, errorText.var());
    ASSERT_EQ(errorText.get(), nullptr) << errorText.str();
    EXPECT_EQ(codes(), (TCodes{0, 0, ""}));
    Library().Tax(101, fnum.get(), 1, 0, 1, 0, 0, 1, 46010, 0, 0, errorText.var());
    EXPECT_EQ(codes(), (TCodes{1, 335544569, "42S02"}));  // isc_dsql_error: Table unknown
    Library().Free();
    Library().Decree(2001, fnum.get(), 0, 1, 0, 0, 0, 46010, 0, errorText.var());
    ASSERT_NE(errorText.get(), nullptr);
    EXPECT_EQ(codes(), (TCodes{0, 0, ""})) << "no client failure behind a call without InitSyncDLL";
    EXPECT_EQ(Library().FailureCodes(nullptr, nullptr), 0);
}

}  // namespace
