// Throwaway databases for tests: one per fixture, dropped at its end.
#pragma once

#include <filesystem>
#include <string>

#include "devdb/DevDatabase.h"

namespace paysync::testsupport {

class TPrivateServer;

/// An empty dialect-1 WIN1251 database made for one test and dropped (its
/// file removed) by the destructor, which never throws. Embedded (a file in
/// the process's temporary folder) by default; on a server, a file in the
/// server's database folder reached through it. Execute and Query go
/// through the development client, a second client beside the product's
/// own connection, with an attachment of their own per call, so they hold
/// nothing open between calls.
class TTestDatabase {
public:
    TTestDatabase();
    explicit TTestDatabase(const TPrivateServer& server);
    ~TTestDatabase();
    TTestDatabase(const TTestDatabase&) = delete;
    TTestDatabase& operator=(const TTestDatabase&) = delete;

    /// What a client gives to open it: the path, or "127.0.0.1/PORT:path".
    const std::string& Name() const { return fname; }
    /// The file on this machine.
    const std::string& Path() const { return fpath; }
    const devdb::TLogin& Login() const { return flogin; }

    /// Loads the development schema, and the sample rows with sample.
    TTestDatabase& WithSchema(bool sample = false);
    void Execute(const std::string& sql);
    devdb::TRows Query(const std::string& sql);
    /// An attachment to hold, e.g. to keep a transaction open.
    devdb::TDevConnection Connect() const;
    /// Drops it now; the destructor then has nothing to do.
    void Drop();

private:
    std::string fname;
    std::string fpath;
    devdb::TLogin flogin;
    bool fexists = false;
};

}  // namespace paysync::testsupport
