// Creating a set of classes, empty, in a repository directory.
#include "vyr_mkclass.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string db_error() {
    char *text = nullptr;
    vyr_err_msg(vyrerrno, &text);
    return text ? text : "object database error " + std::to_string(vyrerrno);
}

// mkdir -p with mode 0755.
bool make_dirs(const std::string &dir, const char *prog) {
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/') continue;
        std::string part = dir.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "%s: %s: %s\n", prog, part.c_str(), std::strerror(errno));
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

}  // namespace

namespace vyr {

bool create_classes(const std::string &dir, const std::vector<Class *> &classes, const char *prog) {
    if (!make_dirs(dir, prog)) return false;
    char *old = vyr_set_path(dir.c_str());
    if (old == reinterpret_cast<char *>(-1)) {
        std::fprintf(stderr, "%s: %s: %s\n", prog, dir.c_str(), db_error().c_str());
        return false;
    }
    std::free(old);
    bool ok = true;
    for (Class *cls : classes) {
        if (vyr_create_class(cls) != 0) {
            std::fprintf(stderr, "%s: %s/%s: %s\n", prog, dir.c_str(), cls->classname,
                         db_error().c_str());
            ok = false;
        } else if (holds_secret(cls) && chmod((dir + "/" + cls->classname).c_str(), 0600) != 0) {
            std::fprintf(stderr, "%s: %s/%s: %s\n", prog, dir.c_str(), cls->classname,
                         std::strerror(errno));
            ok = false;
        }
    }
    vyr_terminate();
    return ok;
}

}  // namespace vyr
