// The listening socket that never answers.
#include "tests/support/SilentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace paysync::testsupport {

TSilentServer::TSilentServer() {
    fsocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so sin_port stays 0 and bind lets the kernel pick a free port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The kernel completes handshakes for queued connections without an accept, so a client
    // connects and then waits for a reply. getsockname must follow bind to learn the chosen port.
    if (fsocket < 0 || bind(fsocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fsocket, 16) != 0 || getsockname(fsocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // A throwing constructor never reaches the destructor, so the socket is closed here.
        if (fsocket >= 0) close(fsocket);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    fport = ntohs(address.sin_port);
}

TSilentServer::~TSilentServer() { close(fsocket); }

std::string TSilentServer::Database(const std::string& path) const {
    return "127.0.0.1/" + std::to_string(fport) + ":" + path;
}

}  // namespace paysync::testsupport
