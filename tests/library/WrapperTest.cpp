// The host side of include/paysync.h, linked against libpaysync.so as a C++
// host links it: the long-string helpers and the wrapper that turns a raised
// failure into a C++ exception.
#include <gtest/gtest.h>

#include "include/paysync.h"
#include "tests/support/TestDatabase.h"

namespace {

using paysync::devdb::TRows;

TEST(StringHelpersTest, MakeReleaseAndConstants) {
    char* s = paysync_string_make("ab\0c", 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(paysync_string_refcount(s), 1);
    EXPECT_EQ(paysync_string_length(s), 4);
    // Five characters are read from a string of length 4: the zero inside counts as text, and the
    // fifth is the terminator kept beyond the length.
    EXPECT_EQ(std::string(s, 5), std::string("ab\0c\0", 5));
    char* shared = s;
    // The header lies directly before the characters, hence index -1. Raising the count to 2 by
    // hand stands for a second owner, so the first release brings it to 1 and the second gives up
    // the block.
    ++reinterpret_cast<paysync_string_header*>(s)[-1].refCount;
    paysync_string_release(&shared);
    EXPECT_EQ(shared, nullptr);
    EXPECT_EQ(paysync_string_refcount(s), 1) << "a shared block only loses a reference";
    paysync_string_release(&s);
    EXPECT_EQ(s, nullptr);

    // The empty string is a null pointer, so zero length and null input both give null, and null
    // has length 0.
    EXPECT_EQ(paysync_string_make("x", 0), nullptr);
    EXPECT_EQ(paysync_string_from(nullptr), nullptr);
    EXPECT_EQ(paysync_string_length(nullptr), 0);

    // A count of -1 marks a constant, which release must neither count down nor free. The length 3
    // leaves out the terminator.
    static struct {
        paysync_string_header header;
        char chars[4];
    } constant = {{-1, 3}, "abc"};
    char* c = constant.chars;
    paysync_string_release(&c);
    EXPECT_EQ(constant.header.refCount, -1);
    EXPECT_STREQ(constant.chars, "abc");
}

TEST(HostWrapperTest, ReturnsErrorTextsAndThrowsWhatTheLibraryRaised) {
    paysync::testsupport::TTestDatabase db;
    db.WithSchema(true);
    namespace host = paysync::host;

    // A refused Init returns its text instead of throwing and leaves nothing open, so the payment
    // below must raise.
    EXPECT_EQ(host::Init("", "SYSDBA", "x"), "Error: Database name is missing");
    EXPECT_FALSE(host::Test());
    host::TaxPayment payment;
    payment.toId = 101;
    payment.fnum = "9";
    payment.paidSum = payment.fallSum = 1;
    payment.fdate = 46010;
    try {
        host::SyncTax(payment);
        // Without this, a call that returned normally would pass unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const host::RaisedError& e) {
        EXPECT_STREQ(e.what(), "The database is not open: InitSyncDLL has not succeeded");
    }

    EXPECT_EQ(host::Init(db.Name(), db.Login().User, db.Login().Password), "");
    EXPECT_EQ(host::SyncTax(payment), "");
    EXPECT_EQ(db.Query("select ti_fnum, ti_flags from TaxInfo where ti_toid = 101"), (TRows{{"9", "1000"}}));
    EXPECT_EQ(host::SyncDecree(2001, "5", false, 2, 46010), "");
    EXPECT_EQ(db.Query("select pdec_paysum from punitivedecree where pdec_id = 2001"), (TRows{{"2"}}));
    EXPECT_TRUE(host::Test());
    EXPECT_NO_THROW(host::Free());
    EXPECT_FALSE(host::Test());
}

}  // namespace
