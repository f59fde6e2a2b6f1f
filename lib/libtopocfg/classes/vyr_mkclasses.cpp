// vyr_mkclasses -r root | dir ...
//
// Build-time tool: creates every configuration class of the system, empty,
// in each directory given, or with -r in the system's two configuration
// directories below `root` (the staging tree of an installation; "" for the
// machine itself).  Directories are created when missing.  A class file that
// already exists with the same descriptor is left as it is, objects and all,
// so running the tool again is harmless; one with another descriptor is an
// error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "orvex_classes.h"
#include "vyr.h"
#include "vyr_mkclass.h"

// ORVEXdisktype ships without a descriptor: programs read it by class name.
// The database still has to create its class file, so its descriptor is
// defined here, from the same description as its structure.
#include "orvex_descriptors.inc"
#include "orvex_classes_nodesc.def"
#undef VYR_CLASS_BEGIN
#undef VYR_ELEM
#undef VYR_TEXT
#undef VYR_SHORT
#undef VYR_LONG
#undef VYR_U64
#undef VYR_CLASS_END

namespace {

Class *const kClasses[] = {
#define VYR_EACH_WITH_NODESC
#define VYR_EACH_CLASS(cls, size) &cls##_CLASS,
#include "orvex_class_each.inc"
#undef VYR_EACH_WITH_NODESC
};

// The classes of one directory.
struct Repository {
    std::string dir;
    std::vector<Class *> classes;
};

}  // namespace

int main(int argc, char **argv) {
    const std::vector<Class *> all(std::begin(kClasses), std::end(kClasses));
    std::vector<Repository> repos;
    if (argc == 3 && std::strcmp(argv[1], "-r") == 0) {
        std::string root = argv[2];
        while (!root.empty() && root.back() == '/') root.pop_back();
        repos = {{root + CL_DEFAULT_VYRDIR, all},
                 {root + CL_ACTIVE_VYRDIR, all},
                 // The node daemon reads the nodes named for discovery here.
                 {root + CL_CONFIG_DIR, {&ORVEXdiscovernode_CLASS}}};
    } else if (argc >= 2 && argv[1][0] != '-') {
        for (int i = 1; i < argc; ++i) repos.push_back({argv[i], all});
    } else {
        std::fputs("Usage: vyr_mkclasses -r root | directory ...\n", stderr);
        return 1;
    }
    bool ok = true;
    for (const auto &r : repos) ok = vyr::create_classes(r.dir, r.classes, "vyr_mkclasses") && ok;
    return ok ? 0 : 2;
}
