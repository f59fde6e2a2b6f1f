/*
 * Reports a programming error on standard error, then aborts the process.
 */
#include "progerr.h"

#include <cstdio>
#include <cstdlib>

void utilclass_stop(const char *what) {
    std::fprintf(stderr, "programming error: %s\n", what);
    std::fflush(stderr);
    std::abort();
}
