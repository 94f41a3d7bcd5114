// A server that never answers, for tests of waits that must be bounded.
#pragma once

#include <string>

namespace paysync::testsupport {

/// Owns a socket listening on a free port of 127.0.0.1 that accepts
/// nothing and answers nothing: a client connecting to it waits. Closed by
/// the destructor.
class TSilentServer {
public:
    TSilentServer();
    ~TSilentServer();
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;

    int Port() const { return fport; }
    /// "127.0.0.1/PORT:path", a database name on it.
    std::string Database(const std::string& path = "/srv/dms.fdb") const;

private:
    int fsocket = -1;
    int fport = 0;
};

}  // namespace paysync::testsupport
