// The schema and sample scripts loaded into a fresh database on the embedded
// engine and read back; a failed load names its statement.
#include <gtest/gtest.h>

#include <string>

#include "schema/Scripts.h"
#include "tests/support/TestDatabase.h"

namespace paysync::schema {
namespace {

using devdb::EDevError;
using devdb::TRows;
using testsupport::TTestDatabase;

// Each test makes its own TTestDatabase, fills it through WithSchema and checks the outcome with
// queries whose rows come back as text. Without an argument WithSchema leaves the tables empty,
// and with true it adds the sample rows. Calling it a second time on the same database must fail,
// because the tables already exist.
TEST(LoadSchema, LoadsTheSchemaWithoutSample) {
    TTestDatabase db;
    db.WithSchema();
    for (const char* table : {"Documents", "TaxInfo", "punitivedecree"}) {
        EXPECT_EQ(db.Query(std::string("SELECT COUNT(*) FROM ") + table), (TRows{{"0"}})) << table;
    }
}

TEST(LoadSchema, LoadsTheSampleAndReadsItBack) {
    TTestDatabase db;
    db.WithSchema(true);
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM Documents"), (TRows{{"4"}}));
    // Rows are compared in order, hence the ORDER BY. A nullopt stands for SQL null, amounts come
    // without trailing zeros, and "0000381" keeps its leading ones.
    EXPECT_EQ(db.Query("SELECT ti_toid, ti_name, ti_duesum, ti_duedate, ti_fnum, ti_flags FROM TaxInfo "
                       "WHERE ti_docid = 1001 ORDER BY ti_toid"),
              (TRows{{"101", "Property tax", "120", "30.06.2025 00:00:00", std::nullopt, "0000"},
                     {"102", "Waste collection fee", "85.4", "30.06.2025 00:00:00", std::nullopt, "0000"},
                     {"103", "Vehicle tax", "64", "30.06.2025 00:00:00", "0000381", "1000"}}));
    EXPECT_EQ(db.Query("SELECT ti_fdate, ti_paidsum, ti_DDS, ti_coment FROM TaxInfo WHERE ti_toid = 103"),
              (TRows{{"14.05.2025 10:32:00", "64", "0", "paid at desk 2"}}));
    // The leading blanks and the final newline belong to the stored text and must match exactly.
    EXPECT_EQ(db.Query("SELECT pdec_payinfo, pdec_paysum, pdec_paydate FROM punitivedecree WHERE pdec_id = 2002"),
              (TRows{{"          4471/01.12.25  100.00\n", "100", "01.12.2025 00:00:00"}}));
    EXPECT_EQ(db.Query("SELECT pdec_payinfo, pdec_paysum FROM punitivedecree WHERE pdec_id = 2001"),
              (TRows{{std::nullopt, std::nullopt}}));
}

TEST(LoadSchema, LoadFailureNamesTheStatement) {
    TTestDatabase db;
    db.WithSchema();
    try {
        db.WithSchema();
        FAIL() << "the schema was loaded twice";
    } catch (const EDevError& error) {
        // Only this part is compared, so the rest of the message may vary.
        EXPECT_NE(std::string(error.what()).find("in the statement: CREATE TABLE Documents"), std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace paysync::schema
