// Private Firebird servers for tests: laid out by scripts/fbserver.sh, run
// as child processes of the test.
#include "tests/support/PrivateServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/TestEnvironment.h"

extern char** environ;

namespace paysync::testsupport {

namespace {

// How long a server may take to listen: generous, since a loaded machine can
// take long to start one and the wait ends as soon as it listens.
constexpr int kStartWaitMs = 60000;
// How long a server is given to end on SIGTERM before it is killed: it does
// not always end on it.
constexpr int kStopWaitMs = 10000;

std::string ShellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The first port the kernel hands out to outgoing connections. A server
/// port is chosen below it: one in that range can be taken at any moment as
/// the local end of some client's connection, and the server's bind then
/// fails (it waits and retries instead of listening).
int EphemeralLow() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    if (!(in >> low) || low <= 0) low = 32768;
    return low;
}

bool Bindable(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

/// The range private servers' ports are taken from: PAYSYNC_TEST_PORTS
/// ("FIRST-LAST") when set, else from 10000 up to the kernel's range.
std::pair<int, int> PortRange() {
    if (const char* given = std::getenv("PAYSYNC_TEST_PORTS"); given && *given) {
        int first = 0, last = 0;
        char end = 0;
        if (std::sscanf(given, "%d-%d%c", &first, &last, &end) != 2 || first < 1024 || last > 65535 ||
            first > last)
            throw std::runtime_error(std::string("PAYSYNC_TEST_PORTS must be FIRST-LAST within 1024-65535, not \"") +
                                     given + "\"");
        return {first, last};
    }
    const int low = 10000;
    return {low, std::max(EphemeralLow() - 1, low + 1000)};
}

int FreePort() {
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    const auto [low, high] = PortRange();
    std::uniform_int_distribution<int> pick(low, high);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = pick(random);
        if (Bindable(port)) return port;
    }
    throw std::runtime_error("no free port on 127.0.0.1 between " + std::to_string(low) + " and " +
                             std::to_string(high));
}

/// The inode of a socket listening on port, 0 when none.
unsigned long ListenerInode(int port) {
    for (const auto& [inode, address] : ListeningSockets(port))
        if (inode) return inode;
    return 0;
}

bool HoldsSocket(pid_t pid, unsigned long inode) {
    const std::string target = "socket:[" + std::to_string(inode) + "]";
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string() == target) return true;
    }
    return false;
}

/// Forks on a thread that lives as long as the process. The server is told
/// to die with the thread that forked it (that is how PR_SET_PDEATHSIG
/// works), so a server forked by a short-lived test thread would vanish
/// when that thread ends.
class TLauncher {
public:
    static TLauncher& Instance() {
        // Never destroyed: the thread runs until the process ends.
        static TLauncher* launcher = new TLauncher;
        return *launcher;
    }

    /// Forks; the child runs child (which must not return) and the parent
    /// gets its pid, or -1 with errno set.
    pid_t Fork(const std::function<void()>& child) {
        std::unique_lock lock(fmutex);
        fidle.wait(lock, [this] { return fjob == nullptr; });
        fjob = &child;
        fdone = false;
        fwork.notify_all();
        fidle.wait(lock, [this] { return fdone; });
        const pid_t pid = fpid;
        const int error = ferror;
        fjob = nullptr;
        fidle.notify_all();
        errno = error;
        return pid;
    }

private:
    TLauncher() { std::thread([this] { Loop(); }).detach(); }

    void Loop() {
        for (;;) {
            std::unique_lock lock(fmutex);
            fwork.wait(lock, [this] { return fjob != nullptr && !fdone; });
            const std::function<void()>* job = fjob;
            lock.unlock();
            const pid_t pid = fork();
            if (pid == 0) {
                (*job)();
                _exit(127);
            }
            const int error = errno;
            lock.lock();
            fpid = pid;
            ferror = error;
            fdone = true;
            fidle.notify_all();
        }
    }

    std::mutex fmutex;
    std::condition_variable fwork;
    std::condition_variable fidle;
    const std::function<void()>* fjob = nullptr;
    bool fdone = false;
    pid_t fpid = -1;
    int ferror = 0;
};

}  // namespace

std::map<unsigned long, std::string> ListeningSockets(int port) {
    std::map<unsigned long, std::string> listeners;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.find(':');
            if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == wanted)
                listeners[inode] = local.substr(0, colon);
        }
    }
    return listeners;
}

TPrivateServer::TPrivateServer(std::filesystem::path folder) : ffolder(std::move(folder)) {
    if (ffolder.empty()) {
        ffolder = TempFolder() / UniqueName("server");
        fownFolder = true;
    }
    fport = FreePort();
    Prepare();
}

TPrivateServer::~TPrivateServer() {
    try {
        Stop();
    } catch (const std::exception& error) {
        std::cerr << "private server in " << ffolder << " did not stop: " << error.what() << "\n";
    }
    if (fownFolder) {
        std::error_code ignored;
        std::filesystem::remove_all(ffolder, ignored);
    }
}

void TPrivateServer::Prepare() {
    const std::string command = "bash " + ShellQuoted(PAYSYNC_SOURCE_DIR "/scripts/fbserver.sh") + " prepare " +
                                ShellQuoted(ffolder.string()) + " " + std::to_string(fport) + " > " +
                                ShellQuoted(ffolder.string() + ".prepare.out") + " 2>&1";
    const int rc = std::system(command.c_str());
    const std::string output = ReadText(ffolder.string() + ".prepare.out");
    std::filesystem::remove(ffolder.string() + ".prepare.out");
    if (rc != 0) throw std::runtime_error("could not lay out the server folder " + ffolder.string() + ":\n" + output);
    fpassword = ReadText(ffolder / "sysdba.password");
    while (!fpassword.empty() && (fpassword.back() == '\n' || fpassword.back() == '\r')) fpassword.pop_back();
    // The command that runs this folder's server: the version's own program,
    // in the system root the script was told of, if any.
    fcommand.clear();
    std::istringstream words(ReadText(ffolder / "server.argv"));
    for (std::string word; std::getline(words, word);)
        if (!word.empty()) fcommand.push_back(word);
    if (fcommand.empty() || fcommand.front().find('/') == std::string::npos)
        throw std::runtime_error("the server folder " + ffolder.string() + " names no server program");
}

TPrivateServer::TLaunch TPrivateServer::Launch() {
    // Lock files a killed server left would make this one hang.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(ffolder / "lock", ignored))
        std::filesystem::remove(entry.path(), ignored);

    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a copy of a threaded process.
    const std::string firebird = "FIREBIRD=" + ffolder.string();
    const std::string lock = "FIREBIRD_LOCK=" + (ffolder / "lock").string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "FIREBIRD=", 9) != 0 && std::strncmp(*e, "FIREBIRD_LOCK=", 14) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(firebird.c_str()));
    env.push_back(const_cast<char*>(lock.c_str()));
    env.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& word : fcommand) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string folder = ffolder.string();
    const std::string output = (ffolder / "server.out").string();
    const pid_t parent = getpid();

    const pid_t pid = TLauncher::Instance().Fork([&] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(126);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || chdir(folder.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // Nothing else of the test process goes to the server: a client
        // socket held by it would outlive its connection.
        if (close_range(3, ~0U, 0) != 0)
            for (int fd = 3; fd < 1024; ++fd) close(fd);
        execve(argv[0], argv.data(), env.data());
        _exit(127);
    });
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    fpid = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            fpid = 0;
            return TLaunch::Ended;
        }
        if (const unsigned long inode = ListenerInode(fport)) {
            // Until it has closed what it got from this process at the fork,
            // the child holds a socket listening here of this process too.
            if (HoldsSocket(pid, inode) && !HoldsSocket(getpid(), inode)) return TLaunch::Up;
            // Another program listens there: ours would wait for the port.
            Reap(SIGKILL, -1);
            return TLaunch::PortTaken;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Reap(SIGKILL, -1);
    return TLaunch::TimedOut;
}

void TPrivateServer::Start() {
    if (Running()) throw std::logic_error("the server in " + ffolder.string() + " is running already");
    TLaunch result = TLaunch::Ended;
    for (int attempt = 0; attempt < 3; ++attempt) {
        result = Launch();
        if (result == TLaunch::Up) {
            fstarted = true;
            return;
        }
        // Clients of a server that ran before know it by its port: keep it.
        if (result == TLaunch::Ended || fstarted) break;
        fport = FreePort();
        Prepare();
    }
    const std::string what = result == TLaunch::Ended       ? "ended at start"
                             : result == TLaunch::PortTaken ? "found its port taken by another program"
                                                            : "did not listen within " +
                                                                  std::to_string(kStartWaitMs / 1000) + " s";
    throw std::runtime_error("the server in " + ffolder.string() + " on port " + std::to_string(fport) + " " +
                             what + ":\n" + ReadText(ffolder / "server.out") + ReadText(ffolder / "firebird.log") +
                             ReadText(ffolder / "firebird4.0.log"));
}

void TPrivateServer::Reap(int signal, int waitMs) {
    if (fpid <= 0) return;
    kill(fpid, signal);
    if (waitMs < 0) {
        int status = 0;
        while (waitpid(fpid, &status, 0) < 0 && errno == EINTR) {
        }
        fpid = 0;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(fpid, &status, WNOHANG);
        if (done == fpid || (done < 0 && errno == ECHILD)) {
            fpid = 0;
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void TPrivateServer::Stop() {
    Reap(SIGTERM, kStopWaitMs);
    Reap(SIGKILL, -1);
}

void TPrivateServer::Kill() { Reap(SIGKILL, -1); }

void TPrivateServer::Restart() {
    Stop();
    Start();
}

std::string TPrivateServer::DatabaseName(const std::string& path) const {
    return "127.0.0.1/" + std::to_string(fport) + ":" + path;
}

devdb::TLogin TPrivateServer::Login() const {
    devdb::TLogin login;
    login.Password = fpassword;
    return login;
}

std::string ToolCommand(const std::string& tool) {
    return "bash " + ShellQuoted(PAYSYNC_SOURCE_DIR "/scripts/fbserver.sh") + " tool " + ShellQuoted(tool);
}

namespace {

std::unique_ptr<TPrivateServer>& Shared() {
    static std::unique_ptr<TPrivateServer> server;
    return server;
}

}  // namespace

TPrivateServer& SharedServer() {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    if (!Shared()) {
        auto server = std::make_unique<TPrivateServer>();
        server->Start();
        Shared() = std::move(server);
    }
    return *Shared();
}

void StopSharedServer() { Shared().reset(); }

}  // namespace paysync::testsupport
