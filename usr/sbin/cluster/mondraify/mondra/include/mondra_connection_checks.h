/*
 * Resources that connect a group to the outside: connection services
 * (row 39, collectors 51, 52 and 53), highly available communication links
 * (row 43) and their WAN adapters (row 64), file and print shares of the
 * file-sharing service (row 46, collector 58).
 *
 * The products behind them are outside the system: their programs run with
 * an argument vector, never through a shell, so that no realm, service or
 * queue of the configuration changes what runs on a node.  Realm, service
 * and reference texts, and the numbers of rows and references, are not cut
 * or capped.
 *
 * Node lines (one a line, as the verifying side reads them):
 *   collector 51  "<realm>,<service>,<0|1>"
 *   collector 52  "<realm>,<service>,<listing command>,<reference>"
 *   collector 53  "<start-up file>:<0|1>"
 *   collector 58  "<queue>:<0|1>"
 *   collectors 13 and 14  "<port>:<dlc>", "<station>:<port>"
 * Single-threaded.
 */
#ifndef MONDRA_CONNECTION_CHECKS_H
#define MONDRA_CONNECTION_CHECKS_H

#include "mondra_data.h"
#include "orvex_classes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MONDRA_CONN_LINE 32768  /* a node line as these checks read it */

/* Rows 39, 43, 64 and 46. */
void ver_chk_qgate(global_data *gd);
void ver_chk_hacommlink(global_data *gd);
void ver_resource_chk_commadapters(global_data *gd);
void ver_chk_pelnet(global_data *gd);

/* Collectors 51, 52, 53 and 58, in the remote role over the shipped
 * classes; each fills the result's data and size. */
void collect_gate_probe(int index, xml_MondraData *result);
void collect_qgate_refs(int index, xml_MondraData *result);
void collect_qgate_init(int index, xml_MondraData *result);
void collect_print_queue_status(int index, xml_MondraData *result);

/* Appends the three listings of realm/service to the growable buffer
 * (mondra_file_checks.h): 0, or -1 when a listing cannot be started or
 * memory runs out. */
int add_qgate_refs_to_data(const char *realm, const char *service, char **buffer, int *capacity, int *used);

/* Row 39: warning 447 for each start-up file of node n (entry node_index)
 * whose collector-53 status begins with '0'. */
void ver_chk_qgate_init(int node_index, const char *node, global_data *gd);

/* "volume reference", "printer reference", "attach point" or "". */
const char *get_ref_type(const char *command);

/* Cuts text at blanks in place; stores at most size word pointers in array
 * and returns their number. */
int make_array_of_strings(char **array, int size, char *text);

/* Row 43's reading of a node's SNA configuration (collectors 12, 13, 14):
 * 0 all present, 1 the DLC missing, 2 a port, 3 a link station, -1 a
 * malformed line. */
int check_sna_config(int node_index, struct ORVEXsna *link, global_data *gd);

/* Row 46's share test: 0 when share is the file system's path or lies
 * below it ('/' after the path), else -1.  A share beginning with '$' is
 * first replaced by the value of the environment variable the rest names;
 * an unset variable gives -1. */
int is_file_share_in_filesystem(const char *filesystem, const char *share);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace mondra_conn {

/* The group's nodes (get_nodes over HAvyrdir, the current directory kept)
 * appended to *nodes; false after error 178 when they cannot be read. */
bool group_nodes(const char *group, std::vector<std::string> *nodes);

/* One reference of a group's connection services and the group's nodes
 * (by position in its node list) that listed it. */
struct QgateRef {
    std::string realm, service, ref_name, ref_type;
    std::vector<bool> defined;
};
/* Row 39: reads node `node_index`'s collector-52 lines into table (new
 * entries have `nodes` unset marks) and marks position `column` of each. */
void ver_get_qgate_ref(int column, const char *node, std::vector<QgateRef> &table, int nodes, int node_index,
                       global_data *gd);

/* The pure readers of node lines; false: the line is bad data. */
/* Collector 51: realm, service and the status character. */
bool parse_gate_probe_line(const std::string &line, std::string *realm, std::string *service, char *status);
/* Collector 52: realm, service, command and reference. */
bool parse_qgate_ref_line(const std::string &line, std::string *realm, std::string *service, std::string *command,
                          std::string *reference);
/* Collectors 13, 14, 53 and 58: the name up to ':' and the rest (up to
 * the next ',' for collector 53); both non-empty. */
bool parse_colon_pair(const std::string &line, std::string *name, std::string *value);

/* A connection service's value: true with realm and service when it holds
 * '%' and '/' (the first '%' read as ':', split at '/', empty pieces
 * skipped) and gives two pieces. */
bool parse_qgate_value(const std::string &value, std::string *realm, std::string *service);

/* A file-sharing value's file share ("%f%" up to the next '%') and print
 * queue ("%p%" up to the next '%', cut before "()"); empty when none. */
std::string pelnet_file_share(const std::string &value);
std::string pelnet_print_queue(const std::string &value);

/* Collector 53's test of one start-up file's text: true when a line holds
 * "vqstart" and no '#' stands before it. */
bool starts_qgate_at_boot(const std::string &text);

/* Row 46: whether node k's collector-58 lines give queue status 0; the
 * search ends at a line without a name or a status (not usable). */
bool print_queue_usable(global_data *gd, int k, const std::string &queue);

/* Blank-separated words (empty ones skipped). */
std::vector<std::string> words(const std::string &text);

/* A function collector's growable buffer (add_string_to_data), owned until
 * handed to the result: after a failed append nothing more is added and
 * the result gets error 7816 and no data. */
struct CollectorText {
    char *data = nullptr;
    int capacity = 0, used = 0;
    bool failed = false;
    ~CollectorText();
    void add(const std::string &text);
    void hand_over(xml_MondraData *result);
};

/* Runs an outside program (absolute path, argument vector, no shell) with
 * its standard error discarded; its standard output in *out when out is not
 * NULL.  Its exit status; 127 when it cannot be executed (absent); -1 when
 * it could not be started at all (pipe, fork) or ended by a signal or its
 * time limit. */
int run_outside(const std::vector<std::string> &argv, std::string *out);

}  // namespace mondra_conn
#endif

#endif /* MONDRA_CONNECTION_CHECKS_H */
