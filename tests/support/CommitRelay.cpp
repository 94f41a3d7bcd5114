// The commit relay: one accepting thread, one pumping thread per relayed
// connection, and the cut that the next commit request meets.
#include "tests/support/CommitRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace paysync::testsupport {
namespace {

// Reads errno as it stands, so it must be called straight after the failed call, with nothing
// between them that could change it.
[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A send may take only part of the data, so this goes on from where the last one stopped.
// MSG_NOSIGNAL turns a closed peer into a false result; without it SIGPIPE would end the test
// process.
bool WriteAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// Setting the descriptor to -1 makes a second call harmless. The pump relies on that: a cut may
// close the client's side before the thread closes both.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

struct TCommitRelay::TPair {
    int client = -1;
    int server = -1;
};

TCommitRelay::TCommitRelay(int serverPort) : fserverPort(serverPort) {
    if (::pipe(fwake) != 0) Fail("pipe");
    flistener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (flistener < 0) Fail("socket");
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
    sockaddr_in address = Loopback(0);
    if (::bind(flistener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(flistener, 16) != 0) {
        // Kept first, because the closes below may change errno. They are needed here since no
        // destructor runs when a constructor throws.
        const int error = errno;
        CloseFd(flistener);
        CloseFd(fwake[0]);
        CloseFd(fwake[1]);
        throw std::system_error(error, std::generic_category(), "relay listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(flistener, reinterpret_cast<sockaddr*>(&address), &length);
    fport = ntohs(address.sin_port);
    // Started last, since the thread uses the listener and the pipe at once.
    facceptor = std::thread([this] { Accept(); });
}

TCommitRelay::~TCommitRelay() {
    // No thread reads this byte, so the pipe stays readable and one write wakes the acceptor and
    // every pump.
    const char stop = 's';
    (void)!::write(fwake[1], &stop, 1);
    // The acceptor goes first because it alone adds to fpumps; after this join the vector can no
    // longer grow. The descriptors are closed only when no thread polls them any more.
    if (facceptor.joinable()) facceptor.join();
    for (std::thread& pump : fpumps)
        if (pump.joinable()) pump.join();
    CloseFd(flistener);
    CloseFd(fwake[0]);
    CloseFd(fwake[1]);
}

std::string TCommitRelay::DatabaseName(const std::string& path) const {
    return "127.0.0.1/" + std::to_string(fport) + ":" + path;
}

// With answers 1, one server answer moves WaitAnswer to WaitCommit and the client's next data
// meets the cut. With 0 the very next client data does. A second call replaces a cut still
// waiting.
void TCommitRelay::Arm(TCommitCut cut, std::chrono::microseconds delay, int answers) {
    std::lock_guard<std::mutex> lock(fmutex);
    fcut = cut;
    fdelay = delay;
    fanswers = answers;
    fphase = answers > 0 ? TPhase::WaitAnswer : TPhase::WaitCommit;
}

void TCommitRelay::Disarm() {
    std::lock_guard<std::mutex> lock(fmutex);
    fphase = TPhase::Idle;
}

void TCommitRelay::Accept() {
    for (;;) {
        pollfd fds[2] = {{flistener, POLLIN, 0}, {fwake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int client = ::accept4(flistener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        if (frefuse) {
            ::close(client);
            continue;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(fserverPort);
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (server >= 0) ::close(server);
            ::close(client);
            continue;
        }
        // Small requests must pass at once, as they would without a relay.
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ++fconnections;
        std::lock_guard<std::mutex> lock(fmutex);
        // From here the pump's thread owns both sockets, and closes whichever of them Pump left
        // open.
        fpumps.emplace_back([this, client, server] {
            TPair pair{client, server};
            Pump(pair);
            CloseFd(pair.client);
            CloseFd(pair.server);
        });
    }
}

void TCommitRelay::Pump(TPair& pair) {
    using TClock = std::chrono::steady_clock;
    bool deadlineSet = false;
    TClock::time_point deadline;
    char buffer[65536];
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {fwake[0], POLLIN, 0};
        const nfds_t serverAt = count;
        fds[count++] = {pair.server, POLLIN, 0};
        // 0 stands for "client not polled"; it cannot be mistaken for a real place, as the wake
        // pipe always has index 0.
        const nfds_t clientAt = pair.client >= 0 ? count : 0;
        if (pair.client >= 0) fds[count++] = {pair.client, POLLIN, 0};
        int timeout = -1;
        if (deadlineSet) {
            // Rounds down to whole milliseconds: with 1500 us left poll waits 1 ms, then the last
            // 500 us pass in polls with timeout 0.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
            timeout = left > 0 ? int(left) : 0;
        }
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (deadlineSet && TClock::now() >= deadline) return;  // both sides close on return

        if (clientAt && fds[clientAt].revents) {
            const ssize_t n = ::recv(pair.client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            std::unique_lock<std::mutex> lock(fmutex);
            if (fphase == TPhase::WaitCommit) {
                // Done under the lock that all pumps share, so one Arm cuts one connection only.
                fphase = TPhase::Idle;
                const TCommitCut cut = fcut;
                const auto delay = fdelay;
                lock.unlock();
                ++fcuts;
                if (cut == TCommitCut::BeforeCommit) return;
                if (!WriteAll(pair.server, buffer, n)) return;
                if (cut == TCommitCut::AfterCommit) {
                    CloseFd(pair.client);
                } else {
                    deadlineSet = true;
                    deadline = TClock::now() + delay;
                }
                // Skips the server check for this round; poll reports any unread server data
                // again.
                continue;
            }
            // Released before the send, which may block and would then hold up Arm and the other
            // pumps.
            lock.unlock();
            if (!WriteAll(pair.server, buffer, n)) return;
        }
        if (fds[serverAt].revents) {
            const ssize_t n = ::recv(pair.server, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            // The client's side was cut after the commit: this is the
            // server's answer, which the client must not get; the server has
            // ended the commit, and now its connection ends too.
            if (pair.client < 0) return;
            {
                std::lock_guard<std::mutex> lock(fmutex);
                // Each successful recv counts as one answer: from 2, the first leaves 1 and the
                // second arms the cut. This comes before the forwarding below, so the client
                // cannot react to the answer while the phase is still WaitAnswer.
                if (fphase == TPhase::WaitAnswer && --fanswers <= 0) fphase = TPhase::WaitCommit;
            }
            if (!WriteAll(pair.client, buffer, n)) return;
        }
    }
}

}  // namespace paysync::testsupport
