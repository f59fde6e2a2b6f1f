#include "nodelinkd_services.h"
int filecoll_func(int) { return 1; }
