// vyr_mkclasses -r root | dir ...
//
// Build-time tool: creates every configuration class of the system, empty,
// in each directory given, or with -r in the system's two configuration
// directories below `root` (the staging tree of an installation; "" for the
// machine itself).  Directories are created when missing.  A class file that
// already exists with the same descriptor is left as it is, objects and all,
// so running the tool again is harmless; one with another descriptor is an
// error.  With -r the default configuration directory also gets the default
// log locations (ORVEXlogs) that it does not hold yet; one an administrator
// changed or added stays as it is.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "orvex_classes.h"
#include "vyr.h"
#include "vyr_crit.h"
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

// The database's last error, as text.
std::string db_error() {
    char *text = nullptr;
    vyr_err_msg(vyrerrno, &text);
    return text ? text : "object database error " + std::to_string(vyrerrno);
}

// The log locations an installation starts with.  Without its object the
// verification program announces at every run that it falls back to its
// default directory.
struct DefaultLog {
    const char *name, *description, *dir;
};
constexpr DefaultLog kDefaultLogs[] = {
    {MONDRA_LOG_FILE, "verification log", MONDRA_DEFAULT_LOG_DIR},
};

bool add_default_logs(const std::string &dir) {
    char *old = vyr_set_path(dir.c_str());
    if (old == reinterpret_cast<char *>(-1)) {
        std::fprintf(stderr, "vyr_mkclasses: %s: %s\n", dir.c_str(), db_error().c_str());
        return false;
    }
    std::free(old);
    bool ok = true;
    for (const DefaultLog &d : kDefaultLogs) {
        ORVEXlogs obj{};
        const std::string crit = vyr::crit_equal("name", d.name);
        void *found = vyr_get_first(&ORVEXlogs_CLASS, crit.c_str(), &obj);
        if (found == &obj) continue;
        std::snprintf(obj.name, sizeof obj.name, "%s", d.name);
        std::snprintf(obj.description, sizeof obj.description, "%s", d.description);
        std::snprintf(obj.defaultdir, sizeof obj.defaultdir, "%s", d.dir);
        std::snprintf(obj.value, sizeof obj.value, "%s", d.dir);
        std::snprintf(obj.rfs, sizeof obj.rfs, "%s", "false");
        if (found == reinterpret_cast<void *>(-1) || vyr_add_obj(&ORVEXlogs_CLASS, &obj) < 0) {
            std::fprintf(stderr, "vyr_mkclasses: %s/ORVEXlogs %s: %s\n", dir.c_str(), d.name, db_error().c_str());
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
    const bool installation = argc == 3 && std::strcmp(argv[1], "-r") == 0;
    if (installation) {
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
    if (ok && installation) ok = add_default_logs(repos[0].dir);
    return ok ? 0 : 2;
}
