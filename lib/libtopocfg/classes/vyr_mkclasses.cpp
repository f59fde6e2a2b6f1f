// vyr_mkclasses -r root | dir ...
//
// Build-time tool: creates every configuration class of the system, empty,
// in each directory given, or with -r in the system's two configuration
// directories below `root` (the staging tree of an installation; "" for the
// machine itself).  Directories are created when missing.  A class file that
// already exists with the same descriptor is left as it is, objects and all,
// so running the tool again is harmless; one with another descriptor is an
// error.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "orvex_classes.h"
#include "vyr.h"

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

std::string db_error() {
    char *text = nullptr;
    vyr_err_msg(vyrerrno, &text);
    return text ? text : "object database error " + std::to_string(vyrerrno);
}

// mkdir -p with mode 0755.
bool make_dirs(const std::string &dir) {
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/') continue;
        std::string part = dir.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "vyr_mkclasses: %s: %s\n", part.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

// Classes with a password element keep it as the administrator entered it,
// so their files are readable by root only.  Every other class file keeps
// the database's default mode: the class-read command runs unprivileged.
bool holds_secret(const Class *cls) {
    static constexpr char kSuffix[] = "_passwd";
    for (int i = 0; i < cls->nelem; ++i) {
        std::string name = cls->elem[i].elemname;
        if (name.size() >= sizeof kSuffix - 1 &&
            name.compare(name.size() - (sizeof kSuffix - 1), std::string::npos, kSuffix) == 0)
            return true;
    }
    return false;
}

// The classes of one directory.
struct Repository {
    std::string dir;
    std::vector<Class *> classes;
};

bool create_all(const Repository &repo) {
    const std::string &dir = repo.dir;
    if (!make_dirs(dir)) return false;
    char *old = vyr_set_path(dir.c_str());
    if (old == reinterpret_cast<char *>(-1)) {
        std::fprintf(stderr, "vyr_mkclasses: %s: %s\n", dir.c_str(), db_error().c_str());
        return false;
    }
    std::free(old);
    bool ok = true;
    for (Class *cls : repo.classes) {
        if (vyr_create_class(cls) != 0) {
            std::fprintf(stderr, "vyr_mkclasses: %s/%s: %s\n", dir.c_str(), cls->classname,
                         db_error().c_str());
            ok = false;
        } else if (holds_secret(cls) && chmod((dir + "/" + cls->classname).c_str(), 0600) != 0) {
            std::fprintf(stderr, "vyr_mkclasses: %s/%s: %s\n", dir.c_str(), cls->classname,
                         std::strerror(errno));
            ok = false;
        }
    }
    vyr_terminate();
    return ok;
}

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
    for (const auto &r : repos) ok = create_all(r) && ok;
    return ok ? 0 : 2;
}
