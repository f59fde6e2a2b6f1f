// What the notification method commands share: their messages (set 8 of
// "utilities.cat"), the directory, the notify entry of alert_send in the
// events, the handle reset and the method fields.
#ifndef CLALERT_H
#define CLALERT_H

#include <string>
#include <vector>

#include "clcmd.h"
#include "log_text.h"
#include "orvex_classes.h"

namespace clalert {

// Texts without a catalogue entry of their own.
inline constexpr int kNoNumber = 99999;

// Messages 6 and 5 with the class and vyrerrno; status 1.
int add_failed(const char *cls);
int delete_failed(const char *cls);

// Selects VYRDIR, else "/etc/kw/objrepos"; false after message 2.
bool set_directory();

// ---- The notify field ----------------------------------------------------
// True when one of the comma-separated items, blanks at both ends left
// out, is exactly the path of alert_send.
bool notify_has(const std::string &notify);
// The field with alert_send appended (after a ',' when not empty), or as it
// is when alert_send is there already.
std::string notify_added(const std::string &notify);
// The field without alert_send: the items, blanks at both ends left out,
// that are not alert_send and not empty, joined with ','.
std::string notify_removed(const std::string &notify);

// True when a number field of any kind holds a control character of the
// set the logs escape (the C1 controls U+0080 to U+009F and the bytes 0x80
// to 0x9f included): an e-mail address goes into the mailbox's headers and
// its file name, a pager's or a telephone number into the modem's dial
// command, where a CR ends the command and starts one of the number's own.
inline bool number_has_control(const std::string &number) { return logtext::has_control(number); }

// The words of a blank-separated list.
std::vector<std::string> words(const std::string &list);

// Every stored method (0), or -1 on a database failure.
int read_methods(std::vector<ORVEXpager> &out, const std::string &criteria = "");

// Puts alert_send into the notify field of each event of `events` that
// exists (others are passed over), or takes it out of each unless a method
// of `keepers` names the event too.  0, or the status after its message
// (5, 6, 3, or an event whose field has no room left: 1).
int add_to_events(const std::vector<std::string> &events, const char *vyrget_format);
int remove_from_events(const std::vector<std::string> &events, const std::vector<ORVEXpager> &keepers,
                       const char *vyrget_format);

// Resets the cluster handle: 0; else the reset's message and the
// database's text, and 255.
int reset_handle();

// The fields of a method from the options, cut to their widths; retry
// count 3 and time-out 45 unless given.
struct MethodOptions {
    const char *method = nullptr, *nodes = nullptr, *number = nullptr, *events = nullptr, *file = nullptr;
    const char *retry = nullptr, *desc = nullptr, *timeout = nullptr, *new_name = nullptr;
    bool take(const clcmd::Option &o, bool with_new_name);
    bool complete() const;
    // Messages 35 and 36: 0, or 1 after the message.
    int check_numbers() const;
    // A number (an e-mail address, a pager's, a telephone number) with a
    // control character: 0, or 1 after the message.
    int check_address() const;
    ORVEXpager record() const;
};

}  // namespace clalert

#endif
