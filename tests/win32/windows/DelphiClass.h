/* The layout of a class of the host's run-time library as the stand-in
 * packages build theirs: a table of 19 slots ends where the class pointer
 * points, and the host reads the slots at negative offsets from it. The
 * parent slot holds the address of a variable that holds the parent class,
 * as classes in packages have it. */
#ifndef PAYSYNC_TESTS_DELPHICLASS_H
#define PAYSYNC_TESTS_DELPHICLASS_H

#include <stdint.h>

#define REGISTER __attribute__((regparm(3)))

typedef struct {
    void* selfPtr;                   /* -76 */
    void* intfTable;                 /* -72 */
    void* autoTable;                 /* -68 */
    void* initTable;                 /* -64 */
    void* typeInfo;                  /* -60 */
    void* fieldTable;                /* -56 */
    void* methodTable;               /* -52 */
    void* dynamicTable;              /* -48 */
    const unsigned char* className;  /* -44, a length byte and the characters */
    int32_t instanceSize;            /* -40 */
    void* const* parent;             /* -36 */
    void* safeCallException;         /* -32 */
    void* afterConstruction;         /* -28 */
    void* beforeDestruction;         /* -24 */
    void* dispatch;                  /* -20 */
    void* defaultHandler;            /* -16 */
    void* newInstance;               /* -12: EAX = class, returns the instance */
    void* freeInstance;              /* -8:  EAX = instance */
    void* destroy;                   /* -4:  EAX = instance, DL = 1 to free it too */
} TVmt;

/* A class: its table, then the place the class pointer points to. */
typedef struct {
    TVmt vmt;
    void* start;
} TClass;

static inline const TVmt* VmtOf(const void* classPtr) { return (const TVmt*)classPtr - 1; }

/* The class pointer of an object. */
static inline void* ClassOf(const void* object) { return *(void* const*)object; }

/* The parent of a class, or NULL for the root. */
static inline void* ParentOf(const void* classPtr) {
    void* const* parent = VmtOf(classPtr)->parent;
    return parent ? *parent : NULL;
}

typedef REGISTER void (*TDestroy)(void* self, uint32_t outermost);

#endif
