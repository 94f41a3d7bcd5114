// The per-process temporary and lock folders of the test programs.
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "tests/support/PrivateServer.h"

namespace paysync::testsupport {

namespace {

// Holds the process's one temporary folder and makes names for files in it. The static path is the
// shared state: empty means not set up, which makes setup repeatable and lets TempFolder call it
// every time. Setup changes the environment of the whole process, so programs started later with
// that environment inherit it.
std::filesystem::path& Folder() {
    static std::filesystem::path folder;
    return folder;
}

}  // namespace

void SetUpProcessEnvironment() {
    if (!Folder().empty()) return;
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so pattern holds the
    // real path afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/paysync-test-" +
                          std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "cannot make the test folder " + pattern);
    // mkdtemp makes the folder with mode 0700, which would shut other users out.
    chmod(pattern.c_str(), 0711);
    const std::filesystem::path folder(pattern);
    std::filesystem::create_directory(folder / "lock");
    setenv("FIREBIRD_LOCK", (folder / "lock").c_str(), 1);
    setenv("TMPDIR", folder.c_str(), 1);
    // Recorded last, so a setup that threw is not taken for a finished one.
    Folder() = folder;
}

void TearDownProcessEnvironment() {
    // Comes before the removal, so that the shared server is not running on a folder being
    // deleted.
    StopSharedServer();
    if (Folder().empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
    Folder().clear();
}

const std::filesystem::path& TempFolder() {
    SetUpProcessEnvironment();
    return Folder();
}

std::string UniqueName(std::string_view stem) {
    static std::atomic<int> counter{0};
    std::string name(stem);
    if (name.empty()) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        name = test ? std::string(test->test_suite_name()) + "." + test->name() : "db";
    }
    // Parameterized names contain slashes: "Modes/TestDatabase_.EachIsItsOwn/Server" becomes
    // "Modes_TestDatabase_.EachIsItsOwn_Server".
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '-';
        if (!plain) c = '_';
    }
    // Cut before the number is added, so long names with the same first 80 characters still
    // differ.
    if (name.size() > 80) name.resize(80);
    return name + "-" + std::to_string(++counter);
}

}  // namespace paysync::testsupport
