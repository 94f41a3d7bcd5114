// The ":name" marker scanner: what counts as a marker and what is left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbman/ibx/SQLMarkers.h"
#include "tests/dbman/DatabaseFixture.h"

namespace paysync::ibx {
namespace {

// Feeds SQL texts to FindMarkers and compares both of its results: the text with a question mark
// in place of each marker, and the marker names in order of appearance. A name used twice is
// listed twice, so names and question marks pair up by position. DistinctMarkers, tested last,
// lists such a name once.
struct TMarkerCase {
    const char* sql;
    const char* text;
    std::vector<std::string> markers;
};

void PrintTo(const TMarkerCase& c, std::ostream* os) { *os << dbmantest::Escaped(c.sql); }

class MarkerTable : public ::testing::TestWithParam<TMarkerCase> {};

TEST_P(MarkerTable, ReplacesMarkersOutsideQuotesAndComments) {
    const TMarkerCase& c = GetParam();
    const TMarkedSQL result = FindMarkers(c.sql);
    EXPECT_EQ(result.Text.ToStd(), c.text);
    std::vector<std::string> names;
    for (const AnsiString& m : result.Markers) names.push_back(m.ToStd());
    EXPECT_EQ(names, c.markers);
}

// A doubled quote stays inside its literal, so :no in 'it''s :no' is left alone while :yes after
// it is replaced. An unclosed literal runs to the end of the text, and a line comment ends at the
// line break. A colon needs a name directly after it, so "a : b" is unchanged. Bytes above 0x7F
// count as name characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerTable,
    ::testing::Values(
        TMarkerCase{"select 1 from rdb$database", "select 1 from rdb$database", {}},
        TMarkerCase{"select * from t where a = :a and b=:B_2", "select * from t where a = ? and b=?", {"a", "B_2"}},
        TMarkerCase{"update t set x = :v where y = :v", "update t set x = ? where y = ?", {"v", "v"}},
        TMarkerCase{"select ':a' from t where c = :c", "select ':a' from t where c = ?", {"c"}},
        TMarkerCase{"select \"x:y\" from t", "select \"x:y\" from t", {}},
        TMarkerCase{"select 'it''s :no' || :yes from t", "select 'it''s :no' || ? from t", {"yes"}},
        TMarkerCase{"select \"say \"\":no\"\"\" from t", "select \"say \"\":no\"\"\" from t", {}},
        TMarkerCase{"select 1 -- :no\nfrom t where a = :a", "select 1 -- :no\nfrom t where a = ?", {"a"}},
        TMarkerCase{"select /* :no */ :a from t", "select /* :no */ ? from t", {"a"}},
        TMarkerCase{"select a : b, 'x' from t where z = :", "select a : b, 'x' from t where z = :", {}},
        TMarkerCase{"select 'unclosed :a", "select 'unclosed :a", {}},
        TMarkerCase{"where n = :\xcd\xee\xec\xe5\xf0", "where n = ?", {"\xcd\xee\xec\xe5\xf0"}}));

TEST(DistinctMarkers, KeepsFirstSpellingAndIgnoresCase) {
    std::vector<std::string> names;
    // Id, id and ID are one name, kept as first written, so four markers give two names in order
    // of first appearance.
    for (const AnsiString& m : DistinctMarkers("select :Id, :id, :other, :ID from t")) names.push_back(m.ToStd());
    EXPECT_EQ(names, (std::vector<std::string>{"Id", "other"}));
}

}  // namespace
}  // namespace paysync::ibx
