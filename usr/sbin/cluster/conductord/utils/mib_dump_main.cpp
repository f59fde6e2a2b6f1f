/*
 * Hands the command line to report_main and exits with its result.
 */
#include "mib_dump.h"

int main(int argc, char **argv) { return mibdump::report_main(argc, argv); }
