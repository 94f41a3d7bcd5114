// Private servers: reachable over 127.0.0.1 only, with their own SYSDBA
// password; killed and restarted under a client; gone with their parent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devdb/DevDatabase.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/TestDatabase.h"

// Runs real server processes and judges them from outside, through /proc, listening sockets and
// database attachments, rather than only by what TPrivateServer reports. The helpers read a
// process's state and poll until a deadline, and a start time or socket inode taken earlier stops
// a reused pid or port from being mistaken for the old server. Most of the tests drive a server
// object in this process. The last one spawns a separate holder program instead, because it has to
// kill the server's parent.
extern char** environ;

namespace paysync::testsupport {
namespace {

using devdb::EDevError;
using devdb::TDevConnection;
using devdb::TRows;

/// The fields of /proc/PID/stat after the command's name: [0] is the state,
/// [19] the start time. Empty when there is no such process.
std::vector<std::string> StatFields(const std::string& stat) {
    std::ifstream in(stat);
    std::string line;
    if (!std::getline(in, line)) return {};
    // The name stands in parentheses and may itself hold spaces or parentheses, so the last one is
    // searched for. With "12 (a) b) S 1" the rest is " S 1", and [0] is "S".
    const auto close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

/// The process exists and is not a zombie.
bool Alive(pid_t pid) {
    const auto fields = StatFields("/proc/" + std::to_string(pid) + "/stat");
    return !fields.empty() && fields[0] != "Z";
}

/// Tells a process apart from a later one given the same pid.
std::string StartTime(pid_t pid) {
    const auto fields = StatFields("/proc/" + std::to_string(pid) + "/stat");
    // An index of 19 needs at least 20 fields; a process that is gone gives none, and so an empty
    // start time.
    return fields.size() > 19 ? fields[19] : "";
}

/// Some thread of the process that started at started still runs: its main
/// thread can be a zombie while the others still close its files.
bool Running(pid_t pid, const std::string& started) {
    const std::string proc = "/proc/" + std::to_string(pid);
    // Also settles a pid that is gone: its empty start time differs from the one recorded.
    if (StartTime(pid) != started) return false;
    std::error_code ignored;
    // With the error code, a task folder that has already vanished gives an empty range instead of
    // an exception, and the answer is false.
    for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ignored)) {
        const auto fields = StatFields((task.path() / "stat").string());
        // A thread that ended between the listing and this read has no fields and counts as ended,
        // like a zombie (Z) or dead (X) one.
        if (!fields.empty() && fields[0] != "Z" && fields[0] != "X") return true;
    }
    return false;
}

// True once the process has ended, even if its parent has not reaped it yet. The process is looked
// at before the clock, so a limit of zero still succeeds for one already gone.
bool GoneWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/// Waits for the condition to hold; false when it still fails after limit.
template <typename TCondition>
bool Within(std::chrono::seconds limit, TCondition condition) {
    // The limit bounds the polling, not the condition: a slow condition or the last sleep can
    // overrun it, and the condition is tested at least once.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string Command(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Keeps one entry per socket, so comparing with a one-element vector also fails when the port has
// a second listener.
std::vector<std::string> ListeningAddresses(int port) {
    std::vector<std::string> addresses;
    for (const auto& [inode, address] : ListeningSockets(port)) addresses.push_back(address);
    return addresses;
}

TEST(PrivateServer, ServesDatabasesAndSurvivesAKill) {
    TPrivateServer server;
    EXPECT_FALSE(server.Running());
    server.Start();
    ASSERT_TRUE(server.Running());
    const pid_t first = server.Pid();
    const int port = server.Port();
    EXPECT_EQ(Command(first), "firebird");
    EXPECT_EQ(ListeningAddresses(port), std::vector<std::string>{"0100007F"});
    EXPECT_THROW(server.Start(), std::logic_error);

    TTestDatabase db(server);
    EXPECT_EQ(db.Name(), "127.0.0.1/" + std::to_string(port) + ":" + db.Path());
    db.Execute("CREATE TABLE T (id INTEGER)");
    db.Execute("INSERT INTO T VALUES (7)");
    {
        // Attached before the kill, so that both a connection already open and a new one are tried
        // against the dead server.
        TDevConnection held = db.Connect();
        ASSERT_EQ(held.Query("SELECT id FROM T"), (TRows{{"7"}}));

        server.Kill();
        EXPECT_FALSE(server.Running());
        // A limit of zero asks that Kill itself waits for the process to end.
        EXPECT_TRUE(GoneWithin(first, std::chrono::milliseconds(0)));
        // A client of a killed server gets an error, not a hang.
        EXPECT_THROW(held.Query("SELECT id FROM T"), EDevError);
        EXPECT_THROW(db.Connect(), EDevError);
    }

    server.Restart();
    ASSERT_TRUE(server.Running());
    EXPECT_NE(server.Pid(), first);
    // The name kept in db contains the port, so the query below reaches the restarted server only
    // if the port has not moved.
    EXPECT_EQ(server.Port(), port);
    EXPECT_EQ(db.Query("SELECT id FROM T"), (TRows{{"7"}}));

    // Stop ends it with a client still attached.
    {
        TDevConnection held = db.Connect();
        const pid_t second = server.Pid();
        server.Stop();
        EXPECT_FALSE(server.Running());
        EXPECT_TRUE(GoneWithin(second, std::chrono::milliseconds(0)));
    }
    // A start after Stop must work as one after Kill does, with the committed row still there.
    server.Start();
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM T"), (TRows{{"1"}}));
}

/// A socket of this process listening on 127.0.0.1:port while it lives.
class TListener {
public:
    explicit TListener(int port) : ffd(socket(AF_INET, SOCK_STREAM, 0)) {
        const int on = 1;
        // Lets the bind succeed while closed connections of a server that used the port are still
        // in TIME_WAIT; on Linux it does not allow binding beside a live listener.
        setsockopt(ffd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        // A failure at any step, a socket of -1 included, leaves this false instead of throwing,
        // so tests must check Listening() first.
        flistening = bind(ffd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(ffd, 1) == 0;
    }
    ~TListener() { close(ffd); }
    TListener(const TListener&) = delete;
    TListener& operator=(const TListener&) = delete;
    bool Listening() const { return flistening; }

private:
    int ffd;
    bool flistening = false;
};

// The port chosen at construction may change only until the first successful start. From then on
// database names contain it, so a conflict has to be an error.
TEST(PrivateServer, TakesAnotherPortUntilItFirstRanThenKeepsIt) {
    TPrivateServer server;
    const int chosen = server.Port();
    {
        TListener other(chosen);
        ASSERT_TRUE(other.Listening());
        server.Start();
        EXPECT_NE(server.Port(), chosen);
    }
    const int port = server.Port();
    EXPECT_EQ(ListeningAddresses(port), std::vector<std::string>{"0100007F"});
    TTestDatabase db(server);
    EXPECT_EQ(db.Query("SELECT 1 FROM RDB$DATABASE"), (TRows{{"1"}}));

    server.Kill();
    {
        TListener other(port);
        ASSERT_TRUE(other.Listening());
        try {
            server.Start();
            // FAIL records the failure and returns from the test; it throws nothing, so the
            // handler below does not see it.
            FAIL() << "started beside another program on port " << port;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("taken"), std::string::npos) << error.what();
        }
        EXPECT_FALSE(server.Running());
        EXPECT_EQ(server.Port(), port);
    }
    // The refused start must leave the object usable: once the listener is closed, the same server
    // starts on the same port.
    server.Start();
    EXPECT_EQ(db.Query("SELECT 1 FROM RDB$DATABASE"), (TRows{{"1"}}));
}

/// Sets an environment variable for the life of the object, then puts back
/// what was there.
class TScopedEnv {
public:
    TScopedEnv(const char* name, const char* value) : fname(name) {
        const char* before = std::getenv(name);
        fhad = before != nullptr;
        if (fhad) fbefore = before;
        setenv(name, value, 1);
    }
    ~TScopedEnv() {
        if (fhad)
            setenv(fname, fbefore.c_str(), 1);
        else
            unsetenv(fname);
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    const char* fname;
    bool fhad = false;
    std::string fbefore;
};

TEST(PrivateServer, TakesItsPortFromTheGivenRange) {
    // A range of one port, so the pick is known; a free one of the default
    // range, found by a server laid out (not started) for that.
    const int port = TPrivateServer().Port();
    const std::string range = std::to_string(port) + "-" + std::to_string(port);
    {
        const TScopedEnv env("PAYSYNC_TEST_PORTS", range.c_str());
        TPrivateServer server;
        EXPECT_EQ(server.Port(), port);
        server.Start();
        TTestDatabase db(server);
        EXPECT_EQ(db.Query("SELECT 1 FROM RDB$DATABASE"), (TRows{{"1"}}));
    }
    for (const char* bad : {"20000", "20000-", "30000-20000", "80-90", "20000-70000", "20000-20010x"}) {
        const TScopedEnv env("PAYSYNC_TEST_PORTS", bad);
        EXPECT_THROW(TPrivateServer(), std::runtime_error) << bad;
    }
}

TEST(PrivateServer, RefusesAnotherPassword) {
    TPrivateServer& server = SharedServer();
    ASSERT_FALSE(server.Password().empty());
    TTestDatabase db(server);
    // A copy that differs from the good login by one added character, so the password is the only
    // reason for a refusal.
    devdb::TLogin wrong = server.Login();
    wrong.Password += "x";
    try {
        TDevConnection connection(db.Name(), wrong);
        FAIL() << "a wrong password was accepted";
    } catch (const EDevError& error) {
        EXPECT_NE(std::string(error.what()).find("password"), std::string::npos) << error.what();
    }
    // The right password still works, so the refusal did not come from a server that had stopped
    // answering.
    EXPECT_NO_THROW(db.Connect());
}

TEST(PrivateServer, TakesThePasswordFromTheEnvironment) {
    const char* before = std::getenv("PAYSYNC_TEST_SYSDBA_PASSWORD");
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = before ? before : "";
    // The space and the quotes check that the password survives quoting on its way to the server.
    setenv("PAYSYNC_TEST_SYSDBA_PASSWORD", "an0ther 'secret'", 1);
    TPrivateServer server;
    // Put back before any assertion can end the test, and before SharedServer() is asked for
    // below. Start then has to use the password taken at construction.
    if (before)
        setenv("PAYSYNC_TEST_SYSDBA_PASSWORD", saved.c_str(), 1);
    else
        unsetenv("PAYSYNC_TEST_SYSDBA_PASSWORD");

    EXPECT_EQ(server.Password(), "an0ther 'secret'");
    server.Start();
    TTestDatabase db(server);
    EXPECT_EQ(db.Query("SELECT 1 FROM RDB$DATABASE"), (TRows{{"1"}}));
    devdb::TLogin other = server.Login();
    other.Password = SharedServer().Password();
    ASSERT_NE(other.Password, server.Password());
    EXPECT_THROW(TDevConnection(db.Name(), other), EDevError);
}

TEST(PrivateServer, OutlivesTheThreadThatStartedIt) {
    TPrivateServer server;
    // Written by the thread and read only after join, so it needs no lock.
    pid_t thread = 0;
    std::thread([&server, &thread] {
        thread = gettid();
        server.Start();
    }).join();
    ASSERT_TRUE(server.Running());
    // A death signal is sent as the thread is released, after join returns.
    EXPECT_TRUE(Within(std::chrono::seconds(60), [thread] {
        return !std::filesystem::exists("/proc/self/task/" + std::to_string(thread));
    }));
    // One sent would end the server before it answers.
    TTestDatabase db(server);
    EXPECT_EQ(db.Query("SELECT 1 FROM RDB$DATABASE"), (TRows{{"1"}}));
    EXPECT_TRUE(Alive(server.Pid()));
}

TEST(PrivateServer, DiesWithTheProcessThatStartedIt) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The holder's standard output becomes the pipe's write end.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char program[] = PAYSYNC_SERVER_HOLDER;
    char* argv[] = {program, nullptr};
    pid_t holder = 0;
    const int spawned = posix_spawn(&holder, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process kept its own write end open, the read below would never see the end of
    // the pipe if the holder exited without printing.
    close(out[1]);
    ASSERT_EQ(spawned, 0);

    std::string line;
    // Read byte by byte up to the newline, since a working holder never exits by itself and
    // waiting for the end of its output would hang.
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    int serverPid = 0, port = 0;
    if (std::sscanf(line.c_str(), "%d %d", &serverPid, &port) != 2 || serverPid <= 0) {
        // A holder that already exited has not been reaped, so its pid cannot belong to another
        // process yet.
        kill(holder, SIGKILL);
        int status = 0;
        waitpid(holder, &status, 0);
        FAIL() << "the holder printed \"" << line << "\"";
    }

    // Other servers may take the port and the pid once it is gone: the
    // server is told by its start time, its socket by its inode.
    const std::string started = StartTime(serverPid);
    const auto sockets = ListeningSockets(port);
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    // Asserted only now, so that a failure cannot leave the holder running.
    ASSERT_FALSE(started.empty()) << "server " << serverPid << " ended with its holder still alive";
    ASSERT_FALSE(sockets.empty()) << "server " << serverPid << " did not listen on port " << port;
    // The server is not a child of this process and cannot be waited for with waitpid, so it is
    // polled.
    EXPECT_TRUE(Within(std::chrono::seconds(60), [&] { return !Running(serverPid, started); }))
        << "server " << serverPid << " outlived its parent";
    // A new server on the same port has a different inode and does not count; only the sockets
    // recorded before the kill must be gone.
    EXPECT_TRUE(Within(std::chrono::seconds(60), [&] {
        for (const auto& [inode, address] : ListeningSockets(port))
            if (sockets.count(inode)) return false;
        return true;
    })) << "port " << port << " still listening";
}

}  // namespace
}  // namespace paysync::testsupport
