/* A stand-in of the host's shared memory manager, borlndmm.dll, for the
 * tests: the three decorated register-convention functions the library
 * imports, over the process heap, plus two counters the test host reads.
 * Every block carries a tag in front of it, so a block freed twice or never
 * handed out by us is counted instead of corrupting the heap. */
#include <windows.h>

#include <stdint.h>

#define REGISTER __attribute__((regparm(3)))

enum { kTag = 0x5354524D /* "MRTS" */, kFreedTag = 0x44454552 };

typedef struct {
    uint32_t tag;
    uint32_t pad; /* keeps the block 8-byte aligned, as the host's manager does */
} TBlockHead;

static volatile LONG gLive;
static volatile LONG gForeign;
static volatile LONG gFailAfter = -1; /* allocations left before GetMem fails; -1 never */

static TBlockHead* HeadOf(void* block) { return (TBlockHead*)block - 1; }

static int Owned(void* block) {
    return block && !IsBadReadPtr(HeadOf(block), sizeof(TBlockHead)) && HeadOf(block)->tag == kTag;
}

REGISTER void* StandinGetMem(int32_t size) {
    if (size <= 0) return NULL;
    if (gFailAfter >= 0 && InterlockedDecrement(&gFailAfter) < 0) return NULL;
    TBlockHead* head = HeapAlloc(GetProcessHeap(), 0, sizeof(TBlockHead) + (SIZE_T)size);
    if (!head) return NULL;
    head->tag = kTag;
    head->pad = 0;
    InterlockedIncrement(&gLive);
    return head + 1;
}

REGISTER int32_t StandinFreeMem(void* block) {
    if (!Owned(block)) {
        InterlockedIncrement(&gForeign);
        return 1;
    }
    HeadOf(block)->tag = kFreedTag;
    InterlockedDecrement(&gLive);
    return HeapFree(GetProcessHeap(), 0, HeadOf(block)) ? 0 : 1;
}

REGISTER void* StandinReallocMem(void* block, int32_t size) {
    if (!Owned(block)) {
        InterlockedIncrement(&gForeign);
        return NULL;
    }
    if (size <= 0) return NULL;
    TBlockHead* head = HeapReAlloc(GetProcessHeap(), 0, HeadOf(block), sizeof(TBlockHead) + (SIZE_T)size);
    return head ? head + 1 : NULL;
}

/* For the test host only. */
int32_t __stdcall StandinLiveBlocks(void) { return gLive; }
int32_t __stdcall StandinForeignFrees(void) { return gForeign; }
void __stdcall StandinFailAfter(int32_t allocations) { gFailAfter = allocations; }
