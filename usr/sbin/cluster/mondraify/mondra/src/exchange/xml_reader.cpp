// Reading one exchange document from a descriptor: the loop around the
// tokenizer, the copy file and parser log, the exchange's error record and
// the small helpers of the exchange.
#include <fcntl.h>
#include <limits.h>
#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cluster_paths.h"
#include "fsutil.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_remote.h"
#include "mondra_xml.h"

namespace {

// Starts at -1, meaning no node is selected; mondra_daemon_error_record turns that into slot 0.
int current_node_index = -1;

// A descriptor closed at the end of its scope.
struct Fd {
    // -1 means there is nothing to close. parse_document leaves it so unless global_debug is on
    // and the parser log opens.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Loops because write may take only part of the bytes. An interrupted call is retried; a return of
// 0 counts as failure, so the loop cannot spin without progress. After false, a prefix may already
// have been written.
bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Frees what the record points to, not the record itself: the daemon error records live inside
// xml_global, while list entries are freed by free_xml_MondraData. The zeroed msgcat_id, message
// and nParameters are what make a record count as empty for mondra_daemon_error.
void clear_message(mondra_collect_message *m) {
    std::free(m->message);
    for (char *&p : m->parameter) {
        std::free(p);
        p = nullptr;
    }
    std::memset(m, 0, sizeof *m);
}

}  // namespace

// The remote role stores the error in its daemon error record, from which send_xml_response later
// sends it to the other side; the verifying role reports it directly through ver_error.
extern "C" void mondra_report_disk_full(const char *path) {
    char fsname[MONDRA_XML_LIST_MAX] = "";
    // A failed lookup or an empty answer still needs a name for the message, so /var stands in.
    if (get_filesystem_name(path, fsname) != 0 || fsname[0] == '\0') std::snprintf(fsname, sizeof fsname, "/var");
    if (mondra_in_remote_role())
        mondra_daemon_error(42,
                            "Filesystem %s is out of disk space, verification will stop.\nThe files created during "
                            "verification will be removed.\nPlease free additional space before running "
                            "verification again.\n",
                            fsname, nullptr, nullptr, nullptr);
    else
        ver_error(42,
                  "Filesystem %s is out of disk space, verification will stop.\nThe files created during "
                  "verification will be removed.\nPlease free additional space before running verification "
                  "again.\n",
                  fsname);
}

extern "C" {

// Zero initialisation leaves every daemon error record empty, so the first error can be stored
// without a prior clear.
xml_global_struct xml_global = {};
xml_log_message_struct **global_xml_log = nullptr;
int global_xml_log_counter = 0;

// Searched by name, so the row order is free. MONDRA_XML_ATTRIBUTES must equal the number of rows:
// a larger count would leave null names that xml_attribute_decode hands to strcmp.
const attribute_table_entry attribute_table[MONDRA_XML_ATTRIBUTES] = {
    {"path", ATTRIB_LOGPATH},  {"size", ATTRIB_SIZE},     {"name", ATTRIB_NAME},
    {"major", ATTRIB_MAJOR},   {"minor", ATTRIB_MINOR},   {"trace", ATTRIB_TRACE},
    {"description", ATTRIB_DESCRIPTION}, {"index", ATTRIB_INDEX}, {"file", ATTRIB_FILE},
    {"msgcat_id", ATTRIB_MSGCAT_ID}, {"id", ATTRIB_ID},   {"msg_type", ATTRIB_MSG_TYPE},
};

const entity_translation_entry entity_translation_table[5] = {
    {XML_ATTRIBUTE_NAME, "ATTRIBUTE NAME"}, {XML_ATTRIBUTE_VALUE, "ATTRIBUTE VALUE"},
    {XML_ELEMENT_START, "ELEMENT START"},   {XML_ELEMENT_END, "ELEMENT END"},
    {XML_ELEMENT_DATA, "ELEMENT DATA"},
};

// The match is exact and case-sensitive. 0 stands for both a null and an unknown name, so no id in
// the table may be 0.
int xml_attribute_decode(const char *entity) {
    if (entity == nullptr) return 0;
    for (const attribute_table_entry &a : attribute_table)
        if (std::strcmp(a.name, entity) == 0) return a.id;
    return 0;
}

const char *entity_toString(int id) {
    for (const entity_translation_entry &e : entity_translation_table)
        if (e.id == id) return e.name;
    return "UNKNOWN ENTITY";
}

// The caller owns *dest and frees it; an earlier pointer there is overwritten, not freed. A
// negative size copies nothing, as 0 does. Without null_terminate the copy has no terminator, and
// the caller must keep the length.
int xmlcpy(char **dest, const char *source, int size, int null_terminate) {
    size_t n = size > 0 ? static_cast<size_t>(size) : 0;
    // The last term keeps the request above zero bytes, since malloc(0) may return null and would
    // be taken for exhausted memory. Size 5 with a terminator asks for 6 bytes; size 0 without one
    // asks for 1.
    char *copy = static_cast<char *>(std::malloc(n + (null_terminate ? 1 : 0) + (n == 0 ? 1 : 0)));
    if (copy == nullptr) outOfMemory(static_cast<unsigned>(n + 1), __FILE__, __LINE__);
    if (n > 0) std::memcpy(copy, source, n);
    if (null_terminate) copy[n] = '\0';
    *dest = copy;
    return 1;
}

// Frees the result together with both message lists; the caller's pointer dangles afterwards. Null
// entries in a list are skipped, so a partly filled one can be released too.
void free_xml_MondraData(xml_MondraData *r) {
    if (r == nullptr) return;
    std::free(r->file);
    std::free(r->description);
    std::free(r->data);
    // Pass 0 handles the errors and pass 1 the warnings, each with its own count.
    for (int k = 0; k < 2; ++k) {
        mondra_collect_message **list = k == 0 ? r->errors : r->warnings;
        int count = k == 0 ? r->nErrors : r->nWarnings;
        if (list == nullptr) continue;
        for (int i = 0; i < count; ++i) {
            if (list[i] == nullptr) continue;
            clear_message(list[i]);
            std::free(list[i]);
        }
        std::free(list);
    }
    std::free(r);
}

// Releases whatever the callback had built when parsing ended, which may be half an element. The
// map itself stays with the caller, on the stack of parse_document, and the pointers are nulled so
// that a second call finds nothing to free.
int free_macro_state_map(macro_state_map *mm) {
    if (mm == nullptr) return 0;
    if (mm->vyr) {
        std::free(mm->vyr->name);
        std::free(mm->vyr->data);
        std::free(mm->vyr);
        mm->vyr = nullptr;
    }
    free_xml_MondraData(mm->MondraData);
    mm->MondraData = nullptr;
    if (mm->collectors) {
        std::free(mm->collectors->list);
        std::free(mm->collectors);
        mm->collectors = nullptr;
    }
    if (mm->correctiveAction) {
        xml_CorrectiveActions *ca = mm->correctiveAction;
        // pindex is the index of the last entry, not a count, hence the <=. With -1 the loop does
        // not run.
        for (int i = 0; i <= ca->pindex; ++i) {
            if (ca->packed_data[i] == nullptr) continue;
            std::free(ca->packed_data[i]->data);
            std::free(ca->packed_data[i]);
        }
        std::free(ca->packed_data);
        std::free(ca);
        mm->correctiveAction = nullptr;
        // CA_pack_toXML loops up to this counter, so after the reset it emits no entries.
        ca_packed_data_counter = 0;
    }
    return 0;
}

// The remote role uses slot 0. The verifying role keeps one record per node, picked by the index
// last given to mondra_set_global_data_index; an index outside the array falls back to 0. The
// result is never null.
mondra_collect_message *mondra_daemon_error_record(void) {
    int i = mondra_in_remote_role() ? 0 : get_global_data_index();
    if (i < 0 || i >= MONDRA_XML_DAEMON_ERRORS) i = 0;
    return &xml_global.daemon_error[i];
}

// The first error wins: once the record is filled, later calls return without storing or tracing
// until parse_document clears it. That keeps the root cause from being replaced by errors that
// follow from it.
void mondra_daemon_error(int msgcat_id, const char *message, const char *p1, const char *p2, const char *p3,
                         const char *p4) {
    mondra_collect_message *r = mondra_daemon_error_record();
    if (r->msgcat_id != 0 || r->message != nullptr) return;
    r->msgcat_id = msgcat_id;
    mondra_set_text(&r->message, message ? message : "");
    r->size = r->message ? static_cast<int>(std::strlen(r->message)) : 0;
    const char *ps[MONDRA_MSG_PARAMETERS] = {p1, p2, p3, p4};
    for (const char *p : ps) {
        // The first null ends the list, so with p2 null a given p3 is not stored.
        if (p == nullptr) break;
        mondra_set_text(&r->parameter[r->nParameters++], p);
    }
    trace("mondra_daemon_error", __LINE__, "mondra_daemon_error: %d [%s] %s %s %s %s\n", msgcat_id,
          message ? message : "", p1 ? p1 : "", p2 ? p2 : "", p3 ? p3 : "", p4 ? p4 : "");
}

int get_global_data_index(void) { return current_node_index; }
void mondra_set_global_data_index(int index) { current_node_index = index; }

// Finds the mount point that holds the file by taking the longest matching directory in the mount
// table. The output buffer must have room for MONDRA_XML_LIST_MAX bytes. On -1 it is left
// untouched.
int get_filesystem_name(const char *filename, char *filesystem) {
    if (filename == nullptr || filesystem == nullptr) return -1;
    // The path itself may not exist yet: its nearest existing parent decides.
    std::string path = filename;
    char resolved[PATH_MAX];
    // For a missing /a/b/c this tries /a/b, then /a, then /. A relative name with no slash left
    // gives up with -1.
    while (realpath(path.c_str(), resolved) == nullptr) {
        size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || path == "/") return -1;
        // Cutting at a slash in position 0 would leave an empty string, which realpath rejects, so
        // the root is named explicitly.
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    FILE *mounts = setmntent("/proc/self/mounts", "r");
    if (mounts == nullptr) return -1;
    std::string best;
    std::string r = resolved;
    for (mntent *m; (m = getmntent(mounts)) != nullptr;) {
        std::string dir = m->mnt_dir;
        // The byte after the prefix must be a slash: /data holds /data/x but not /database.
        bool under = dir == "/" || r == dir || (r.compare(0, dir.size(), dir) == 0 && r[dir.size()] == '/');
        // With /, /var and /var/log mounted, /var/log/x ends at /var/log, whatever the order of
        // the table.
        if (under && dir.size() >= best.size()) best = dir;
    }
    endmntent(mounts);
    std::snprintf(filesystem, MONDRA_XML_LIST_MAX, "%s", best.c_str());
    return 0;
}

// A size of 0 yields null without being an error; for any other size the caller need not check,
// because failure aborts the process.
void *malloc_or_die(unsigned int size) {
    if (size == 0) return nullptr;
    void *p = std::malloc(size);
    if (p != nullptr) return p;
    // The reporting calls may change errno before perror prints it.
    int saved = errno;
    ver_error(7, "FATAL ERROR: Ran out of memory!\n\n");
    verlog_current_to_fail();
    errno = saved;
    std::perror("malloc");
    std::abort();
}

// Does not return. Callers such as xmlcpy use their pointer right after the check and depend on
// that.
void outOfMemory(unsigned int size, const char *file, int line) {
    (void)size;
    ver_error(7, "FATAL ERROR: Ran out of memory!\n\n");
    trace("outOfMemory", __LINE__, "cond: file = %s [ %d ]\n", file ? file : "", line);
    verlog_current_to_fail();
    std::abort();
}

}  // extern "C"

namespace {

// One document through the tokenizer from `next` (which fills a chunk and
// returns its length, 0 at the end, -1 on an error); see parse_xml_stream.
template <class Next>
int parse_document(int fd, Next next, xml_callback_t callback, node_data *data, const char *filename) {
    const std::string copy_path = filename ? filename : MONDRA_LAST_REQUEST_FILE;
    // The result at the end is read from this same record, so an error left by an earlier document
    // would turn this one into a failure. It is cleared even when fd turns out to be negative.
    clear_message(mondra_daemon_error_record());
    Fd parser_log;
    if (global_debug) {
        mondra_fs::mkdir_p(MONDRA_DEFAULT_LOG_DIR, 0700);
        std::string p = std::string(MONDRA_DEFAULT_LOG_DIR) + "/" + MONDRA_PARSER_LOG_PREFIX +
                        std::to_string(static_cast<int>(getpid()));
        // O_APPEND collects the documents of one process in one log, and O_NOFOLLOW refuses a
        // symbolic link as the file name. If the open fails, fd stays negative and logging is
        // skipped.
        parser_log.fd = open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        trace("parse_xml_stream", __LINE__, "socket = %d!\n", fd);
        return 0;
    }
    // The copy file's directory is made as the log directory is (a node
    // that never ran a verification has none).
    size_t slash = copy_path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) mondra_fs::mkdir_p(copy_path.substr(0, slash), 0700);
    // The copy takes its name only once the stream has ended: a document
    // cut short (its sender gone mid-way) leaves no copy, or the last whole
    // one where the name is reused.
    mondra_fs::NewFile copy(copy_path, 0600);
    // In the remote role a lost copy does not stop the parsing; it changes the result of a
    // complete document from 1 to -1.
    bool copy_lost = false;
    if (copy.fd() < 0) {
        mondra_report_disk_full(copy_path.c_str());
        // The remote role answers without its copy; the verifying side ends.
        if (!mondra_in_remote_role()) verlog_remove_current();
        copy_lost = true;
    }
    xml_tokenizer tok;
    xml_tokenizer_init(&tok);
    macro_state_map mm = {};
    long read_size = 0;
    int rc = 1;
    // Being static, the buffer outlives the call, so a callback must not start another parse of
    // the same kind while the tokenizer is still reading this chunk.
    static char chunk[MONDRA_XML_READ_CHUNK];
    while (rc == 1) {
        ssize_t n = next(chunk, sizeof chunk);
        // End of input and a read error end the loop alike. rc is still 1 then, which marks the
        // document as cut short.
        if (n <= 0) break;
        read_size += n;
        if (parser_log.fd >= 0) write_all(parser_log.fd, chunk, static_cast<size_t>(n));
        if (copy.fd() >= 0 && !write_all(copy.fd(), chunk, static_cast<size_t>(n))) {
            mondra_report_disk_full(copy_path.c_str());
            if (!mondra_in_remote_role()) verlog_remove_current();
            copy.drop();
            copy_lost = true;
        }
        rc = xml_tokenizer_feed(&tok, chunk, static_cast<size_t>(n), callback, &mm, data);
    }
    // Frees the raw block that remains when the stream ends inside sized data.
    xml_tokenizer_finish(&tok);
    // rc 1: the tokenizer still wanted more when the stream ended.
    if (rc == 1) {
        // A document the tokenizer refused, with rc 0, does not come here: its copy is put in
        // place like that of a complete one.
        copy.drop();
    } else if (copy.fd() >= 0 && copy.put_in_place() != 0) {
        mondra_report_disk_full(copy_path.c_str());
        if (!mondra_in_remote_role()) verlog_remove_current();
        copy_lost = true;
    }
    free_macro_state_map(&mm);
    trace("parse_xml_stream", __LINE__, "End of request/response. read_size = %ld\n", read_size);
    if (rc != XML_COMPLETE) {
        trace("parse_xml_stream", __LINE__, "rc != XML_COMPLETE, socket %d read %ld bytes\n", fd, read_size);
        return 0;
    }
    // The record may have been filled during the parse, by a disk-full report for instance, so a
    // complete document can still yield -1. 0 means it was incomplete or refused.
    const mondra_collect_message *e = mondra_daemon_error_record();
    return (e->msgcat_id != 0 || e->message != nullptr || copy_lost) ? -1 : 1;
}

}  // namespace

extern "C" {

// The descriptor stays open for the caller, who may go on to answer on it. Interrupted reads are
// retried here because parse_document takes any negative count as the end.
int parse_xml_stream(int fd, xml_callback_t callback, node_data *data, const char *filename) {
    auto next = [fd](char *buf, size_t size) -> ssize_t {
        for (;;) {
            ssize_t n = read(fd, buf, size);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    };
    return parse_document(fd, next, callback, data, filename);
}

// Feeds bytes already in memory through the same loop. fd is not read, but it is traced and must
// not be negative, or parse_document returns 0 at once.
int parse_xml_bytes(const char *bytes, size_t len, int fd, xml_callback_t callback, node_data *data,
                    const char *filename) {
    size_t at = 0;
    auto next = [&](char *buf, size_t size) -> ssize_t {
        // With len 10 and size 4 the calls return 4, 4, 2 and then 0, which ends the loop.
        const size_t n = std::min(size, len - at);
        std::memcpy(buf, bytes + at, n);
        at += n;
        return static_cast<ssize_t>(n);
    };
    return parse_document(fd, next, callback, data, filename);
}

}  // extern "C"
