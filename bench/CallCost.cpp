// The cost of one call of libpaysync.so as a host sees it, to set beside
// the DLL's under Wine (dll-wine.sh, which runs the cash-desk test host's
// "bench" mode the same way): COUNT tax payments over TCP (taxes FIRST on,
// without the roll-up), or COUNT payment calls refused before any database
// work (no InitSyncDLL), each refusal's message read and released.
//
//   paysync_bench_callcost tax DB FIRST COUNT   (SYSDBA, password in PAYSYNC_BENCH_PASSWORD)
//   paysync_bench_callcost refused COUNT
//
// Prints "KIND COUNT SECONDS" for the timed loop; exits 1 when a call did
// not end as expected.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/paysync.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: paysync_bench_callcost tax DB FIRST COUNT | refused COUNT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const bool tax = argc == 5 && std::strcmp(argv[1], "tax") == 0;
    if (!tax && !(argc == 3 && std::strcmp(argv[1], "refused") == 0)) return Usage();
    const int count = std::atoi(argv[argc - 1]);
    const int32_t first = tax ? std::atoi(argv[3]) : 1;
    char* errorText = nullptr;
    if (tax) {
        const char* password = std::getenv("PAYSYNC_BENCH_PASSWORD");
        if (!password) return Usage();
        char* db = paysync_string_from(argv[2]);
        char* user = paysync_string_from("SYSDBA");
        char* pass = paysync_string_from(password);
        InitSyncDLL(db, user, pass, 0, &errorText);
        paysync_string_release(&db);
        paysync_string_release(&user);
        paysync_string_release(&pass);
        if (errorText) {
            std::fprintf(stderr, "InitSyncDLL: %s\n", errorText);
            return 1;
        }
    }
    int failures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        char* fnum = paysync_string_from(("B" + std::to_string(first + i)).c_str());
        SyncTaxInfoProc(first + i, fnum, 1, 0, 10.0, 0.0, 0.0, 10.0, 46010.0, 1, 0, &errorText);
        char* message = nullptr;
        const bool raised = SyncLastRaised(&message) == 1;
        if (tax ? (raised || errorText) : !raised) {
            if (++failures == 1) std::fprintf(stderr, "call %d: %s\n", i, message ? message : "not refused");
        }
        paysync_string_release(&message);
        paysync_string_release(&fnum);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (tax) FreeSyncDll();
    paysync_string_release(&errorText);
    std::printf("%s %d %.6f\n", tax ? "tax" : "refused", count, took.count());
    return failures ? 1 : 0;
}
