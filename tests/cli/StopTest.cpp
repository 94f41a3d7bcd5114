// The command's own client against servers that do not answer: an attach
// bounded by PAYSYNC_CONNECT_TIMEOUT, each call by PAYSYNC_CALL_TIMEOUT,
// and SIGTERM or SIGINT ending it with its message and exit status, an
// audit included, with nothing on stdout that could read as a report.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/RunCommand.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/SilentServer.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestEnvironment.h"

namespace paysync::clitest {
namespace {

using testsupport::TTestDatabase;

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using testsupport::TSilentServer;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(ConnectTimeout, EveryCommandGivesUpOnASilentServer) {
    TSilentServer silent;
    const std::string db = silent.Database();
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"check", db}, 1},
        {{"audit", db, "--csv"}, 2},
        {{"show", db, "--toid", "101"}, 1},
        {{"init", db}, 1},
        {{"tax", db, "--toid", "101", "--cancel"}, 1},
        {{"decree", db, "--doc", "2001", "--fnum", "7", "--paid-sum", "1"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const auto start = std::chrono::steady_clock::now();
        const TRun run = RunPaysync(c.args, {{"PAYSYNC_CONNECT_TIMEOUT", "1"}});
        EXPECT_LT(Seconds(start), 5.0);
        EXPECT_EQ(run.ExitCode, c.exitCode) << run.Err;
        EXPECT_EQ(run.Out, "");
        ASSERT_EQ(run.ErrLines().size(), 1u) << run.Err;
        EXPECT_TRUE(Holds(run.ErrLines()[0], "cannot open " + db)) << run.Err;
        EXPECT_TRUE(Holds(run.ErrLines()[0], "(no answer within 1 s: PAYSYNC_CONNECT_TIMEOUT)")) << run.Err;
    }
}

TEST(Stop, SignalDuringAnAttachEndsTheCommand) {
    TSilentServer silent;
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TPaysyncProcess process({"audit", silent.Database(), "--json"}, {{"PAYSYNC_CONNECT_TIMEOUT", "60"}});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(process.Pid(), signal), 0);
        const TRun run = process.Wait();
        EXPECT_LT(Seconds(start), 6.0);  // the attach cannot be cut: the grace of 3 s
        EXPECT_EQ(run.ExitCode, 128 + signal) << run.Err;
        EXPECT_EQ(run.Out, "");
        EXPECT_TRUE(Holds(run.Err, std::string("paysync: stopped by ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT")))
            << run.Err;
    }
}

// A served database large enough that an audit of it takes a while, on a
// server of the test's own that it can freeze (SIGSTOP) mid-read.
class FrozenServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fserver = new testsupport::TPrivateServer;
        fserver->Start();
        fdb = new TTestDatabase(*fserver);
        fdb->WithSchema(false);
        fdb->Execute(
            "execute block as declare i integer = 1; begin while (i <= 300000) do begin "
            "insert into Documents (doc_id, doc_plugid, doc_number) values (:i, 1, 'D-' || :i); i = i + 1; end end");
    }
    static void TearDownTestSuite() {
        if (fserver->Running()) kill(fserver->Pid(), SIGCONT);
        delete fdb;
        delete fserver;
    }
    void TearDown() override { kill(fserver->Pid(), SIGCONT); }

    TEnvironment Login(const char* callTimeout) const {
        return {{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", fserver->Password()}, {"PAYSYNC_CALL_TIMEOUT", callTimeout}};
    }

    // Waits until the audit reads (a statement of another attachment is
    // running on the server), then freezes the server.
    void FreezeMidRead() {
        WaitForTheRead();
        ASSERT_EQ(kill(fserver->Pid(), SIGSTOP), 0);
    }

    void WaitForTheRead() {
        {
            // Detached before the freeze, which it would wait out.
            devdb::TDevConnection watcher(fdb->Name(), fserver->Login());
            const auto start = std::chrono::steady_clock::now();
            while (watcher.Query("select count(*) from mon$statements where mon$state > 0 and "
                                 "mon$attachment_id <> current_connection") == devdb::TRows{{"0"}}) {
                ASSERT_LT(Seconds(start), 30.0) << "the audit never began to read";
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }

    static testsupport::TPrivateServer* fserver;
    static TTestDatabase* fdb;
};

testsupport::TPrivateServer* FrozenServer::fserver = nullptr;
TTestDatabase* FrozenServer::fdb = nullptr;

TEST_F(FrozenServer, AReadThatGetsNoAnswerIsCutByTheCallTimeout) {
    for (const char* format : {"--csv", "--json"}) {
        SCOPED_TRACE(format);
        TPaysyncProcess process({"audit", fdb->Name(), format}, Login("1"));
        FreezeMidRead();
        const auto start = std::chrono::steady_clock::now();
        const TRun run = process.Wait();
        kill(fserver->Pid(), SIGCONT);
        EXPECT_LT(Seconds(start), 4.0);
        EXPECT_EQ(run.ExitCode, 2) << run.Err;
        EXPECT_EQ(run.Out, "");
        ASSERT_EQ(run.ErrLines().size(), 1u) << run.Err;
        EXPECT_TRUE(Holds(run.ErrLines()[0], "paysync audit: cannot read " + fdb->Name() +
                                                 ": the server did not answer within 1 s, so the connection was cut "
                                                 "(PAYSYNC_CALL_TIMEOUT)"))
            << run.Err;
    }
}

// A server killed while the audit reads: trouble (2), and nothing on stdout
// that could read as a clean report.
TEST_F(FrozenServer, AServerKilledMidReadLeavesNoReport) {
    for (const char* format : {"--csv", "--json"}) {
        SCOPED_TRACE(format);
        TPaysyncProcess process({"audit", fdb->Name(), format}, Login("60"));
        WaitForTheRead();
        fserver->Kill();
        const TRun run = process.Wait();
        fserver->Start();
        EXPECT_EQ(run.ExitCode, 2) << run.Err;
        EXPECT_EQ(run.Out, "");
        ASSERT_EQ(run.ErrLines().size(), 1u) << run.Err;
        EXPECT_TRUE(Holds(run.ErrLines()[0], "paysync audit: cannot read " + fdb->Name() + ": ")) << run.Err;
    }
}

TEST_F(FrozenServer, SigtermDuringAnAuditEndsItAtOnceWithNothingOnStdout) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TPaysyncProcess process({"audit", fdb->Name(), "--csv"}, Login("60"));
        FreezeMidRead();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(process.Pid(), signal), 0);
        const TRun run = process.Wait();
        kill(fserver->Pid(), SIGCONT);
        EXPECT_LT(Seconds(start), 2.0);  // cut, not left to the grace
        EXPECT_EQ(run.ExitCode, 128 + signal) << run.Err;
        EXPECT_EQ(run.Out, "");
        ASSERT_EQ(run.ErrLines().size(), 1u) << run.Err;
        EXPECT_EQ(run.ErrLines()[0], std::string("paysync audit: stopped by ") +
                                         (signal == SIGTERM ? "SIGTERM" : "SIGINT") +
                                         " before it was done: nothing more was written, and its open transaction "
                                         "was rolled back");
    }
    // Unfrozen, the same audit reads every row.
    const TRun whole = RunPaysync({"audit", fdb->Name(), "--csv"}, Login("60"));
    EXPECT_EQ(whole.ExitCode, 0) << whole.Err;
    EXPECT_TRUE(Holds(whole.Err, "read 300000 Documents")) << whole.Err;
}

}  // namespace
}  // namespace paysync::clitest
