// Runs the built paysync command as a user would: a child process with its
// own arguments and environment, its output and exit code collected.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace paysync::clitest {

/// What one run left behind.
struct TRun {
    int ExitCode = -1;  ///< the exit status; 128 + signal when killed
    std::string Out;
    std::string Err;
    /// The lines of Err without their line ends, and without the notice
    /// that the action log has nowhere to go (kLogNotice), which a machine
    /// without a log daemon shows once per run of the library.
    std::vector<std::string> ErrLines() const;
    /// Err without that notice.
    std::string ErrBesidesLogNotice() const;
};

/// The line paysync writes once when nothing listens at /dev/log.
extern const char* const kLogNotice;

/// Whether a socket is at /dev/log on this machine.
bool SystemLogListens();

/// Environment changes for one run: a value sets the variable, nullopt
/// removes it. Every run starts from this process's environment with
/// LC_ALL=C.UTF-8 and without ISC_USER, ISC_PASSWORD and PAYSYNC_LIBRARY.
using TEnvironment = std::map<std::string, std::optional<std::string>>;

/// The paysync executable of this build running with args; stdin is the
/// file stdinPath (/dev/null unless given). The destructor kills and reaps
/// it when Wait was not called.
class TPaysyncProcess {
public:
    /// Throws std::runtime_error when it cannot be started.
    /// runAs, when not -1, is the user (and group) id the child runs as.
    TPaysyncProcess(const std::vector<std::string>& args, const TEnvironment& env = {},
                    const std::string& stdinPath = "/dev/null", int runAs = -1);
    ~TPaysyncProcess();
    TPaysyncProcess(const TPaysyncProcess&) = delete;
    TPaysyncProcess& operator=(const TPaysyncProcess&) = delete;

    int Pid() const { return fpid; }
    /// Collects the output until the process ends. Throws
    /// std::runtime_error when it runs longer than a minute (it is killed
    /// then).
    TRun Wait();
    /// SIGKILL now; Wait then collects what it wrote.
    void Kill();

private:
    int fpid = -1;
    int fout = -1;
    int ferr = -1;
};

/// TPaysyncProcess(args, env, stdinPath, runAs).Wait().
TRun RunPaysync(const std::vector<std::string>& args, const TEnvironment& env = {},
                const std::string& stdinPath = "/dev/null", int runAs = -1);

/// The path of the executable under test.
std::string PaysyncPath();

}  // namespace paysync::clitest
