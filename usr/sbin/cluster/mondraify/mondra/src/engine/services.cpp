// Check services: collected node data, configuration classes, class copies.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "cl_vyrget.h"
#include "mondra_remote.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "vyr.h"

namespace {
// Gives checks and collectors their data: lines of collected results, queries on configuration
// classes, and process-wide copies of six classes. mondra_dgets reads a collector's result line by
// line, while mondra_collector_set_text and mondra_collector_error fill a result on the collecting
// side. Queries report failure with the pointer value -1, which is neither null nor a list, so it
// must be compared with before a result is used or freed. get_vyrs fills the shared arrays and
// their counts, and needs to succeed before code relies on them.
char *const kFailed = reinterpret_cast<char *>(-1);
}

// Holds the path string returned by vyr_set_path for the life of the guard. A failed call is
// stored as null, which tells the destructor that there is nothing to put back.
VyrDirGuard::VyrDirGuard() : previous_(vyr_set_path(nullptr)) {
    if (previous_ == kFailed) previous_ = nullptr;
}

VyrDirGuard::~VyrDirGuard() {
    if (previous_ == nullptr) return;
    char *was = vyr_set_path(previous_);
    // Restoring the path returns the one it replaces, and that string is freed here too. previous_
    // is freed only after the call that uses it.
    if (was != kFailed) std::free(was);
    std::free(previous_);
}

extern "C" {

struct ORVEXadapter *adapter_basic = nullptr;
int count_adapter = 0;
struct ORVEXnetwork *network_basic = nullptr;
int count_network = 0;
struct ORVEXsite *site_basic = nullptr;
int count_site = 0;
struct ORVEXnode *node_basic = nullptr;
int count_node = 0;
struct ORVEXgroup *group_basic = nullptr;
int count_group = 0;
struct ORVEXresource *resource_basic = nullptr;
int count_resource = 0;

// Copies one line without its newline and returns the offset for the next call, or -1 at the end.
// For "ab\ncd" and a large buffer, offset 0 gives "ab" and 3, offset 3 gives "cd" and 6, and
// offset 6 gives -1.
int mondra_dgets(global_data *gd, char *buf, int offset, int size, int node, int collector_id) {
    if (gd == nullptr) gd = &mondra_gd;
    if (buf == nullptr || size <= 0) return -1;
    // Clearing the whole buffer leaves it empty when -1 is returned, and also terminates the text,
    // since at most size - 1 bytes are copied later.
    std::memset(buf, 0, static_cast<size_t>(size));
    const char *nodename = "";
    const data *r = nullptr;
    if (node >= 0 && node < gd->number_of_nodes && gd->nodedata && gd->nodedata[node] && collector_id >= 1 &&
        collector_id <= MONDRA_RETDATA_SLOTS) {
        nodename = gd->nodedata[node]->nodename ? gd->nodedata[node]->nodename : "";
        // Collector IDs start at 1, the slots at 0.
        r = gd->nodedata[node]->retdata[collector_id - 1];
    }
    if (r == nullptr || r->data_p == nullptr || offset < 0 || static_cast<unsigned>(offset) >= r->size) {
        if (global_debug)
            std::fprintf(stderr, "%s: reached end of buffer for collector ID: %d on node %s\n", "mondra_dgets",
                         collector_id, nodename);
        return -1;
    }
    size_t start = static_cast<size_t>(offset), end = r->size;
    size_t room = static_cast<size_t>(size) - 1, n = 0;
    while (start + n < end && r->data_p[start + n] != '\n' && n < room) ++n;
    std::memcpy(buf, r->data_p + start, n);
    // A line cut for room goes on at its first byte not copied; a whole
    // line (ended by its newline or by the end of the result) is passed.
    bool cut = start + n < end && r->data_p[start + n] != '\n';
    // With room for one character, "ab\n" is cut after "a" and the next offset is 1. The following
    // call copies "b", sees the newline and skips it, giving 3.
    size_t next = cut ? start + n : start + n + 1;
    if (global_debug)
        std::fprintf(stderr, "%s: read %d bytes from collector ID: %d on node %s\nSTART->|%s|<-END\n\n",
                     "mondra_dgets", static_cast<int>(next - start), collector_id, nodename, buf);
    return static_cast<int>(next);
}

// Queries a class in the request's directory when in the remote role, otherwise in HAvyrdir. Null
// also covers a class file that cannot be opened; what vyrget returns is passed through unchanged,
// so the failure value can reach the caller.
char *mondra_vyrget(const char *classname, const char *criteria, int *count) {
    if (count) *count = 0;
    const char *dir = mondra_in_remote_role() ? mondra_request_dir() : HAvyrdir;
    // The class name becomes the last part of a file path, so a slash is refused to keep it inside
    // the directory.
    if (dir == nullptr || classname == nullptr || std::strchr(classname, '/') != nullptr) return nullptr;
    char *result = nullptr;
    {
        // The guard must exist before the path is changed, so that each way out of this block
        // restores the old path.
        VyrDirGuard guard;
        char *was = vyr_set_path(dir);
        if (was == kFailed) return nullptr;
        std::free(was);
        std::string path = std::string(dir) + "/" + classname;
        // Opening the file is only a probe, so vyrget is not called for a class that is absent or
        // unreadable here.
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            result = nullptr;
        } else {
            close(fd);
            result = vyrget(const_cast<char *>(classname), const_cast<char *>(criteria), count);
        }
    }
    trace("mondra_vyrget", __LINE__, "mondra_vyrget: { \n\tVYR: %s\n\tquery: \"%s\"\n\tCount: %d\n}\n", classname,
          criteria ? criteria : "NULL", count ? *count : 0);
    return result;
}

// Shows just the first error the node recorded for this collector, and stays silent if there is
// none.
void mondra_collector_cause(global_data *gd, int node, int collector_id) {
    if (gd == nullptr) gd = &mondra_gd;
    if (node < 0 || node >= gd->number_of_nodes || gd->nodedata == nullptr || gd->nodedata[node] == nullptr ||
        collector_id < 1 || collector_id > MONDRA_RETDATA_SLOTS)
        return;
    const data *r = gd->nodedata[node]->retdata[collector_id - 1];
    if (r == nullptr || r->nErrors <= 0 || r->errors == nullptr || r->errors[0] == nullptr ||
        r->errors[0]->message == nullptr)
        return;
    // The node's own words, one line: never a format.
    std::string text = r->errors[0]->message;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    ver_msg(MONDRA_MSG_ALWAYS, "%s\n", text.c_str());
}

// Appends an error to the result. Once MONDRA_COLLECTOR_ERRORS entries are held, or if memory runs
// out, the new error is dropped silently.
void mondra_collector_error(xml_MondraData *result, const char *message, int msgcat_id) {
    if (result == nullptr || result->nErrors >= MONDRA_COLLECTOR_ERRORS) return;
    if (result->errors == nullptr) {
        result->errors = static_cast<mondra_collect_message **>(
            std::calloc(MONDRA_COLLECTOR_ERRORS, sizeof(mondra_collect_message *)));
        if (result->errors == nullptr) return;
    }
    if (message == nullptr) {
        message = "Error occurred.";
        msgcat_id = MONDRA_MSG_NOENTRY;
    }
    if (msgcat_id < 0) msgcat_id = MONDRA_MSG_NOENTRY;
    auto *m = static_cast<mondra_collect_message *>(std::calloc(1, sizeof(mondra_collect_message)));
    if (m == nullptr) return;
    if (mondra_set_text(&m->message, message) != 0) {
        std::free(m);
        return;
    }
    m->size = static_cast<int>(std::strlen(message));
    m->msgcat_id = msgcat_id;
    // The count grows only after the entry is complete, so a failure above leaves no half-filled
    // entry within nErrors.
    result->errors[result->nErrors++] = m;
}

// count must not be null here, unlike in mondra_vyrget. A failed query is reported and still
// returned as kFailed, so the caller has to test for it.
char *get_vyr(const char *classname, const char *criteria, int *count) {
    *count = 0;
    char *list = vyrget(const_cast<char *>(classname), const_cast<char *>(criteria), count);
    if (list == kFailed) ver_error(10, "Can't vyrget %s, error = %d\n\n", classname, vyrerrno);
    return list;
}

static bool read_copy(void **slot, int *count, const char *classname, const char *criteria) {
    // The old list goes before the new one is read, so pointers into an earlier copy are invalid
    // after a reload. On failure the slot is null and the count 0, which makes loops over the copy
    // do nothing.
    std::free(*slot);
    *slot = nullptr;
    char *list = get_vyr(classname, criteria, count);
    if (list == kFailed) {
        *count = 0;
        return false;
    }
    *slot = list;
    return true;
}

// Stops at the first class that fails: copies before it are new, that one is empty, and those
// after it keep their former contents.
int get_vyrs(void) {
    struct Copy {
        void **slot;
        int *count;
        const char *classname;
        const char *criteria;
    } copies[] = {
        {reinterpret_cast<void **>(&adapter_basic), &count_adapter, "ORVEXadapter", nullptr},
        {reinterpret_cast<void **>(&network_basic), &count_network, "ORVEXnetwork", nullptr},
        {reinterpret_cast<void **>(&site_basic), &count_site, "ORVEXsite", nullptr},
        {reinterpret_cast<void **>(&node_basic), &count_node, "ORVEXnode", "object=VERBOSE_LOGGING"},
        {reinterpret_cast<void **>(&group_basic), &count_group, "ORVEXgroup", nullptr},
        {reinterpret_cast<void **>(&resource_basic), &count_resource, "ORVEXresource", nullptr},
    };
    for (const Copy &c : copies)
        if (!read_copy(c.slot, c.count, c.classname, c.criteria)) return -1;
    return 0;
}

// Compares whole words separated by white space, so "node1" is not found in "node10 node2".
int mondra_word_in_list(const char *list, const char *word) {
    if (list == nullptr || word == nullptr) return 0;
    std::istringstream in(list);
    for (std::string w; in >> w;)
        if (w == word) return 1;
    return 0;
}

int mondra_word_count(const char *text) {
    if (text == nullptr) return 0;
    std::istringstream in(text);
    int n = 0;
    for (std::string w; in >> w;) ++n;
    return n;
}

// Continues a strtok scan the caller has begun, with first as its first word. For "a b c" the
// array holds three pointers into the caller's string, so that string must outlive it, and only
// the array itself is to be freed.
char **fill_arr(char *first, int *count) {
    size_t n = 1, cap = 4;
    char **words = static_cast<char **>(std::malloc(cap * sizeof(char *)));
    if (words == nullptr) {
        ver_error(7, "FATAL ERROR: Ran out of memory!\n\n");
        return nullptr;
    }
    words[0] = first;
    for (char *w; (w = std::strtok(nullptr, " ")) != nullptr;) {
        if (n == cap) {
            // The fifth word doubles the room from 4 to 8. A failed realloc leaves the old block
            // allocated, so it is freed before returning.
            char **grown = static_cast<char **>(std::realloc(words, 2 * cap * sizeof(char *)));
            if (grown == nullptr) {
                std::free(words);
                ver_error(7, "FATAL ERROR: Ran out of memory!\n\n");
                return nullptr;
            }
            words = grown;
            cap *= 2;
        }
        words[n++] = w;
    }
    *count += static_cast<int>(n);
    return words;
}

}  // extern "C"

// Stores a copy of the text that the result then owns. An earlier data pointer is overwritten, not
// freed. Empty text is a success with null data and size 0.
int mondra_collector_set_text(xml_MondraData *result, const std::string &text) {
    result->data = nullptr;
    result->size = 0;
    if (text.empty()) return 0;
    result->data = static_cast<char *>(std::malloc(text.size() + 1));
    if (result->data == nullptr) {
        mondra_collector_error(result, "Memory allocation failed.\n", 7816);
        return -1;
    }
    std::memcpy(result->data, text.c_str(), text.size() + 1);
    // The size leaves out the terminating zero, although that byte is copied too.
    result->size = static_cast<int>(text.size());
    return 0;
}
