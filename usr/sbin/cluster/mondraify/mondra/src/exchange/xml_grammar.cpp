// The element callback of every exchange and the actions at element ends.
//
// Who may say what: a request read by the remote role may set the log
// directory, ship classes, name collectors and ask for a corrective action;
// a response read by the verifying side may carry collector results, an
// error and corrective-action messages.  Every other element is traced
// and ignored: a response cannot move the verifying side's log directory,
// write its files or start its repairs, and a request cannot plant results.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_timebase.h"
#include "cluster_paths.h"
#include "fsutil.h"
#include "log_text.h"
#include "mondra_ca.h"
#include "mondra_checks.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_remote.h"
#include "mondra_xml.h"

namespace {

// Used as the function tag in the trace calls of the helpers below as well as the callback, so
// their lines share one tag; the entry points at the end of the file spell out their own names
// instead.
const char kFn[] = "mondra_xml_grammar_parser";

// Role and message direction are tested together, and the direction is known only once the root
// element has set request_type. The gated branches of element_start therefore match only after the
// root element has been read.
bool remote_request(const macro_state_map *mm) { return mondra_in_remote_role() && mm->request_type == REQUEST; }
bool local_response(const macro_state_map *mm) { return !mondra_in_remote_role() && mm->request_type == RESPONSE; }

// Converts decimal text and clamps it to the int range: null or non-numeric text gives 0, and
// "12abc" gives 12. Where long is wider than int, "4294967297" becomes 0x7fffffff; a plain cast
// would wrap it to 1.
int number(const char *text) {
    long v = std::strtol(text ? text : "", nullptr, 10);
    if (v > 0x7fffffffL) return 0x7fffffff;
    if (v < -0x7fffffffL) return -0x7fffffff;
    return static_cast<int>(v);
}

// Passes 1 as the last argument of xmlcpy, for text later read as a C string with strlen, strcmp
// or "%s". The raw bytes of data and vyr elements are copied with 0 instead and are read by their
// size. The caller owns the copy and releases it with free.
char *text_copy(const char *entity, int size) {
    char *copy = nullptr;
    xmlcpy(&copy, entity, size, 1);
    return copy;
}

// Appends an empty message to a list of count entries.
mondra_collect_message *append_message(mondra_collect_message ***list, int *count) {
    // A null list works for the first entry, since realloc then allocates afresh. With a count of
    // 2 the array grows to 3 slots, the new record goes into slot 2 and the count becomes 3. The
    // calloc below leaves text and parameters null, so the free calls elsewhere can run on a
    // record that was never filled.
    auto *grown = static_cast<mondra_collect_message **>(
        std::realloc(*list, static_cast<size_t>(*count + 1) * sizeof(mondra_collect_message *)));
    // The code after each outOfMemory call uses the pointer without another test, so it relies on
    // that call not returning.
    if (grown == nullptr) outOfMemory(static_cast<unsigned>(*count + 1), __FILE__, __LINE__);
    *list = grown;
    auto *m = static_cast<mondra_collect_message *>(std::calloc(1, sizeof(mondra_collect_message)));
    if (m == nullptr) outOfMemory(sizeof(mondra_collect_message), __FILE__, __LINE__);
    grown[(*count)++] = m;
    return m;
}

// Finds the message that attributes and text belong to by the current state: the last error in
// MACRO_IN_ERRORS, otherwise the last warning. Callers must therefore be in one of those two
// states. The result is null when there is no result record or its list is empty.
mondra_collect_message *last_message(macro_state_map *mm) {
    xml_MondraData *r = mm->MondraData;
    if (r == nullptr) return nullptr;
    if (mm->macro_state == MACRO_IN_ERRORS) return r->nErrors > 0 ? r->errors[r->nErrors - 1] : nullptr;
    return r->nWarnings > 0 ? r->warnings[r->nWarnings - 1] : nullptr;
}

// Returns the camsg record being filled, which stays owned by global_xml_log, so callers must not
// free it. It is null before the array exists and may be null for a slot not yet filled.
xml_log_message_struct *current_camsg() {
    return global_xml_log ? global_xml_log[global_xml_log_counter] : nullptr;
}

// Releases a record with its format and four parameter texts. Null is accepted because the slot a
// new camsg takes over may be empty.
void free_log_message(xml_log_message_struct *m) {
    if (m == nullptr) return;
    std::free(m->format);
    std::free(m->p_1);
    std::free(m->p_2);
    std::free(m->p_3);
    std::free(m->p_4);
    std::free(m);
}

// A log path a peer may name: absolute, no "." or ".." component, of the
// characters directory names of the configuration use, no longer than the
// configuration's directory field.
bool acceptable_log_path(const char *path) {
    if (path == nullptr || path[0] != '/' || std::strlen(path) > MONDRA_XML_LOGPATH_MAX) return false;
    for (const char *c = path; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && std::strchr("/._-+@,:", *c) == nullptr) return false;
    std::string p = path;
    size_t start = 0;
    // Walks the components between slashes, the last one included. For "/a/.." the parts are ""
    // (start 0), "a" (start 1) and ".." (start 3), and the third refuses the path. Whole
    // components are compared, so a name such as "a..b" passes.
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// Looks the name up in vyr_id_map, whose end is marked by an id of 0. Only an exact match counts,
// so a name with added path parts fails unless the table itself holds it. Null, which is what a
// vyr element without a name attribute leaves, is refused.
bool is_shippable_class(const char *name) {
    if (name == nullptr) return false;
    for (const _vyr_id_map *m = vyr_id_map; m->id != 0; ++m)
        if (std::strcmp(m->name, name) == 0) return true;
    return false;
}

// Sets macro_state, which later tells attribute_value and element_data where their input goes, and
// allocates the record the element fills. A branch that enters a state also makes sure its record
// exists, and the later code leans on that: the vyr and collectors cases there use their pointers
// without a null test.
int element_start(const char *e, macro_state_map *mm) {
    if (std::strcmp(e, MONDRA_XML_REQUEST) == 0) {
        mm->request_type = REQUEST;
        mm->macro_state = MACRO_IN_REQUEST;
    } else if (std::strcmp(e, MONDRA_XML_RESPONSE) == 0) {
        mm->request_type = RESPONSE;
        mm->macro_state = MACRO_IN_RESPONSE;
    } else if (std::strcmp(e, "version") == 0) {
        mm->macro_state = MACRO_IN_VERSION;
        // Starts from 0.0, so an attribute left out counts as 0 in the comparison made at the
        // element's end and not as a value from an earlier element.
        mm->version.major = mm->version.minor = 0;
    } else if (local_response(mm) && std::strcmp(e, "camsg") == 0) {
        // The parent state is set too because the format and parameter elements inside a camsg
        // overwrite macro_state. It stays until the camsg ends and tells element_data whether
        // their text belongs to the camsg or to the daemon error record.
        mm->macro_state = mm->macro_parent_state = MACRO_IN_CA_MESSAGE;
        if (ver_xml_log_reserve() != 0) outOfMemory(sizeof(void *), __FILE__, __LINE__);
        // The slot may still hold an earlier camsg, since nothing in this function moves the
        // counter on; its texts are freed before the new record takes the slot.
        free_log_message(global_xml_log[global_xml_log_counter]);
        auto *m = static_cast<xml_log_message_struct *>(std::calloc(1, sizeof(xml_log_message_struct)));
        if (m == nullptr) outOfMemory(sizeof(xml_log_message_struct), __FILE__, __LINE__);
        global_xml_log[global_xml_log_counter] = m;
    } else if (local_response(mm) && std::strcmp(e, "error") == 0) {
        mm->macro_state = MACRO_IN_DAEMON_ERROR;
    } else if (local_response(mm) && std::strcmp(e, "format") == 0) {
        mm->macro_state = MACRO_IN_DAEMON_ERROR_FORMAT;
    } else if (local_response(mm) && std::strcmp(e, "parameter") == 0) {
        mm->macro_state = MACRO_IN_DAEMON_ERROR_PARAMETER;
    } else if (remote_request(mm) && std::strcmp(e, "correctiveAction") == 0) {
        global_verify_mode.correctiveActionDaemon = 1;
        mm->macro_state = MACRO_IN_CORRECTIVE_ACTION;
        if (mm->correctiveAction != nullptr) return XML_STOP;  // a second one keeps the first record
        auto *ca = static_cast<xml_CorrectiveActions *>(std::calloc(1, sizeof(xml_CorrectiveActions)));
        if (ca == nullptr) outOfMemory(sizeof(xml_CorrectiveActions), __FILE__, __LINE__);
        // pindex is the index of the last pack, so -1 means none yet. The pack branch,
        // attribute_value and element_data all depend on this start value.
        ca->pindex = -1;
        mm->correctiveAction = ca;
        ca_packed_data_counter = 0;
    } else if (remote_request(mm) && mm->correctiveAction != nullptr && std::strcmp(e, "pack") == 0) {
        xml_CorrectiveActions *ca = mm->correctiveAction;
        mm->macro_state = MACRO_IN_CA_PACKED_DATA;
        // pindex + 2 is the new number of slots: the first pack finds pindex at -1, asks for 1
        // slot and is stored at index 0; the second asks for 2 and is stored at index 1. pindex
        // moves only after the record is allocated, so it does not point at an empty slot.
        auto *grown = static_cast<CA_packed_data_struct **>(
            std::realloc(ca->packed_data, static_cast<size_t>(ca->pindex + 2) * sizeof(CA_packed_data_struct *)));
        if (grown == nullptr) outOfMemory(static_cast<unsigned>(ca->pindex + 2), __FILE__, __LINE__);
        ca->packed_data = grown;
        auto *p = static_cast<CA_packed_data_struct *>(std::calloc(1, sizeof(CA_packed_data_struct)));
        if (p == nullptr) outOfMemory(sizeof(CA_packed_data_struct), __FILE__, __LINE__);
        grown[++ca->pindex] = p;
        ++ca_packed_data_counter;
    } else if (local_response(mm) && std::strcmp(e, "MondraData") == 0) {
        mm->macro_state = MACRO_IN_MONDRADATA;
        // Drops a result whose end was not reached before a new one began. At a normal end
        // element_end has already freed the record and set the pointer to null.
        free_xml_MondraData(mm->MondraData);
        mm->MondraData = static_cast<xml_MondraData *>(std::calloc(1, sizeof(xml_MondraData)));
        if (mm->MondraData == nullptr) outOfMemory(sizeof(xml_MondraData), __FILE__, __LINE__);
    } else if (local_response(mm) && std::strcmp(e, "data") == 0) {
        mm->macro_state = MACRO_IN_DATA;
    } else if (remote_request(mm) && std::strcmp(e, "vyr") == 0) {
        mm->macro_state = MACRO_IN_VYR;
        // A leftover record means the previous vyr element was not closed. Its class is discarded
        // here unwritten, because the file is written only when element_end sees the closing tag.
        if (mm->vyr) {
            std::free(mm->vyr->name);
            std::free(mm->vyr->data);
            std::free(mm->vyr);
        }
        mm->vyr = static_cast<xml_vyr *>(std::calloc(1, sizeof(xml_vyr)));
        if (mm->vyr == nullptr) outOfMemory(sizeof(xml_vyr), __FILE__, __LINE__);
    } else if (remote_request(mm) && std::strcmp(e, "collectors") == 0) {
        mm->macro_state = MACRO_IN_COLLECTORS;
        if (mm->collectors) {
            std::free(mm->collectors->list);
            std::free(mm->collectors);
        }
        mm->collectors = static_cast<xml_collectors *>(std::calloc(1, sizeof(xml_collectors)));
        if (mm->collectors == nullptr) outOfMemory(sizeof(xml_collectors), __FILE__, __LINE__);
    } else if (local_response(mm) && mm->MondraData != nullptr &&
               (std::strcmp(e, "errors") == 0 || std::strcmp(e, "warnings") == 0)) {
        // The branch condition admits just "errors" and "warnings", so the first letter is enough
        // to tell them apart. Each such element adds one message, and its attributes and text then
        // fill that last entry through last_message.
        bool errors = e[0] == 'e';
        mm->macro_state = errors ? MACRO_IN_ERRORS : MACRO_IN_WARNINGS;
        xml_MondraData *r = mm->MondraData;
        if (errors)
            append_message(&r->errors, &r->nErrors);
        else
            append_message(&r->warnings, &r->nWarnings);
    } else if (remote_request(mm) && std::strcmp(e, "log") == 0) {
        mm->macro_state = MACRO_IN_LOGPATH;
    } else {
        trace(kFn, __LINE__, "ERROR: Macro parser found an unknown tag [%s] in xml message.\n", e);
        // With no state set, the attributes and text of this element fall to the default cases of
        // attribute_value and element_data and change nothing. Text of an enclosing element that
        // follows it is dropped as well, since the earlier state is not restored.
        mm->macro_state = MACRO_NONE;
    }
    return XML_CONTINUE;
}

void set_log_path(const char *path) {
    // Only the node's own verification log directory or one below it: the
    // daemon log and the run directory are made there as root.
    if (!acceptable_log_path(path) || !mondra_log_dir_accepted(path)) {
        trace(kFn, __LINE__, "Logpath [%s] refused.\n", path);
        return;
    }
    if (get_mondraify_logpath() != nullptr) return;  // one per request
    trace(kFn, __LINE__, "Logpath = %s\n", path);
    // The directory is made and the path recorded before open_daemon_logfile, which is given no
    // path of its own. Because the path is set only here at the end, a refused path leaves room
    // for a later log element to be accepted.
    mondra_fs::mkdir_p(path, 0700);
    set_mondraify_logpath(path);
    open_daemon_logfile();
}

// Stores one attribute value in the record of the current element. It works in pairs with the
// attribute name callback, which must have put the decoded name in attribute_type just before. A
// name that has no meaning in the current state is passed over.
int attribute_value(const char *v, int size, macro_state_map *mm) {
    int a = mm->attribute_type;
    switch (mm->macro_state) {
    case MACRO_IN_VERSION:
        if (a == ATTRIB_MAJOR) mm->version.major = number(v);
        if (a == ATTRIB_MINOR) mm->version.minor = number(v);
        // Only the remote role takes its trace setting from the message, so a response that
        // carries the attribute leaves the reader's own global_trace alone.
        if (a == ATTRIB_TRACE && mondra_in_remote_role()) global_trace = number(v);
        break;
    case MACRO_IN_ERRORS:
    case MACRO_IN_WARNINGS:
        if (mondra_collect_message *m = last_message(mm)) {
            if (a == ATTRIB_SIZE) m->size = number(v);
            if (a == ATTRIB_MSGCAT_ID) m->msgcat_id = number(v);
        }
        break;
    case MACRO_IN_MONDRADATA:
        if (a == ATTRIB_INDEX) mm->MondraData->index = number(v);
        if (a == ATTRIB_FILE) mondra_set_text(&mm->MondraData->file, v);
        if (a == ATTRIB_DESCRIPTION) mondra_set_text(&mm->MondraData->description, v);
        break;
    // A size attribute stands for content still to come, which sets the size
    // it has: text an earlier element left is dropped with it, so that a
    // size never counts more bytes than are held.
    case MACRO_IN_DATA:
        if (a == ATTRIB_SIZE && mm->MondraData) {
            std::free(mm->MondraData->data);
            mm->MondraData->data = nullptr;
            mm->MondraData->size = number(v);
        }
        break;
    case MACRO_IN_VYR:
        if (a == ATTRIB_SIZE) {
            std::free(mm->vyr->data);
            mm->vyr->data = nullptr;
            mm->vyr->size = number(v);
        }
        if (a == ATTRIB_NAME) mondra_set_text(&mm->vyr->name, v);
        break;
    case MACRO_IN_COLLECTORS:
        if (a == ATTRIB_SIZE) mm->collectors->size = number(v);
        break;
    case MACRO_IN_LOGPATH:
        if (a == ATTRIB_LOGPATH) set_log_path(v);
        break;
    case MACRO_IN_DAEMON_ERROR:
        if (a == ATTRIB_MSGCAT_ID) {
            mondra_collect_message *r = mondra_daemon_error_record();
            // The number is taken only while the record is blank. An error already held keeps its
            // number together with its text; element_data guards the message in the same way.
            if (r->msgcat_id == 0 && r->message == nullptr) r->msgcat_id = number(v);
        }
        break;
    case MACRO_IN_CORRECTIVE_ACTION:
        if (a == ATTRIB_ID && mm->correctiveAction) mm->correctiveAction->id = number(v);
        break;
    case MACRO_IN_CA_PACKED_DATA: {
        xml_CorrectiveActions *ca = mm->correctiveAction;
        // Guards the index below: pindex is -1 until the first pack has been stored.
        if (ca == nullptr || ca->pindex < 0) break;
        if (a == ATTRIB_SIZE) ca->packed_data[ca->pindex]->size = number(v);
        if (a == ATTRIB_ID) ca->packed_data[ca->pindex]->identifier = number(v);
        break;
    }
    case MACRO_IN_CA_MESSAGE:
        if (xml_log_message_struct *m = current_camsg()) {
            if (a == ATTRIB_MSGCAT_ID) m->msg_id = number(v);
            if (a == ATTRIB_MSG_TYPE) {
                // A kind this side does not know is kept as none (0), which
                // shows nothing; other numbers are no value of the type.
                const int kind = number(v);
                m->msg_type = kind >= MONDRA_CA_MSG_TYPE_INFORMATIONAL && kind <= MONDRA_CA_MSG_TYPE_ERROR
                                  ? static_cast<ca_msg_type>(kind)
                                  : ca_msg_type{};
            }
        }
        break;
    default:
        break;
    }
    (void)size;
    return XML_CONTINUE;
}

// Stores the text of the current element. Where a field can be set again the old copy is freed
// first, so a second piece of text for the same element replaces the first and is not joined to
// it.
int element_data(const char *d, int size, macro_state_map *mm) {
    switch (mm->macro_state) {
    case MACRO_IN_ERRORS:
    case MACRO_IN_WARNINGS:
        if (mondra_collect_message *m = last_message(mm)) {
            std::free(m->message);
            m->message = text_copy(d, size);
            m->size = size;
        }
        break;
    case MACRO_IN_DATA:
        if (mm->MondraData) {
            std::free(mm->MondraData->data);
            // Collector output is kept as raw bytes, so the size recorded next is what bounds any
            // later read. It also overrides the number the size attribute announced.
            xmlcpy(&mm->MondraData->data, d, size, 0);
            mm->MondraData->size = size;
        }
        break;
    case MACRO_IN_VYR:
        std::free(mm->vyr->data);
        xmlcpy(&mm->vyr->data, d, size, 0);
        mm->vyr->size = size;
        break;
    case MACRO_IN_COLLECTORS:
        std::free(mm->collectors->list);
        mm->collectors->list = text_copy(d, size);
        mm->collectors->size = size;
        break;
    case MACRO_IN_DAEMON_ERROR_FORMAT:
        // Elements named format and parameter occur both in a camsg and in an error, and
        // macro_state is the same for both; the parent state decides which record gets the text.
        if (mm->macro_parent_state == MACRO_IN_CA_MESSAGE) {
            if (xml_log_message_struct *m = current_camsg()) {
                std::free(m->format);
                m->format = text_copy(d, size);
            }
        } else {
            mondra_collect_message *r = mondra_daemon_error_record();
            // The first text stays, so a later format element cannot replace the message of an
            // error already recorded.
            if (r->message == nullptr) {
                r->message = text_copy(d, size);
                r->size = size;
            }
        }
        break;
    case MACRO_IN_DAEMON_ERROR_PARAMETER:
        if (mm->macro_parent_state == MACRO_IN_CA_MESSAGE) {
            if (xml_log_message_struct *m = current_camsg()) {
                // Maps the running count to the four separate fields: the second parameter raises
                // the count to 2 and goes to slots[1], which is p_2. Further ones still raise
                // parameter_count but store nothing, so the count can exceed the number of texts
                // held.
                char **slots[MONDRA_XML_CA_MSG_PARAMS] = {&m->p_1, &m->p_2, &m->p_3, &m->p_4};
                ++m->parameter_count;
                if (m->parameter_count <= MONDRA_XML_CA_MSG_PARAMS) *slots[m->parameter_count - 1] = text_copy(d, size);
            }
        } else {
            mondra_collect_message *r = mondra_daemon_error_record();
            // Here the count stops at the array's limit and later parameters are dropped, so
            // node_error can use nParameters directly as its loop bound.
            if (r->nParameters < MONDRA_MSG_PARAMETERS) r->parameter[r->nParameters++] = text_copy(d, size);
        }
        break;
    case MACRO_IN_CA_PACKED_DATA: {
        xml_CorrectiveActions *ca = mm->correctiveAction;
        if (ca == nullptr || ca->pindex < 0) break;
        CA_packed_data_struct *p = ca->packed_data[ca->pindex];
        std::free(p->data);
        p->data = text_copy(d, size);
        p->size = size;
        break;
    }
    default:
        break;
    }
    return XML_CONTINUE;
}

// The remote role's error texts that wrap inside: an error element keeps
// its inner line breaks only when it is one of these, word for word under
// its number (the disk-full error of the exchange).
struct WrappedText {
    int msg_id;
    const char *text;
};
// The comparison in peer_format is byte for byte, closing newline included. If the sender's
// wording changes and this entry does not, the text is still shown, but its inner line breaks come
// out escaped.
const WrappedText kWrappedNodeTexts[] = {
    {42, "Filesystem %s is out of disk space, verification will stop.\nThe files created during verification will be "
         "removed.\nPlease free additional space before running verification again.\n"},
};

// A peer's format as the verifying side uses it: its tabs and the line ends
// that close it stay, every other control character comes escaped -- but a
// known wrapped text of the same number stays as it is.
std::string peer_format(int msg_id, const char *format) {
    const std::string f = format ? format : "";
    for (const WrappedText &w : kWrappedNodeTexts)
        if (w.msg_id == msg_id && f == w.text) return f;
    // Splits off the newlines at the end. For "Bad\nline\n" the size is 9 and end stops at 8: the
    // newline after "Bad" is escaped, and the last one is appended unchanged. A format made only
    // of newlines gives end 0 and passes through whole.
    size_t end = f.size();
    while (end > 0 && f[end - 1] == '\n') --end;
    std::string out;
    logtext::append_escaped(out, f.data(), end, "\t");
    return out.append(f, end, std::string::npos);
}

// A peer's message (its number, format and words) as shown and logged: the
// words are values and come escaped whole, the format as peer_format makes
// it, and the format is filled only as "%s" text (the rule for outside
// formats).  So a peer's message fills the lines that its own text would
// and writes no line of its own.
std::string expand(int msg_id, const char *format, const std::vector<std::string> &words,
                   std::vector<std::string> *used) {
    // The words are escaped before they are put into the format. Doing it on the finished text
    // would also escape the line breaks that peer_format chose to keep.
    std::vector<std::string> shown;
    for (const std::string &w : words) shown.push_back(logtext::escaped(w.c_str()));
    std::string out;
    mondra_expand_s_format(peer_format(msg_id, format), shown, &out, used);
    return out;
}

// A text with its control characters escaped, line ends and tabs kept.
std::string controls_escaped(const char *text) {
    std::string out;
    if (text != nullptr) logtext::append_escaped(out, text, std::strlen(text), "\n\t");
    return out;
}

// A corrective action's message: the node-side actions report the entries
// they wrote (their words hold line ends and tabs) in texts that wrap, so a
// camsg keeps its line ends and tabs; every other control character
// (carriage returns, terminal controls) comes escaped.  The action log
// begins each line after the first with the message's number, so none of
// them passes for a line of the run's own.
std::string expand_camsg(const char *format, const std::vector<std::string> &words, std::vector<std::string> *used) {
    std::vector<std::string> shown;
    for (const std::string &w : words) shown.push_back(controls_escaped(w.c_str()));
    std::string out;
    mondra_expand_s_format(controls_escaped(format), shown, &out, used);
    return out;
}

// Builds the text from the record and hands it on with its type and number. The words come from
// the four pointers and not from parameter_count, which may be larger than the number of stored
// texts.
void show_camsg(const xml_log_message_struct *m) {
    std::vector<std::string> words;
    const char *ps[MONDRA_XML_CA_MSG_PARAMS] = {m->p_1, m->p_2, m->p_3, m->p_4};
    for (const char *p : ps)
        if (p) words.emplace_back(p);
    std::vector<std::string> used;
    const std::string text = expand_camsg(m->format, words, &used);
    ver_logAction_node_message(m->msg_type, m->msg_id, text.c_str());
}

// The verifying side read an error element: it ends the run.
[[noreturn]] void node_error(node_data *data) {
    // The record was filled while the error element was read, so this must run at its end, when
    // the number, format and parameters are all in place. A null parameter becomes an empty word
    // so that the words after it keep their positions.
    const mondra_collect_message *r = mondra_daemon_error_record();
    std::vector<std::string> words;
    for (int i = 0; i < r->nParameters; ++i) words.emplace_back(r->parameter[i] ? r->parameter[i] : "");
    std::vector<std::string> used;
    std::string text = expand(r->msgcat_id, r->message, words, &used);
    ver_msg(MONDRA_MSG_ALWAYS, "\n\n");
    ver_error(977, "Node %s: ", data && data->nodename ? data->nodename : "");
    ver_message_text(MsgKind::info, r->msgcat_id, text, used);
    // Must not return, as the function is declared noreturn and element_end has no handling after
    // the call.
    verlog_remove_current();
}

// Acts on a completed element: the handlers run here and not at the start tag, because only now
// are the attributes and text in the record. Records handed to mondra_xml_MondraData,
// mondra_xml_collectors and mondra_xml_vyr are freed here afterwards, so those functions must copy
// what they want to keep.
int element_end(const char *e, macro_state_map *mm, node_data *data) {
    // Cleared for every end tag, inner ones included, so text between two child elements is not
    // taken for content of the child just closed. Code below that needs the context uses the
    // records or macro_parent_state.
    mm->macro_state = MACRO_NONE;
    if (std::strcmp(e, MONDRA_XML_REQUEST) == 0 || std::strcmp(e, MONDRA_XML_RESPONSE) == 0) return XML_COMPLETE;
    if (std::strcmp(e, "correctiveAction") == 0 && remote_request(mm) && mm->correctiveAction) {
        trace(kFn, __LINE__, "Invoking Corrective action: %d\n", mm->correctiveAction->id);
        // The record is not released here and the pointer stays set, which is how element_start
        // recognises a second correctiveAction in the same message and stops.
        CA_daemon_invoke_client(mm->correctiveAction);
        return XML_CONTINUE;
    }
    if (std::strcmp(e, "camsg") == 0 && local_response(mm)) {
        if (const xml_log_message_struct *m = current_camsg()) show_camsg(m);
        // Without this reset, the format and parameters of an error element following the camsg
        // would be written into the camsg record.
        mm->macro_parent_state = 0;
        return XML_CONTINUE;
    }
    if (std::strcmp(e, "MondraData") == 0 && mm->MondraData) {
        mondra_xml_MondraData(mm->MondraData, data);
        free_xml_MondraData(mm->MondraData);
        mm->MondraData = nullptr;
        return XML_CONTINUE;
    }
    if (std::strcmp(e, "collectors") == 0 && mm->collectors) {
        mondra_xml_collectors(mm->collectors);
        std::free(mm->collectors->list);
        std::free(mm->collectors);
        mm->collectors = nullptr;
        return XML_CONTINUE;
    }
    if (std::strcmp(e, "vyr") == 0 && mm->vyr) {
        // The handler's result is kept across the cleanup and returned to the parser as the
        // callback's own result, as for the version element. The result of mondra_xml_collectors,
        // by contrast, is ignored.
        int rc = mondra_xml_vyr(mm->vyr);
        std::free(mm->vyr->name);
        std::free(mm->vyr->data);
        std::free(mm->vyr);
        mm->vyr = nullptr;
        return rc;
    }
    if (std::strcmp(e, "version") == 0) return mondra_xml_version(&mm->version);
    if (std::strcmp(e, "error") == 0 && local_response(mm)) node_error(data);
    return XML_CONTINUE;
}

}  // namespace

extern "C" {

// Entry point the parser calls for each piece of a message; mm carries all state from one call to
// the next. Element names must arrive null-terminated, since they are compared with strcmp, while
// element text is taken with its size. Large entities are traced by size alone.
int mondra_xml_grammar_parser(int xml_type, const char *entity, int size, macro_state_map *mm, node_data *data) {
    if (size > MONDRA_XML_TRACE_TEXT_MAX)
        trace(kFn, __LINE__, "xml_type = %d, entity = <data>, size = %d\n", xml_type, size);
    else
        trace(kFn, __LINE__, "mondra_xml_grammar_parser: xml_type = %s, entity = %.*s, size = %d\n",
              entity_toString(xml_type), size, entity, size);
    switch (xml_type) {
    case XML_ELEMENT_START:
        return element_start(entity, mm);
    case XML_ATTRIBUTE_NAME:
        // Kept until the next attribute name arrives; the value callback that follows reads it.
        mm->attribute_type = xml_attribute_decode(entity);
        return XML_CONTINUE;
    case XML_ATTRIBUTE_VALUE:
        return attribute_value(entity, size, mm);
    case XML_ELEMENT_DATA:
        return element_data(entity, size, mm);
    case XML_ELEMENT_END:
        return element_end(entity, mm, data);
    default:
        trace(kFn, __LINE__, "UNKNOWN ENTITY!!!\n");
        return XML_CONTINUE;
    }
}

int mondra_xml_version(xml_version *v) {
    // Both numbers must be equal, so a newer minor version is refused just like an older one. On a
    // mismatch the error is recorded with both versions as text, and the 0 goes back to the parser
    // through element_end.
    if (v->major == MONDRA_XML_VERSION_MAJOR && v->minor == MONDRA_XML_VERSION_MINOR) return 1;
    char got[32], want[32];
    std::snprintf(got, sizeof got, "%d.%d", v->major, v->minor);
    std::snprintf(want, sizeof want, "%d.%d", MONDRA_XML_VERSION_MAJOR, MONDRA_XML_VERSION_MINOR);
    mondra_daemon_error(30, "Incompatible mondraify XML message.  Received version %s expecting version %s.\n", got,
                        want, nullptr, nullptr);
    trace("mondra_xml_version", __LINE__,
          "Invalid xml version information recieved expecting version %d.%d recieved version %d.%d\n",
          MONDRA_XML_VERSION_MAJOR, MONDRA_XML_VERSION_MINOR, v->major, v->minor);
    return 0;
}

int mondra_xml_collectors(xml_collectors *c) {
    // A list naming no identifier (the single ":") is blank as well.
    if (c == nullptr || c->list == nullptr || std::strpbrk(c->list, "0123456789") == nullptr || c->size <= 0) {
        trace("mondra_xml_collectors", __LINE__, "List of collectors to execute is blank.\n");
        return 0;
    }
    // A later list replaces the earlier one entirely. A blank list has already returned above, so
    // it leaves the list in force untouched.
    if (xml_global.collectors) {
        std::free(xml_global.collectors->list);
        std::free(xml_global.collectors);
    }
    auto *copy = static_cast<xml_collectors *>(std::calloc(1, sizeof(xml_collectors)));
    if (copy == nullptr) outOfMemory(sizeof(xml_collectors), __FILE__, __LINE__);
    copy->size = c->size;
    // A deep copy is needed because element_end frees the caller's record right after this call.
    // The text is copied by its string length, while size keeps the value that came with the
    // element.
    copy->list = text_copy(c->list, static_cast<int>(std::strlen(c->list)));
    xml_global.collectors = copy;
    trace("mondra_xml_collectors", __LINE__, "Collectors to run: [%d] %s\n", copy->size, copy->list);
    return 1;
}

// Writes one shipped class into the request's directory. The name check comes first because the
// name becomes part of the path; after it, the file name can only be one from vyr_id_map. The
// result is 1 when the file was written in full and 0 for a refusal, a repeat or a failed write.
int mondra_xml_vyr(xml_vyr *vyr) {
    if (!is_shippable_class(vyr->name)) {
        trace("mondra_xml_vyr", __LINE__, "VYR name [%s] refused.\n", vyr->name ? vyr->name : "");
        return 0;
    }
    if (mondra_class_shipped(vyr->name)) {
        trace("mondra_xml_vyr", __LINE__, "VYR %s shipped again, the first copy kept.\n", vyr->name);
        return 0;
    }
    const char *dir = mondra_request_dir();
    std::string path = std::string(dir ? dir : "") + "/" + vyr->name;
    // A new file in the request's own directory, never over an existing
    // one (a class shipped twice keeps its first copy).
    int fd = dir == nullptr ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        mondra_daemon_error(20, "Unable to write ORVEX vyr %s, path may not exist.", path.c_str(), nullptr, nullptr,
                            nullptr);
        return 0;
    }
    // Noted as soon as the file has been created, before its content is written, so the note also
    // covers a file whose write then fails.
    mondra_note_shipped_class(vyr->name);
    // Without data the size attribute alone must not drive the loop, so left becomes 0 and an
    // empty file results. A negative size is treated the same way.
    size_t left = vyr->size > 0 && vyr->data != nullptr ? static_cast<size_t>(vyr->size) : 0;
    const char *p = vyr->data;
    bool ok = true;
    // write may take fewer bytes than asked. With 10000 bytes left and 4096 written, p moves on by
    // 4096 and 5904 remain. An interrupted call is repeated with nothing changed; a result of 0 or
    // another error ends the loop.
    while (left > 0 && ok) {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) {
            p += w;
            left -= static_cast<size_t>(w);
        }
    }
    // close stands first so that it runs even after a failed write, and its own failure counts
    // too, because some file systems report a write error only then.
    ok = close(fd) == 0 && ok;
    if (!ok) {
        mondra_report_disk_full(path.c_str());
        return 0;
    }
    trace("mondra_xml_vyr", __LINE__, "VYR %s\n\tSize: %d\nData:\n<data>\n\n", vyr->name, vyr->size);
    return 1;
}

// Copies one collector's result into the node's slot and, in debug mode, also into a file. The
// record r stays the caller's. An index without a collector row, or a missing node, drops the
// result but still returns 1, so one unknown result does not end the exchange.
int mondra_xml_MondraData(xml_MondraData *r, node_data *node) {
    int row = get_collector_index(r->index);
    if (row < 0 || node == nullptr) {
        trace("mondra_xml_MondraData", __LINE__, "MondraData Index: %d dropped\n", r->index);
        return 1;
    }
    const collector_struct &c = mondra_collectors[row];
    if (global_debug && (c.type == COLLECTOR_TYPE_VYR || c.type == COLLECTOR_TYPE_FILE) && c.collectors &&
        c.collectors[0] != '\0' && get_mondraify_logpath() && node->nodename) {
        // Only the last path component names the file: "/etc/hosts" is stored as "hosts" under the
        // node's directory, so equal names from different nodes stay apart.
        const char *base = std::strrchr(c.collectors, '/');
        base = base ? base + 1 : c.collectors;
        std::string path = std::string(get_mondraify_logpath()) + "/" MONDRA_RUN_CURRENT "/" + node->nodename + "/" +
                           base;
        int fd = mondra_fs::open_private_file(path, 0600);
        if (fd >= 0) {
            if (r->size > 0 && r->data && write(fd, r->data, static_cast<size_t>(r->size)) < 0) {
                trace("mondra_xml_MondraData", __LINE__, "write %s failed\n", path.c_str());
            }
            close(fd);
        }
    }
    // Collector ids start at 1 and slots at 0, so index 1 fills retdata[0]; the range test keeps
    // the subtraction inside the array. The slot pointer is used without a test, so retdata must
    // be populated beforehand. Results of type COLLECTOR_TYPE_VYR are not stored in a slot.
    if (c.type != COLLECTOR_TYPE_VYR && r->index >= 1 && r->index <= MONDRA_XML_MAX_COLLECTOR_ID) {
        data *slot = node->retdata[r->index - 1];
        std::free(slot->data_p);
        slot->data_p = nullptr;
        // Pass 0 frees the old errors and pass 1 the old warnings, so a repeated result for the
        // same index replaces the earlier one and does not add to it.
        for (int k = 0; k < 2; ++k) {
            mondra_collect_message **list = k == 0 ? slot->errors : slot->warnings;
            int count = k == 0 ? slot->nErrors : slot->nWarnings;
            for (int i = 0; list && i < count; ++i) {
                if (list[i] == nullptr) continue;
                std::free(list[i]->message);
                for (char *p : list[i]->parameter) std::free(p);
                std::free(list[i]);
            }
            std::free(list);
        }
        // These resets are required before append_message runs again: it reallocates from the
        // stored pointer and writes at the stored count, and both still describe the freed lists.
        slot->errors = slot->warnings = nullptr;
        slot->nErrors = slot->nWarnings = 0;
        slot->size = 0;
        if (r->size > 0 && r->data) {
            // Copied with 1 here, unlike the copy made while parsing, so that the slot's data can
            // be handled as text. size still counts just the bytes received.
            xmlcpy(&slot->data_p, r->data, r->size, 1);
            slot->size = static_cast<unsigned>(r->size);
        }
        slot->error = r->nErrors > 0 ? 1 : 0;
        for (int k = 0; k < 2; ++k) {
            mondra_collect_message **from = k == 0 ? r->errors : r->warnings;
            int count = k == 0 ? r->nErrors : r->nWarnings;
            for (int i = 0; from && i < count; ++i) {
                mondra_collect_message *m =
                    k == 0 ? append_message(&slot->errors, &slot->nErrors) : append_message(&slot->warnings, &slot->nWarnings);
                // The number and text are carried over, and the parameters of the new entry stay
                // null from calloc. A missing text becomes an empty string, and size is measured
                // from the text itself, so it matches what the slot holds whatever the element's
                // size said.
                m->msgcat_id = from[i]->msgcat_id;
                const char *t = from[i]->message ? from[i]->message : "";
                m->message = text_copy(t, static_cast<int>(std::strlen(t)));
                m->size = static_cast<int>(std::strlen(t));
            }
        }
    }
    char when[64] = "";
    clTime(when);
    trace("mondra_xml_MondraData", __LINE__, "Date: %s\n", when);
    trace("mondra_xml_MondraData", __LINE__, "Node Name: %s\n", node->nodename ? node->nodename : "");
    trace("mondra_xml_MondraData", __LINE__, "MondraData Size: %d\n", r->size);
    trace("mondra_xml_MondraData", __LINE__, "MondraData Index: %d\n", r->index);
    return 1;
}

}  // extern "C"
