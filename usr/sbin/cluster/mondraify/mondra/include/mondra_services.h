/*
 * The services every check calls to read its inputs: collected node data,
 * configuration classes, the run's class copies.
 *
 * The class-read rule every check follows:
 *  - configuration classes are read with mondra_vyrget, which reads the
 *    run's configuration directory (HAvyrdir) on the verifying side and the
 *    classes shipped with the request in the remote role, and leaves the
 *    current directory as it found it;
 *  - or from the class copies below (adapter_basic ...), read once at the
 *    start of a run;
 *  - a node's operating-system classes, copied for a running row that names
 *    an operating-system class collector, are read with
 *    cl_vyrget_opts(node, class, QENvyrdir, criteria, &count, FROM_CACHE);
 *  - a criterion that carries a configuration value is built with
 *    vyr::crit_equal / vyr::crit_quote (vyr_crit.h), never pasted;
 *  - a call that leaves the current directory changed (get_nodes,
 *    get_node_grp) is made inside a VyrDirGuard.
 * Single-threaded.
 */
#ifndef MONDRA_SERVICES_H
#define MONDRA_SERVICES_H

#include "mondra_data.h"
#include "orvex_classes.h"

#ifdef __cplusplus
#include <cstdlib>
#include <string>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Copies the line that starts at byte `offset` of node `node`'s result of
 * collector `collector_id` (node: position in mondra_gd.nodedata) into buf
 * without its newline and returns the offset of the next line; -1 when
 * offset is at or past the end, or the result is missing or empty.  buf is
 * cleared first (all `size` bytes) and always ends with a NUL; at most
 * size-1 bytes are copied, and a longer line comes back in pieces (the
 * returned offset is that of the first byte not copied).  The last line
 * needs no newline.  Loop: for (off = 0; (off = mondra_dgets(...)) > 0;).
 * A NULL gd reads the run's record.
 */
int mondra_dgets(global_data *gd, char *buf, int offset, int size, int node, int collector_id);

/*
 * The objects of a configuration class matching criteria (NULL or "": all)
 * as one malloc'ed array the caller frees, with *count set; NULL with count
 * 0 when nothing matches or the class file does not exist in the run's
 * directory; (char *)-1 with count 0 when the class cannot be read (the
 * database's text on standard error).  The directory: the shipped classes
 * (the log directory) in the remote role, else HAvyrdir.  The current
 * directory is the same after every return as before the call.
 */
char *mondra_vyrget(const char *classname, const char *criteria, int *count);

/*
 * Verifying side: after a check's message about data that node `node`
 * (position in mondra_gd.nodedata) did not deliver for collector
 * `collector_id`, writes what kept the node from collecting them (the
 * first error its result carries, such as a program that is missing
 * there) as one line that -S does not hide.  Nothing when the result holds
 * no error.  A NULL gd reads the run's record.
 */
void mondra_collector_cause(global_data *gd, int node, int collector_id);

/*
 * Remote role: adds one error to a collector result being built.  Nothing
 * when result is NULL or already holds MONDRA_COLLECTOR_ERRORS errors; a
 * negative msgcat_id becomes 99999; a NULL message becomes "Error
 * occurred." with 99999.  The message is copied.
 */
void mondra_collector_error(xml_MondraData *result, const char *message, int msgcat_id);

/*
 * The run's class copies, read once (verifying side before collection from
 * the current directory, HAvyrdir; remote role from the shipped classes).
 * node_basic ("object=VERBOSE_LOGGING", one object per node, in the
 * database's order) is the run's node list: the order of collection, of
 * node entries and of the run directories.  NULL with count 0 for an empty
 * class.  Owned by the engine.
 */
extern struct ORVEXadapter *adapter_basic;
extern int count_adapter;
extern struct ORVEXnetwork *network_basic;
extern int count_network;
extern struct ORVEXsite *site_basic;
extern int count_site;
extern struct ORVEXnode *node_basic;
extern int count_node;
extern struct ORVEXgroup *group_basic;
extern int count_group;
extern struct ORVEXresource *resource_basic;
extern int count_resource;

/* 1 when the blank-separated list holds word as a whole word (a group's
 * node list, a site's), else 0. */
int mondra_word_in_list(const char *list, const char *word);
/* The number of blank-separated words of text. */
int mondra_word_count(const char *text);

/* Reads the six copies in that order (earlier copies are freed first); 0,
 * or -1 after the first read that fails. */
int get_vyrs(void);

/* *count = 0, then vyrget(class, criteria, count); a failed read reports
 * error 10 and returns (char *)-1. */
char *get_vyr(const char *classname, const char *criteria, int *count);

/*
 * The rest of a strtok sequence already begun (further words separated by
 * blanks) after `first`: a malloc'ed array holding first and each further
 * word (the words themselves are not copied), exactly as many entries as
 * words; *count grows by their number.  NULL after error 7 when memory is
 * short.
 */
char **fill_arr(char *first, int *count);

#ifdef __cplusplus
}

#include <cstdlib>
#include <string>
#include <vector>

#include "cl_vyrget.h"
#include "mondra_globals.h"

/*
 * Keeps the object database's current directory for a scope: whatever the
 * scope selects, the directory current at construction is current again at
 * the end of the scope.
 */
class VyrDirGuard {
public:
    VyrDirGuard();
    ~VyrDirGuard();
    VyrDirGuard(const VyrDirGuard &) = delete;
    VyrDirGuard &operator=(const VyrDirGuard &) = delete;

private:
    char *previous_;
};

/*
 * Remote role: a function collector's text becomes the result's data (a
 * malloc'ed copy) and size; an empty text leaves no data.  0, or -1 after
 * error 7816 on the result when memory is short.
 */
int mondra_collector_set_text(xml_MondraData *result, const std::string &text);

/*
 * The objects of a configuration class read with mondra_vyrget, owned for
 * a scope: `list` holds `count` objects of class T (NULL and 0 when none
 * match, the class file is absent or the class cannot be read; then
 * `failed` is set).  The second form takes over a list read otherwise
 * (cl_vyrget_opts ...), (char *)-1 being none.
 */
template <typename T>
struct MondraObjects {
    T *list = nullptr;
    int count = 0;
    bool failed = false;  // the class could not be read
    MondraObjects(const char *cls, const char *criteria) {
        int n = 0;
        char *r = mondra_vyrget(cls, criteria, &n);
        adopt(r, n);
    }
    MondraObjects(char *objects, int n) { adopt(objects, n); }
    ~MondraObjects() { std::free(list); }
    MondraObjects(const MondraObjects &) = delete;
    MondraObjects &operator=(const MondraObjects &) = delete;
    T *begin() const { return list; }
    T *end() const { return list + count; }

private:
    void adopt(char *r, int n) {
        failed = r == reinterpret_cast<char *>(-1);
        if (failed) r = nullptr;
        list = reinterpret_cast<T *>(r);
        count = list != nullptr ? n : 0;
    }
};

/*
 * A node's copy of an operating-system class in the class cache, read
 * without refreshing it (cl_vyrget_opts(..., FROM_CACHE) from QENvyrdir).
 */
template <typename T>
MondraObjects<T> mondra_cached_objects(const char *node, const char *cls, const std::string &criteria) {
    std::string n = node, c = cls, crit = criteria;
    int count = 0;
    char *r = cl_vyrget_opts(n.data(), c.data(), QENvyrdir, crit.data(), &count, FROM_CACHE);
    return MondraObjects<T>(r, count);
}

/*
 * Runs a program with its argument vector (no shell), its standard input
 * and error on /dev/null and `env` ("NAME=value") added to its
 * environment, and hands back its standard output in *out; false when it
 * cannot be started (or exits 127).
 */
bool mondra_capture(const std::vector<std::string> &argv, const std::vector<std::string> &env, std::string *out);
#endif

#endif /* MONDRA_SERVICES_H */
