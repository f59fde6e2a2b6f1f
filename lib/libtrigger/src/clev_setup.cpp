// The set-up every event command shares: the local repository, or another
// node's through its gvyrd.
#include <cstdio>
#include <cstdlib>

#include "cl_msgcat.h"
#include "cl_vyrget.h"
#include "clev.h"
#include "cluster_paths.h"
#include "clwritecf.h"

namespace {

const char *gvyr_text(gvyr_t handle, int number) {
    char *text = nullptr;
    gvyr_err_msg(handle, number, &text);
    return text != nullptr ? text : "";
}

const char *vyr_text() {
    char *text = nullptr;
    vyr_err_msg(vyrerrno, &text);
    return text != nullptr ? text : "";
}

}  // namespace

extern "C" {

int clev_setup(const char *prog, char *node, char *dir, gvyr_t *handle) {
    const char *where = dir != nullptr ? dir : prog;
    *handle = nullptr;
    if (node != nullptr) {
        // The local repository is fixed first: the custom event commands
        // and the cluster object are read from it.
        char *local = vyr_set_path(nullptr);
        if (local != reinterpret_cast<char *>(-1)) std::free(local);
        gvyrerrno = 0;
        gvyr_t sd = gvyr_init(node);
        if (sd == nullptr) {
            if (gvyrerrno != 0) {
                std::fprintf(stderr, "%s: %s\n", prog, gvyr_text(sd, gvyrerrno));
                return gvyrerrno;
            }
            std::fputs(catgets(get_catd(CL_EVENTS_CAT), 1, 10, const_cast<char *>("Invalid nodename specified\n")),
                       stderr);
            return 1;
        }
        // The server refuses an empty path: without -o it keeps its own
        // default directory.
        if (dir != nullptr) {
            char *previous = gvyr_set_path(sd, dir);
            if (previous == reinterpret_cast<char *>(-1)) {
                std::fprintf(stderr, "%s: %s\n", dir, gvyr_text(sd, gvyrerrno));
                return 1;
            }
            std::free(previous);
        }
        *handle = sd;
        return 0;
    }
    char *previous = vyr_set_path(dir);
    if (previous == reinterpret_cast<char *>(-1)) {
        std::fprintf(stderr, "%s: %s\n", where, vyr_text());
        return 1;
    }
    std::free(previous);
    // A change that a killed command left half done is finished (or
    // dropped) before anything is read.
    char *current = vyr_set_path(nullptr);
    if (current != reinterpret_cast<char *>(-1)) {
        if (current[0] != '\0') cl_complete_pending_write(current);
        std::free(current);
    }
    return 0;
}

int clev_db_failed(const char *where, gvyr_t handle, const char *end) {
    if (handle != nullptr && gvyrerrno != 0)
        std::fprintf(stderr, "%s: %s%s", where, gvyr_text(handle, gvyrerrno), end);
    else
        std::fprintf(stderr, "%s: %s%s", where, vyr_text(), end);
    return 1;
}

int clev_read_failed(const char *where, gvyr_t handle, const char *end) {
    if ((handle != nullptr && gvyrerrno != 0) || vyrerrno != 0) return clev_db_failed(where, handle, end);
    return 0;
}

}  // extern "C"
