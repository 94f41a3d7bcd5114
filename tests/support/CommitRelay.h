// A TCP relay on 127.0.0.1 between a client and a server of a test's own,
// that cuts a connection at the commit: before the commit reaches the
// server, or after the server has it and before its answer reaches the
// client.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace paysync::testsupport {

/// Where a cut falls.
enum class TCommitCut {
    /// The commit request is dropped, and both sides are closed: the server
    /// never sees the commit.
    BeforeCommit,
    /// The commit goes to the server, and the client's side is closed at
    /// once; the server's side stays open, so the server ends the commit as
    /// on any connection, and its answer is dropped.
    AfterCommit,
    /// The commit goes to the server; both sides are closed Delay later,
    /// whatever has passed by then (the server's answer may have reached the
    /// client, and the server may or may not have the commit done).
    BothAfterDelay,
};

/// Owns its listening socket, its threads and every socket it opened; the
/// destructor closes them all and joins the threads, without raising.
///
/// The wire is encrypted after the login, so the relay cannot read what
/// passes: it knows the commit by its place. Arm is called when the client
/// is about to send the last request before its commit (a test calls it
/// from the log line of the last statement of a payment); the client's
/// next request after the following Answers server answers is taken for
/// the commit. The protocol is request and answer, one at a time, so that
/// is the commit when the last statement takes one round trip.
class TCommitRelay {
public:
    /// Listens on 127.0.0.1 on a free port; each connection is relayed to
    /// 127.0.0.1:serverPort.
    explicit TCommitRelay(int serverPort);
    ~TCommitRelay();
    TCommitRelay(const TCommitRelay&) = delete;
    TCommitRelay& operator=(const TCommitRelay&) = delete;

    int Port() const { return fport; }
    /// "127.0.0.1/PORT:path": path on the server, reached through the relay.
    std::string DatabaseName(const std::string& path) const;

    /// Arms one cut (see the class). Thread-safe.
    void Arm(TCommitCut cut, std::chrono::microseconds delay = {}, int answers = 1);
    /// Disarms a cut that has not fired.
    void Disarm();
    /// While on, a new connection is closed as soon as it is accepted, as
    /// when the server cannot be reached.
    void Refuse(bool on) { frefuse = on; }
    /// How many cuts have fired since the relay was made.
    int Cuts() const { return fcuts.load(); }
    /// Connections accepted since the relay was made.
    int Connections() const { return fconnections.load(); }

private:
    enum class TPhase { Idle, WaitAnswer, WaitCommit };
    struct TPair;

    void Accept();
    void Pump(TPair& pair);

    int fport = 0;
    int fserverPort = 0;
    int flistener = -1;
    int fwake[2] = {-1, -1};  // a pipe: writing to it stops every thread
    std::thread facceptor;

    std::mutex fmutex;
    TPhase fphase = TPhase::Idle;
    TCommitCut fcut = TCommitCut::BeforeCommit;
    std::chrono::microseconds fdelay{0};
    int fanswers = 0;
    std::vector<std::thread> fpumps;

    std::atomic<bool> frefuse{false};
    std::atomic<int> fcuts{0};
    std::atomic<int> fconnections{0};
};

}  // namespace paysync::testsupport
