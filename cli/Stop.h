// How paysync ends when it is asked to stop (SIGINT, SIGTERM) and how long
// its own client may wait for a server.
#pragma once

#include <string>

namespace paysync::cli {

/// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread
/// started after it: call it first in main) and starts a thread that waits
/// for them. On one it cuts every call of the development client
/// (devdb::StopAll), so the command fails at once and ends through its
/// ordinary paths (a transaction rolled back, nothing half written to
/// stdout); a command that has not ended kStopGraceSeconds later (an
/// attach still waiting, a library call running to its own bound) is ended
/// with the same message and exit code.
void WatchForStop();

/// The signal that asked paysync to stop; 0 while none did.
int StopSignal() noexcept;

/// What the user is told, after "paysync COMMAND: ": "stopped by SIGTERM
/// before it was done; ...".
std::string StopMessage(int signal);

/// The exit status after a stop: 128 + the signal, as a shell reports it.
inline int StopExitCode(int signal) { return 128 + signal; }

constexpr int kStopGraceSeconds = 3;

/// Seconds an attach of the command's own client waits for a server:
/// PAYSYNC_CONNECT_TIMEOUT (a whole number from 1 to 3600), else 10, as
/// the library's.
int ConnectTimeoutSeconds();
/// Seconds each call of the command's own client (a statement, a fetch, a
/// commit) may wait for a server: PAYSYNC_CALL_TIMEOUT (1 to 3600), else
/// 20, as a whole library call may.
int CallTimeoutSeconds();

}  // namespace paysync::cli
