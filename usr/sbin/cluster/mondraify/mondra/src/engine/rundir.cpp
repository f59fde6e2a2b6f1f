// The run directories: current, pass, pass.prev, fail, aborted.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cluster_paths.h"
#include "fsutil.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_services.h"

namespace {

// Moves the record of one verification run through sibling directories under the log path.
// verlog_create_current makes the working directory with one subdirectory per row of node_basic,
// so the node copy must be loaded first. When the run ends, one of the two rename functions turns
// that directory into the pass or the fail result, and verlog_remove_current discards it and ends
// the process. Each target is cleared or moved away before a rename, because rename() cannot
// replace a directory that has contents.
std::string run_dir(const char *name) {
    const char *d = get_mondraify_logpath();
    return std::string(d ? d : "") + "/" + name;
}

}  // namespace

extern "C" {

// Returns 0 once the run directory and its node subdirectories exist, -1 at the first failure.
// Directories made before that failure stay in place.
int verlog_create_current(void) {
    std::string current = run_dir(MONDRA_RUN_CURRENT), aborted = run_dir(MONDRA_RUN_ABORTED);
    if (mkdir(current.c_str(), 0700) != 0) {
        if (errno != EEXIST) {
            // ver_error may change errno, so the value from mkdir is kept and put back for perror.
            int saved = errno;
            ver_error(974, "Failed creating directory %s.\n", current.c_str());
            errno = saved;
            std::perror("ERROR: mkdir()");
            return -1;
        }
        // A run that did not end left its directory: it becomes "aborted".
        if (mondra_fs::remove_tree(aborted) != 0 || rename(current.c_str(), aborted.c_str()) != 0 ||
            mkdir(current.c_str(), 0700) != 0) {
            ver_error(974, "Failed creating directory %s.\n", current.c_str());
            return -1;
        }
    }
    for (int i = 0; i < count_node; ++i) {
        std::string dir = current + "/" + node_basic[i].name;
        // EEXIST is accepted here, so a node name that occurs twice in node_basic does no harm.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            int saved = errno;
            ver_error(974, "Failed creating directory %s.\n", dir.c_str());
            errno = saved;
            std::perror("ERROR: mkdir()");
            return -1;
        }
    }
    return 0;
}

// Keeps two generations of passed runs: pass.prev is dropped, pass becomes pass.prev, then current
// becomes pass. Any other order would lose a generation or meet a target that is not empty.
int verlog_current_to_pass(void) {
    std::string current = run_dir(MONDRA_RUN_CURRENT), pass = run_dir(MONDRA_RUN_PASS),
                prev = run_dir(MONDRA_RUN_PASS_PREV);
    if (mondra_fs::remove_tree(prev) != 0) {
        ver_error(975, "Failed removing directory %s.\n", prev.c_str());
        return -1;
    }
    // ENOENT only means that there is no earlier passed run to keep.
    if (rename(pass.c_str(), prev.c_str()) != 0 && errno != ENOENT) {
        int saved = errno;
        ver_error(976, "Failed renaming directory %s.\n", pass.c_str());
        errno = saved;
        std::perror("ERROR: rename()");
        return -1;
    }
    if (rename(current.c_str(), pass.c_str()) != 0) {
        int saved = errno;
        ver_error(976, "Failed renaming directory %s.\n", current.c_str());
        errno = saved;
        std::perror("ERROR: rename()");
        return -1;
    }
    return 0;
}

// Only one failed run is kept: the previous fail tree is removed before current takes its name.
int verlog_current_to_fail(void) {
    std::string current = run_dir(MONDRA_RUN_CURRENT), fail = run_dir(MONDRA_RUN_FAIL);
    if (mondra_fs::remove_tree(fail) != 0) {
        ver_logmsg(975, "Failed removing directory %s.\n", fail.c_str());
        return -1;
    }
    if (rename(current.c_str(), fail.c_str()) != 0) {
        ver_logmsg(976, "Failed renaming directory %s.\n", current.c_str());
        return -1;
    }
    return 0;
}

// Does not return: the process ends with status 1 even when nothing was removed.
void verlog_remove_current(void) {
    const char *d = get_mondraify_logpath();
    // The tree is removed only if the log path has at least four characters: "/var" qualifies,
    // "/ab" does not. This keeps a very short path from leading to a deletion near the root.
    if (d != nullptr && std::string(d).size() > 3 && std::string(d) != "/")
        mondra_fs::remove_tree(run_dir(MONDRA_RUN_CURRENT));
    // The run cannot be reported: it ends as a failure, whatever it counted.
    append_node_error_summary();
    std::fflush(stdout);
    std::exit(1);
}

}  // extern "C"
