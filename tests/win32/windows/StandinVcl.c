/* A stand-in of the host's class-library package vcl70.bpl for the tests:
 * the global Application object and TApplication.SetHandle, exported under
 * the package's names. The test host reads back which handles it was given. */
#include <windows.h>

#include <stdint.h>

#define REGISTER __attribute__((regparm(3)))

typedef struct {
    void* classPtr;
    uint32_t handle;
    int32_t setHandleCalls;
} TApplication;

static TApplication gApplicationObject = {NULL, 0xFFFFFFFFu, 0};

/* The package's variable Application: a reference to the object. */
TApplication* StandinApplication = &gApplicationObject;

/* TApplication.SetHandle(Value: HWND): EAX = self, EDX = the handle. */
REGISTER void StandinSetHandle(TApplication* self, uint32_t handle) {
    self->handle = handle;
    ++self->setHandleCalls;
}

/* For the test host only. */
uint32_t __stdcall StandinApplicationHandle(void) { return gApplicationObject.handle; }
int32_t __stdcall StandinSetHandleCalls(void) { return gApplicationObject.setHandleCalls; }
