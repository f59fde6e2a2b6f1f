// Descriptors of the classes compiled into the programs that use them.
#include "orvex_classes.h"

#include "orvex_descriptors.inc"
#include "orvex_classes_prog.def"
