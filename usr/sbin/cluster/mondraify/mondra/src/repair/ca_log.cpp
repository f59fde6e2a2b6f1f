// The action log: what a corrective action reports.  In the remote role the
// messages are collected for the response's camsg elements; on the
// verifying side they are printed numbered and written into the log.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mondra_ca.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_xml.h"
#include "msg_internal.h"

namespace {

constexpr int kFirstLogRoom = 1024;
int global_xml_log_alloced = 0;

// Action formats hold only "%s" conversions (plain or positional): they
// are filled as text, whatever a node sent.
std::string fill(const char *format, const char *p1, const char *p2, const char *p3, const char *p4) {
    std::vector<std::string> words;
    for (const char *p : {p1, p2, p3, p4}) words.emplace_back(p ? p : "");
    std::string out;
    std::vector<std::string> used;
    mondra_expand_s_format(format ? format : "", words, &out, &used);
    return out;
}

// A numbered message's text with every line after its first begun by the
// same number: a message that wraps reads as one, and none of its lines
// starts at the margin, where it could pass for a line of the run's own (a
// node's message and the entries it reports may hold line ends).  An empty
// line gets the number without its blank.
std::string numbered_lines(const std::string &text, const std::string &number) {
    if (number.empty()) return text;
    const std::string bare = number.substr(0, number.size() - 1);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\n' && i + 1 < text.size()) out += text[i + 1] == '\n' ? bare : number;
    }
    return out;
}

// The prefix of each kind of message in the action log, with its number in
// the message catalogue.
struct Leading {
    const char *text;
    int msgid;
};
constexpr Leading kInformational{nullptr, 0}, kWarning{"WARNING: ", 2}, kError{"ERROR: ", 3};

// The prefix of a message of kind `msg_type`, or null for an unknown kind.
const Leading *leading_of(int msg_type) {
    switch (msg_type) {
    case MONDRA_CA_MSG_TYPE_INFORMATIONAL:
        return &kInformational;
    case MONDRA_CA_MSG_TYPE_WARNING:
        return &kWarning;
    case MONDRA_CA_MSG_TYPE_ERROR:
        return &kError;
    default:
        return nullptr;
    }
}

// The verifying side's action log: "<%02d> " for a numbered message (on
// each of its lines), the prefix, the message; on standard error and in
// the verification log.
void show_action(bool numbered, const char *leading_str, int leading_msgid, int msg_id, const char *format,
                 const char *p1, const char *p2, const char *p3, const char *p4) {
    std::string number;
    if (numbered) {
        char text[16];
        std::snprintf(text, sizeof text, "<%02d> ", ++global_ca_log_counter);
        number = text;
    }
    std::string prefix = leading_str ? mondra_catgets(MONDRA_MSG_SET, leading_msgid, leading_str) : "";
    std::fputs(number.c_str(), stderr);
    std::fputs(prefix.c_str(), stderr);
    const std::string shown = fill(mondra_catgets(MONDRA_MSG_SET, msg_id, format ? format : ""), p1, p2, p3, p4);
    std::fputs(numbered_lines(shown, number).c_str(), stderr);
    if (get_mondraify_logfile_ptr() != nullptr) {
        const std::string logged = fill(format, p1, p2, p3, p4);
        mondra_log_text(number + (leading_str ? leading_str : "") + numbered_lines(logged, number));
    }
}

char *dup_or_null(const char *s) {
    if (s == nullptr) return nullptr;
    char *c = nullptr;
    mondra_set_text(&c, s);
    return c;
}

}  // namespace

extern "C" {

int ver_xml_log_reserve(void) {
    if (global_xml_log != nullptr && global_xml_log_counter < global_xml_log_alloced) return 0;
    int room = global_xml_log_alloced ? 2 * global_xml_log_alloced : kFirstLogRoom;
    while (room <= global_xml_log_counter) room *= 2;
    auto *grown = static_cast<xml_log_message_struct **>(
        std::realloc(global_xml_log, static_cast<size_t>(room) * sizeof(xml_log_message_struct *)));
    if (grown == nullptr) return -1;
    // Slots not yet used hold no message.
    std::memset(grown + global_xml_log_alloced, 0,
                static_cast<size_t>(room - global_xml_log_alloced) * sizeof(xml_log_message_struct *));
    global_xml_log = grown;
    global_xml_log_alloced = room;
    return 0;
}

int ver_logaction_daemon_entry(int msg_id, int msg_type, const char *format, const char *p1, const char *p2,
                               const char *p3, const char *p4) {
    if (ver_xml_log_reserve() != 0) return -1;
    auto *m = static_cast<xml_log_message_struct *>(std::calloc(1, sizeof(xml_log_message_struct)));
    if (m == nullptr) return -1;
    m->msg_type = static_cast<ca_msg_type>(msg_type);
    m->msg_id = msg_id;
    m->format = dup_or_null(format ? format : "");
    m->p_1 = dup_or_null(p1);
    m->p_2 = dup_or_null(p2);
    m->p_3 = dup_or_null(p3);
    m->p_4 = dup_or_null(p4);
    for (const char *p : {p1, p2, p3, p4})
        if (p) ++m->parameter_count;
    global_xml_log[global_xml_log_counter++] = m;
    return 0;
}

void ver_logAction_general(const char *leading_str, int leading_msgid, int msg_type, int msg_id,
                           const char *format, const char *p1, const char *p2, const char *p3, const char *p4) {
    if (mondra_in_remote_role()) {
        ver_logaction_daemon_entry(msg_id, msg_type, format, p1, p2, p3, p4);
        return;
    }
    show_action(msg_id != 208 && msg_id != MONDRA_MSG_ALWAYS, leading_str, leading_msgid, msg_id, format, p1, p2, p3,
                p4);
}

void ver_logAction_node_message(int msg_type, int msg_id, const char *text) {
    const Leading *lead = leading_of(msg_type);
    if (lead == nullptr) return;
    std::string line = text ? text : "";
    if (line.empty() || line.back() != '\n') line += '\n';
    show_action(true, lead->text, lead->msgid, msg_id, "%s", line.c_str(), nullptr, nullptr, nullptr);
    if (msg_type == MONDRA_CA_MSG_TYPE_ERROR) CA_error_occurred = 1;
}

void ver_logAction_msg(int msg_id, const char *format, const char *p1, const char *p2, const char *p3,
                       const char *p4) {
    ver_logAction_general(kInformational.text, kInformational.msgid, MONDRA_CA_MSG_TYPE_INFORMATIONAL, msg_id, format,
                          p1, p2, p3, p4);
}

void ver_logAction_warning(int msg_id, const char *format, const char *p1, const char *p2, const char *p3,
                           const char *p4) {
    ver_logAction_general(kWarning.text, kWarning.msgid, MONDRA_CA_MSG_TYPE_WARNING, msg_id, format, p1, p2, p3, p4);
}

void ver_logAction_error(int msg_id, const char *format, const char *p1, const char *p2, const char *p3,
                         const char *p4) {
    ver_logAction_general(kError.text, kError.msgid, MONDRA_CA_MSG_TYPE_ERROR, msg_id, format, p1, p2, p3, p4);
    CA_error_occurred = 1;
}

int check_snprintf_return(int snprintf_ret, const char *fn, const char *file, int linenum) {
    if (snprintf_ret < 0) {
        std::string line = std::to_string(linenum), ret = std::to_string(snprintf_ret);
        ver_logAction_error(189, "Function: %s invoked snprintf in file %s, line %s failed: ret = %s\n", fn, file,
                            line.c_str(), ret.c_str());
    }
    return snprintf_ret;
}

}  // extern "C"
