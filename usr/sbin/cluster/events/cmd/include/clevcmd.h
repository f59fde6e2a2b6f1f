// What the event definition commands share beyond the command skeleton:
// their catalogue, the options of an event record, the checks of command
// names and the set-up for -i and -o.
#ifndef CLEVCMD_H
#define CLEVCMD_H

#include <string>

#include "clcmd.h"
#include "clev.h"
#include "orvex_classes.h"

namespace clevcmd {

// A text field of an event holds this many characters.
inline constexpr size_t kFieldMax = sizeof(ORVEXevent::name) - 1;

// Texts without a catalogue entry of their own.
inline constexpr int kNoNumber = 99999;

// Catalogue "events.cat".
inline const char *elabel(int set, int number, const char *text) {
    return clcmd::label(CL_EVENTS_CAT, set, number, text);
}

// True (after its message) when the text holds a blank: event command
// names take no arguments.
bool cl_event_invalid(const char *text);
// True (after its message) when the text holds a "/".
bool cl_val_no_path(const char *text);

// The options that describe an event, as given (NULL: absent).
struct EventOptions {
    const char *name = nullptr;     // -e
    const char *desc = nullptr;     // -d
    const char *catalog = nullptr;  // -f
    const char *msgno = nullptr;    // -m
    const char *setno = nullptr;    // -t
    const char *cmd = nullptr;      // -s
    const char *notify = nullptr;   // -n
    const char *pre = nullptr;      // -b
    const char *post = nullptr;     // -a
    const char *recv = nullptr;     // -r
    const char *count = nullptr;    // -c
    char *node = nullptr;           // -i
    char *dir = nullptr;            // -o

    // Takes one option of the set; false for any other letter.
    bool take(const clcmd::Option &o);
    // True when every given text fits a field.
    bool fits() const;
};

// Where the database's messages point: the -o directory, else the program.
inline const char *where(const clcmd::Command &cmd, const EventOptions &e) {
    return e.dir != nullptr ? e.dir : cmd.progname();
}

// clev_setup for the command: 0 with *handle set, else the exit status.
int setup(const clcmd::Command &cmd, const EventOptions &e, gvyr_t *handle);

// Copies text into an event field (fits() has been checked).
template <size_t N>
void set(char (&field)[N], const char *text) {
    clcmd::put(field, text != nullptr ? text : "");
}

}  // namespace clevcmd

#endif
