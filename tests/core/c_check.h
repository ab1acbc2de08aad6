/* The check of the C test programs: a failed condition is printed with its
** place and counted in `failures`; main reports the count. One program per
** file, so the counter is the file's own. */
#ifndef ZT_TEST_C_CHECK_H
#define ZT_TEST_C_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                \
        }                                                              \
    } while (0)

#endif
