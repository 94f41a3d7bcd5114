/*
 * Runs the paysync executable as a child process and collects its output and exit code. The
 * TPaysyncProcess constructor prepares arguments and environment, forks, and keeps the read ends
 * of two pipes; Wait drains both until end of file, reaps the child and fills a TRun. RunPaysync
 * does both steps in one call, while holding the object lets a caller use Kill in between. The
 * child's pid is the shared state: it is positive while there is a child to reap and -1
 * afterwards. The TRun helpers then split stderr into lines without the log notice.
 */
#include "tests/cli/RunCommand.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace paysync::clitest {

namespace {

// Merges three layers: the inherited environment, the defaults below, and the caller's changes,
// which win over both. A name mapped to nullopt is removed from the child's environment, not set
// to empty.
std::vector<std::string> ChildEnvironment(const TEnvironment& changes) {
    TEnvironment all = {{"LC_ALL", "C.UTF-8"},
                        {"ISC_USER", std::nullopt},
                        {"ISC_PASSWORD", std::nullopt},
                        {"PAYSYNC_LIBRARY", std::nullopt}};
    for (const auto& [name, value] : changes) all[name] = value;
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Skipping each name that the map decides keeps a variable from appearing twice, and is
        // also what drops the nullopt ones.
        if (all.count(name) == 0) out.push_back(entry);
    }
    for (const auto& [name, value] : all)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

// Owns both ends of a pipe. Closing sets the descriptor to -1, so a second close, or the
// destructor after an explicit one, does nothing. Close-on-exec keeps these descriptors out of the
// executed program.
class TPipe {
public:
    TPipe() {
        if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    ~TPipe() {
        CloseRead();
        CloseWrite();
    }
    TPipe(const TPipe&) = delete;
    TPipe& operator=(const TPipe&) = delete;
    int Read() const { return fd[0]; }
    int Write() const { return fd[1]; }
    void CloseRead() {
        if (fd[0] >= 0) close(fd[0]);
        fd[0] = -1;
    }
    void CloseWrite() {
        if (fd[1] >= 0) close(fd[1]);
        fd[1] = -1;
    }

private:
    int fd[2] = {-1, -1};
};

// Milliseconds from a clock that wall-time changes don't move, so deadlines hold. For example, 2 s
// and 345678901 ns give 2345.
long long MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace

const char* const kLogNotice =
    "paysync: nothing listens at /dev/log, so the library's action log is dropped; --log shows it on stderr";

// stat follows symbolic links, so a link to a socket counts; a missing path gives false.
bool SystemLogListens() {
    struct stat info {};
    return stat("/dev/log", &info) == 0 && S_ISSOCK(info.st_mode);
}

// Removes the first occurrence of the notice, and only when it is complete with its newline; other
// text stays as it was.
std::string TRun::ErrBesidesLogNotice() const {
    const std::string line = std::string(kLogNotice) + "\n";
    std::string err = Err;
    const size_t at = err.find(line);
    if (at != std::string::npos) err.erase(at, line.size());
    return err;
}

// A final newline adds no empty entry, but blank lines inside are kept: "a\n\nb\n" gives "a", "",
// "b".
std::vector<std::string> TRun::ErrLines() const {
    const std::string err = ErrBesidesLogNotice();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < err.size()) {
        const size_t stop = err.find('\n', start);
        lines.push_back(err.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
        if (stop == std::string::npos) break;
        start = stop + 1;
    }
    return lines;
}

std::string PaysyncPath() { return PAYSYNC_EXECUTABLE; }

TPaysyncProcess::TPaysyncProcess(const std::vector<std::string>& args, const TEnvironment& env,
                                 const std::string& stdinPath, int runAs) {
    const std::string program = PaysyncPath();
    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into argStrings, which must not change or go away before execve.
    // Building them before the fork keeps allocation out of the child.
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = ChildEnvironment(env);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    TPipe out, err;
    // With O_NONBLOCK, opening a FIFO that has no writer yet returns at once instead of hanging
    // the test.
    const int devNull = open(stdinPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (devNull < 0) throw std::runtime_error("cannot open " + stdinPath);
    // The child reads it as an ordinary blocking descriptor.
    fcntl(devNull, F_SETFL, fcntl(devNull, F_GETFL) & ~O_NONBLOCK);
    const pid_t pid = fork();
    if (pid < 0) {
        close(devNull);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        dup2(devNull, 0);
        dup2(out.Write(), 1);
        dup2(err.Write(), 2);
        // The order matters: once setuid has given up root, the group calls would no longer be
        // permitted.
        if (runAs != -1 && (setgroups(0, nullptr) != 0 || setgid(gid_t(runAs)) != 0 || setuid(uid_t(runAs)) != 0))
            _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(devNull);
    fpid = pid;
    // The duplicates outlive the TPipe objects, whose destructors close the originals on return.
    // That also closes the parent's write ends, without which Wait would not see end of file.
    fout = fcntl(out.Read(), F_DUPFD_CLOEXEC, 0);
    ferr = fcntl(err.Read(), F_DUPFD_CLOEXEC, 0);
}

// Kills and reaps a child that was not waited for, so no zombie remains.
TPaysyncProcess::~TPaysyncProcess() {
    if (fpid > 0) {
        kill(fpid, SIGKILL);
        int status = 0;
        while (waitpid(fpid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (fout >= 0) close(fout);
    if (ferr >= 0) close(ferr);
}

// Leaves the pid set, so Wait can still collect the output and status; a child ended by this
// signal reports 128 + 9 = 137.
void TPaysyncProcess::Kill() {
    if (fpid > 0) kill(fpid, SIGKILL);
}

TRun TPaysyncProcess::Wait() {
    if (fpid <= 0) throw std::logic_error("Wait called twice");
    TRun run;
    // Both pipes are polled together, because a child blocked on a full stderr pipe would never
    // finish stdout, and the reverse.
    pollfd fds[2] = {{fout, POLLIN, 0}, {ferr, POLLIN, 0}};
    std::string* sinks[2] = {&run.Out, &run.Err};
    int open = 2;
    const long long deadline = MonotonicMs() + 60000;
    bool timedOut = false;
    while (open > 0) {
        const long long left = deadline - MonotonicMs();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        const int ready = poll(fds, 2, int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                // poll ignores negative descriptors, so a finished stream drops out while the
                // other continues.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    if (timedOut) kill(fpid, SIGKILL);
    int status = 0;
    while (waitpid(fpid, &status, 0) < 0 && errno == EINTR) {
    }
    // Cleared before the throws below, so the destructor can't signal a pid that has been reaped
    // and perhaps reused.
    fpid = -1;
    if (timedOut) throw std::runtime_error("paysync ran longer than a minute and was killed; output: " + run.Out + run.Err);
    // The child exits with 127 when execve fails, having written nothing; a 127 accompanied by
    // stderr text is returned as an ordinary result.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && run.Err.empty())
        throw std::runtime_error("cannot run " + PaysyncPath());
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TRun RunPaysync(const std::vector<std::string>& args, const TEnvironment& env, const std::string& stdinPath,
                int runAs) {
    return TPaysyncProcess(args, env, stdinPath, runAs).Wait();
}

}  // namespace paysync::clitest
