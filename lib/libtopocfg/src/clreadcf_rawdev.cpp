// The character device behind a disk-heartbeat device.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>

#include "clreadcf.h"

namespace {

// Owner of an open directory.
struct Dir {
    DIR *d;
    ~Dir() {
        if (d != nullptr) closedir(d);
    }
};

// The caller has checked that value fits.
void set(char *out, std::string_view value) {
    std::memcpy(out, value.data(), value.size());
    out[value.size()] = '\0';
}

}  // namespace

// The output is emptied before the other arguments are tested, so once rawaddr and a size of at
// least 1 are given, every result but CL_RAWDEV_FOUND leaves an empty string.
extern "C" int cl_find_raw_device(const char *identifier, const char *devdir, char *rawaddr,
                                  std::size_t size) {
    if (rawaddr == nullptr || size == 0) return CL_RAWDEV_NONE;
    rawaddr[0] = '\0';
    if (identifier == nullptr || devdir == nullptr) return CL_RAWDEV_NONE;
    std::string_view ident(identifier);
    struct stat target;
    if (lstat(identifier, &target) != 0) return CL_RAWDEV_NONE;
    if (S_ISCHR(target.st_mode)) {
        // The terminator needs a byte as well: a path of 15 characters needs a size of 16. A
        // longer one is refused, not cut.
        if (ident.size() >= size) return CL_RAWDEV_NONE;
        set(rawaddr, ident);
        return CL_RAWDEV_FOUND;
    }
    Dir dir{opendir(devdir)};
    if (dir.d == nullptr) return CL_RAWDEV_NODIR;
    std::string path;
    while (dirent *entry = readdir(dir.d)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == ".." || name.starts_with("__")) continue;
        path.assign(devdir).append("/").append(name);
        // A candidate that would not fit is passed over and the scan goes on; the identifier's own
        // entry would match itself.
        if (path.size() >= size || path == ident) continue;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        // The two nodes are paired by device number, not by name.
        if (st.st_rdev != target.st_rdev) continue;
        set(rawaddr, path);
        return CL_RAWDEV_FOUND;
    }
    return CL_RAWDEV_NONE;
}
