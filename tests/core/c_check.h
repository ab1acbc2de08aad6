/* Checks for the C test programs, which see only the public header. */
#ifndef ZT_TESTS_C_CHECK_H
#define ZT_TESTS_C_CHECK_H

#include <stdio.h>
#include <string.h>

#include "zenthora.h"

static int failures = 0;

#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                \
        }                                                              \
    } while (0)

/* The calling thread's last-error text (valid until the next call). */
static inline const char* last_text(void) {
    static char buf[512];
    zt_last_error(buf, sizeof buf);
    return buf;
}

/* A zero-filled options record on the simulated source, step mode. */
static inline zt_monitor_options fake_options(uint64_t seed) {
    zt_monitor_options o;
    memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.backend = ZT_BACKEND_FAKE;
    o.seed = seed;
    return o;
}

/* Exit status of a test program. */
static inline int finish(const char* name) {
    if (failures == 0) printf("%s: all checks passed\n", name);
    return failures == 0 ? 0 : 1;
}

#endif
