// The message functions of the verifying side, the error file, the exit.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_msgcat.h"
#include "cl_objects.h"
#include "cluster_paths.h"
#include "fsutil.h"
#include "log_text.h"
#include "mondra_ca.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "msg_internal.h"

namespace {

// Turns message calls into text and sends it to standard error, the log and, where SSAA is set,
// the error file. The ver_ functions format through MONDRA_MESSAGE_BODY and pass two texts to
// mondra_emit: the catalogue's wording for the screen and the caller's own wording for the log. An
// error is also tallied against the nodes it names and goes on to ver_exit, which raises
// current_error and ends the process at the max_error limit. In the remote role nothing is emitted
// and ver_exit returns at once. The error file opens at the first error that needs it and then
// stays open for later ones.
FILE *error_file = nullptr;

const char *cat(int set, int id, const char *text) { return mondra_catgets(set, id, text); }

// The error file of a node without the cluster manager: a regular file of
// ours at its fixed name, never a link planted there.
void open_error_file() {
    if (error_file != nullptr) return;
    int fd = mondra_fs::open_private_file(MONDRA_ERROR_FILE, 0600);
    // A failed open is silent: error_file stays null, to_error_file drops its text, and the next
    // error tries again.
    if (fd < 0) return;
    error_file = fdopen(fd, "w");
    if (error_file == nullptr) close(fd);
}

void to_error_file(const char *text) {
    if (error_file == nullptr) return;
    std::fputs(text, error_file);
    std::fflush(error_file);
}

int exit_status() {
    // Corrections taken off by ver_decrErrorCount can bring the count to zero or below, which
    // counts as success. Large counts are capped at MONDRA_EXIT_MAX.
    if (current_error <= 0) return 0;
    return current_error < MONDRA_EXIT_MAX ? current_error : MONDRA_EXIT_MAX;
}

// Charges an error to the nodes its string arguments name. Each argument counts for the first node
// found in it as a delimited word, so arguments "nodeA" and "nodeB" add one to both tallies, while
// a single "nodeA, nodeB" adds one only to whichever comes first in err_tally.
void count_error(const std::vector<std::string> &args) {
    update_node_names();
    bool matched = false;
    for (const std::string &a : args) {
        for (int i = 0; i < node_count; ++i) {
            if (strstr_delimited(a.c_str(), err_tally[i]->node, ", \n\t\r")) {
                ++err_tally[i]->count;
                matched = true;
                break;
            }
        }
    }
    // An error that names no known node goes to the first entry, so that the tallies still account
    // for it.
    if (!matched && node_count > 0) ++err_tally[0]->count;
}

}  // namespace

// Writes into the log; false when the file system turned out to be full,
// after message 972 on standard error.
bool mondra_log_text(const std::string &text) {
    // mondra_log_write fails only when the file system is full, and it closes the log then. Later
    // writes find no log and succeed, so message 972 is not repeated for each message that
    // follows.
    if (mondra_log_write(text.data(), text.size()) == 0) return true;
    const char *d = get_mondraify_logpath();
    clmsg::print(stderr, MONDRA_CATALOGUE, MONDRA_MSG_SET, 972, "\nFATAL ERROR: no space remaining in filesystem.\nUnable to write to %s/mondraify.log.\n%s/current will be removed to free space.\n",
                 d ? d : "", d ? d : "");
    return false;
}

// The message with its values put in: every %s and %c value (a name from the
// stored configuration, a node's answer, a typed operand) has the controls
// that move a terminal escaped (log_text.h), on standard error, in the log
// and in the error file alike.  Tabs and line ends stay: the checks put in
// tables of names they built, a line per name, as one value.  The format's
// own text is as it is.
std::string mondra_vformat(const char *format, va_list ap) {
    if (format == nullptr) return std::string();
    va_list again;
    // Formatting works on a copy because MONDRA_MESSAGE_BODY may read the same ap again for the
    // second text and for the tally arguments.
    va_copy(again, ap);
    std::string out = logtext::format_escaped_keeping(format, again, "\t\n");
    va_end(again);
    return out;
}

void mondra_print(FILE *to, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string text = logtext::format_shown(format, ap);
    va_end(ap);
    std::fputs(text.c_str(), to);
}

void ver_message_text(MsgKind kind, int msg_id, const std::string &text, const std::vector<std::string> &tally_args) {
    mondra_emit(kind, msg_id, text, text, tally_args);
}

// Every kind but log is bracketed by the CA_msg_invocation_prior and CA_msg_invocation calls. The
// prefixes come from the catalogue on the screen but stay fixed English in the log. A full file
// system is only noted in full at first, so that the closing steps of the message still run before
// the current run directory is removed.
void mondra_emit(MsgKind kind, int msg_id, const std::string &shown, const std::string &logged,
                 const std::vector<std::string> &tally_args) {
    if (mondra_in_remote_role()) return;
    const bool web = global_verify_mode.webpanu;
    bool full = false;
    switch (kind) {
    case MsgKind::info:
        CA_msg_invocation_prior(msg_id, MONDRA_CA_MSG_TYPE_INFORMATIONAL);
        if (web) std::fputs("<span class='ver_info'>", stderr);
        // The option silences the screen only; the text still reaches the log.
        if (!mondra_report_only_warnings_and_errors || msg_id == MONDRA_MSG_ALWAYS) std::fputs(shown.c_str(), stderr);
        if (web) std::fputs("</span>", stderr);
        full = !mondra_log_text(logged);
        CA_msg_invocation(msg_id, MONDRA_CA_MSG_TYPE_INFORMATIONAL);
        break;
    case MsgKind::mandatory:
        CA_msg_invocation_prior(msg_id, MONDRA_CA_MSG_TYPE_INFORMATIONAL);
        std::fputs(shown.c_str(), stderr);
        full = !mondra_log_text(logged);
        CA_msg_invocation(msg_id, MONDRA_CA_MSG_TYPE_INFORMATIONAL);
        break;
    case MsgKind::warning:
        CA_msg_invocation_prior(msg_id, MONDRA_CA_MSG_TYPE_WARNING);
        if (web) std::fputs("<span class='ver_warning'><span style='color: orange; font-weight: normal'>", stderr);
        std::fputs(cat(MONDRA_MSG_SET, 2, "WARNING: "), stderr);
        if (web) std::fputs("</span>", stderr);
        std::fputs(shown.c_str(), stderr);
        if (web) std::fputs("</span>", stderr);
        full = !mondra_log_text("WARNING: " + logged);
        CA_msg_invocation(msg_id, MONDRA_CA_MSG_TYPE_WARNING);
        break;
    case MsgKind::error:
        // The tally comes before ver_exit below, which may print the per-node summary and end the
        // process.
        count_error(tally_args);
        CA_msg_invocation_prior(msg_id, MONDRA_CA_MSG_TYPE_ERROR);
        check_for_ssaa_config();
        if (SSAA) open_error_file();
        if (web) std::fputs("<span class='ver_error'><span style='color: red'>", stderr);
        std::fputs(cat(MONDRA_MSG_SET, 3, "ERROR: "), stderr);
        if (SSAA) to_error_file(cat(MONDRA_MSG_SET, 3, "ERROR: "));
        if (web) std::fputs("</span>", stderr);
        std::fputs(shown.c_str(), stderr);
        if (SSAA) to_error_file(shown.c_str());
        if (web) std::fputs("</span>", stderr);
        full = !mondra_log_text("ERROR: " + logged);
        CA_msg_invocation(msg_id, MONDRA_CA_MSG_TYPE_ERROR);
        // Removal has to happen here because ver_exit may not return; the return after it keeps
        // the common check at the end from removing the directory a second time.
        if (full) verlog_remove_current();
        ver_exit(0);
        return;
    case MsgKind::log:
        if (verbose_output) std::fputs(logged.c_str(), stderr);
        full = !mondra_log_text(logged);
        break;
    }
    if (full) verlog_remove_current();
}

// The shared body of the variadic ver_ functions; it expects parameters named msg_id and format.
// catgets hands back the very pointer it was given when the catalogue has no such message, so
// equal pointers mean one formatting serves both texts. Tally arguments are read with the caller's
// format, and only for errors.
#define MONDRA_MESSAGE_BODY(kind)                                                                   \
    va_list ap;                                                                                     \
    va_start(ap, format);                                                                           \
    if (!mondra_in_remote_role()) {                                                                 \
        const char *shown_format = cat(MONDRA_MSG_SET, msg_id, format);                             \
        std::string logged = mondra_vformat(format, ap);                                            \
        std::string shown = shown_format == format ? logged : mondra_vformat(shown_format, ap);     \
        std::vector<std::string> args;                                                              \
        if ((kind) == MsgKind::error) args = mondra_string_arguments(format, ap);                   \
        mondra_emit(kind, msg_id, shown, logged, args);                                             \
    }                                                                                               \
    va_end(ap)

extern "C" {

const char *mondra_catgets(int set, int msg_id, const char *text) {
    return catgets(get_catd(MONDRA_CATALOGUE), set, msg_id, text);
}

// Raised by one in ver_exit(0) for an emitted error and lowered by ver_decrErrorCount.
// mondra_run_row compares it before and after a check to log PASSED or FAILED.
int current_error = 0;
// Set to zero before each check by mondra_run_row; a nonzero value afterwards is one of the two
// conditions for restarting the run.
int decr_error_counter = 0;
int total_decr_error_counter = 0;

void ver_msg(int msg_id, const char *format, ...) { MONDRA_MESSAGE_BODY(MsgKind::info); }
void ver_msg_mandatory(int msg_id, const char *format, ...) { MONDRA_MESSAGE_BODY(MsgKind::mandatory); }
void ver_warning(int msg_id, const char *format, ...) { MONDRA_MESSAGE_BODY(MsgKind::warning); }
void ver_error(int msg_id, const char *format, ...) { MONDRA_MESSAGE_BODY(MsgKind::error); }
void ver_logmsg(int msg_id, const char *format, ...) { MONDRA_MESSAGE_BODY(MsgKind::log); }

void ver_log_pass_fail(int pass) {
    if (pass)
        ver_logmsg(634, "\tPASS\n\n");
    else
        ver_logmsg(635, "\tFAIL\n\n");
}

void ver_log_true_false(int truth) {
    if (truth)
        ver_logmsg(636, "\tTRUE\n");
    else
        ver_logmsg(637, "\tFALSE\n");
}

// A nonzero final ends the process with the closing message and the node summary. Zero records one
// error and returns unless the limit is reached: with max_error 3 the third error exits, and with
// 0 there is no limit. The messages printed here are of the info kind, which does not call back
// into ver_exit.
void ver_exit(int final) {
    if (mondra_in_remote_role()) return;
    if (final) {
        if (current_error == 0) {
            ver_msg(7889, "\nRemember to redo automatic error notification if configuration has changed.\n");
            if (!isStringInProcEnv(static_cast<int>(getppid()), "reconf_apply"))
                ver_msg(40, "\nVerification has completed normally.\n");
        } else {
            ver_msg(41, "\nVerification exiting with error count: %d\n", current_error);
        }
        append_node_error_summary();
        std::exit(exit_status());
    }
    ++current_error;
    if (max_error != 0 && current_error >= max_error) {
        ver_msg(41, "\nVerification exiting with error count: %d\n", max_error);
        append_node_error_summary();
        verlog_current_to_fail();
        std::exit(exit_status());
    }
}

void discoverIP_exit(void) {
    std::fputs(cat(MONDRA_DISCOVERY_SET, 4, "IP Network Discovery completed normally\n"), stderr);
    std::exit(exit_status());
}

void ver_decrErrorCount(int fixed) {
    if (fixed <= 0) return;
    // The two counters count calls, not errors: a call with fixed 3 lowers current_error by 3 but
    // raises each counter by 1.
    ++total_decr_error_counter;
    ++decr_error_counter;
    current_error -= fixed;
}

int isStringInProcEnv(int, const char *) { return 0; }

}  // extern "C"
