// Finding or building a decimal-comma locale.
#include "tests/support/CommaLocale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Puts the process into a C locale with a decimal comma and takes it out again. The constructor
// tries a list of installed locales, and if none fits it has localedef compile one into a private
// folder and points LOCPATH there. TryLocale decides in both cases, so the object becomes active
// only after localeconv has really reported a comma. These settings belong to the whole process,
// so two such objects should not overlap.
extern char** environ;

namespace paysync::testsupport {
namespace {

// Runs localedef quietly; true when it left the compiled locale behind.
bool BuildLocale(const std::string& dir, const char* source, const char* charmap, const char* name) {
    const std::string out = dir + "/" + name;
    const char* argv[] = {"localedef", "-i", source, "-f", charmap, out.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "localedef", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // No child was started, so there is none to wait for.
    if (rc != 0) return false;
    int status = 0;
    // A signal can interrupt the wait, which is then repeated; otherwise the result might be
    // looked for before localedef has finished.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // localedef exits 1 on mere warnings; what counts is the result.
    return std::filesystem::exists(out + "/LC_NUMERIC");
}

}  // namespace

bool TCommaLocale::TryLocale(const char* name) {
    if (!std::setlocale(LC_ALL, name)) return false;
    if (std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
        factive = true;
        fdescription = name;
        return true;
    }
    // The locale loaded but has no comma, so it is undone before the next name is tried.
    std::setlocale(LC_ALL, "C");
    return false;
}

TCommaLocale::TCommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "ru_RU.UTF-8", "ru_RU.CP1251", "de_DE", "ru_RU", "fr_FR.UTF-8"})
        if (TryLocale(name)) return;

    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/paysync-locale-XXXXXX";
    if (!mkdtemp(pattern)) {
        fdescription = "no decimal-comma locale installed, and no private folder to build one in";
        return;
    }
    // Stored before the build, so the destructor removes the folder even if localedef fails.
    fprivateDir = pattern;
    if (!BuildLocale(fprivateDir, "ru_RU", "CP1251", "ru_RU.CP1251")) {
        fdescription =
            "no decimal-comma locale installed, and localedef could not build ru_RU.CP1251 "
            "(Debian package 'locales' missing?)";
        return;
    }
    if (const char* old = std::getenv("LOCPATH")) {
        fhadLocPath = true;
        // Copied into a string, since the setenv below may invalidate the pointer from getenv.
        foldLocPath = old;
    }
    setenv("LOCPATH", fprivateDir.c_str(), 1);
    if (!TryLocale("ru_RU.CP1251"))
        fdescription = "localedef built ru_RU.CP1251, but it does not load or has no decimal comma";
    else
        fdescription = "ru_RU.CP1251 (built with localedef)";
}

TCommaLocale::~TCommaLocale() {
    std::setlocale(LC_ALL, "C");
    if (!fprivateDir.empty()) {
        if (fhadLocPath)
            setenv("LOCPATH", foldLocPath.c_str(), 1);
        else
            unsetenv("LOCPATH");
        // Selects the form of remove_all that reports errors through its argument, since an
        // exception leaving a destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(fprivateDir, ignored);
    }
}

}  // namespace paysync::testsupport
