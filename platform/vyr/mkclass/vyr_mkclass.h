// Creating a set of classes, empty, in a repository directory: the
// installation step of a product that keeps its configuration in VYR.  The
// product names its classes and directories; this layer knows none of them.
#ifndef VYR_MKCLASS_H
#define VYR_MKCLASS_H

#include <string>
#include <vector>

#include "vyr.h"

namespace vyr {

// Creates `dir` (and its parents, mode 0755) when missing, then every class
// of `classes` in it.  A class file that already exists with the same
// descriptor is left as it is, objects and all; one with another descriptor
// is an error.  A class with an element whose name ends in "_passwd" gets a
// file readable by root only (mode 0600).  Every failure is reported on
// standard error after "prog: "; false when any occurred (the other classes
// are still created).  Switches the process's repository path to `dir` and
// ends the database session; not thread-safe.
bool create_classes(const std::string &dir, const std::vector<Class *> &classes, const char *prog);

}  // namespace vyr

#endif
