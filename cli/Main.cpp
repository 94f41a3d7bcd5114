// paysync: tries libpaysync.so on a database from the command line.
#include <clocale>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Stop.h"

namespace {

// A password given on the command line is blanked in the process's own
// argument memory once it has been copied, so that ps and /proc/PID/cmdline
// stop showing it (ISC_PASSWORD never shows there at all).
void HidePassword(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return;
        if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc) {
            std::memset(argv[i + 1], 'x', std::strlen(argv[i + 1]));
            ++i;
        } else if (std::strncmp(argv[i], "--password=", 11) == 0) {
            std::memset(argv[i] + 11, 'x', std::strlen(argv[i] + 11));
        }
    }
}

}  // namespace

// In the sanitizer build the list of what the leak checker left out
// (cmake/LeakSuppressions.cpp) is not printed: stderr is the user's.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread leaves the signals to
    // the one that waits for them.
    paysync::cli::WatchForStop();
    // Only the character type: numbers are read and written with a point
    // whatever the user's locale.
    std::setlocale(LC_CTYPE, "");
    std::vector<std::string> args(argv + 1, argv + argc);
    HidePassword(argc, argv);
    return paysync::cli::RunProgram(args, std::cout, std::cerr);
}
