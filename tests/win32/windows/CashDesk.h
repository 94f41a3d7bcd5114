/* The test host's side of CashDeskCall.S: one call in the `register`
 * convention of the host's run-time library, and what came back from it. */
#ifndef PAYSYNC_TESTS_CASHDESK_H
#define PAYSYNC_TESTS_CASHDESK_H

#include <stdint.h>

enum {
    kSentinelEbx = 0x0B0B0B0B,
    kSentinelEsi = 0x51515151,
    kSentinelEdi = (int)0xD1D1D1D1,
    kSentinelEbp = 0x0EB0EB0E,
    kHostControlWord = 0x1332,
    kDelphiException = 0x0EEDFADE,
};

typedef struct {
    void* proc;
    uint32_t eax, edx, ecx;
    const uint32_t* stack; /* 32-bit words in the order they are pushed */
    int32_t stackWords;
    int32_t misalign;      /* bytes taken off a 16-byte aligned stack before the pushes */
} TRegisterCall;

typedef struct {
    uint32_t eax, ebx, esi, edi, ebp;
    int32_t espDelta;          /* ESP after the return minus ESP before the pushes */
    uint32_t controlWord;      /* the x87 control word after the return */
    uint32_t raised;           /* an exception of the run-time library was caught */
    uint32_t excFlags;
    uint32_t excArgCount;
    uint32_t excArgs[7];       /* raise address, object, EBX, ESI, EDI, EBP, ESP */
    uint32_t raiseControlWord; /* the control word when our handler ran */
    uint32_t loadedControlWord; /* $1332 as the FPU reads it back (bit 6 is reserved) */
    uint32_t statusWord;       /* the x87 status and tag words after the return */
    uint32_t tagWord;
} TRegisterOutcome;

int CallRegister(const TRegisterCall* call, TRegisterOutcome* outcome);
/* The same, with state of its own, for a second host thread. */
int CallRegister2(const TRegisterCall* call, TRegisterOutcome* outcome);

#endif
