// Collector 50 (file status of every script and method the configuration
// names), its reader check_file_stats and the growable text buffer of the
// function collectors.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mondra_collectors.h"
#include "mondra_file_checks.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "mondra_xml.h"
#include "orvex_classes.h"

namespace {

// The collector's buffer: one owner, handed over as the result's data.
struct Buffer {
    char *data = nullptr;
    // used counts the text without its closing zero byte, so the next append starts on that byte
    // and the lines stay one C string.
    int capacity = 0, used = 0;
    // Once set, stat_of appends nothing more and the lines gathered so far stay as they are.
    bool failed = false;
    ~Buffer() { std::free(data); }
    // Appends the status line of text (a copy is cut at its first blank).
    void stat_of(const char *text) {
        if (failed || text == nullptr) return;
        // add_stat_to_data writes a zero byte into its argument, so it works on a private copy and
        // the configuration row keeps its full command line.
        std::string copy = text;
        if (add_stat_to_data(copy.data(), &data, &capacity, &used) != 0) failed = true;
    }
};

// Loads the rows of cls that meet criteria and hands them to f one by one. objs goes out of scope
// when the call ends, so f must use a row at once and keep no pointer to it.
template <typename T, typename F>
void each(const char *cls, const char *criteria, F f) {
    MondraObjects<T> objs(cls, criteria);
    for (const T &o : objs) f(o);
}

}  // namespace

extern "C" {

// Makes room for needed bytes after used, plus one, and returns the capacity, which the caller
// must store. A null buffer or a capacity of 0 starts afresh with one zeroed step. Growth goes in
// whole steps: if the step were 100, capacity 100, used 90 and needed 20 would give want 111 and a
// block of 200.
int memory_is_available(char **buffer, int capacity, int used, int needed) {
    if (*buffer == nullptr || capacity == 0) {
        std::free(*buffer);
        *buffer = static_cast<char *>(std::calloc(1, MONDRA_BUFFER_STEP));
        if (*buffer == nullptr) outOfMemory(MONDRA_BUFFER_STEP, __FILE__, __LINE__);
        capacity = MONDRA_BUFFER_STEP;
    }
    long want = static_cast<long>(used) + needed + 1;
    if (want <= capacity) return capacity;
    long grown = capacity;
    while (grown < want) grown += MONDRA_BUFFER_STEP;
    if (grown > 0x7fffffffL) outOfMemory(static_cast<unsigned>(want), __FILE__, __LINE__);
    char *bigger = static_cast<char *>(std::realloc(*buffer, static_cast<size_t>(grown)));
    if (bigger == nullptr) outOfMemory(static_cast<unsigned>(grown), __FILE__, __LINE__);
    *buffer = bigger;
    return static_cast<int>(grown);
}

// Appends text with its zero byte and moves used on by the length alone. Null or empty text counts
// as success and leaves the buffer untouched, so the buffer can still be null afterwards.
int add_string_to_data(const char *text, char **buffer, int *capacity, int *used) {
    if (text == nullptr || text[0] == '\0') return 0;
    size_t n = std::strlen(text);
    // Keeps the casts of n and n + 1 to int below in range.
    if (n > 0x7ffffff0u) return -1;
    *capacity = memory_is_available(buffer, *capacity, *used, static_cast<int>(n) + 1);
    if (*buffer == nullptr) return -1;
    std::memcpy(*buffer + *used, text, n + 1);
    *used += static_cast<int>(n);
    return 0;
}

char file_type(const struct stat *st) {
    if (S_ISBLK(st->st_mode)) return 'B';
    if (S_ISFIFO(st->st_mode)) return 'F';
    if (S_ISCHR(st->st_mode)) return 'C';
    if (S_ISDIR(st->st_mode)) return 'D';
    if (S_ISLNK(st->st_mode)) return 'L';
    if (S_ISSOCK(st->st_mode)) return 'S';
    return 'R';
}

// Tests the nine mode bits from the owner's read bit down, so mode 0750 gives "rwxr-x---". The
// text is static: the next call overwrites it, so copy it before calling again.
const char *file_permission(const struct stat *st) {
    static char text[10];
    const char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) text[i] = (st->st_mode & (0400u >> i)) ? letters[i] : '-';
    text[9] = '\0';
    return text;
}

// Gives "1" for a file that has data and "0" for one of size zero; check_file_stats relies on this
// sense for FILE_STAT_NOT_EMPTY.
const char *file_empty(const struct stat *st) { return st->st_size != 0 ? "1" : "0"; }

// Builds a line such as "/etc/run:R:rwxr-xr-x:1". A relative path or a failed stat adds no line
// and still returns 0, so a reader learns of a missing file by the absence of its line. stat
// follows links, so a link is described by its target.
int add_stat_to_data(char *text, char **buffer, int *capacity, int *used) {
    if (text == nullptr) return 0;
    if (char *blank = std::strchr(text, ' ')) *blank = '\0';
    struct stat st {};
    if (text[0] != '/' || stat(text, &st) != 0) return 0;
    std::string line = std::string(text) + ":" + file_type(&st) + ":" + file_permission(&st) + ":" +
                       file_empty(&st) + "\n";
    return add_string_to_data(line.c_str(), buffer, capacity, used);
}

void collect_file_stats(int, xml_MondraData *result) {
    Buffer b;
    each<ORVEXresource>("ORVEXresource", "", [&](const ORVEXresource &r) {
        std::string v = r.value;
        // Keeps the part before the first semicolon; without one, find gives npos and substr
        // returns the whole value.
        b.stat_of(v.substr(0, v.find(';')).c_str());
    });
    each<ORVEXserver>("ORVEXserver", "", [&](const ORVEXserver &s) {
        b.stat_of(s.start);
        b.stat_of(s.stop);
    });
    each<ORVEXmonitor>("ORVEXmonitor", "name like *METHOD", [&](const ORVEXmonitor &m) { b.stat_of(m.value); });
    each<ORVEXsna>("ORVEXsna", "", [&](const ORVEXsna &s) { b.stat_of(s.app_svc_file); });
    each<ORVEXx25>("ORVEXx25", "", [&](const ORVEXx25 &x) { b.stat_of(x.app_svc_file); });
    each<ORVEXevent>("ORVEXevent", "", [&](const ORVEXevent &e) {
        b.stat_of(e.cmd);
        std::string notify = e.notify;
        // Splits the list at its commas: "/a,/b" has size 5 and gives "/a", then "/b", then stops
        // at 6. An empty piece adds no line, as it does not start with a slash.
        for (size_t at = 0; at <= notify.size();) {
            size_t comma = notify.find(',', at);
            if (comma == std::string::npos) comma = notify.size();
            b.stat_of(notify.substr(at, comma - at).c_str());
            at = comma + 1;
        }
        b.stat_of(e.recv);
    });
    each<ORVEXcustom>("ORVEXcustom", "", [&](const ORVEXcustom &c) { b.stat_of(c.value); });
    each<ORVEXdisktype>("ORVEXdisktype", "", [&](const ORVEXdisktype &d) {
        b.stat_of(d.ghostdisks);
        b.stat_of(d.checkres);
        b.stat_of(d.breakres);
        b.stat_of(d.makedev);
    });
    each<ORVEXpager>("ORVEXpager", "", [&](const ORVEXpager &p) { b.stat_of(p.filename); });
    each<ORVEXtape>("ORVEXtape", "", [&](const ORVEXtape &t) {
        b.stat_of(t.start_script_name);
        b.stat_of(t.stop_script_name);
    });
    each<ORVEXfcfile>("ORVEXfcfile", "", [&](const ORVEXfcfile &f) { b.stat_of(f.name); });
    {
        MondraObjects<ORVEXresource> pelnet("ORVEXresource", "name = QEN_PELNET_SERVICES");
        if (pelnet.count > 0) b.stat_of("/usr/sbin/cifsServer");
    }
    b.stat_of("/usr/kw/sbin/cluster/etc/exports");
    each<ORVEXoemfsmethods>("ORVEXoemfsmethods", "", [&](const ORVEXoemfsmethods &m) { b.stat_of(m.command); });
    each<ORVEXoemvgmethods>("ORVEXoemvgmethods", "", [&](const ORVEXoemvgmethods &m) { b.stat_of(m.command); });
    if (b.failed) mondra_collector_error(result, "Memory allocation failed.\n", 7816);
    result->data = b.data;
    result->size = b.used;
    // The result now owns the block; without this the destructor of b would free it under the
    // reader.
    b.data = nullptr;
}

int mondra_node_position(global_data *gd, const char *node) {
    for (int k = 0; gd != nullptr && node != nullptr && k < gd->number_of_nodes; ++k)
        if (std::strcmp(gd->nodedata[k]->nodename, node) == 0) return k;
    return -1;
}

// Reads the node's collected lines until path turns up and returns its flags. Zero means that no
// line names the path or that it is not a regular file. Lines ahead of the match are checked for
// their form too, so a bad one ends the search with FILE_STAT_MALFORMED.
int check_file_stats(const char *path, global_data *gd, int node_index) {
    char line[MONDRA_FILE_STAT_LINE];
    const char *node = "";
    if (gd != nullptr && node_index >= 0 && node_index < gd->number_of_nodes)
        node = gd->nodedata[node_index]->nodename;
    for (int off = 0; (off = mondra_dgets(gd, line, off, sizeof line, node_index, COLLECTOR_CUSTOM_FILE_STATS)) > 0;) {
        char *colon = std::strchr(line, ':');
        if (colon == nullptr || std::strlen(colon) != MONDRA_FILE_STAT_TAIL) {
            ver_error(11, "%1$s: internal error\nBad data format from node: %2$s\n\n", "check_execute_permission",
                      node);
            return FILE_STAT_MALFORMED;
        }
        *colon = '\0';
        if (path == nullptr || std::strcmp(line, path) != 0) continue;
        const char type[2] = {colon[1], '\0'};
        ver_logmsg(654, "\t\tFile: %s\n\t\tType: %s\n", path, type);
        if (type[0] != 'R') return 0;
        int flags = FILE_STAT_PRESENT;
        // Counted from the colon, the type is at 1, the permissions are at 3 to 11 and the size
        // flag is at 13.
        const char *perm = colon + 3;
        std::string permission(perm, 9);
        ver_logmsg(655, "\t\tPermission: %s\n", permission.c_str());
        if (perm[2] == 'x' || perm[5] == 'x' || perm[8] == 'x') flags |= FILE_STAT_EXECUTABLE;
        if (perm[0] == 'r' || perm[3] == 'r' || perm[6] == 'r') flags |= FILE_STAT_READABLE;
        if (colon[MONDRA_FILE_STAT_TAIL - 1] == '1') flags |= FILE_STAT_NOT_EMPTY;
        return flags;
    }
    return 0;
}

}  // extern "C"
