// Program name and the usage exit.
#include "cl_usage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

void setprogname(int argc, char **argv, char **progname) {
    if (progname == nullptr) return;
    if (argc >= 1 && argv != nullptr && argv[0] != nullptr) {
        // The name points into argv[0] and is no copy: /usr/bin/tool gives tool.
        char *slash = std::strrchr(argv[0], '/');
        *progname = slash != nullptr ? slash + 1 : argv[0];
    } else if (*progname == nullptr) {
        *progname = const_cast<char *>("?");
    }
}

void usage(const char *progname, char **lines) {
    const char *first = (lines != nullptr && lines[0] != nullptr) ? lines[0] : "";
    std::fprintf(stderr, "usage: %s %s\n", progname != nullptr ? progname : "", first);
    // The list must end with a null pointer. The first entry is already on the usage line; an
    // empty list has nothing beyond its terminator to read.
    if (lines != nullptr && lines[0] != nullptr)
        for (char **line = lines + 1; *line != nullptr; ++line) std::fprintf(stderr, "%s\n", *line);
    std::exit(1);
}

}  // extern "C"
