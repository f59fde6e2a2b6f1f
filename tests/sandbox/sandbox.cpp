#include "sandbox.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sched.h>

#include "cluster_paths.h"

namespace sandbox {
namespace {

bool g_active = false;

// Scratch space for the overlays' upper layers; /mnt exists on every Debian
// system and is not one of the overlaid trees.
constexpr const char *kScratch = "/mnt";

const char *const kOverlaid[] = {"/etc", "/usr", "/var", "/tmp"};

const char *const kEmptied[] = {
    "/etc/kw", "/usr/kw", CL_VAR_DIR, CL_OS_VYRDIR, CL_OS_LIB_VYRDIR, "/etc/locks",
};

std::string fail(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

std::string mkdirs(const std::string &path) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (cur.empty()) continue;
        if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return fail("mkdir " + cur);
    }
    return {};
}

// Mount points from /proc/self/mountinfo (field 5), octal escapes decoded.
std::string make_visible_mounts_private() {
    std::ifstream info("/proc/self/mountinfo");
    if (!info) return fail("open /proc/self/mountinfo");
    std::string line;
    while (std::getline(info, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        if (!(fields >> id >> parent >> dev >> root >> point)) continue;
        std::string path;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                path += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                path += point[i];
            }
        }
        if (mount(nullptr, path.c_str(), nullptr, MS_PRIVATE, nullptr) != 0 && errno != EINVAL)
            return fail("make " + path + " private");
    }
    return {};
}

}  // namespace

std::string enter() {
    if (g_active) return {};
    if (unshare(CLONE_NEWNS) != 0) return fail("unshare(CLONE_NEWNS)");
    // Nothing mounted here may reach the machine's own namespace.  Inside a
    // chroot "/" is no mount point; then every mount we can see is made
    // private one by one.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        if (errno != EINVAL) return fail("make / private");
        if (auto err = make_visible_mounts_private(); !err.empty()) return err;
    }
    if (mount("sandbox", kScratch, "tmpfs", 0, "mode=0700") != 0)
        return fail(std::string("tmpfs on ") + kScratch);
    for (const char *dir : kOverlaid) {
        std::string base = std::string(kScratch) + dir;
        std::string upper = base + "/upper", work = base + "/work";
        if (auto err = mkdirs(upper); !err.empty()) return err;
        if (auto err = mkdirs(work); !err.empty()) return err;
        std::string opts = std::string("lowerdir=") + dir + ",upperdir=" + upper + ",workdir=" + work;
        if (mount("overlay", dir, "overlay", 0, opts.c_str()) != 0)
            return fail(std::string("overlay on ") + dir);
    }
    for (const char *dir : kEmptied) {
        if (auto err = mkdirs(dir); !err.empty()) return err;
        if (mount("sandbox", dir, "tmpfs", 0, "mode=0755") != 0)
            return fail(std::string("tmpfs on ") + dir);
    }
    g_active = true;
    return {};
}

bool active() { return g_active; }

}  // namespace sandbox
