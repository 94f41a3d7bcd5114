/* The cash desk as the tests see it: a host program that loads paysync.dll,
 * finds its five exports by name and calls them the way a host built with
 * the Delphi run-time library does (CashDeskCall.S), with long strings made
 * through borlndmm.dll (our stand-in, which counts the live blocks). Every
 * call checks that the stack is balanced and that EBX, ESI, EDI, EBP and the
 * x87 control word come back unchanged; raised failures are caught in our
 * own SEH frame and freed through their class, as the host's except block
 * does. The lines of the action log are read from the debugger channel.
 *
 *   CashDesk.exe packages|bare|noclient|commitcut|bounds|serverloss
 *   CashDesk.exe bench tax FIRST COUNT | bench refused COUNT
 *
 * "packages" loads the stand-ins of rtl70.bpl and vcl70.bpl first, so the
 * library raises objects of their Exception class and hands the window
 * handle to their Application; "bare" runs without them; "noclient" runs
 * where no client library can be loaded and only starts and stops;
 * "serverloss" starts, then waits in PAYSYNC_WINE_SIGNAL (a folder) for the
 * driver to stop the server, and probes and stops; "commitcut" pays a
 * decree whose commit answer the driver's relay drops, then one whose
 * commit it drops while another desk pays the same; "bounds" sets the
 * time bounds at run time and has the driver freeze, kill and restart the
 * server, delete the attachment and shut the database down at points of
 * its calls (requests in PAYSYNC_WINE_SIGNAL), and pays from two threads
 * at once; "bench" times calls (RunBench). The database comes
 * from PAYSYNC_WINE_DB, PAYSYNC_WINE_USER and PAYSYNC_WINE_PASSWORD. The
 * program writes one line per failed check and exits with 1 when any
 * failed. The driver (RunWine.sh) checks the database afterwards. */
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "CashDesk.h"
#include "DelphiClass.h"

#ifndef DBG_PRINTEXCEPTION_C
#define DBG_PRINTEXCEPTION_C 0x40010006
#endif

static volatile LONG gChecks;
static volatile LONG gFailed;

/* Safe from the host threads of the "bounds" mode. */
static void Check(int ok, const char* format, ...) {
    InterlockedIncrement(&gChecks);
    if (ok) return;
    InterlockedIncrement(&gFailed);
    va_list args;
    va_start(args, format);
    fputs("FAILED: ", stdout);
    vprintf(format, args);
    fputc('\n', stdout);
    va_end(args);
    fflush(stdout);
}

/* ---- The debugger channel ------------------------------------------------ */

enum { kMaxLines = 1024 };
static char* gLines[kMaxLines];
static int gLineCount;

/* OutputDebugStringA raises DBG_PRINTEXCEPTION_C with the length (zero
 * included) and the text, which a debugger reads; we read it first. */
/* The commit cut: at the first line containing gArmAt the relay beside
 * the driver is asked, through the signal folder, to cut the next commit,
 * and the library's thread waits here until it has armed. */
static const char* gArmAt;
static const char* gArmName = "arm"; /* "arm-before": the commit is dropped before the server has it */
static const char* gRelaySignal;
static int gArmed;

static void ArmRelay(void) {
    char arm[MAX_PATH], armed[MAX_PATH];
    snprintf(arm, sizeof arm, "%s\\%s", gRelaySignal, gArmName);
    snprintf(armed, sizeof armed, "%s\\armed", gRelaySignal);
    DeleteFileA(armed); /* left from an earlier cut */
    HANDLE file = CreateFileA(arm, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    CloseHandle(file);
    for (int i = 0; i < 5000 && !gArmed; ++i) {
        if (GetFileAttributesA(armed) != INVALID_FILE_ATTRIBUTES) gArmed = 1;
        else Sleep(1);
    }
}

/* The driver's harms (the "bounds" and "commitcut" modes): at the first
 * line containing gHarmAt, gBeforeHarm (when set) and then Ask(gHarm) are
 * made from inside the library's call, and the time is kept. */
static const char* gHarmAt;
static const char* gHarm;
static int gHarmWait;
static int gHarmDone;
static double gHarmedAt;
static void (*gBeforeHarm)(void);
static int Ask(const char* request, int wait);
static double Seconds(void);

static LONG CALLBACK ReadDebugChannel(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2 &&
        gLineCount < kMaxLines) {
        const size_t size = (size_t)record->ExceptionInformation[0];
        const char* text = (const char*)record->ExceptionInformation[1];
        char* line = malloc(size + 1);
        if (line) {
            memcpy(line, text, size);
            line[size] = 0;
            gLines[gLineCount++] = line;
            if (gArmAt && strstr(line, gArmAt)) {
                gArmAt = NULL;
                ArmRelay();
            }
            if (gHarmAt && strstr(line, gHarmAt)) {
                gHarmAt = NULL;
                if (gBeforeHarm) gBeforeHarm();
                gHarmDone = Ask(gHarm, gHarmWait);
                gHarmedAt = Seconds();
            }
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

/* The first line from index from on that contains text, or -1. */
static int FindLine(int from, const char* text) {
    for (int i = from < 0 ? 0 : from; i < gLineCount; ++i)
        if (strstr(gLines[i], text)) return i;
    return -1;
}

/* "dd.mm.yyyy hh:nn:ss.zzz  - : " */
static int HasTimeStamp(const char* line) {
    static const char pattern[] = "00.00.0000 00:00:00.000  - : ";
    for (size_t i = 0; i < sizeof pattern - 1; ++i) {
        if (pattern[i] == '0') {
            if (line[i] < '0' || line[i] > '9') return 0;
        } else if (line[i] != pattern[i]) {
            return 0;
        }
    }
    return 1;
}

/* ---- Long strings through borlndmm.dll ----------------------------------- */

typedef REGISTER void* (*TGetMem)(int32_t size);
typedef REGISTER int32_t (*TFreeMem)(void* block);
typedef int32_t(__stdcall* TCounter)(void);

static TGetMem gGetMem;
static TFreeMem gFreeMem;
static TCounter gLiveBlocks;
static TCounter gForeignFrees;
static void(__stdcall* gFailAfter)(int32_t allocations);

static int32_t RefCount(const char* s) { return s ? ((const int32_t*)s)[-2] : 0; }
static int32_t Length(const char* s) { return s ? ((const int32_t*)s)[-1] : 0; }

static char* NewString(const char* text) {
    const int32_t length = (int32_t)strlen(text);
    if (!length) return NULL;
    int32_t* block = gGetMem(8 + length + 1);
    if (!block) {
        puts("out of memory");
        exit(2);
    }
    block[0] = 1;
    block[1] = length;
    memcpy(block + 2, text, (size_t)length + 1);
    return (char*)(block + 2);
}

/* The host's assignment of '' to a string variable. */
static void ClearString(char** s) {
    if (*s && RefCount(*s) > 0 && --((int32_t*)*s)[-2] == 0) gFreeMem((int32_t*)*s - 2);
    *s = NULL;
}

/* A string constant of the host: count -1, never changed or freed. */
typedef struct {
    int32_t refCount, length;
    char chars[256];
} TConstant;

static char* MakeConstant(TConstant* c, const char* text) {
    c->refCount = -1;
    c->length = (int32_t)strlen(text);
    snprintf(c->chars, sizeof c->chars, "%s", text);
    return c->length ? c->chars : NULL;
}

/* The text of a string, for comparing. */
static const char* Text(const char* s) { return s ? s : ""; }

static int StartsWith(const char* s, const char* prefix) { return strncmp(Text(s), prefix, strlen(prefix)) == 0; }

/* ---- Calls in the register convention ------------------------------------ */

static volatile LONG gCallNumber;
/* The caller of this thread: a second host thread calls through a copy of
 * CallRegister of its own (CashDeskCall2.S), as the first is not reentrant. */
static __thread int (*tCallRegister)(const TRegisterCall*, TRegisterOutcome*) = CallRegister;

/* Calls proc and checks what every call must keep; returns the outcome. */
static TRegisterOutcome Call(const char* name, void* proc, uint32_t eax, uint32_t edx, uint32_t ecx,
                             const uint32_t* stack, int32_t words, int expectRaise) {
    /* Every alignment the host's 4-byte stack can give, in turn. */
    TRegisterCall call = {proc, eax, edx, ecx, stack, words, (InterlockedIncrement(&gCallNumber) % 4) * 4};
    TRegisterOutcome out;
    memset(&out, 0, sizeof out);
    const int raised = tCallRegister(&call, &out);
    Check((out.loadedControlWord & ~0x40u) == kHostControlWord, "%s: called under control word $1332 (%04x)", name,
          out.loadedControlWord);
    if (expectRaise >= 0)
        Check(raised == expectRaise, "%s: %s", name, expectRaise ? "an exception reaches the host" : "returns without raising");
    if (!raised) {
        Check(out.espDelta == 0, "%s: removes its %d stack bytes (ESP moved by %d)", name, words * 4, out.espDelta);
        Check(out.ebx == kSentinelEbx && out.esi == kSentinelEsi && out.edi == (uint32_t)kSentinelEdi &&
                  out.ebp == kSentinelEbp,
              "%s: EBX ESI EDI EBP kept (%08x %08x %08x %08x)", name, out.ebx, out.esi, out.edi, out.ebp);
        Check(out.controlWord == out.loadedControlWord, "%s: control word kept (%04x, was %04x)", name,
              out.controlWord, out.loadedControlWord);
        /* A value left on the x87 stack, or an exception left pending, traps
         * in the host's next floating-point instruction. */
        Check(out.tagWord == 0xFFFF, "%s: the x87 stack is left empty (tag word %04x)", name, out.tagWord);
        Check((out.statusWord & 0x80) == 0, "%s: no x87 exception left pending (status word %04x)", name,
              out.statusWord);
    } else {
        Check(out.excFlags & EXCEPTION_NONCONTINUABLE, "%s: raised noncontinuable", name);
        Check(out.excArgCount == 7, "%s: raised with 7 arguments (%u)", name, out.excArgCount);
        Check(out.excArgs[1] != 0, "%s: raised an object", name);
        Check(out.excArgs[2] == kSentinelEbx && out.excArgs[3] == kSentinelEsi &&
                  out.excArgs[4] == (uint32_t)kSentinelEdi,
              "%s: raised with the host's EBX ESI EDI", name);
        Check(out.raiseControlWord == out.loadedControlWord, "%s: raised under the host's control word (%04x, was %04x)",
              name, out.raiseControlWord, out.loadedControlWord);
    }
    return out;
}

/* A Double as two stack words, in the order they are pushed. */
static void PushDouble(uint32_t* words, int* n, double value) {
    uint32_t halves[2];
    memcpy(halves, &value, sizeof halves);
    words[(*n)++] = halves[1];
    words[(*n)++] = halves[0];
}

/* ---- The exports --------------------------------------------------------- */

typedef struct {
    void* sinhTakeInfoProcbyDoc;
    void* syncTaxInfoProc;
    void* testDB;
    void* freeSyncDll;
    void* initSyncDLL;
} TExports;

static TExports gDll;

static void InitSyncDLL(char* db, char* user, char* password, uint32_t appHandle, char** errorText, const char* what) {
    const uint32_t stack[] = {appHandle, (uint32_t)(uintptr_t)errorText};
    Call(what, gDll.initSyncDLL, (uint32_t)(uintptr_t)db, (uint32_t)(uintptr_t)user, (uint32_t)(uintptr_t)password,
         stack, 2, 0);
}

static int TestDB(const char* what) {
    /* Garbage in the registers the procedure takes no parameters from. */
    TRegisterOutcome out = Call(what, gDll.testDB, 0xFFFFFF00, 0x12345678, 0x9ABCDEF0, NULL, 0, 0);
    Check((out.eax & 0xFF) <= 1, "%s: Boolean result 0 or 1 in AL (%02x)", what, out.eax & 0xFF);
    return (int)(out.eax & 0xFF);
}

typedef struct {
    int32_t toId;
    char* fnum;
    uint32_t writePayment, markCancelled; /* Booleans count by their low byte */
    double paidSum, dds, lihvi, fallSum, fdate;
    int32_t fid;
    uint32_t updateDocument;
} TTaxPayment;

static TRegisterOutcome SyncTaxInfoProc(const TTaxPayment* p, char** errorText, int expectRaise, const char* what) {
    uint32_t stack[14];
    int n = 0;
    stack[n++] = p->markCancelled;
    PushDouble(stack, &n, p->paidSum);
    PushDouble(stack, &n, p->dds);
    PushDouble(stack, &n, p->lihvi);
    PushDouble(stack, &n, p->fallSum);
    PushDouble(stack, &n, p->fdate);
    stack[n++] = (uint32_t)p->fid;
    stack[n++] = p->updateDocument;
    stack[n++] = (uint32_t)(uintptr_t)errorText;
    return Call(what, gDll.syncTaxInfoProc, (uint32_t)p->toId, (uint32_t)(uintptr_t)p->fnum, p->writePayment, stack, n,
                expectRaise);
}

static TRegisterOutcome SinhTakeInfoProcbyDoc(int32_t documentId, char* fnum, uint32_t markCancelled, double paidSum,
                                              double fdate, char** errorText, int expectRaise, const char* what) {
    uint32_t stack[12];
    int n = 0;
    PushDouble(stack, &n, paidSum);
    for (int i = 0; i < 3; ++i) { /* not read: signalling NaNs, which would trap if loaded */
        stack[n++] = 0x7FF00000;
        stack[n++] = 0x00000001;
    }
    PushDouble(stack, &n, fdate);
    stack[n++] = 0xDEADBEEF; /* not read */
    stack[n++] = (uint32_t)(uintptr_t)errorText;
    return Call(what, gDll.sinhTakeInfoProcbyDoc, (uint32_t)documentId, (uint32_t)(uintptr_t)fnum, markCancelled,
                stack, n, expectRaise);
}

/* ---- A raised object, as the host's `on E: Exception do` sees it --------- */

static const char* ShortName(const void* cls, char* buffer) {
    const unsigned char* name = VmtOf(cls)->className;
    memcpy(buffer, name + 1, name[0]);
    buffer[name[0]] = 0;
    return buffer;
}

/* Checks the raised object and frees it through its class; returns a copy
 * of its Message (the caller frees it). */
static char* HandleRaised(const TRegisterOutcome* raised, void* hostExceptionClass, const char* what) {
    void* object = (void*)(uintptr_t)raised->excArgs[1];
    if (!object) return strdup("");
    void* cls = ClassOf(object);
    char name[256];
    if (hostExceptionClass) {
        Check(cls == hostExceptionClass, "%s: the object is of the host's Exception class", what);
    } else {
        /* No package: a class of the library's own that `on E: Exception`
         * matches by name. */
        Check(strcmp(ShortName(cls, name), "Exception") == 0, "%s: class named Exception (%s)", what, name);
        Check(VmtOf(cls)->instanceSize == 12, "%s: instance size 12 (%d)", what, VmtOf(cls)->instanceSize);
        void* parent = ParentOf(cls);
        Check(parent && strcmp(ShortName(parent, name), "TObject") == 0 && !ParentOf(parent),
              "%s: parent TObject, the root", what);
    }
    const char* message = ((char* const*)object)[1];
    Check(message && RefCount(message) >= 1 && Length(message) == (int32_t)strlen(message),
          "%s: Message is a counted long string", what);
    char* copy = strdup(Text(message));

    /* The host frees the object after its handler: Destroy with DL = 1.
     * The Message may share its block with a holder in the library (the
     * manager keeps the last failure's message): then only its reference
     * goes. */
    const int32_t liveBefore = gLiveBlocks();
    const int32_t count = RefCount(message);
    Call("Destroy", VmtOf(cls)->destroy, (uint32_t)(uintptr_t)object, 1, 0, NULL, 0, 0);
    if (count == 1)
        Check(gLiveBlocks() == liveBefore - 2, "%s: Destroy frees the object and its Message (%d -> %d blocks)", what,
              liveBefore, gLiveBlocks());
    else
        Check(gLiveBlocks() == liveBefore - 1 && RefCount(message) == count - 1,
              "%s: Destroy frees the object and gives back its reference on the Message (%d -> %d blocks)", what,
              liveBefore, gLiveBlocks());
    return copy;
}

/* ---- The outcome of a call in the raised Exception's HelpContext --------- */

/* The outcome numbers of include/paysync.h and paysync.pas (stable). */
enum {
    kOutcomeNoRow = 1,
    kOutcomeNotDecree = 3,
    kOutcomeInvalidInput = 10,
    kOutcomeNotOpen = 11,
    kOutcomeDecreeFull = 12,
    kOutcomeRowHeld = 20,
    kOutcomeNotStored = 21,
    kOutcomeUnknown = 22,
    kOutcomeTimedOut = 23,
    kOutcomeFailed = 30,
};

typedef struct {
    const char* what;
    int decree;          /* SinhTakeInfoProcbyDoc, else SyncTaxInfoProc */
    int32_t id;          /* ToId or DocumentId */
    const char* fnum;
    double paidSum;
    int32_t outcome;     /* a success (below 10) raises nothing */
} TOutcomeCase;

/* Each call through the export, with the host's Exception class (when the
 * packages are loaded) or the library's look-alike: a failure's number in
 * HelpContext, its ErrorText "Error : " and the Message; a success raises
 * nothing and leaves ErrorText empty. None of them writes a row (the
 * driver checks taxes 102 and 105, decree 2002 and documents 2003 and
 * 2004); the driver holds tax 105 in a transaction of its own. */
static void CheckOutcomeNumbers(const TOutcomeCase* cases, int count, void* hostExceptionClass) {
    for (int i = 0; i < count; ++i) {
        const TOutcomeCase* c = &cases[i];
        char* fnum = NewString(c->fnum);
        char* errorText = NULL;
        const int raises = c->outcome >= 10;
        TRegisterOutcome out;
        if (c->decree) {
            out = SinhTakeInfoProcbyDoc(c->id, fnum, 0, c->paidSum, 46010.0, &errorText, raises, c->what);
        } else {
            const TTaxPayment payment = {c->id, fnum, 1, 0, c->paidSum, 0.0, 0.0, c->paidSum, 46010.0, 1, 0};
            out = SyncTaxInfoProc(&payment, &errorText, raises, c->what);
        }
        if (out.raised) {
            const void* object = (const void*)(uintptr_t)out.excArgs[1];
            const int32_t helpContext = object ? ((const int32_t*)object)[2] : -1;
            Check(helpContext == c->outcome, "%s: HelpContext is the outcome %d (%d)", c->what, c->outcome,
                  helpContext);
            char* message = HandleRaised(&out, hostExceptionClass, c->what);
            char expected[2048];
            snprintf(expected, sizeof expected, "Error : %s", message);
            Check(*message && strcmp(Text(errorText), expected) == 0,
                  "%s: ErrorText is \"Error : \" and the Message (%s)", c->what, Text(errorText));
            free(message);
        } else {
            Check(errorText == NULL, "%s: ErrorText stays empty (%s)", c->what, Text(errorText));
        }
        ClearString(&errorText);
        ClearString(&fnum);
    }
}

/* ---- The cash desk's day ------------------------------------------------- */

/* Tells the driver we are connected (file "ready" in folder), then waits up
 * to a minute for its "go": the server is gone by then. */
static int WaitForServerLoss(const char* folder) {
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\ready", folder);
    HANDLE ready = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    Check(ready != INVALID_HANDLE_VALUE, "the ready file is written (%s)", path);
    if (ready == INVALID_HANDLE_VALUE) return 0;
    CloseHandle(ready);
    snprintf(path, sizeof path, "%s\\go", folder);
    for (int i = 0; i < 600; ++i) {
        if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return 1;
        Sleep(100);
    }
    Check(0, "the driver stopped the server within a minute");
    return 0;
}

/* A second desk's probe on a thread of its own, made 0.5 s after the
 * thread starts. TestDB takes no parameters, so a plain call reaches its
 * register-convention entry (CallRegister keeps its state in one place and
 * serves one thread). What it answered and how long it took. */
typedef struct {
    uint8_t answer;
    ULONGLONG took;
} TSecondDesk;

static DWORD WINAPI SecondDesk(void* context) {
    TSecondDesk* desk = (TSecondDesk*)context;
    Sleep(500);
    const ULONGLONG started = GetTickCount64();
    desk->answer = ((uint8_t(*)(void))gDll.testDB)();
    desk->took = GetTickCount64() - started;
    return 0;
}

/* Writes file told in folder, then waits up to a minute for the driver's
 * file awaited. */
static int WaitForDriver(const char* folder, const char* told, const char* awaited) {
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s", folder, told);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    Check(file != INVALID_HANDLE_VALUE, "the file %s is written", path);
    if (file == INVALID_HANDLE_VALUE) return 0;
    CloseHandle(file);
    snprintf(path, sizeof path, "%s\\%s", folder, awaited);
    for (int i = 0; i < 600; ++i) {
        if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return 1;
        Sleep(100);
    }
    Check(0, "the driver answered %s with %s within a minute", told, awaited);
    return 0;
}

static const char* Env(const char* name) {
    const char* value = getenv(name);
    if (!value) {
        printf("%s is not set\n", name);
        exit(2);
    }
    return value;
}

/* ---- The time bounds, a server killed, two host threads ("bounds") ------- */

static const char* gSignal; /* the driver's folder (PAYSYNC_WINE_SIGNAL) */

/* Writes REQUEST.req into the signal folder; with wait, waits up to a
 * minute for the driver's REQUEST.done. The driver freezes the server
 * (freeze, and freezelater: 0.8 s after the request), lets it go on
 * (thaw), kills it (kill; killlater 0.8 s after the request, killstartlater
 * and started again at once) or starts it again (start); it deletes the
 * other attachments (detach), shuts the database down (shutdown) and
 * brings it back (online); it makes another desk's payment (race). */
static int Ask(const char* request, int wait) {
    char path[MAX_PATH], done[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s.req", gSignal, request);
    snprintf(done, sizeof done, "%s\\%s.done", gSignal, request);
    DeleteFileA(done);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    Check(file != INVALID_HANDLE_VALUE, "the request %s is written", path);
    if (file == INVALID_HANDLE_VALUE) return 0;
    CloseHandle(file);
    if (!wait) return 1;
    for (int i = 0; i < 60000; ++i) {
        if (GetFileAttributesA(done) != INVALID_FILE_ATTRIBUTES) {
            DeleteFileA(done);
            return 1;
        }
        Sleep(1);
    }
    Check(0, "the driver answered %s within a minute", request);
    return 0;
}

static double Seconds(void) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

typedef struct {
    int raised;
    char message[1024]; /* the raised object's Message */
    int32_t helpContext; /* the raised object's HelpContext: the outcome */
    double took;        /* seconds */
} TPaid;

/* A tax payment without the roll-up (FNum "P" and toId, 10.00), timed;
 * a raised failure is checked (ErrorText "Error : " and its Message) and
 * freed. */
static TPaid PayTax(int32_t toId, char** errorText, int checkBlocks, const char* what) {
    char text[32];
    snprintf(text, sizeof text, "P%d", toId);
    char* fnum = NewString(text);
    const TTaxPayment payment = {toId, fnum, 1, 0, 10.0, 0.0, 0.0, 10.0, 46010.0, 1, 0};
    TPaid paid;
    memset(&paid, 0, sizeof paid);
    const double start = Seconds();
    TRegisterOutcome out = SyncTaxInfoProc(&payment, errorText, -1, what);
    paid.took = Seconds() - start;
    paid.raised = (int)out.raised;
    if (out.raised) {
        paid.helpContext = ((const int32_t*)(uintptr_t)out.excArgs[1])[2];
        char* message = checkBlocks ? HandleRaised(&out, NULL, what) : strdup(Text(((char* const*)(uintptr_t)out.excArgs[1])[1]));
        if (!checkBlocks)
            Call("Destroy", VmtOf(ClassOf((void*)(uintptr_t)out.excArgs[1]))->destroy, out.excArgs[1], 1, 0, NULL, 0, 0);
        snprintf(paid.message, sizeof paid.message, "%s", message);
        char expected[1100];
        snprintf(expected, sizeof expected, "Error : %s", message);
        Check(*message && strcmp(Text(*errorText), expected) == 0, "%s: ErrorText is \"Error : \" and the Message (%s)",
              what, Text(*errorText));
        free(message);
    }
    printf("  %s: %.2f s%s%s\n", what, paid.took, paid.raised ? ", raised: " : "", paid.message);
    ClearString(&fnum);
    return paid;
}

static void ExpectPaid(const TPaid* paid, char* const* errorText, const char* what) {
    Check(!paid->raised && *errorText == NULL, "%s succeeds (%s)", what, paid->message);
    Check(paid->took < 3.0, "%s: within 3 s (%.2f s)", what, paid->took);
}

/* Cut by a bound of `bound` s, whose variable the message names; a cut at
 * the call bound does not come before it. */
static void ExpectCut(const TPaid* paid, double bound, const char* variable, int notBefore, const char* what) {
    Check(paid->raised, "%s: raises", what);
    Check(strstr(paid->message, "did not answer in time") && strstr(paid->message, variable),
          "%s: the message says the server did not answer and names %s (%s)", what, variable, paid->message);
    Check(paid->took < bound + 2.0, "%s: ends within %.0f s and 2 s (%.2f s)", what, bound, paid->took);
    if (notBefore) Check(paid->took >= bound - 0.1, "%s: not cut before its bound (%.2f s)", what, paid->took);
}

typedef struct {
    int32_t toId;
    int second; /* calls through CallRegister2 */
    HANDLE go;
    TPaid paid;
    char* errorText;
} TPayer;

static DWORD WINAPI PayFromThread(void* argument) {
    TPayer* payer = argument;
    if (payer->second) tCallRegister = CallRegister2;
    WaitForSingleObject(payer->go, INFINITE);
    payer->paid = PayTax(payer->toId, &payer->errorText, 0, payer->second ? "the second thread's payment" : "the first thread's payment");
    return 0;
}

/* The bounds are set through the process's environment once the library
 * runs, as a host does: PAYSYNC_CONNECT_TIMEOUT 1 s, PAYSYNC_CALL_TIMEOUT
 * 3 s. The driver checks the taxes 111 to 121 afterwards. */
static void RunBounds(char* db, char* user, char* password, uint32_t appHandle) {
    gSignal = Env("PAYSYNC_WINE_SIGNAL");
    char* errorText = NULL;
    InitSyncDLL(db, user, password, appHandle, &errorText, "InitSyncDLL");
    Check(errorText == NULL, "InitSyncDLL succeeds (%s)", Text(errorText));
    Check(getenv("PAYSYNC_CALL_TIMEOUT") == NULL && getenv("PAYSYNC_CONNECT_TIMEOUT") == NULL,
          "the bounds are not in the environment the host started with");
    SetEnvironmentVariableA("PAYSYNC_CONNECT_TIMEOUT", "1");
    SetEnvironmentVariableA("PAYSYNC_CALL_TIMEOUT", "3");

    /* Frozen right before the payment statement: cut at the call bound;
     * nothing stored (tax 111), and the next payment works. */
    gHarmAt = "Update TaxInfo set ti_fnum", gHarm = "freeze", gHarmWait = 1, gHarmDone = 0;
    TPaid paid = PayTax(111, &errorText, 1, "payment, server frozen at its statement");
    Check(gHarmDone, "the server was frozen at the payment statement");
    ExpectCut(&paid, 3, "PAYSYNC_CALL_TIMEOUT", 1, "payment, server frozen at its statement");
    Check(paid.helpContext == kOutcomeTimedOut, "payment, server frozen at its statement: HelpContext TIMED_OUT (%d)",
          paid.helpContext);
    Ask("thaw", 1);
    paid = PayTax(112, &errorText, 1, "the next payment once the server goes on");
    ExpectPaid(&paid, &errorText, "the next payment once the server goes on");

    /* Frozen between calls: the next call connects, and gives up at the
     * connect timeout; TestDB answers False; once the server goes on the
     * same manager pays. */
    Ask("freeze", 1);
    paid = PayTax(113, &errorText, 1, "payment, server frozen before the connect");
    ExpectCut(&paid, 1, "PAYSYNC_CONNECT_TIMEOUT", 0, "payment, server frozen before the connect");
    Check(paid.helpContext == kOutcomeTimedOut, "payment, server frozen before the connect: HelpContext TIMED_OUT (%d)",
          paid.helpContext);
    double start = Seconds();
    Check(TestDB("TestDB, server frozen") == 0, "TestDB against a frozen server answers False");
    Check(Seconds() - start < 3.0, "TestDB against a frozen server ends within 3 s (%.2f s)", Seconds() - start);
    Ask("thaw", 1);
    paid = PayTax(113, &errorText, 1, "the same payment once the server goes on");
    ExpectPaid(&paid, &errorText, "the same payment once the server goes on");

    /* Killed at the payment statement, and started again: the call fails at
     * once, not by a bound; the next one pays through the same manager. */
    gHarmAt = "Update TaxInfo set ti_fnum", gHarm = "kill", gHarmWait = 1, gHarmDone = 0;
    paid = PayTax(114, &errorText, 1, "payment, server killed at its statement");
    Check(gHarmDone, "the server was killed at the payment statement");
    Check(paid.raised && !strstr(paid.message, "did not answer in time"), "%s: fails for the lost connection (%s)",
          "payment, server killed at its statement", paid.message);
    Check(paid.took < 3.0, "payment, server killed at its statement: fails within 3 s (%.2f s)", paid.took);
    Check(paid.helpContext == kOutcomeNotStored, "payment, server killed at its statement: HelpContext NOT_STORED (%d)",
          paid.helpContext);
    Ask("start", 1);
    paid = PayTax(114, &errorText, 1, "the same payment once the server is started again");
    ExpectPaid(&paid, &errorText, "the same payment once the server is started again");

    /* Frozen during the commit: the server works on the commit of tax 115
     * for 2.5 s (a trigger) and is frozen 0.8 s after the payment statement
     * was sent. The call is cut at its bound and cannot know whether the
     * commit was stored; the driver finds the payment whole or not at all. */
    gHarmAt = "Update TaxInfo set ti_fnum", gHarm = "freezelater", gHarmWait = 0, gHarmDone = 0;
    paid = PayTax(115, &errorText, 1, "payment, server frozen during its commit");
    Check(gHarmDone, "the freeze was asked for at the payment statement");
    ExpectCut(&paid, 3, "PAYSYNC_CALL_TIMEOUT", 1, "payment, server frozen during its commit");
    Check(strstr(paid.message, "outcome of the commit is unknown") != NULL,
          "payment, server frozen during its commit: the outcome is unknown (%s)", paid.message);
    Check(paid.helpContext == kOutcomeUnknown, "payment, server frozen during its commit: HelpContext UNKNOWN (%d)",
          paid.helpContext);
    Ask("thaw", 1);

    /* Two host threads paying at once: the calls run one after the other,
     * both pay. */
    TPayer payers[2] = {{116, 0, NULL, {0}, NULL}, {117, 1, NULL, {0}, NULL}};
    HANDLE go = CreateEventA(NULL, TRUE, FALSE, NULL);
    HANDLE threads[2];
    const int firstLine = gLineCount;
    for (int i = 0; i < 2; ++i) {
        payers[i].go = go;
        threads[i] = CreateThread(NULL, 0, PayFromThread, &payers[i], 0, NULL);
        Check(threads[i] != NULL, "host thread %d starts", i);
    }
    start = Seconds();
    SetEvent(go);
    WaitForMultipleObjects(2, threads, TRUE, 60000);
    printf("  two host threads: %.2f s\n", Seconds() - start);
    for (int i = 0; i < 2; ++i) {
        CloseHandle(threads[i]);
        ExpectPaid(&payers[i].paid, &payers[i].errorText, i ? "the second thread's payment" : "the first thread's payment");
        ClearString(&payers[i].errorText);
    }
    CloseHandle(go);
    {
        /* One call after the other: the statements of one payment, from
         * its first read to its update, do not meet those of the other. */
        const int read116 = FindLine(firstLine, "where TI_TOID = 116");
        const int update116 = FindLine(firstLine, "set ti_fnum = \"P116\"");
        const int read117 = FindLine(firstLine, "where TI_TOID = 117");
        const int update117 = FindLine(firstLine, "set ti_fnum = \"P117\"");
        Check(read116 >= 0 && update116 > read116 && read117 >= 0 && update117 > read117 &&
                  (update116 < read117 || update117 < read116),
              "the threads' calls ran one after the other (lines %d-%d and %d-%d)", read116, update116, read117,
              update117);
    }

    /* Killed 0.8 s into the 2.5 s commit of tax 118 and started again at
     * once: the read-back, tried again within the bound, finds the rows as
     * they were, and the call says "not stored" before its bound. */
    gHarmAt = "Update TaxInfo set ti_fnum", gHarm = "killstartlater", gHarmWait = 0, gHarmDone = 0;
    paid = PayTax(118, &errorText, 1, "payment, server killed during its commit and started again");
    Check(gHarmDone, "the kill was asked for at the payment statement of tax 118");
    Check(paid.raised && paid.helpContext == kOutcomeNotStored &&
              StartsWith(paid.message, "The payment was not stored and can be made again"),
          "payment, server killed during its commit and started again: not stored, HelpContext NOT_STORED (%d: %s)",
          paid.helpContext, paid.message);
    Check(paid.took > 0.7 && paid.took < 2.9,
          "payment, server killed during its commit and started again: settled after the kill, before the 3 s bound "
          "(%.2f s)", paid.took);

    /* Killed the same way and left down (tax 120): the read-back finds no
     * server within the bound, so the outcome stays unknown, at the bound. */
    gHarmAt = "Update TaxInfo set ti_fnum", gHarm = "killlater", gHarmWait = 0, gHarmDone = 0;
    paid = PayTax(120, &errorText, 1, "payment, server killed during its commit and left down");
    Check(gHarmDone, "the kill was asked for at the payment statement of tax 120");
    Check(paid.raised && paid.helpContext == kOutcomeUnknown &&
              StartsWith(paid.message, "The outcome of the commit is unknown") &&
              strstr(paid.message, "no read-back within the call's bound") != NULL,
          "payment, server killed during its commit and left down: unknown, no read-back within the bound, "
          "HelpContext UNKNOWN (%d: %s)", paid.helpContext, paid.message);
    /* Tried again until too little is left of the bound for a connection. */
    Check(paid.took >= 2.0 && paid.took < 3.5,
          "payment, server killed during its commit and left down: ends near its 3 s bound, not at the first try "
          "(%.2f s)", paid.took);
    Ask("start", 1);

    /* The attachment deleted, or the database shut down, right before the
     * payment statement: the call fails with the server's word for it, as
     * not stored, soon after the loss and not at its bound; the same
     * payment works once the database is back. */
    static const struct {
        int32_t toId;
        const char* harm;
        const char* recover;
        const char* what;
    } losses[] = {
        {119, "detach", NULL, "payment, its attachment deleted at its statement"},
        {121, "shutdown", "online", "payment, the database shut down at its statement"},
    };
    for (size_t i = 0; i < sizeof losses / sizeof losses[0]; ++i) {
        gHarmAt = "Update TaxInfo set ti_fnum", gHarm = losses[i].harm, gHarmWait = 1, gHarmDone = 0;
        const double started = Seconds();
        paid = PayTax(losses[i].toId, &errorText, 1, losses[i].what);
        const double afterLoss = started + paid.took - gHarmedAt;
        Check(gHarmDone, "%s: the harm was done", losses[i].what);
        Check(paid.raised && paid.helpContext == kOutcomeNotStored && strstr(paid.message, "connection shutdown") &&
                  !strstr(paid.message, "did not answer in time"),
              "%s: \"connection shutdown\", HelpContext NOT_STORED (%d: %s)", losses[i].what, paid.helpContext,
              paid.message);
        Check(afterLoss < 1.5, "%s: ends within 1.5 s of the loss, not at the 3 s bound (%.2f s, %.2f s after it)",
              losses[i].what, paid.took, afterLoss);
        printf("  %s: ended %.2f s after the loss\n", losses[i].what, afterLoss);
        if (losses[i].recover) Ask(losses[i].recover, 1);
        paid = PayTax(losses[i].toId, &errorText, 1, "the same payment again");
        ExpectPaid(&paid, &errorText, "the same payment again");
    }

    Call("FreeSyncDll", gDll.freeSyncDll, 0, 0, 0, NULL, 0, 0);
    ClearString(&errorText);
}

/* ---- Two desks, identical lines ("commitcut") ---------------------------- */

/* The statements the call has logged since gRaceFrom, one a line, go to
 * race.sql in the signal folder: the other desk's payment, which the driver
 * runs and commits ("race"). */
static int gRaceFrom;

static void WriteRaceStatements(void) {
    static const char prefix[] = "TIBXMan.ExecSQL > sql  : ";
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\race.sql", gSignal);
    FILE* file = fopen(path, "wb");
    Check(file != NULL, "race.sql is written (%s)", path);
    if (!file) return;
    int statements = 0;
    for (int i = gRaceFrom; i < gLineCount; ++i) {
        const char* at = strstr(gLines[i], prefix);
        if (!at) continue;
        fprintf(file, "%s;\n", at + strlen(prefix));
        ++statements;
    }
    fclose(file);
    Check(statements >= 2, "the decree payment logged its statements (%d)", statements);
}

/* Desk A pays decree 2002 (receipt "779", 12.50) and its commit is dropped
 * before the server has it; when its read-back starts, desk B (the driver)
 * makes the very statements A made and commits, so the rows read exactly
 * as A would have left them. A may be told "not stored" or "unknown",
 * never that it was stored; the driver finds the line once. */
static void RunIdenticalLines(char** errorText) {
    const char* what = "SinhTakeInfoProcbyDoc, commit dropped, another desk pays the same";
    gSignal = gRelaySignal;
    gArmed = 0;
    gArmName = "arm-before";
    gArmAt = "Update documents set doc_fnum=";
    gRaceFrom = gLineCount;
    gBeforeHarm = WriteRaceStatements;
    gHarmAt = "Commit lost with its connection: reading", gHarm = "race", gHarmWait = 1, gHarmDone = 0;
    char* fnum = NewString("779");
    const int from = gLineCount;
    const LONG failedBefore = gFailed;
    const double start = Seconds();
    TRegisterOutcome out = SinhTakeInfoProcbyDoc(2002, fnum, 0, 12.5, 46010.0, errorText, 1, what);
    const double took = Seconds() - start;
    gBeforeHarm = NULL;
    Check(gArmed, "%s: the relay was armed at the decree's last statement", what);
    Check(gHarmDone, "%s: the other desk paid while the read-back waited", what);
    if (out.raised) {
        const int32_t outcome = ((const int32_t*)(uintptr_t)out.excArgs[1])[2];
        char* message = HandleRaised(&out, NULL, what);
        printf("  %s: %.2f s, raised %d: %s\n", what, took, outcome, message);
        Check(outcome == kOutcomeNotStored || outcome == kOutcomeUnknown,
              "%s: HelpContext NOT_STORED or UNKNOWN (%d)", what, outcome);
        Check(StartsWith(message, outcome == kOutcomeUnknown ? "The outcome of the commit is unknown"
                                                             : "The payment was not stored and can be made again"),
              "%s: the message says what HelpContext says (%s)", what, message);
        char expected[2048];
        snprintf(expected, sizeof expected, "Error : %s", message);
        Check(strcmp(Text(*errorText), expected) == 0, "%s: ErrorText is \"Error : \" and the Message (%s)", what,
              Text(*errorText));
        free(message);
    }
    Check(FindLine(from, "Commit confirmed") < 0, "%s: the log shows no confirmation", what);
    if (gFailed != failedBefore) /* what the call did, for the reader of a failure */
        for (int i = from; i < gLineCount; ++i) printf("    log: %s\n", gLines[i]);
    Check(took < 5.0, "%s: ends within 5 s (%.2f s)", what, took);
    ClearString(&fnum);
    ClearString(errorText);
}

/* ---- The cost of a call, for bench/dll-wine.sh ("bench") ---------------- */

/* "bench tax FIRST COUNT": COUNT tax payments (taxes FIRST on, without the
 * roll-up) after InitSyncDLL; "bench refused COUNT": COUNT payment calls
 * refused before any database work (no InitSyncDLL), each raised object
 * freed as the host does. Prints "KIND COUNT SECONDS" for the timed loop. */
static int RunBench(int argc, char** argv, char* db, char* user, char* password, uint32_t appHandle) {
    const int tax = argc == 5 && strcmp(argv[2], "tax") == 0;
    if (!tax && !(argc == 4 && strcmp(argv[2], "refused") == 0)) {
        puts("usage: CashDesk.exe bench tax FIRST COUNT | bench refused COUNT");
        return 2;
    }
    const int count = atoi(argv[argc - 1]);
    const int32_t first = tax ? atoi(argv[3]) : 1;
    char* errorText = NULL;
    if (tax) {
        InitSyncDLL(db, user, password, appHandle, &errorText, "InitSyncDLL");
        if (errorText) {
            printf("InitSyncDLL: %s\n", errorText);
            return 1;
        }
    }
    int failures = 0;
    const double start = Seconds();
    for (int i = 0; i < count; ++i) {
        char text[32];
        snprintf(text, sizeof text, "B%d", first + i);
        char* fnum = NewString(text);
        const TTaxPayment payment = {first + i, fnum, 1, 0, 10.0, 0.0, 0.0, 10.0, 46010.0, 1, 0};
        TRegisterOutcome out = SyncTaxInfoProc(&payment, &errorText, tax ? 0 : 1, "bench");
        if (out.raised) {
            void* object = (void*)(uintptr_t)out.excArgs[1];
            Call("Destroy", VmtOf(ClassOf(object))->destroy, (uint32_t)(uintptr_t)object, 1, 0, NULL, 0, 0);
        }
        if (tax ? errorText != NULL : !out.raised) ++failures;
        ClearString(&fnum);
    }
    const double took = Seconds() - start;
    if (tax) Call("FreeSyncDll", gDll.freeSyncDll, 0, 0, 0, NULL, 0, 0);
    ClearString(&errorText);
    printf("  %d lines of the action log%s\n", gLineCount, gLineCount == kMaxLines ? " (the most kept)" : "");
    printf("%s %d %.6f\n", tax ? "tax" : "refused", count, took);
    Check(failures == 0, "every bench call ended as expected (%d did not)", failures);
    return gFailed ? 1 : 0;
}

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "bare";
    const int packages = strcmp(mode, "packages") == 0;
    setvbuf(stdout, NULL, _IONBF, 0);
    AddVectoredExceptionHandler(1, ReadDebugChannel);

    HMODULE borlndmm = LoadLibraryA("borlndmm.dll");
    Check(borlndmm != NULL, "borlndmm.dll loads");
    if (!borlndmm) return 1;
    gGetMem = (TGetMem)(void*)GetProcAddress(borlndmm, "@Borlndmm@SysGetMem$qqri");
    gFreeMem = (TFreeMem)(void*)GetProcAddress(borlndmm, "@Borlndmm@SysFreeMem$qqrpv");
    gLiveBlocks = (TCounter)(void*)GetProcAddress(borlndmm, "StandinLiveBlocks");
    gForeignFrees = (TCounter)(void*)GetProcAddress(borlndmm, "StandinForeignFrees");
    gFailAfter = (void(__stdcall*)(int32_t))(void*)GetProcAddress(borlndmm, "StandinFailAfter");

    void* hostExceptionClass = NULL;
    TCounter setHandleCalls = NULL;
    uint32_t(__stdcall * applicationHandle)(void) = NULL;
    if (packages) {
        HMODULE rtl = LoadLibraryA("rtl70.bpl");
        HMODULE vcl = LoadLibraryA("vcl70.bpl");
        Check(rtl && vcl, "the stand-in packages load");
        if (!rtl || !vcl) return 1;
        hostExceptionClass = (void*)GetProcAddress(rtl, "@Sysutils@Exception@");
        setHandleCalls = (TCounter)(void*)GetProcAddress(vcl, "StandinSetHandleCalls");
        applicationHandle = (uint32_t(__stdcall*)(void))(void*)GetProcAddress(vcl, "StandinApplicationHandle");
    }

    HMODULE dll = LoadLibraryA("paysync.dll");
    Check(dll != NULL, "paysync.dll loads (error %lu)", GetLastError());
    if (!dll) return 1;
    gDll.sinhTakeInfoProcbyDoc = (void*)GetProcAddress(dll, "SinhTakeInfoProcbyDoc");
    gDll.syncTaxInfoProc = (void*)GetProcAddress(dll, "SyncTaxInfoProc");
    gDll.testDB = (void*)GetProcAddress(dll, "TestDB");
    gDll.freeSyncDll = (void*)GetProcAddress(dll, "FreeSyncDll");
    gDll.initSyncDLL = (void*)GetProcAddress(dll, "InitSyncDLL");
    Check(gDll.sinhTakeInfoProcbyDoc && gDll.syncTaxInfoProc && gDll.testDB && gDll.freeSyncDll && gDll.initSyncDLL,
          "the five exports are found by name");
    if (gFailed) return 1;

    /* Loaded: nothing allocated, nothing logged. */
    Check(gLiveBlocks() == 0, "no string block made at load (%d)", gLiveBlocks());
    Check(TestDB("TestDB before InitSyncDLL") == 0, "TestDB before InitSyncDLL answers False");
    Call("FreeSyncDll before InitSyncDLL", gDll.freeSyncDll, 0, 0, 0, NULL, 0, 0);
    if (packages)
        Check(applicationHandle() == 0 && setHandleCalls() == 1, "FreeSyncDll hands 0 to Application (%08x, %d calls)",
              applicationHandle(), setHandleCalls());
    Check(gLineCount == 0, "nothing logged before InitSyncDLL (%d lines)", gLineCount);

    char* db = NewString(Env("PAYSYNC_WINE_DB"));
    char* user = NewString(Env("PAYSYNC_WINE_USER"));
    char* wrongPassword = NewString("not-the-password");
    TConstant passwordConstant;
    char* password = MakeConstant(&passwordConstant, Env("PAYSYNC_WINE_PASSWORD"));
    const uint32_t appHandle = 0x00C0FFEE;

    if (strcmp(mode, "serverloss") == 0) {
        char* errorText = NULL;
        InitSyncDLL(db, user, password, appHandle, &errorText, "InitSyncDLL");
        Check(errorText == NULL, "InitSyncDLL succeeds (%s)", Text(errorText));
        if (!WaitForServerLoss(Env("PAYSYNC_WINE_SIGNAL"))) return 1;
        Check(TestDB("TestDB after the server went away") == 0, "TestDB after the server went away answers False");
        /* FreeSyncDll lets the failure of CloseDB reach the host and keeps
         * the manager, so that the next call tries again. */
        int attempts = 0;
        for (int done = 0; !done && attempts < 3; ++attempts) {
            TRegisterOutcome out = Call("FreeSyncDll after the server went away", gDll.freeSyncDll, 0, 0, 0, NULL, 0, -1);
            if (out.raised) {
                char* message = HandleRaised(&out, NULL, "FreeSyncDll after the server went away");
                printf("  FreeSyncDll raised: %s\n", message);
                Check(*message != 0, "FreeSyncDll raises an Exception with a Message");
                free(message);
            } else {
                done = 1;
            }
        }
        Check(attempts <= 2, "FreeSyncDll returns at the latest on the second call (%d calls)", attempts);
        ClearString(&db);
        ClearString(&user);
        ClearString(&wrongPassword);
        ClearString(&errorText);
        Check(gLiveBlocks() == 0, "no string block is alive after FreeSyncDll (%d)", gLiveBlocks());
        FreeLibrary(dll);
        printf("%s: %d checks, %d failed, %d log lines\n", mode, (int)gChecks, (int)gFailed, gLineCount);
        return gFailed ? 1 : 0;
    }

    if (strcmp(mode, "bench") == 0) return RunBench(argc, argv, db, user, password, appHandle);

    if (strcmp(mode, "bounds") == 0) {
        RunBounds(db, user, password, appHandle);
        ClearString(&db);
        ClearString(&user);
        ClearString(&wrongPassword);
        Check(gLiveBlocks() == 0, "no string block is alive after FreeSyncDll (%d)", gLiveBlocks());
        /* The library's watchdog thread keeps the DLL loaded while it runs;
         * once idle it ends and the DLL is unloaded on its thread. */
        FreeLibrary(dll);
        const double start = Seconds();
        while (GetModuleHandleA("paysync.dll") && Seconds() - start < 20) Sleep(50);
        Check(GetModuleHandleA("paysync.dll") == NULL, "paysync.dll is unloaded after FreeLibrary (%.1f s)",
              Seconds() - start);
        printf("  unloaded %.1f s after FreeLibrary\n", Seconds() - start);
        printf("%s: %d checks, %d failed, %d log lines\n", mode, (int)gChecks, (int)gFailed, gLineCount);
        return gFailed ? 1 : 0;
    }

    if (strcmp(mode, "commitcut") == 0) {
        /* The decree payment's commit reaches the server, whose answer the
         * relay drops: the library reads the rows back and confirms it. */
        char* errorText = NULL;
        InitSyncDLL(db, user, password, appHandle, &errorText, "InitSyncDLL through the relay");
        Check(errorText == NULL, "InitSyncDLL through the relay succeeds (%s)", Text(errorText));
        gRelaySignal = Env("PAYSYNC_WINE_SIGNAL");
        gArmAt = "Update documents set doc_fnum=";
        char* fnum = NewString("778");
        const int from = gLineCount;
        SinhTakeInfoProcbyDoc(2001, fnum, 0, 12.5, 46010.0, &errorText, 0, "SinhTakeInfoProcbyDoc, commit cut");
        Check(gArmed, "the relay was armed at the decree's last statement");
        Check(errorText == NULL, "the payment whose answer was lost succeeds (%s)", Text(errorText));
        Check(FindLine(from, "Commit lost with its connection: reading") >= 0, "the log shows the read-back");
        Check(FindLine(from, "Commit confirmed after a lost connection") >= 0, "the log shows the confirmation");
        Check(FindLine(from, "SinhTakeInfoProcbyDoc :  Exit") >= 0, "the decree procedure ends normally");
        ClearString(&fnum);
        RunIdenticalLines(&errorText);
        Call("FreeSyncDll", gDll.freeSyncDll, 0, 0, 0, NULL, 0, 0);
        ClearString(&db);
        ClearString(&user);
        ClearString(&wrongPassword);
        ClearString(&errorText);
        Check(gLiveBlocks() == 0, "no string block is alive after FreeSyncDll (%d)", gLiveBlocks());
        FreeLibrary(dll);
        printf("%s: %d checks, %d failed, %d log lines\n", mode, (int)gChecks, (int)gFailed, gLineCount);
        return gFailed ? 1 : 0;
    }

    /* ---- Waits inside the call's bounds, against a frozen server -------- */
    if (strcmp(mode, "frozen") == 0) {
        /* The driver freezes the server (SIGSTOP) once told "ready".
         * "testdb" (PAYSYNC_CONNECT_TIMEOUT=1, PAYSYNC_CALL_TIMEOUT=3): TestDB
         * with the transaction of a call left open only probes, so its close
         * is cut at the connect bound, not the call's. "connect"
         * (PAYSYNC_CONNECT_TIMEOUT=10, PAYSYNC_CALL_TIMEOUT=2): a payment
         * after a finished call closed the connection attaches anew, and the
         * attach waits only what is left of the call's bound. "turn"
         * (PAYSYNC_CONNECT_TIMEOUT=1, PAYSYNC_CALL_TIMEOUT=3): a second desk's
         * TestDB waits for the turn of a payment that the frozen server
         * holds, and ends within its own bound, the wait counted in it. The
         * server
         * stays frozen until the host has ended, so the manager is left as
         * it is. */
        const char* kind = argc > 2 ? argv[2] : "testdb";
        const int testdb = strcmp(kind, "testdb") == 0;
        const int turn = strcmp(kind, "turn") == 0;
        char* errorText = NULL;
        InitSyncDLL(db, user, password, appHandle, &errorText, "InitSyncDLL");
        Check(errorText == NULL, "InitSyncDLL succeeds (%s)", Text(errorText));
        char* fnum = NewString("779");
        /* No such row: the call returns with its transaction open; with the
         * roll-up switched on it closes the connection. */
        const TTaxPayment missing = {999, fnum, 1, 0, 1.0, 0, 0, 1.0, 46010.5, 7, strcmp(kind, "connect") == 0};
        SyncTaxInfoProc(&missing, &errorText, 0, "SyncTaxInfoProc of a missing row");
        Check(errorText == NULL, "the call of a missing row reports nothing (%s)", Text(errorText));
        if (!WaitForServerLoss(Env("PAYSYNC_WINE_SIGNAL"))) return 1;
        const ULONGLONG started = GetTickCount64();
        if (testdb) {
            Check(TestDB("TestDB against a frozen server") == 0, "TestDB against a frozen server answers False");
            const ULONGLONG took = GetTickCount64() - started;
            Check(took >= 900 && took < 2500, "TestDB ends at the 1 s connect bound, not the 3 s call bound (%u ms)",
                  (unsigned)took);
        } else if (turn) {
            /* The first desk's payment holds the turn until its 3 s bound
             * cuts it; the second desk's TestDB, made 0.5 s later, waits
             * for the turn only within its own bound (the 1 s connect
             * bound: it only probes). */
            TSecondDesk second = {0xFF, 0};
            HANDLE thread = CreateThread(NULL, 0, SecondDesk, &second, 0, NULL);
            Check(thread != NULL, "the second desk's thread starts");
            if (!thread) return 1;
            const TTaxPayment payment = {101, fnum, 1, 0, 12.5, 2.08, 0.3, 12.8, 46010.5, 7, 1};
            TRegisterOutcome out = SyncTaxInfoProc(&payment, &errorText, 1, "the first desk's payment, server frozen");
            if (out.raised) free(HandleRaised(&out, NULL, "the first desk's payment"));
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
            Check(second.answer == 0, "the second desk's TestDB, not given its turn in time, answers False (%u)",
                  (unsigned)second.answer);
            Check(second.took >= 900 && second.took < 1500,
                  "the second desk's TestDB ends at its 1 s bound, the wait for the turn included (%u ms)",
                  (unsigned)second.took);
        } else {
            const TTaxPayment payment = {101, fnum, 1, 0, 12.5, 2.08, 0.3, 12.8, 46010.5, 7, 1};
            TRegisterOutcome out = SyncTaxInfoProc(&payment, &errorText, 1, "SyncTaxInfoProc against a frozen server");
            const ULONGLONG took = GetTickCount64() - started;
            if (out.raised) free(HandleRaised(&out, NULL, "SyncTaxInfoProc against a frozen server"));
            Check(took < 2500, "the payment ends within its 2 s bound and a little (%u ms)", (unsigned)took);
            Check(strstr(Text(errorText), "did not answer in time") != NULL &&
                      strstr(Text(errorText), "PAYSYNC_CALL_TIMEOUT") != NULL &&
                      strstr(Text(errorText), "PAYSYNC_CONNECT_TIMEOUT") == NULL,
                  "the message names the call's bound (%s)", Text(errorText));
        }
        /* The driver lets the server go on before the manager is freed. */
        if (!WaitForDriver(Env("PAYSYNC_WINE_SIGNAL"), "checked", "thawed")) return 1;
        Call("FreeSyncDll once the server goes on", gDll.freeSyncDll, 0, 0, 0, NULL, 0, 0);
        ClearString(&fnum);
        ClearString(&db);
        ClearString(&user);
        ClearString(&wrongPassword);
        ClearString(&errorText);
        Check(gLiveBlocks() == 0, "no string block is alive after FreeSyncDll (%d)", gLiveBlocks());
        FreeLibrary(dll);
        printf("%s %s: %d checks, %d failed, %d log lines\n", mode, kind, gChecks, gFailed, gLineCount);
        return gFailed ? 1 : 0;
    }

    if (strcmp(mode, "noclient") == 0) {
        /* Neither gds32.dll nor fbclient.dll: the start fails with the
         * client layer's message, which names both. */
        char* errorText = NULL;
        InitSyncDLL(db, user, password, appHandle, &errorText, "InitSyncDLL without a client library");
        Check(StartsWith(errorText, "Error: ") && strstr(Text(errorText), "gds32.dll") &&
                  strstr(Text(errorText), "fbclient.dll"),
              "without a client library ErrorText names gds32.dll and fbclient.dll (%s)", Text(errorText));
        printf("  ErrorText without a client library: %s\n", Text(errorText));
        Check(TestDB("TestDB without a client library") == 0, "TestDB without a client library answers False");
        Call("FreeSyncDll without a client library", gDll.freeSyncDll, 0, 0, 0, NULL, 0, 0);
        ClearString(&db);
        ClearString(&user);
        ClearString(&wrongPassword);
        ClearString(&errorText);
        Check(gLiveBlocks() == 0, "no string block is alive after FreeSyncDll (%d)", gLiveBlocks());
        FreeLibrary(dll);
        printf("%s: %d checks, %d failed, %d log lines\n", mode, (int)gChecks, (int)gFailed, gLineCount);
        return gFailed ? 1 : 0;
    }

    /* A refused login: reported in ErrorText, nothing raised. The old
     * ErrorText is shared with another variable of the host, so giving back
     * the variable's reference shows in its count. */
    char* errorText = NewString("left over from before");
    char* sharedOld = errorText;
    ++((int32_t*)sharedOld)[-2];
    int32_t live = gLiveBlocks();
    InitSyncDLL(db, user, wrongPassword, appHandle, &errorText, "InitSyncDLL with a wrong password");
    Check(StartsWith(errorText, "Error: ") && strstr(Text(errorText), "user name and password"),
          "a wrong password gives \"Error: \" and the server's message (%s)", Text(errorText));
    printf("  ErrorText after a wrong password: %s\n", Text(errorText));
    Check(RefCount(errorText) == 1, "the new ErrorText belongs to the host (count %d)", RefCount(errorText));
    Check(RefCount(sharedOld) == 1, "the old ErrorText's reference is given back (count %d)", RefCount(sharedOld));
    ClearString(&sharedOld);
    Check(gLiveBlocks() == live, "only the new ErrorText is left (%d -> %d blocks)", live, gLiveBlocks());
    Check(RefCount(db) == 1 && RefCount(user) == 1 && RefCount(wrongPassword) == 1,
          "the references on the by-value strings are given back");
    if (packages)
        Check(applicationHandle() == appHandle, "AppHandle reaches Application (%08x)", applicationHandle());
    {
        const int enter = FindLine(0, "InitSyncDLL :  Enter In");
        const int failure = FindLine(enter, "InitSyncDLL exception : ");
        const int exit = FindLine(failure, "InitSyncDLL :  Exit");
        Check(enter >= 0 && failure > enter && exit > failure,
              "the log shows Enter In, the exception and Exit of InitSyncDLL in order (%d %d %d)", enter, failure, exit);
        if (failure >= 0)
            Check(strstr(gLines[failure], Text(errorText) + strlen("Error: ")) != NULL,
                  "the logged exception carries the message");
    }
    Check(TestDB("TestDB after a failed start") == 0, "TestDB after a failed start answers False");

    /* Payment calls without a manager: "Error : " and an Exception the host
     * reads. Nothing may reach the database (the driver checks tax 102 and
     * decree 2002). */
    for (int decree = 0; decree <= 1; ++decree) {
        const char* what = decree ? "SinhTakeInfoProcbyDoc after a failed start" : "SyncTaxInfoProc after a failed start";
        char* fnum = NewString("999");
        live = gLiveBlocks();
        TRegisterOutcome out;
        if (decree) {
            out = SinhTakeInfoProcbyDoc(2002, fnum, 0, 1.0, 46010.0, &errorText, 1, what);
        } else {
            const TTaxPayment payment = {102, fnum, 1, 0, 1.0, 0.0, 0.0, 1.0, 46010.0, 1, 1};
            out = SyncTaxInfoProc(&payment, &errorText, 1, what);
        }
        if (out.raised) {
            Check(out.excArgs[0] >= (uint32_t)(uintptr_t)dll && out.excArgs[0] < (uint32_t)(uintptr_t)dll + 0x1000000,
                  "%s: the raise address lies in paysync.dll", what);
            /* ErrorText's old block is gone, the new one and the object with
             * its Message are alive. */
            Check(gLiveBlocks() == live + 2, "%s: only ErrorText and the object are alive (%d -> %d)", what, live,
                  gLiveBlocks());
            char* message = HandleRaised(&out, hostExceptionClass, what);
            printf("  %s raised: %s\n", what, message);
            Check(*message != 0, "%s: the Message is not empty", what);
            char expected[1024];
            snprintf(expected, sizeof expected, "Error : %s", message);
            Check(strcmp(Text(errorText), expected) == 0, "%s: ErrorText is \"Error : \" and the Message (%s)", what,
                  Text(errorText));
            free(message);
        }
        Check(RefCount(fnum) == 1, "%s: the reference on FNum is given back", what);
        ClearString(&fnum);
    }

    {
        const TOutcomeCase notOpen[] = {
            {"SyncTaxInfoProc before a good start", 0, 102, "999", 1.0, kOutcomeNotOpen},
            {"SinhTakeInfoProcbyDoc before a good start", 1, 2002, "999", 1.0, kOutcomeNotOpen},
        };
        CheckOutcomeNumbers(notOpen, 2, hostExceptionClass);
    }

    /* A good start; the ErrorText that held text comes back empty. */
    sharedOld = errorText;
    ++((int32_t*)sharedOld)[-2];
    InitSyncDLL(db, user, password, appHandle, &errorText, "InitSyncDLL");
    Check(errorText == NULL, "InitSyncDLL succeeds (%s)", Text(errorText));
    Check(RefCount(sharedOld) == 1, "the ErrorText's reference is given back (count %d)", RefCount(sharedOld));
    ClearString(&sharedOld);
    Check(passwordConstant.refCount == -1, "a constant stays constant");
    Check(TestDB("TestDB") == 1, "TestDB after InitSyncDLL answers True");
    Check(TestDB("TestDB again") == 1, "a second TestDB answers True");

    {
        const TOutcomeCase outcomes[] = {
            {"SyncTaxInfoProc of no row", 0, 9999, "1", 1.0, kOutcomeNoRow},
            {"SinhTakeInfoProcbyDoc of a letter, blank receipt", 1, 3001, " ", 1.0, kOutcomeNotDecree},
            {"SyncTaxInfoProc with a blank receipt", 0, 102, "  ", 1.0, kOutcomeInvalidInput},
            {"SinhTakeInfoProcbyDoc of 1e308", 1, 2002, "5", 1e308, kOutcomeInvalidInput},
            {"SinhTakeInfoProcbyDoc of a decree without its row", 1, 2003, "5", 1.0, kOutcomeFailed},
            {"SinhTakeInfoProcbyDoc of a full decree", 1, 2004, "5", 1.0, kOutcomeDecreeFull},
            {"SyncTaxInfoProc of a row another desk holds", 0, 105, "5", 1.0, kOutcomeRowHeld},
        };
        CheckOutcomeNumbers(outcomes, 7, hostExceptionClass);
    }

    /* A tax payment with the document roll-up: every argument has its own
     * value, the Booleans carry garbage above their low byte. */
    {
        char* fnum = NewString("\xB9" "0012345"); /* "№0012345" in Windows-1251 */
        const TTaxPayment payment = {101, fnum, 0xFFFFFF01, 0xABCDEF00, 120.0, 20.0, 1.5, 121.5, 40000.5, 4711,
                                     0x00000101};
        SyncTaxInfoProc(&payment, &errorText, 0, "SyncTaxInfoProc");
        Check(errorText == NULL, "SyncTaxInfoProc succeeds (%s)", Text(errorText));
        Check(RefCount(fnum) == 1, "SyncTaxInfoProc gives back its reference on FNum");
        ClearString(&fnum);
        Check(FindLine(0, "Select * from TaxInfo where TI_TOID = 101") >= 0, "the log shows the query of the payment");
    }

    /* The cancellation of the paid tax 103: the Booleans the other way
     * round, again with garbage above their low byte. */
    {
        char* fnum = NewString("not written");
        const TTaxPayment cancel = {103, fnum, 0xFFFFFF00, 0x12345680, 1.0, 1.0, 1.0, 1.0, 46010.0, 1, 0xFFFFFF00};
        SyncTaxInfoProc(&cancel, &errorText, 0, "SyncTaxInfoProc cancelling");
        Check(errorText == NULL, "SyncTaxInfoProc cancelling succeeds (%s)", Text(errorText));
        ClearString(&fnum);
    }

    /* Amounts that are no numbers, a signalling NaN among them: loading it
     * under the host's control word would trap, so the library must compute
     * under its own. No such text is an amount the server takes: the call
     * fails, rolls back (the driver finds tax 102 unpaid) and raises. */
    {
        char* fnum = NewString("0099999");
        const uint64_t bits[4] = {0x7FF0000000000001ull, 0x7FF8000000000000ull, 0x7FF0000000000000ull,
                                  0xFFF0000000000000ull};
        double amounts[4];
        memcpy(amounts, bits, sizeof amounts);
        const TTaxPayment bad = {102, fnum, 1, 0, amounts[0], amounts[1], amounts[2], amounts[3], 46010.0, 1, 0};
        const char* what = "SyncTaxInfoProc with amounts that are no numbers";
        TRegisterOutcome out = SyncTaxInfoProc(&bad, &errorText, 1, what);
        if (out.raised) {
            char* message = HandleRaised(&out, hostExceptionClass, what);
            char expected[2048];
            snprintf(expected, sizeof expected, "Error : %s", message);
            Check(*message && strcmp(Text(errorText), expected) == 0, "%s: ErrorText is \"Error : \" and the Message (%s)",
                  what, Text(errorText));
            free(message);
        }
        ClearString(&errorText);
        ClearString(&fnum);
    }

    /* A penal-decree payment. */
    {
        char* fnum = NewString("\xB9" "778"); /* "№778" */
        SinhTakeInfoProcbyDoc(2001, fnum, 0x7F7F7F00, 12.5, 46010.0, &errorText, 0, "SinhTakeInfoProcbyDoc");
        Check(errorText == NULL, "SinhTakeInfoProcbyDoc succeeds (%s)", Text(errorText));
        Check(RefCount(fnum) == 1, "SinhTakeInfoProcbyDoc gives back its reference on FNum");
        ClearString(&fnum);
        Check(FindLine(0, "SinhTakeInfoProcbyDoc :  Enter In") >= 0, "the log shows the decree procedure");
    }

    /* No memory left at all: the failure still reaches the host, as the
     * library's own Exception object kept for this case, which Destroy
     * leaves alone. (With the packages the same object stands in for the
     * host's class, which cannot be made without memory.) */
    if (!packages) {
        const char* what = "SinhTakeInfoProcbyDoc when no memory is left";
        const int32_t before = gLiveBlocks();
        gFailAfter(0);
        TRegisterOutcome out = SinhTakeInfoProcbyDoc(2002, NULL, 0, 1.0, 46010.0, &errorText, 1, what);
        gFailAfter(-1);
        if (out.raised) {
            void* object = (void*)(uintptr_t)out.excArgs[1];
            char name[256];
            Check(object && strcmp(ShortName(ClassOf(object), name), "Exception") == 0, "%s: an Exception", what);
            const char* message = object ? ((char* const*)object)[1] : NULL;
            Check(strcmp(Text(message), "Out of memory") == 0, "%s: Message \"Out of memory\" (%s)", what,
                  Text(message));
            Check(object && ((const int32_t*)object)[2] == kOutcomeFailed, "%s: HelpContext %d, FAILED", what,
                  object ? ((const int32_t*)object)[2] : -1);
            if (object) Call("Destroy", VmtOf(ClassOf(object))->destroy, (uint32_t)(uintptr_t)object, 1, 0, NULL, 0, 0);
        }
        Check(gLiveBlocks() == before, "%s: no block is left behind (%d -> %d)", what, before, gLiveBlocks());
    }

    Call("FreeSyncDll", gDll.freeSyncDll, 0, 0, 0, NULL, 0, 0);
    if (packages) Check(applicationHandle() == 0, "FreeSyncDll hands 0 to Application (%08x)", applicationHandle());
    Check(TestDB("TestDB after FreeSyncDll") == 0, "TestDB after FreeSyncDll answers False");
    Call("FreeSyncDll again", gDll.freeSyncDll, 0, 0, 0, NULL, 0, 0);
    Check(RefCount(db) == 1 && RefCount(user) == 1, "the manager's references on DBName and UserName are gone");

    ClearString(&db);
    ClearString(&user);
    ClearString(&wrongPassword);
    ClearString(&errorText);
    Check(gLiveBlocks() == 0, "no string block is alive after FreeSyncDll (%d)", gLiveBlocks());
    Check(gForeignFrees() == 0, "no block was freed that borlndmm.dll did not hand out (%d)", gForeignFrees());

    int stamped = 0, ended = 0;
    for (int i = 0; i < gLineCount; ++i) {
        stamped += HasTimeStamp(gLines[i]);
        const size_t n = strlen(gLines[i]);
        /* A refused query's text is logged as the query holds it, with
         * the line end of its last line (the row another desk held). */
        const int queryText = strstr(gLines[i], " : GetDS : ") != NULL;
        ended += n && !queryText && (gLines[i][n - 1] == '\n' || gLines[i][n - 1] == '\r');
    }
    Check(gLineCount > 0 && stamped == gLineCount, "every log line has its time stamp (%d of %d)", stamped, gLineCount);
    Check(ended == 0, "no log line carries a line end (%d)", ended);

    FreeLibrary(dll);
    printf("%s: %d checks, %d failed, %d log lines\n", mode, (int)gChecks, (int)gFailed, gLineCount);
    return gFailed ? 1 : 0;
}
