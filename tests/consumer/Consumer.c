/* A C host of libpaysync.so: checks the library's version, then records the
 * payment of tax row 101 (receipt 0000412, 120.00 of which 20.00 VAT, on
 * 19 December 2025 at noon, ti_fid 7) with the document roll-up, on the
 * database named by its first argument.
 *
 *   consumer_c DB VERSION    exit 0 when every call succeeded */
#include <paysync.h>
#include <stdio.h>
#include <string.h>

static int Failed(const char *call, char **errorText)
{
    char *message = NULL;
    int failed = 0;
    if (paysync_string_length(*errorText) != 0) {
        fprintf(stderr, "consumer_c: %s: ErrorText %s\n", call, *errorText);
        failed = 1;
    }
    if (SyncLastRaised(&message)) {
        fprintf(stderr, "consumer_c: %s raised: %s\n", call, message ? message : "");
        failed = 1;
    }
    paysync_string_release(&message);
    paysync_string_release(errorText);
    return failed;
}

int main(int argc, char **argv)
{
    char *db, *user, *fnum, *errorText = NULL;
    int failed;
    if (argc != 3) {
        fprintf(stderr, "usage: consumer_c DB VERSION\n");
        return 2;
    }
    if (strcmp(paysync_version(), argv[2]) != 0) {
        fprintf(stderr, "consumer_c: paysync_version() is '%s', want '%s'\n", paysync_version(), argv[2]);
        return 1;
    }
    db = paysync_string_from(argv[1]);
    user = paysync_string_from("SYSDBA");
    fnum = paysync_string_from("0000412");

    InitSyncDLL(db, user, NULL, 0, &errorText);
    failed = Failed("InitSyncDLL", &errorText);
    if (!failed) {
        SyncTaxInfoProc(101, fnum, 1, 0, 120.0, 20.0, 0.0, 120.0, 46010.5, 7, 1, &errorText);
        failed = Failed("SyncTaxInfoProc", &errorText);
        FreeSyncDll();
        failed |= Failed("FreeSyncDll", &errorText);
    }
    paysync_string_release(&db);
    paysync_string_release(&user);
    paysync_string_release(&fnum);
    if (failed)
        return 1;
    printf("libpaysync %s: tax row 101 paid, receipt 0000412\n", paysync_version());
    return 0;
}
