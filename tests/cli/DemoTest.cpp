// paysync demo: the cash-desk day runs through, cleans up after itself, and
// leaves in its database what it says it did.
#include <ctime>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "devdb/DevDatabase.h"
#include "tests/cli/RunCommand.h"
#include "tests/support/TestEnvironment.h"

namespace paysync::clitest {
namespace {

using devdb::TRows;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Searching backwards from position 0 can match only at the start of the name, which makes this a
// test for the prefix. The demo's folders appear here because it works in the same temporary
// folder as the tests.
std::vector<std::filesystem::path> DemoFolders() {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(testsupport::TempFolder()))
        if (entry.path().filename().string().rfind("paysync-demo-", 0) == 0) found.push_back(entry.path());
    return found;
}

TEST(Demo, PlaysTheDayAndRemovesItsDatabase) {
    // A folder left by something else would make the last check of this test fail for the wrong
    // reason, so the state is settled first.
    ASSERT_TRUE(DemoFolders().empty());
    const TRun run = RunPaysync({"demo"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.ErrBesidesLogNotice(), "");
    for (const char* step : {"Tax 101 is paid", "Tax 102 is paid late", "The payment of tax 101 is cancelled",
                             "Document 1001 is rolled up", "Penal decree 2001 is paid", "That payment is cancelled",
                             "FreeSyncDll released the library"})
        EXPECT_TRUE(Contains(run.Out, step)) << step << "\n" << run.Out;
    // Each changed row is shown before and after, the changes marked.
    EXPECT_TRUE(std::regex_search(run.Out, std::regex(R"(ti_flags +0000 +1000 +\*)"))) << run.Out;
    EXPECT_TRUE(std::regex_search(run.Out, std::regex(R"(ti_flags +1000 +1010 +\*)"))) << run.Out;
    // Three receipts in the list show that a cancelled payment, 0000412, keeps its place in the
    // roll-up.
    EXPECT_TRUE(std::regex_search(run.Out, std::regex(R"(doc_fnum +<null> +0000381;0000412;0000413 +\*)"))) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "!!! Анулирана :  - Острикс Каса")) << run.Out;
    EXPECT_TRUE(DemoFolders().empty()) << "the demo left its folder behind";
}

TEST(Demo, KeptDatabaseHoldsWhatTheDayStored) {
    const TRun run = RunPaysync({"demo", "--keep"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    // The match holds positions in run.Out and no copies of the text, so `run` has to live as long
    // as `where` is used.
    const std::smatch where = [&] {
        std::smatch m;
        std::regex_search(run.Out, m, std::regex("The database stays at (\\S+) "));
        return m;
    }();
    // Two parts are expected, the whole match and the path in the brackets. No match at all gives
    // size 0 and stops the test before where[1] is read.
    ASSERT_EQ(where.size(), 2u) << run.Out;
    const std::string db = where[1];
    ASSERT_TRUE(std::filesystem::exists(db)) << db;

    // The decree entries carry the local day on which the demo ran, so the expected texts are
    // built from today's date in the same two-digit form.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%d.%m.%y", &local);
    const std::string day = today;
    {
        // The block closes this connection before the database is dropped below.
        devdb::TDevConnection reader(db, {});
        EXPECT_EQ(reader.Query("select ti_toid, ti_fnum, ti_paidsum, ti_lihvi, ti_FallSum, ti_flags, ti_coment from "
                               "TaxInfo where ti_toid in (101, 102) order by ti_toid"),
                  (TRows{{"101", "0000412", "120", "0", "120", "1010",
                          "!!! \xC0\xED\xF3\xEB\xE8\xF0\xE0\xED\xE0 :  - \xCE\xF1\xF2\xF0\xE8\xEA\xF1 \xCA\xE0\xF1\xE0"},
                         {"102", "0000413", "85.4", "1.2", "86.6", "1000", std::nullopt}}));
        // 64 of tax 103, 120 of tax 101 and 86.6 of tax 102 make 270.6. The cancelled 120 is still
        // counted.
        EXPECT_EQ(reader.Query("select doc_fnum, Doc_Price from Documents where doc_id = 1001"),
                  (TRows{{"0000381;0000412;0000413", "270.6"}}));
        // Each entry fills 23 characters before its amount: 7 spaces and 16 characters for the
        // payment, 2 spaces, 5 bytes of prefix and 16 characters for the cancellation. The sum is
        // 50 - 50 = 0.
        EXPECT_EQ(reader.Query("select pdec_payinfo, pdec_paysum from punitivedecree where pdec_id = 2001"),
                  (TRows{{"       0000414/" + day + "   50.00\n  !\xC0\xED. 0000414/" + day + "  -50.00\n", "0"}}));
        EXPECT_EQ(reader.Query("select doc_fnum from Documents where doc_id = 2001"),
                  (TRows{{"0000414/" + day + ";!\xC0\xED. 0000414/" + day}}));
    }
    devdb::DropDatabase(db, {});
    // The folder must go as well as the database, because the test above expects to find no demo
    // folder when it starts.
    std::filesystem::remove_all(std::filesystem::path(db).parent_path());
}

TEST(Demo, LogGoesToStderrAndTheDayStaysOnStdout) {
    const TRun run = RunPaysync({"demo", "--log"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_TRUE(Contains(run.Err, "InitSyncDLL :  Enter In")) << run.Err;
    EXPECT_TRUE(Contains(run.Err, "SinhTakeInfoProcbyDoc :  Exit")) << run.Err;
    // Looking only at stderr would miss log lines that were written to both streams.
    EXPECT_FALSE(Contains(run.Out, "Enter In")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "That payment is cancelled")) << run.Out;
}

}  // namespace
}  // namespace paysync::clitest
