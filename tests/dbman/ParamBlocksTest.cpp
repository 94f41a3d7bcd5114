// Parameter texts split into lines and the parameter blocks built from
// them, byte for byte.
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>

#include "rtl/DB.h"
#include "dbman/ibx/ParamBlocks.h"
#include "tests/dbman/DatabaseFixture.h"

namespace paysync::ibx {
namespace {

// Taking ints lets one braced list mix numbers with character literals. Each is cut to a single
// byte, so 0xFF is kept as that byte, and a zero counts as content where a plain C string would
// end at it.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += char(v);
    return s;
}

TEST(ParamText, SplitsLinesAtTheFirstEqualsSign) {
    // The text mixes CRLF, LF and a lone CR as line ends, and its blank line yields no entry,
    // hence four. Names lose the spaces around them while values keep theirs, so " User_Name =
    // SYSDBA" splits into "User_Name" and " SYSDBA". Later equals signs stay in the value.
    const auto lines = SplitParamText(" User_Name = SYSDBA\r\n\r\nPASSWORD=a=b \nnowait\rrole=r");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].Name.ToStd(), "User_Name");
    EXPECT_EQ(lines[0].Value.ToStd(), " SYSDBA");
    EXPECT_EQ(lines[1].Name.ToStd(), "PASSWORD");
    EXPECT_EQ(lines[1].Value.ToStd(), "a=b ");
    EXPECT_EQ(lines[2].Name.ToStd(), "nowait");
    EXPECT_TRUE(lines[2].Value.IsEmpty());
    EXPECT_EQ(lines[3].Name.ToStd(), "role");
    EXPECT_TRUE(SplitParamText("").empty());
}

struct TBlockCase {
    const char* text;
    std::string block;
};

// GoogleTest finds this through the argument's namespace when it describes a case; without it the
// struct would be shown as raw bytes.
void PrintTo(const TBlockCase& c, std::ostream* os) { *os << dbmantest::Escaped(c.text); }

class DPBTable : public ::testing::TestWithParam<TBlockCase> {};

TEST_P(DPBTable, EncodesEachLine) {
    EXPECT_EQ(BuildDPB(SplitParamText(GetParam().text)), GetParam().block);
}

// Each block opens with 1, even for an empty text. A line then adds its item number, a length byte
// and the value: User_Name=SYSDBA becomes 28, 6 and six letters. Timeouts are four bytes, lowest
// first, so 300 (0x012C) becomes 0x2C, 1, 0, 0, with the spaces around the number ignored. The
// spellings User_Name, user and isc_dpb_user_name all give item 28, and a repeated item is written
// again.
INSTANTIATE_TEST_SUITE_P(
    Lines, DPBTable,
    ::testing::Values(TBlockCase{"", Bytes({1})},
                      TBlockCase{"User_Name=SYSDBA\r\nPASSWORD=pw\r\n",
                                 Bytes({1, 28, 6, 'S', 'Y', 'S', 'D', 'B', 'A', 29, 2, 'p', 'w'})},
                      TBlockCase{"isc_dpb_user_name=u\nuser=v", Bytes({1, 28, 1, 'u', 28, 1, 'v'})},
                      TBlockCase{"PASSWORD=", Bytes({1, 29, 0})},
                      TBlockCase{"lc_ctype=WIN1251", Bytes({1, 48, 7, 'W', 'I', 'N', '1', '2', '5', '1'})},
                      TBlockCase{"sql_role_name=R", Bytes({1, 60, 1, 'R'})},
                      TBlockCase{"connect_timeout=5", Bytes({1, 57, 4, 5, 0, 0, 0})},
                      TBlockCase{"isc_dpb_connect_timeout= 300 ", Bytes({1, 57, 4, 0x2C, 1, 0, 0})},
                      TBlockCase{"set_bind=int128 to legacy", Bytes({1, 93, 16, 'i', 'n', 't', '1', '2', '8', ' ', 't',
                                                                     'o', ' ', 'l', 'e', 'g', 'a', 'c', 'y'})}));

// A value's length has one byte in the block, so 255 is the longest that can be encoded.
TEST(DPB, RejectsUnknownNamesAndOverlongValues) {
    EXPECT_THROW(BuildDPB(SplitParamText("no_such_thing=1")), EDatabaseError);
    EXPECT_THROW(BuildDPB(SplitParamText("PASSWORD=" + std::string(256, 'x'))), EDatabaseError);
    EXPECT_NO_THROW(BuildDPB(SplitParamText("PASSWORD=" + std::string(255, 'x'))));
}

// A parameter text may hold a password, and one with a line break in it
// reads as a password and an unknown parameter: the message names the
// place, never the text.
TEST(DPB, RefusalsShowNoPartOfTheText) {
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"User_Name=SYSDBA\r\nPASSWORD=first\r\nsecret-half", "Unknown database parameter (parameter 3)"},
        {"PASSWORD=first\nsecret-half=x", "Unknown database parameter (parameter 2)"},
        {"PASSWORD=secret-half" + std::string(250, 'x'), "Database parameter 1 (password) is longer than 255 bytes"},
    };
    for (const auto& c : cases) {
        try {
            BuildDPB(SplitParamText(c.text));
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const EDatabaseError& e) {
            // Comparing the whole message proves that nothing of the text slipped in. Places count
            // from 1: in the first case the broken password's second half is the third line. The
            // last case's value has 11 + 250 = 261 bytes.
            EXPECT_EQ(e.Message.ToStd(), c.message);
        }
    }
}

TEST(Wipe, LetsGoOfASharedTextWithoutChangingIt) {
    const AnsiString kept("secret");
    AnsiString shared = kept;
    // Both variables may share one buffer, so overwriting it in place here would also destroy the
    // text that kept still holds.
    Wipe(shared);
    EXPECT_TRUE(shared.IsEmpty());
    EXPECT_EQ(kept.ToStd(), "secret");

    std::string bytes = "secret";
    Wipe(bytes);
    EXPECT_TRUE(bytes.empty());
}

class TPBTable : public ::testing::TestWithParam<TBlockCase> {};

TEST_P(TPBTable, EncodesEachLine) {
    EXPECT_EQ(BuildTPB(SplitParamText(GetParam().text)), GetParam().block);
}

// The block opens with 3 and plain options add one byte each. A table lock carries the table's
// name with its length, and the sharing mode follows as a line of its own: 11, 5, ITEMS, then 3.
// The largest timeout, 32767, is 0x7FFF and goes lowest byte first.
INSTANTIATE_TEST_SUITE_P(
    Lines, TPBTable,
    ::testing::Values(TBlockCase{"", Bytes({3})},
                      TBlockCase{"read_committed\r\nrec_version\r\nnowait\r\n", Bytes({3, 15, 17, 7})},
                      TBlockCase{"isc_tpb_write\nCONCURRENCY\nwait", Bytes({3, 9, 2, 6})},
                      TBlockCase{"lock_write=ITEMS\nshared", Bytes({3, 11, 5, 'I', 'T', 'E', 'M', 'S', 3})},
                      TBlockCase{"read_committed\nwait\nlock_timeout=3", Bytes({3, 15, 6, 21, 4, 3, 0, 0, 0})},
                      TBlockCase{"lock_timeout=32767", Bytes({3, 21, 4, 0xFF, 0x7F, 0, 0})}));

// The first name is one letter short of read_committed, so near matches are refused too. The
// second is a known name, but has no value to name its table.
TEST(TPB, RejectsUnknownNamesAndTableItemsWithoutATable) {
    EXPECT_THROW(BuildTPB(SplitParamText("read_commited")), EDatabaseError);
    EXPECT_THROW(BuildTPB(SplitParamText("lock_read")), EDatabaseError);
}

TEST(ParamBlocks, RejectTimeoutsThatAreNotSecondsFrom1To32767) {
    // The values lie just outside both ends of the range, or are not whole numbers: empty, a
    // fraction, a trailing letter. Both builders must refuse the same set.
    for (const char* value : {"", "0", "-1", "32768", "99999", "1.5", "5s", "123456"}) {
        EXPECT_THROW(BuildTPB(SplitParamText(std::string("lock_timeout=") + value)), EDatabaseError) << value;
        EXPECT_THROW(BuildDPB(SplitParamText(std::string("connect_timeout=") + value)), EDatabaseError) << value;
    }
}

}  // namespace
}  // namespace paysync::ibx
