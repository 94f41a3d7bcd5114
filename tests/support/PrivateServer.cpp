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

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/TestEnvironment.h"

extern char** environ;

namespace paysync::testsupport {

namespace {

constexpr const char* kServerProgram = "/usr/sbin/firebird";
constexpr int kStartWaitMs = 10000;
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

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    const int error = errno;
    close(fd);
    if (!ok) throw std::system_error(error, std::generic_category(), "no free port on 127.0.0.1");
    return ntohs(address.sin_port);
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace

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
}

bool TPrivateServer::Launch() {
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
    char* argv[] = {const_cast<char*>(kServerProgram), nullptr};
    const std::string folder = ffolder.string();
    const std::string output = (ffolder / "server.out").string();
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(126);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || chdir(folder.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execve(kServerProgram, argv, env.data());
        _exit(127);
    }
    fpid = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            fpid = 0;
            return false;
        }
        if (Accepts(fport)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Reap(SIGKILL, -1);
    throw std::runtime_error("the server in " + folder + " did not accept connections on port " +
                             std::to_string(fport) + " within 10 s:\n" + ReadText(output));
}

void TPrivateServer::Start() {
    if (Running()) throw std::logic_error("the server in " + ffolder.string() + " is running already");
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (Launch()) return;
        // Most likely someone took the port since it was chosen.
        if (Accepts(fport)) {
            fport = FreePort();
            Prepare();
        } else {
            break;
        }
    }
    throw std::runtime_error("the server in " + ffolder.string() + " ended at start:\n" +
                             ReadText(ffolder / "server.out") + ReadText(ffolder / "firebird.log"));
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

namespace {

std::unique_ptr<TPrivateServer>& Shared() {
    static std::unique_ptr<TPrivateServer> server;
    return server;
}

}  // namespace

TPrivateServer& SharedServer() {
    if (!Shared()) {
        auto server = std::make_unique<TPrivateServer>();
        server->Start();
        Shared() = std::move(server);
    }
    return *Shared();
}

void StopSharedServer() { Shared().reset(); }

}  // namespace paysync::testsupport
