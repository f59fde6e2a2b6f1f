// Placeholder until the database layer lands.
#include "vyr.h"

extern "C" {
int vyr_read_only = 0;
int *vyrErrno(void) {
    static thread_local int e = 0;
    return &e;
}
}
