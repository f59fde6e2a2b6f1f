// The event library's error number.
#include "clev.h"

extern "C" {

int16_t clev_errno = 0;

}
