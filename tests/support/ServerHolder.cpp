// A program that starts a private server, prints "PID PORT" and waits to be
// killed: shows that the server does not outlive the process that started it.
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "tests/support/PrivateServer.h"
#include "tests/support/TestEnvironment.h"

int main() {
    try {
        paysync::testsupport::SetUpProcessEnvironment();
        paysync::testsupport::TPrivateServer server;
        server.Start();
        std::printf("%d %d\n", static_cast<int>(server.Pid()), server.Port());
        std::fflush(stdout);
        for (;;) pause();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
