/* A host that leaves the library in whatever state a failed call left it
 * and exits: loads libpaysync.so, starts it on a database, and kills the
 * server (SIGKILL of SERVERPID) right when the library logs that a
 * statement was refused, that is between the refused statement and the
 * roll-back. It prints the call's ErrorText and raised message, one line
 * each, then returns from main, with or without FreeSyncDll first: the
 * library's teardown at process exit must neither crash nor block.
 *
 * usage: paysync_exit_host LIBRARY DBNAME USER PASSWORD SERVERPID TOID free|exit
 */
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "tests/library/HostLoading.h"

static pid_t serverPid;
static int killed;

static void KillOnRefusal(void *context, const char *line, size_t length)
{
    (void)context;
    if (killed) return;
    /* The manager logs a statement's failure before the call handles it. */
    for (size_t i = 0; i + 19 <= length; ++i)
        if (memcmp(line + i, "ExecSQL exception :", 19) == 0) {
            killed = 1;
            kill(serverPid, SIGKILL);
            return;
        }
}

static void PrintLine(const char *label, const char *s)
{
    printf("%s:", label);
    PrintText(s);
    putchar('\n');
}

int main(int argc, char **argv)
{
    if (argc != 8) {
        fprintf(stderr, "usage: %s LIBRARY DBNAME USER PASSWORD SERVERPID TOID free|exit\n", argv[0]);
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
    __typeof__(&SyncLastRaised) lastRaised = NULL;
    __typeof__(&paysync_set_log_hook) setLogHook = NULL;
    RESOLVE(lib, InitSyncDLL, init);
    RESOLVE(lib, FreeSyncDll, freeDll);
    RESOLVE(lib, SyncTaxInfoProc, tax);
    RESOLVE(lib, SyncLastRaised, lastRaised);
    RESOLVE(lib, paysync_set_log_hook, setLogHook);
    if (!init || !freeDll || !tax || !lastRaised || !setLogHook) return 2;
    serverPid = (pid_t)atoi(argv[5]);

    char *dbName = paysync_string_from(argv[2]), *user = paysync_string_from(argv[3]);
    char *password = paysync_string_from(argv[4]), *errorText = NULL, *message = NULL;
    init(dbName, user, password, 0, &errorText);
    if (errorText) {
        PrintLine("init", errorText);
        return 2;
    }
    setLogHook(KillOnRefusal, NULL);
    char *fnum = paysync_string_from("7001");
    tax(atoi(argv[6]), fnum, 1, 0, 12.5, 0, 0, 12.5, 46010.5, 1, 1, &errorText);
    setLogHook(NULL, NULL);
    printf("killed:%s\n", killed ? "yes" : "no");
    PrintLine("error", errorText);
    PrintLine("raised", lastRaised(&message) ? message : NULL);
    fflush(stdout);
    paysync_string_release(&message);
    paysync_string_release(&errorText);
    paysync_string_release(&fnum);
    paysync_string_release(&dbName);
    paysync_string_release(&user);
    paysync_string_release(&password);
    if (strcmp(argv[7], "free") == 0) freeDll();
    return 0;
}
