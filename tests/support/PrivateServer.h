// A Firebird server of a test's own: its own folder, configuration, port on
// 127.0.0.1, security database and SYSDBA password, run as a child of the
// test process and stopped by its pid.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "devdb/DevDatabase.h"

namespace paysync::testsupport {

/// The TCP sockets listening on port (IPv4 and IPv6), by inode, with their
/// local addresses as /proc/net/tcp and tcp6 spell them ("0100007F" is
/// 127.0.0.1). Those tables are read in pieces while other processes open
/// and close sockets, so one socket can be listed twice: the inode tells it.
std::map<unsigned long, std::string> ListeningSockets(int port);

/// Owns one server process and its folder. The folder is laid out by
/// scripts/fbserver.sh (the shell form of the same server); the SYSDBA
/// password comes from PAYSYNC_TEST_SYSDBA_PASSWORD, else that script's
/// fixed test value. The child is killed when the test process ends in any
/// way, so a crashed test leaves no server behind; any thread may start it.
/// The destructor stops the server and removes a folder it made; it never
/// throws.
class TPrivateServer {
public:
    /// folder empty: a new folder in the process's temporary folder.
    /// Nothing is started yet.
    explicit TPrivateServer(std::filesystem::path folder = {});
    ~TPrivateServer();
    TPrivateServer(const TPrivateServer&) = delete;
    TPrivateServer& operator=(const TPrivateServer&) = delete;

    /// Starts the server and returns when it listens on its port (within
    /// 60 s, else it is killed and this throws with its output). The port is
    /// chosen below the kernel's range for outgoing connections, so no
    /// client's connection can hold it (or within PAYSYNC_TEST_PORTS,
    /// "FIRST-LAST", when set); until the first start succeeds a
    /// port found taken is replaced by another, after that it is kept.
    void Start();
    /// SIGTERM, then SIGKILL when it has not ended after 10 s; returns when
    /// the process is gone. Does nothing when not running.
    void Stop();
    /// SIGKILL, as a crash would; returns when the process is gone.
    void Kill();
    void Restart();
    bool Running() const { return fpid > 0; }

    int Port() const { return fport; }
    pid_t Pid() const { return fpid; }
    /// "127.0.0.1/PORT:path", the name a client gives to reach path here.
    std::string DatabaseName(const std::string& path) const;
    const std::string& Password() const { return fpassword; }
    devdb::TLogin Login() const;
    const std::filesystem::path& Folder() const { return ffolder; }
    /// Where databases of this server go: open to the server's user.
    std::filesystem::path DatabaseFolder() const { return ffolder / "db"; }

private:
    enum class TLaunch { Up, Ended, PortTaken, TimedOut };

    void Prepare();
    TLaunch Launch();
    void Reap(int signal, int waitMs);

    std::filesystem::path ffolder;
    bool fownFolder = false;
    bool fstarted = false;
    int fport = 0;
    pid_t fpid = 0;
    std::string fpassword;
    std::vector<std::string> fcommand;
};

/// The start of a shell command that runs the Firebird tool (gfix, gbak,
/// isql, ...) of the version the private servers run: the one that reads
/// their database files (a Firebird 4 file is not Firebird 3's).
std::string ToolCommand(const std::string& tool);

/// One server for every test of the program that needs no server of its
/// own: started on first use, stopped at the end of the process. Tests that
/// stop or kill a server use their own. Safe to call from several threads.
TPrivateServer& SharedServer();
void StopSharedServer();

}  // namespace paysync::testsupport
