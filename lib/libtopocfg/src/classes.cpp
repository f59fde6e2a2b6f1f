// Descriptors of the classes libtopocfg exports.
#include "orvex_classes.h"

#include "orvex_descriptors.inc"
#include "orvex_classes_lib.def"
