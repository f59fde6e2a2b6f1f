// gvyr_diff -n nodename -c class -s vyrdir1 -t vyrdir2 [-q criteria] [-f field ...]
//
// Reads one class from two repositories of a node and compares the two
// lists object by object, in the order the reads return them, by the
// class's description in the local active directory.  The result is only
// the exit status: 0 equal, 1 different (also usage and the second read),
// 2 node unreachable or first read failed, 255 local database.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cl_err_msg.h"
#include "cl_msgcat.h"
#include "cl_vyrget.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "dbprint.h"
#include "gvyr.h"
#include "gvyr_objects.h"

namespace {

constexpr int kEqual = 0, kDiffer = 1, kRemote = 2, kLocal = 255;

const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

[[noreturn]] void usage(const char *prog) {
    clmsg::print(stderr, CL_CLRESOURCE_CAT, 1, 303, "Usage: %s -n nodename -c class -s vyrdir1 -t vyrdir2 -q criteria [-f field1 ...]\n",
                 prog);
    std::exit(kDiffer);
}

const char *db_text() {
    char *text = nullptr;
    vyr_err_msg(vyrerrno, &text);
    return text ? text : "";
}

// One read of the class from a repository of the node, over the open
// conversation: the far description and the objects laid out by it.
struct Read {
    Class *cls = nullptr;
    char *list = nullptr;
    int count = 0;
    listinfo info{};
    gvyr_t sd = nullptr;
    ~Read() {
        if (list != nullptr) gvyr_free_list(sd, list, &info);
        gvyr_free_class(info.class_);
        gvyr_free_class(cls);
    }
    // False after printing the error (the conversation's, or the database's
    // text of the far status).
    bool from(gvyr_t conv, char *node, char *classname, char *dir, char *criteria) {
        sd = conv;
        vyrerrno = 0;
        char *prev = gvyr_set_path(sd, dir);
        if (prev == reinterpret_cast<char *>(-1)) return failed(node);
        std::free(prev);
        Class *c = gvyr_mount_class(sd, classname);
        if (c == reinterpret_cast<Class *>(-1)) return failed(node);
        cls = c;
        char *l = gvyr_get_list(sd, cls, criteria, &info, CL_VYR_READ_EXPECT, 1);
        if (l == reinterpret_cast<char *>(-1)) return failed(node);
        list = l;
        count = list != nullptr ? info.num : 0;
        return gvyr_close_class(sd, cls) == 0 || failed(node);
    }
    bool failed(char *node) {
        if (gvyrerrno != 0)
            gvyr_err_no_exit(sd, node);
        else
            vyr_err_no_exit();
        return false;
    }
};

bool same_layout(const Class *a, const Class *b) {
    if (a->structsize != b->structsize || a->nelem != b->nelem) return false;
    for (int i = 0; i < a->nelem; ++i) {
        const ClassElem &x = a->elem[i], &y = b->elem[i];
        if (x.type != y.type || x.offset != y.offset || x.size != y.size ||
            std::strcmp(x.elemname ? x.elemname : "", y.elemname ? y.elemname : "") != 0)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const char *prog = base_name(argc > 0 ? argv[0] : "gvyr_diff");
    char *node = nullptr, *classname = nullptr, *dir1 = nullptr, *dir2 = nullptr, *criteria = nullptr;
    std::vector<char *> skip;
    int opt;
    bool fields = false;
    while (!fields && (opt = getopt(argc, argv, "+n:c:s:t:q:f:h?")) != -1) {
        switch (opt) {
        case 'n': node = optarg; break;
        case 'c': classname = optarg; break;
        case 's': dir1 = optarg; break;
        case 't': dir2 = optarg; break;
        case 'q': criteria = optarg; break;
        case 'f':
            // The option's word and every word after it name fields.
            skip.push_back(optarg);
            for (; optind < argc; ++optind) skip.push_back(argv[optind]);
            fields = true;
            break;
        default: usage(prog);
        }
    }
    if (!node || !classname || !dir1 || !dir2 || (!fields && optind != argc) ||
        skip.size() > GVYR_DIFF_MAX_SKIP)
        usage(prog);

    // The local active directory supplies the class description.
    DIR *active = opendir(CL_ACTIVE_VYRDIR);
    if (active == nullptr) {
        std::fprintf(stderr, "Error: Can not set VYR path to: %s\n", CL_ACTIVE_VYRDIR);
        return kLocal;
    }
    closedir(active);
    if (vyr_initialize() != 0) {
        dbprintf(1, "Error: Can not initialize VYR: %s.\n", db_text());
        return kLocal;
    }
    char *prev = vyr_set_path(CL_ACTIVE_VYRDIR);
    if (prev == reinterpret_cast<char *>(-1)) {
        dbprintf(1, "Error: Can not set VYR path to: %s\n", db_text());
        return kLocal;
    }
    std::free(prev);
    Class *cls = vyr_mount_class(classname);
    if (cls == reinterpret_cast<Class *>(-1)) {
        vyr_err_no_exit();
        return kDiffer;
    }

    gvyrerrno = 0;
    gvyr_t sd = gvyr_init(node);
    if (sd == nullptr) {
        if (gvyrerrno != 0)
            gvyr_err_no_exit(nullptr, node);
        else if (nametoindex(node) < 0)
            // gvyr_init looks the node up in the definition of the directory
            // in use, the active one: a node configured by hand has none.
            std::fprintf(stderr, "Node %s is not defined in the active configuration directory %s.\n", node,
                         CL_ACTIVE_VYRDIR);
        else
            clmsg::print(stderr, CL_CLRESOURCE_CAT, 1, 190, "Could not find working or valid IP address for node %s.\n", node);
        return kRemote;
    }
    Read first, second;
    if (!first.from(sd, node, classname, dir1, criteria)) return kRemote;
    if (!second.from(sd, node, classname, dir2, criteria)) return kDiffer;
    if (first.count != second.count) return kDiffer;
    // Objects are laid out by the far descriptions: fields are taken at the
    // local offsets only when both agree with the local one.
    if (!same_layout(cls, first.cls) || !same_layout(cls, second.cls)) return kDiffer;

    const size_t step = static_cast<size_t>(cls->structsize);
    for (int i = 0; i < first.count; ++i) {
        const size_t at = static_cast<size_t>(i) * step;
        if (gvyr_compare_objects(cls, first.list + at, second.list + at, skip.data(),
                                 static_cast<int>(skip.size())) != 0)
            return kDiffer;
    }
    return kEqual;
}
