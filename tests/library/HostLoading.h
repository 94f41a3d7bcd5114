/* What the C test hosts share: the entry points looked up in the library
 * they load, and a long string printed on one line. */
#ifndef PAYSYNC_TESTS_HOST_LOADING_H
#define PAYSYNC_TESTS_HOST_LOADING_H

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "include/paysync.h"

/* dlsym's object pointer stored into a function pointer, as POSIX allows. */
#define RESOLVE(lib, name, entry)               \
    do {                                        \
        void *symbol = dlsym(lib, #name);       \
        memcpy(&entry, &symbol, sizeof symbol); \
    } while (0)

/* A long string on one line: line breaks become blanks. */
static inline void PrintText(const char *s)
{
    for (int32_t i = 0; i < paysync_string_length(s); ++i) putchar(s[i] == '\n' || s[i] == '\r' ? ' ' : s[i]);
}

#endif
