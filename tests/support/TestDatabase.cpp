// Throwaway databases, made and read through the development client.
#include "tests/support/TestDatabase.h"

#include <iostream>
#include <system_error>

#include "schema/Scripts.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/TestEnvironment.h"

namespace paysync::testsupport {

namespace {

std::filesystem::path EmbeddedFolder() {
    const auto folder = TempFolder() / "db";
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace

TTestDatabase::TTestDatabase() {
    fpath = (EmbeddedFolder() / (UniqueName() + ".fdb")).string();
    fname = fpath;
    devdb::CreateDatabase(fname, flogin);
    fexists = true;
}

TTestDatabase::TTestDatabase(const TPrivateServer& server) : flogin(server.Login()) {
    // The server makes the file itself, so it is its own user's whatever
    // user that is; the folder is open to every user.
    fpath = (server.DatabaseFolder() / (UniqueName() + ".fdb")).string();
    fname = server.DatabaseName(fpath);
    devdb::CreateDatabase(fname, flogin);
    fexists = true;
}

TTestDatabase::~TTestDatabase() {
    if (!fexists) return;
    try {
        Drop();
    } catch (const std::exception& error) {
        // Left open by the test (or its server is gone): the file goes anyway.
        std::error_code ignored;
        std::filesystem::remove(fpath, ignored);
        std::cerr << "note: " << fname << " was not dropped (" << error.what() << "); its file was removed\n";
    }
}

TTestDatabase& TTestDatabase::WithSchema(bool sample) {
    schema::LoadSchema(fname, flogin, sample);
    return *this;
}

void TTestDatabase::Execute(const std::string& sql) { Connect().Execute(sql); }

devdb::TRows TTestDatabase::Query(const std::string& sql) { return Connect().Query(sql); }

devdb::TDevConnection TTestDatabase::Connect() const { return devdb::TDevConnection(fname, flogin); }

void TTestDatabase::Drop() {
    if (!fexists) return;
    devdb::DropDatabase(fname, flogin);
    fexists = false;
}

}  // namespace paysync::testsupport
