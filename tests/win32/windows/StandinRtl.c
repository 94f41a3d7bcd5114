/* A stand-in of the host's run-time package rtl70.bpl for the tests: its
 * Exception class, exported under the package's names for the class and
 * for the constructor that takes the message, with TObject as parent. Its
 * objects and their message strings come from borlndmm.dll, as the host's
 * do. */
#include <windows.h>

#include <string.h>

#include "DelphiClass.h"

/* Exception's instance: class, Message, HelpContext. */
typedef struct {
    void* classPtr;
    char* message;
    int32_t helpContext;
} TException;

typedef REGISTER void* (*TGetMem)(int32_t size);
typedef REGISTER int32_t (*TFreeMem)(void* block);

static TGetMem GetMemOf(void) {
    return (TGetMem)(void*)GetProcAddress(GetModuleHandleA("borlndmm.dll"), "@Borlndmm@SysGetMem$qqri");
}
static TFreeMem FreeMemOf(void) {
    return (TFreeMem)(void*)GetProcAddress(GetModuleHandleA("borlndmm.dll"), "@Borlndmm@SysFreeMem$qqrpv");
}

static int32_t* RefCountOf(char* s) { return (int32_t*)s - 2; }
static int32_t LengthOf(const char* s) { return s ? ((const int32_t*)s)[-1] : 0; }

/* The message as the host's assignment makes it: one more reference on a
 * counted string, a copy of a constant. */
static char* TakeString(char* s) {
    if (!s) return NULL;
    if (*RefCountOf(s) > 0) {
        ++*RefCountOf(s);
        return s;
    }
    const int32_t length = LengthOf(s);
    int32_t* block = GetMemOf()(8 + length + 1);
    if (!block) return NULL;
    block[0] = 1;
    block[1] = length;
    memcpy(block + 2, s, (size_t)length + 1);
    return (char*)(block + 2);
}

static void DropString(char* s) {
    if (s && *RefCountOf(s) > 0 && --*RefCountOf(s) == 0) FreeMemOf()(RefCountOf(s));
}

static REGISTER void* NewInstance(void* cls) {
    void* self = GetMemOf()(VmtOf(cls)->instanceSize);
    if (!self) return NULL;
    memset(self, 0, (size_t)VmtOf(cls)->instanceSize);
    *(void**)self = cls;
    return self;
}

static REGISTER void FreeInstance(void* self) { FreeMemOf()(self); }

static REGISTER void ObjectDestroy(void* self, uint32_t outermost) {
    if (outermost & 0xFF) FreeInstance(self);
}

static REGISTER void ExceptionDestroy(void* self, uint32_t outermost) {
    TException* e = self;
    DropString(e->message);
    e->message = NULL;
    if (outermost & 0xFF) FreeInstance(self);
}

static const unsigned char kTObjectName[] = "\x07TObject";
static const unsigned char kExceptionName[] = "\x09" "Exception";

extern TClass gTObject;
extern TClass gException;
static void* const gTObjectRef = &gTObject.start;

TClass gTObject = {{&gTObject.start, 0, 0, 0, 0, 0, 0, 0, kTObjectName, 4, NULL, 0, 0, 0, 0, 0,
                    (void*)NewInstance, (void*)FreeInstance, (void*)ObjectDestroy},
                   0};
TClass gException = {{&gException.start, 0, 0, 0, 0, 0, 0, 0, kExceptionName, (int32_t)sizeof(TException),
                      &gTObjectRef, 0, 0, 0, 0, 0, (void*)NewInstance, (void*)FreeInstance,
                      (void*)ExceptionDestroy},
                     0};

/* The package exports the class pointer itself, which points just past its
 * table. */
__asm__(".globl _StandinExceptionClass\n\t.set _StandinExceptionClass, _gException+76");

/* Exception.Create(const Msg: string): EAX = class, DL = 1 (allocate), ECX =
 * the message. */
REGISTER void* StandinExceptionCreate(void* cls, uint32_t allocate, char* message) {
    if (!(allocate & 0xFF)) return NULL; /* only the allocating call is made on us */
    TException* self = NewInstance(cls);
    if (!self) return NULL;
    self->message = TakeString(message);
    if (message && !self->message) {
        FreeInstance(self);
        return NULL;
    }
    return self;
}
