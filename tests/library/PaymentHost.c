/* A cash desk in C for the concurrency tests: loads libpaysync.so, starts
 * it on a database, waits until a "go" file exists, then makes COUNT
 * payments one after the other and prints one line per call:
 * "ok TAG-i" when the call reported nothing, "err TAG-i MESSAGE" when it
 * raised (ErrorText then carries the same message after "Error : ").
 *
 * usage: paysync_payment_host LIBRARY DBNAME USER PASSWORD GOFILE decree|tax ID COUNT TAG
 *   decree: COUNT payments of 1.00 for the decree of document ID
 *   tax:    the tax rows ID .. ID+COUNT-1 paid with 1.00 each, document rolled up
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "tests/library/HostLoading.h"

int main(int argc, char **argv)
{
    if (argc != 10) {
        fprintf(stderr, "usage: %s LIBRARY DBNAME USER PASSWORD GOFILE decree|tax ID COUNT TAG\n", argv[0]);
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    __typeof__(&InitSyncDLL) init = NULL;
    __typeof__(&FreeSyncDll) freeDll = NULL;
    __typeof__(&SyncTaxInfoProc) tax = NULL;
    __typeof__(&SinhTakeInfoProcbyDoc) decree = NULL;
    __typeof__(&SyncLastRaised) lastRaised = NULL;
    RESOLVE(lib, InitSyncDLL, init);
    RESOLVE(lib, FreeSyncDll, freeDll);
    RESOLVE(lib, SyncTaxInfoProc, tax);
    RESOLVE(lib, SinhTakeInfoProcbyDoc, decree);
    RESOLVE(lib, SyncLastRaised, lastRaised);
    if (!init || !freeDll || !tax || !decree || !lastRaised) return 2;

    char *dbName = paysync_string_from(argv[2]), *user = paysync_string_from(argv[3]);
    char *password = paysync_string_from(argv[4]), *errorText = NULL;
    init(dbName, user, password, 0, &errorText);
    if (errorText) {
        fprintf(stderr, "%.*s\n", (int)paysync_string_length(errorText), errorText);
        return 2;
    }
    printf("ready\n");
    fflush(stdout);
    const struct timespec pause = {0, 1000000};
    while (access(argv[5], F_OK) != 0) nanosleep(&pause, NULL);

    const int isDecree = strcmp(argv[6], "decree") == 0;
    const int id = atoi(argv[7]), count = atoi(argv[8]);
    for (int i = 0; i < count; ++i) {
        char text[64];
        snprintf(text, sizeof text, "%s-%d", argv[9], i);
        char *fnum = paysync_string_from(text);
        if (isDecree)
            decree(id, fnum, 0, 1.0, 0, 0, 0, 46010.5, 0, &errorText);
        else
            tax(id + i, fnum, 1, 0, 1.0, 0, 0, 1.0, 46010.5, i, 1, &errorText);
        char *message = NULL;
        if (lastRaised(&message)) {
            printf("err %s ", text);
            PrintText(message);
            putchar('|');
            PrintText(errorText);
            putchar('\n');
        } else
            printf("ok %s%s\n", text, errorText ? " (error text set)" : "");
        paysync_string_release(&message);
        paysync_string_release(&errorText);
        paysync_string_release(&fnum);
    }
    freeDll();
    paysync_string_release(&dbName);
    paysync_string_release(&user);
    paysync_string_release(&password);
    return 0;
}
