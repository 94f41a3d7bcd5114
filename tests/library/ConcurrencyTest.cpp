// Two cash desks at the same moment: two processes, each with its own
// libpaysync.so, pay one decree and the same tax rows through one server.
// No payment line, sum or fiscal number may be lost, and each call either
// stored its payment or reported an error.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/PrivateServer.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestEnvironment.h"

// Each test prepares rows, starts two host processes and holds them until both have printed
// "ready"; then the go file is created and both make their calls. Each call prints one line, "ok"
// or "err" with its tag, and RunTogether turns these lines into a map from tag to success. The
// tests then compare that map with what the tables hold. The tag is also stored as the receipt
// number, which is what ties a stored payment to the call that reported it.
extern char** environ;

namespace {

using paysync::testsupport::TTestDatabase;

// Calls made by each host, passed to it as an argument. The tax test creates the same number of
// rows, one for each call index.
constexpr int kCalls = 25;

/// One host process, its output read line by line.
class THost {
public:
    THost(const TTestDatabase& db, const std::string& goFile, const std::string& mode, int id,
          const std::string& tag) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The host's standard output becomes the write end of the pipe.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        // The host reads these by position, so their order is part of its interface.
        const std::vector<std::string> args = {PAYSYNC_PAYMENT_HOST, PAYSYNC_LIBRARY_FILE, db.Name(),
                                               db.Login().User,     db.Login().Password,  goFile,
                                               mode,                std::to_string(id),   std::to_string(kCalls),
                                               tag};
        std::vector<char*> argv;
        // posix_spawn takes pointers to non-const char. They point into args, which therefore has
        // to outlive the call.
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&fpid, PAYSYNC_PAYMENT_HOST, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its own write end, or reading would never reach the end of the
        // output after the host exits.
        close(pipeFds[1]);
        if (spawned != 0) throw std::runtime_error("posix_spawn failed");
        fout = fdopen(pipeFds[0], "r");
    }
    ~THost() {
        // Closed before waiting, so that a host still writing to a full pipe fails instead of
        // blocking waitpid for good.
        if (fout) fclose(fout);
        if (fpid > 0) waitpid(fpid, nullptr, 0);
    }

    /// The next line, without its end; empty at the end of the output.
    std::string Line() {
        std::string line;
        // c is an int so that EOF stays distinct from the byte 0xFF.
        for (int c; (c = fgetc(fout)) != EOF && c != '\n';) line += char(c);
        return line;
    }
    /// The rest of the output, and the exit status.
    std::vector<std::string> Finish(int& status) {
        std::vector<std::string> lines;
        // An empty line counts as the end, so a host must not print a blank line between its
        // results.
        for (std::string line = Line(); !line.empty(); line = Line()) lines.push_back(line);
        // Waits only after the output is drained; a host blocked on a full pipe would never exit.
        waitpid(fpid, &status, 0);
        // Marks the process as collected, so the destructor does not wait again.
        fpid = 0;
        return lines;
    }

private:
    pid_t fpid = 0;
    FILE* fout = nullptr;
};

/// Runs the two hosts together; returns, per tag, whether its call reported
/// success. Every failure must carry its message in ErrorText too.
std::map<std::string, bool> RunTogether(const TTestDatabase& db, const std::string& mode, int id) {
    const std::string goFile = (paysync::testsupport::TempFolder() / paysync::testsupport::UniqueName("go")).string();
    THost a(db, goFile, mode, id, "A"), b(db, goFile, mode, id, "B");
    EXPECT_EQ(a.Line(), "ready");
    EXPECT_EQ(b.Line(), "ready");
    // The temporary stream creates the file and closes it at the end of this statement, after both
    // hosts are up.
    std::ofstream(goFile).put('\n');
    std::map<std::string, bool> outcome;
    for (THost* host : {&a, &b}) {
        int status = -1;
        for (const std::string& line : host->Finish(status)) {
            std::istringstream in(line);
            std::string word, tag;
            in >> word >> tag;
            outcome[tag] = word == "ok";
            if (word == "ok") {
                EXPECT_EQ(line, "ok " + tag) << "ErrorText set on success";
            } else {
                EXPECT_EQ(word, "err") << line;
                // Skips the word, the tag and the two blanks: for "err A-7 text|Error : text" that
                // is 3 + 3 + 2 = 8 characters, leaving "text|Error : text".
                const std::string rest = line.substr(word.size() + tag.size() + 2);
                const size_t bar = rest.find('|');
                EXPECT_NE(bar, std::string::npos) << line;
                if (bar == std::string::npos) continue;
                EXPECT_EQ(rest.substr(bar + 1), "Error : " + rest.substr(0, bar));
            }
        }
        // A host that was killed by a signal fails here, even if its lines looked right.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The map holds one entry for each tag, so a missing or repeated line makes it smaller than
    // 50.
    EXPECT_EQ(outcome.size(), size_t(2 * kCalls));
    return outcome;
}

class ConcurrencyTest : public ::testing::Test {
protected:
    ConcurrencyTest() : fdb(paysync::testsupport::SharedServer()) { fdb.WithSchema(false); }
    TTestDatabase fdb;
};

TEST_F(ConcurrencyTest, TwoDesksPayingOneDecreeLoseNothing) {
    fdb.Execute("insert into Documents (doc_id, doc_plugid) values (50, 3)");
    fdb.Execute("insert into punitivedecree (pdec_id) values (50)");
    const std::map<std::string, bool> outcome = RunTogether(fdb, "decree", 50);

    std::set<std::string> stored;
    for (const auto& [tag, ok] : outcome)
        if (ok) stored.insert(tag);
    const auto rows = fdb.Query("select pdec_payinfo, pdec_paysum from punitivedecree");
    ASSERT_EQ(rows.size(), 1u);
    // A multiset, because a payment written twice has to show as a difference; a set would hide
    // it.
    std::multiset<std::string> lines;
    std::istringstream info(rows[0][0].value_or(""));
    for (std::string line; std::getline(info, line);) {
        const size_t slash = line.find('/');
        ASSERT_NE(slash, std::string::npos) << line;
        // Cuts out the receipt number between the leading blanks and the slash: in "  A-7/" it
        // starts at 2 and the slash is at 5, which gives "A-7".
        lines.insert(line.substr(line.find_first_not_of(' '), slash - line.find_first_not_of(' ')));
    }
    // Works in both directions: a call reported as stored but missing fails, and so does a stored
    // payment reported as an error.
    EXPECT_EQ(lines, std::multiset<std::string>(stored.begin(), stored.end()));
    // Each payment adds 1 to the sum, so the sum must equal the number of successful calls.
    EXPECT_EQ(rows[0][1], std::to_string(stored.size()));
    // Without this the test would pass if every call had failed.
    EXPECT_FALSE(stored.empty());
}

TEST_F(ConcurrencyTest, TwoDesksPayingTheSameTaxesLoseNothing) {
    fdb.Execute("insert into Documents (doc_id, doc_plugid) values (60, 1)");
    for (int i = 0; i < kCalls; ++i)
        fdb.Execute("insert into TaxInfo (ti_toid, ti_docid, ti_flags) values (" + std::to_string(100 + i) +
                    ", 60, '0000')");
    const std::map<std::string, bool> outcome = RunTogether(fdb, "tax", 100);

    int paid = 0;
    for (int i = 0; i < kCalls; ++i) {
        const auto rows = fdb.Query("select ti_fnum, ti_fid, ti_flags from TaxInfo where ti_toid = " +
                                    std::to_string(100 + i));
        ASSERT_EQ(rows.size(), 1u);
        // Both desks pay row i with their call number i, so these two tags are the only ones that
        // may appear in it.
        const std::string a = "A-" + std::to_string(i), b = "B-" + std::to_string(i);
        // No receipt number means that neither desk paid this row, so neither may have reported
        // success and the flags must be untouched.
        if (!rows[0][0]) {
            EXPECT_FALSE(outcome.at(a) || outcome.at(b)) << "a reported payment of row " << i << " is missing";
            EXPECT_EQ(rows[0][2], "0000");
            continue;
        }
        // Counts rows, not calls: a row that both desks paid adds one.
        ++paid;
        EXPECT_TRUE(*rows[0][0] == a || *rows[0][0] == b) << *rows[0][0];
        EXPECT_TRUE(outcome.at(*rows[0][0])) << *rows[0][0] << " stored but reported as failed";
        // The stored ti_fid has to match the call index, so it must belong to this row's payment.
        EXPECT_EQ(rows[0][1], std::to_string(i));
        EXPECT_EQ(rows[0][2], "1000");
    }
    EXPECT_GT(paid, 0);
    // Every committed payment counts in the document's price.
    EXPECT_EQ(fdb.Query("select Doc_Price from Documents where doc_id = 60"),
              (paysync::devdb::TRows{{std::to_string(paid)}}));
}

}  // namespace
