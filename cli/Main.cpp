// paysync: tries libpaysync.so on a database from the command line.
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Commands.h"

int main(int argc, char** argv) {
    // Only the character type: numbers are read and written with a point
    // whatever the user's locale.
    std::setlocale(LC_CTYPE, "");
    std::vector<std::string> args(argv + 1, argv + argc);
    return paysync::cli::RunProgram(args, std::cout, std::cerr);
}
