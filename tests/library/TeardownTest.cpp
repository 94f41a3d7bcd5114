// The library's teardown at process exit, whatever state a failed call left
// the manager in: a host (paysync_exit_host) whose server dies between a
// refused statement and the roll-back, and which then exits with or
// without FreeSyncDll, ends normally and in time, and the call it made
// reported its own failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PrivateServer.h"
#include "tests/support/TestDatabase.h"

extern char** environ;

namespace {

using paysync::testsupport::TPrivateServer;
using paysync::testsupport::TTestDatabase;

// Far more than the host needs (well under a second here); a host that
// blocks at exit is killed when it is over.
constexpr auto kExitBound = std::chrono::seconds(30);

struct THostRun {
    std::vector<std::string> lines;
    int status = -1;
    bool inTime = false;
};

// The host's environment; for a host that skips FreeSyncDll the leak
// checker of the sanitizer builds is off: the manager such a host leaves is
// left at exit on purpose (the library calls nothing of the client then).
std::vector<std::string> HostEnvironment(bool leavesTheManager) {
    std::vector<std::string> entries;
    std::string lsan;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LSAN_OPTIONS=", 0) == 0)
            lsan = entry.substr(13);
        else
            entries.push_back(entry);
    }
    if (leavesTheManager) lsan += (lsan.empty() ? "" : ":") + std::string("detect_leaks=0");
    if (!lsan.empty()) entries.push_back("LSAN_OPTIONS=" + lsan);
    return entries;
}

THostRun RunExitHost(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = HostEnvironment(args.back() == "exit");
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, PAYSYNC_EXIT_HOST, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        throw std::runtime_error("posix_spawn failed");
    }
    THostRun run;
    // The host prints its few lines before it exits; the pipe ends when it
    // has gone (or has been killed below).
    std::thread reader([&] {
        FILE* out = fdopen(pipeFds[0], "r");
        std::string line;
        for (int c; (c = fgetc(out)) != EOF;) {
            if (c != '\n') {
                line += char(c);
                continue;
            }
            run.lines.push_back(line);
            line.clear();
        }
        fclose(out);
    });
    const auto deadline = std::chrono::steady_clock::now() + kExitBound;
    for (;;) {
        const pid_t done = waitpid(pid, &run.status, WNOHANG);
        if (done == pid) {
            run.inTime = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &run.status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    return run;
}

class TeardownTest : public ::testing::TestWithParam<const char*> {};

TEST_P(TeardownTest, ExitAfterTheServerDiedBeforeTheRollbackIsClean) {
    TPrivateServer server;
    server.Start();
    TTestDatabase db(server);
    db.WithSchema(false);
    db.Execute("insert into Documents (doc_id, doc_plugid) values (10, 1)");
    db.Execute("insert into TaxInfo (ti_toid, ti_docid, ti_flags) values (1, 10, '0000')");
    db.Execute("create exception e_refused 'refused by the test'");
    db.Execute("create trigger taxinfo_refuse for TaxInfo before update as begin exception e_refused; end");

    const THostRun run = RunExitHost({PAYSYNC_EXIT_HOST, PAYSYNC_LIBRARY_FILE, db.Name(), db.Login().User,
                                      db.Login().Password, std::to_string(server.Pid()), "1", GetParam()});
    EXPECT_TRUE(run.inTime) << "the host did not end within " << kExitBound.count() << " s";
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << (WIFSIGNALED(run.status) ? "killed by signal " + std::to_string(WTERMSIG(run.status))
                                    : "exit status " + std::to_string(WEXITSTATUS(run.status)));
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[0], "killed:yes");
    // The refusal itself reaches the host, not what the dead server made of
    // the roll-back.
    EXPECT_EQ(run.lines[1], "error:Error : " + run.lines[2].substr(7));
    EXPECT_NE(run.lines[2].find("refused by the test"), std::string::npos) << run.lines[2];

    server.Kill();  // reaps the server the host killed
    server.Start();
    EXPECT_EQ(db.Query("select ti_fnum, ti_flags from TaxInfo where ti_toid = 1"),
              (paysync::devdb::TRows{{std::nullopt, "0000"}}));
    db.Drop();
    server.Kill();  // nothing left to wait for
}

INSTANTIATE_TEST_SUITE_P(Host, TeardownTest, ::testing::Values("free", "exit"),
                         [](const auto& p) { return std::string(p.param) == "free" ? "FreeSyncDllFirst" : "NoFreeSyncDll"; });

}  // namespace
