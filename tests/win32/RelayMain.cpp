// The commit relay as a program of its own, for the Wine suite: the host
// under Wine asks for a cut through files in a signal folder.
//
//   paysync_commit_relay SERVER_PORT SIGNAL_DIR
//
// Writes SIGNAL_DIR/port with the relay's port. Whenever SIGNAL_DIR/arm
// appears it is removed, a cut after the commit is armed (the commit goes
// to the server, the client's side is closed, the answer dropped) and
// SIGNAL_DIR/armed is written; SIGNAL_DIR/arm-before arms a cut before the
// commit (dropped, both sides closed: the server never has it) the same
// way. Ends when SIGNAL_DIR/stop appears, or after five minutes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/CommitRelay.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SERVER_PORT SIGNAL_DIR\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path signal = argv[2];
    paysync::testsupport::TCommitRelay relay(std::atoi(argv[1]));
    {
        std::ofstream port(signal / "port.part");
        port << relay.Port() << "\n";
    }
    fs::rename(signal / "port.part", signal / "port");
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < end && !fs::exists(signal / "stop")) {
        std::error_code error;
        for (const bool before : {false, true}) {
            if (!fs::remove(signal / (before ? "arm-before" : "arm"), error)) continue;
            relay.Arm(before ? paysync::testsupport::TCommitCut::BeforeCommit
                             : paysync::testsupport::TCommitCut::AfterCommit);
            std::ofstream(signal / "armed") << "1\n";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("relay: %d connections, %d cuts\n", relay.Connections(), relay.Cuts());
    return 0;
}
