/*
 * Holds the checks and the option record behind the event definition commands. The record keeps
 * pointers to the option arguments and copies no text, so those arguments must outlive it. Length
 * is checked in fits(), which has to pass before set() copies a text into a fixed-size event
 * field, and setup() hands on only the node and directory.
 */
#include "clevcmd.h"

#include <cstdio>
#include <cstring>

namespace clevcmd {

bool cl_event_invalid(const char *text) {
    if (std::strchr(text, ' ') == nullptr) return false;
    clcmd::catputs(stderr, CL_EVENTS_CAT, 1, 29, "Arguments cannot be specified for event names\n");
    return true;
}

bool cl_val_no_path(const char *text) {
    if (std::strchr(text, '/') == nullptr) return false;
    clcmd::catputs(stderr, CL_EVENTS_CAT, 1, 30, "Path information cannot be specified for event names\n");
    return true;
}

bool EventOptions::take(const clcmd::Option &o) {
    const char **slot = nullptr;
    switch (o.letter) {
        case 'e': slot = &name; break;
        case 'd': slot = &desc; break;
        case 'f': slot = &catalog; break;
        case 'm': slot = &msgno; break;
        case 't': slot = &setno; break;
        case 's': slot = &cmd; break;
        case 'n': slot = &notify; break;
        case 'b': slot = &pre; break;
        case 'a': slot = &post; break;
        case 'r': slot = &recv; break;
        case 'c': slot = &count; break;
        // node and dir are plain char pointers, so they cannot go through slot and return at once.
        case 'i': node = const_cast<char *>(o.arg); return true;
        case 'o': dir = const_cast<char *>(o.arg); return true;
        default: return false;
    }
    *slot = o.arg;
    return true;
}

bool EventOptions::fits() const {
    // A text of exactly kFieldMax characters passes, which leaves the field's last byte for the
    // terminating null.
    for (const char *text : {name, desc, catalog, cmd, notify, pre, post, recv})
        if (text != nullptr && std::strlen(text) > kFieldMax) return false;
    return true;
}

int setup(const clcmd::Command &cmd, const EventOptions &e, gvyr_t *handle) {
    return clev_setup(cmd.progname(), e.node, e.dir, handle);
}

}  // namespace clevcmd
