// SIGINT and SIGTERM taken by a thread of their own, and the time bounds of
// the command's own client.
#include "cli/Stop.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "devdb/DevDatabase.h"

namespace paysync::cli {

namespace {

std::atomic<int> gSignal{0};

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

const char* SignalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal"; }

int SecondsFrom(const char* variable, int fallback) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > 3600) return fallback;
    return static_cast<int>(value);
}

}  // namespace

void WatchForStop() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        gSignal.store(signal);
        devdb::StopAll();
        sleep(kStopGraceSeconds);
        // Still running: an attach waiting for its connect timeout, a
        // library call running to its own bound, or a read of standard
        // input. A connection ends with the process, and the server rolls
        // its transaction back.
        const std::string line = std::string("paysync: stopped by ") + SignalName(signal) +
                                 "; what was still waiting (an attach, a library call, input) was abandoned (the "
                                 "server rolls back what it had not committed)\n";
        (void)!write(STDERR_FILENO, line.data(), line.size());
        _exit(StopExitCode(signal));
    }).detach();
}

int StopSignal() noexcept { return gSignal.load(); }

std::string StopMessage(int signal) {
    return std::string("stopped by ") + SignalName(signal) +
           " before it was done: nothing more was written, and its open transaction was rolled back";
}

int ConnectTimeoutSeconds() { return SecondsFrom("PAYSYNC_CONNECT_TIMEOUT", 10); }
int CallTimeoutSeconds() { return SecondsFrom("PAYSYNC_CALL_TIMEOUT", 20); }

}  // namespace paysync::cli
