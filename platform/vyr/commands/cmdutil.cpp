/*
 * Gives the commands their database setup: picks the repository path and turns the current error
 * number into text.
 */
#include "cmdutil.h"

#include <cstdlib>

#include "cluster_paths.h"
#include "vyr.h"

namespace vyrcmd {

bool select_repository() {
    const char *dir = std::getenv(CL_ENV_VYRDIR);
    if (dir == nullptr || *dir == '\0') dir = CL_DEFAULT_VYRDIR;
    char *old = vyr_set_path(dir);
    // -1 marks failure, so it must not reach free().
    if (old == reinterpret_cast<char *>(-1)) return false;
    std::free(old);
    return true;
}

std::string db_error() {
    char *text = nullptr;
    vyr_err_msg(vyrerrno, &text);
    return text ? text : "object database error " + std::to_string(vyrerrno);
}

}  // namespace vyrcmd
