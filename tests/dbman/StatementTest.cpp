// Statements against a real database: each kind of value through the
// markers, many columns and markers, long blobs, and bytes that pass
// unconverted both ways.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rtl/DB.h"
#include "dbman/ibx/IBError.h"
#include "rtl/SysUtils.h"
#include "tests/dbman/DatabaseFixture.h"

namespace paysync::ibx {
namespace {

using dbmantest::TConnection;
using dbmantest::TDb;

// The timestamp every value of the tables below is written and read as.
const double kTs = EncodeDateTime(2025, 12, 19, 14, 3, 7);

// ---------------------------------------------------------------------------
// Parameters, blobs and bytes

TEST(Parameters, EachKindGoesInAndComesBack) {
    TDb db(3, {"CREATE TABLE t (k INTEGER, n NUMERIC(15,2), f DOUBLE PRECISION, v VARCHAR(20), ts TIMESTAMP, bl BLOB SUB_TYPE TEXT)"});
    TConnection conn(db);
    conn.query.SetSQL("insert into t values (:k, :n, :f, :v, :ts, :bl)");
    TParams& p = conn.query.Params();
    // The markers are known as soon as the text is set, before anything is executed, which is what
    // lets the values be assigned by name.
    ASSERT_EQ(p.Count(), 6);
    p.ParamByName("k").SetInteger(1);
    p.ParamByName("n").SetFloat(10.25);
    // Given as text for a DOUBLE PRECISION column, so it has to be converted on the way in.
    p.ParamByName("f").SetString("2.5");
    p.ParamByName("v").SetString("it's");
    p.ParamByName("ts").SetDateTime(kTs);
    p.ParamByName("bl").SetString("in a blob");
    conn.query.ExecSQL();
    // Cleared values go as NULL; the others keep their values.
    p.ParamByName("k").SetInteger(2);
    p.ParamByName("n").Clear();
    p.ParamByName("bl").Clear();
    conn.query.ExecSQL();
    // The check below reads through db, not through conn, and would not see the rows before this
    // commit.
    conn.transaction.Commit();
    EXPECT_EQ(db.Query("select k, n, f, v, ts, bl from t order by k"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {"1", "10.25", "2.5", "it's", "19.12.2025 14:03:07", "in a blob"},
                  {"2", std::nullopt, "2.5", "it's", "19.12.2025 14:03:07", std::nullopt}}));
}

TEST(Parameters, ManyColumnsAndMarkersAreDescribed) {
    TDb db;
    TConnection conn(db);
    std::string sql = "select ";
    // The cast gives each marker a type, which the server could not work out from a bare marker in
    // a select list. The first pass adds no comma.
    for (int i = 0; i < 40; ++i) sql += (i ? ", " : "") + std::string("cast(:p") + std::to_string(i) + " as integer) + 1";
    sql += " from rdb$database";
    conn.query.SetSQL(AnsiString(sql));
    ASSERT_EQ(conn.query.Params().Count(), 40);
    for (int i = 0; i < 40; ++i) conn.query.Params().Items(i).SetInteger(i * 10);
    conn.query.Open();
    ASSERT_EQ(conn.query.FieldCount(), 40);
    // Each marker has its own value, so a mix-up of positions would show: marker 7 gets 70 and
    // column 7 must return 71.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(conn.query.Fields(i).AsInteger(), i * 10 + 1) << i;
}

TEST(Parameters, ValueThatDoesNotConvertIsTheServersError) {
    TDb db(3, {"CREATE TABLE t (k INTEGER)"});
    TConnection conn(db);
    conn.query.SetSQL("insert into t values (:k)");
    // Setting the text raises nothing, even though the column is an INTEGER; the refusal comes
    // when the statement is executed.
    conn.query.Params().ParamByName("k").SetString("abc");
    try {
        conn.query.ExecSQL();
        FAIL();
    } catch (const EIBError& e) {
        EXPECT_NE(e.Message.ToStd().find("conversion error"), std::string::npos) << e.Message.ToStd();
    }
    EXPECT_EQ(db.Scalar("select count(*) from t"), "0");
}

TEST(Blobs, LongTextsWithEveryByteRoundTrip) {
    TDb db(1, {"CREATE TABLE t (k INTEGER, bl BLOB SUB_TYPE TEXT, raw BLOB SUB_TYPE 0)"});
    std::string text;
    // Runs through the bytes 1 to 255 over and over. At 100000 bytes the text is also longer than
    // a single blob segment can be, so it has to be written and read in pieces.
    for (int i = 0; i < 100000; ++i) text += char(1 + i % 255);
    // The zero byte is built by count because a literal would end at it. With the ten letters and
    // spaces after it, the text comes to 100011 bytes, and anything that treats it as a C string
    // would lose the tail.
    text += std::string(1, '\0') + "after zero";
    {
        // The writing connection ends with this block, so the values below are read back over a
        // new one.
        TConnection conn(db);
        conn.query.SetSQL("insert into t values (:k, :bl, :raw)");
        for (int k = 1; k <= 3; ++k) {
            conn.query.Params().ParamByName("k").SetInteger(k);
            const std::string value = k == 1 ? text : k == 2 ? "" : "short";
            conn.query.Params().ParamByName("bl").SetString(AnsiString(value));
            conn.query.Params().ParamByName("raw").SetString(AnsiString(value));
            conn.query.ExecSQL();
        }
        conn.transaction.Commit();
    }
    TConnection conn(db);
    TIBQuery& q = conn.Open("select bl, raw, char_length(bl) from t order by k");
    EXPECT_EQ(q.Fields(0).AsString().ToStd(), text);
    EXPECT_EQ(q.Fields(1).AsString().ToStd(), text);
    // Characters equal bytes only while every byte, the zero included, is stored as one character.
    EXPECT_EQ(q.Fields(2).AsInteger(), int32_t(text.size()));
    q.Next();
    // An empty text is stored as an empty blob, unlike a cleared parameter, which goes as NULL.
    EXPECT_FALSE(q.Fields(0).IsNull());
    EXPECT_EQ(q.Fields(0).AsString().ToStd(), "");
    q.Next();
    EXPECT_EQ(q.Fields(1).AsString().ToStd(), "short");
}

TEST(Bytes, TextsPassUnconvertedBothWays) {
    TDb db(1, {"CREATE TABLE t (k INTEGER, v VARCHAR(40), c CHAR(4), bl BLOB SUB_TYPE TEXT)"});
    // Windows-1251 letters, as the cash desk sends them.
    const std::string text = "\xCF\xEB\xE0\xF2\xB8\xE6 \xB9 7";
    TConnection conn(db);
    // Row 1 carries the bytes inside the statement's text and row 2 through markers, so the loop
    // below can hold both ways to the same result.
    conn.Exec(AnsiString("insert into t values (1, '" + text + "', '\xC0\xC1', '" + text + "')"));
    conn.query.SetSQL("insert into t values (2, :v, :c, :bl)");
    conn.query.Params().ParamByName("v").SetString(AnsiString(text));
    conn.query.Params().ParamByName("c").SetString("\xC0\xC1");
    conn.query.Params().ParamByName("bl").SetString(AnsiString(text));
    conn.query.ExecSQL();
    TIBQuery& q = conn.Open("select v, c, bl, octet_length(v) from t order by k");
    for (int row = 0; row < 2; ++row, q.Next()) {
        EXPECT_EQ(q.Fields(0).AsString().ToStd(), text);
        // CHAR(4) comes back at its full width, so the two letters are followed by two spaces.
        EXPECT_EQ(q.Fields(1).AsString().ToStd(), "\xC0\xC1  ");
        EXPECT_EQ(q.Fields(2).AsString().ToStd(), text);
        // The server counts 10 bytes, one per character; a conversion to UTF-8 on the way would
        // have made it more.
        EXPECT_EQ(q.Fields(3).AsInteger(), int32_t(text.size()));
    }
    // The server compares them as Windows-1251 text: upper() knows the letters.
    conn.query.Close();
    // Upper case depends on the character set: 0xEB becomes 0xCB, but 0xB8 becomes 0xA8, a
    // different distance. The sign 0xB9 and the digit stay as they are.
    EXPECT_EQ(conn.Open("select upper(v) from t where k = 1").Fields(0).AsString().ToStd(),
              "\xCF\xCB\xC0\xD2\xA8\xC6 \xB9 7");
}

}  // namespace
}  // namespace paysync::ibx
