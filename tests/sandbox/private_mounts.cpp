/*
 * Edits mount propagation and switches namespaces through raw system calls, reporting failure as
 * text built from errno, with an empty string for success. Making mounts private tries one
 * recursive call first and falls back to walking the mount table.
 */
#include "private_mounts.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace sandbox {

bool mount_points(std::vector<std::string> &out) {
    std::ifstream info("/proc/self/mountinfo");
    if (!info) return false;
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point, path;
        if (!(fields >> id >> parent >> dev >> root >> point)) continue;
        for (size_t i = 0; i < point.size(); ++i) {
            // The kernel writes a space as \040: the three digits parse in base 8 to 32, and i
            // skips them while the loop steps past the backslash.
            if (point[i] == '\\' && i + 3 < point.size()) {
                path += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                path += point[i];
            }
        }
        out.push_back(path);
    }
    return true;
}

namespace {

std::string fail(const std::string &what) { return what + ": " + std::strerror(errno); }

std::string make_visible_mounts_private() {
    std::vector<std::string> points;
    if (!mount_points(points)) return fail("open /proc/self/mountinfo");
    // EINVAL means the path, as resolved from here, is not a mount point, so that entry is
    // skipped; other errors stop the walk.
    for (const std::string &path : points)
        if (mount("none", path.c_str(), "none", MS_PRIVATE, nullptr) != 0 && errno != EINVAL)
            return fail("make " + path + " private");
    return {};
}

}  // namespace

std::string make_mounts_private() {
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0) return {};
    if (errno != EINVAL) return fail("make / private");
    return make_visible_mounts_private();
}

std::string enter_mount_namespace(int mnt_fd, int root_fd) {
    if (setns(mnt_fd, CLONE_NEWNS) != 0) return std::string("setns: ") + std::strerror(errno);
    // The order matters: setns resets root and working directory, fchdir then moves to root_fd
    // without a path lookup, and chroot(".") takes that directory.
    if (fchdir(root_fd) != 0 || chroot(".") != 0 || chdir("/") != 0)
        return std::string("entering the root: ") + std::strerror(errno);
    return {};
}

int open_process_root(int pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/root";
    // The caller owns the descriptor and must close it.
    return open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace sandbox
