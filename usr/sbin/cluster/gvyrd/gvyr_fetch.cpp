// gvyr_fetch [-c] [-q criteria] [-O] -n nodename class
//
// Prints the objects of one class of another node, read through that
// node's gvyrd: as stanzas, or with -c as one colon-separated line per
// object under a header of element names.  -O speaks the old protocol.
// The criteria text is the caller's own query and travels as given.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl_msgcat.h"
#include "cl_vyrget.h"
#include "cl_err_msg.h"
#include "cluster_paths.h"
#include "gvyr.h"
#include "gvyr_objects.h"

namespace {

constexpr int kExpect = 128;  // size hint of the list read
constexpr int kDepth = 1;

const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

[[noreturn]] void usage(const char *prog) {
    clmsg::print(stderr, CL_CLRESOURCE_CAT, 1, 270, "Usage: %s [-c] [-q criteria] -n nodename class\n", prog);
    std::exit(1);
}

const char *error_text(gvyr_t sd) {
    char *text = nullptr;
    gvyr_err_msg(sd, gvyrerrno, &text);
    return text ? text : "";
}

}  // namespace

int main(int argc, char **argv) {
    const char *prog = base_name(argc > 0 ? argv[0] : "gvyr_fetch");
    char *node = nullptr;
    char empty[] = "";
    char *criteria = empty;
    bool colon = false, old = false;
    int opt;
    // Options first, then the one operand (no permutation).
    while ((opt = getopt(argc, argv, "+n:q:cOh?")) != -1) {
        switch (opt) {
        case 'n': node = optarg; break;
        case 'q': criteria = optarg; break;
        case 'c': colon = true; break;
        case 'O': old = true; break;
        default: usage(prog);
        }
    }
    if (node == nullptr || argc - optind != 1) usage(prog);
    char *classname = argv[optind];

    gvyrerrno = 0;
    gvyr_t sd = gvyr_init(node);
    if (sd == nullptr) {
        if (gvyrerrno != 0)
            gvyr_err_no_exit(sd, node);
        else
            clmsg::print(stderr, CL_CLRESOURCE_CAT, 1, 267, "gvyr_init(%s): failed.\n", node);
        return 1;
    }
    Class *cls = old ? OLDgvyr_mount_class(sd, classname) : gvyr_mount_class(sd, classname);
    if (cls == reinterpret_cast<Class *>(-1)) {
        clmsg::print(stderr, CL_CLRESOURCE_CAT, 1, 268, "gvyr_mount_class(%1$s): %2$s\n", classname, error_text(sd));
        return 1;
    }
    listinfo info{};
    char *list = old ? OLDgvyr_get_list(sd, cls, criteria, &info, kExpect, kDepth)
                     : gvyr_get_list(sd, cls, criteria, &info, kExpect, kDepth);
    if (list == reinterpret_cast<char *>(-1)) {
        clmsg::print(stderr, CL_CLRESOURCE_CAT, 1, 269, "gvyr_get_list: %s\n", error_text(sd));
        return 1;
    }
    // Both protocols' calls lay each decoded object out at its elements'
    // offsets, so one printer serves both.
    const int count = list != nullptr ? info.num : 0;
    int printed = gvyr_print_objects(stdout, cls, list, count, colon ? 1 : 0);
    if (list != nullptr) gvyr_free_list(sd, list, &info);
    gvyr_free_class(info.class_);
    gvyr_free_class(cls);
    return printed == 0 && std::fflush(stdout) == 0 ? 0 : 1;
}
