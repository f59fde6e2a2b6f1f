// Reports of object-database and global object-database failures.
#include "cl_err_msg.h"

#include <cstdio>
#include <cstdlib>

#include "gvyr.h"
#include "vyr.h"

// The public functions receive a struct gvyr_t_def * and hand it to gvyr_text as gvyr_t; the build
// stops here should the two ever differ in size.
static_assert(sizeof(gvyr_t) == sizeof(struct gvyr_t_def *), "gvyr_t is a gvyr_t_def pointer");

namespace {

// The text stays null unless vyr_err_msg sets it; the empty string then keeps a null pointer away
// from the %s of the callers.
const char *vyr_text(int number) {
    char *text = nullptr;
    vyr_err_msg(number, &text);
    return text != nullptr ? text : "";
}

const char *gvyr_text(gvyr_t sd) {
    char *text = nullptr;
    gvyr_err_msg(sd, gvyrerrno, &text);
    return text != nullptr ? text : "";
}

}  // namespace

extern "C" {

void vyr_err(void) {
    vyr_err_no_exit();
    std::exit(255);
}

void vyr_err_no_exit(void) { std::fprintf(stderr, "%s\n", vyr_text(vyrerrno)); }

void gvyr_err(struct gvyr_t_def *sd) {
    std::fprintf(stderr, "%s\n", gvyr_text(sd));
    std::exit(255);
}

void gvyr_err_no_exit(struct gvyr_t_def *sd, char *nodename) {
    if (nodename != nullptr) std::fprintf(stderr, "GVYR %s: ", nodename);
    std::fprintf(stderr, "%s\n", gvyr_text(sd));
}

// Takes the error number as an argument instead of reading vyrerrno, so a caller may save it
// before further database calls. A number without a text is reported by command and function name.
void vyr_err_func(char *func, char *cmd, int err) {
    char *text = nullptr;
    if (vyr_err_msg(err, &text) == -1) {
        std::fprintf(stderr, "vyr_err_func():[%s] error in function [%s]", cmd != nullptr ? cmd : "",
                     func != nullptr ? func : "");
        return;
    }
    std::fprintf(stderr, "vyr_err_func(): %s\n", text != nullptr ? text : "");
}

void err_exit(char *text) {
    std::perror(text);
    std::exit(1);
}

}  // extern "C"
