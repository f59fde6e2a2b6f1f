// Corrective actions, verifying side: the tables, the argument pack, the
// message hooks, the queue and its exchange with the nodes, the question,
// the error count after repairs and the restart of the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "fsutil.h"
#include "log_text.h"
#include "mondra_ca.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_remote.h"
#include "mondra_rq7.h"
#include "mondra_xml.h"
#include "msg_internal.h"
#include "nodelinkd_common.h"

extern "C" {

// Rows marked AFTER wait in the queue until CA_run; CA_invoke_client sends a NOW row itself before
// it returns.
#define AFTER MONDRA_CA_EXECUTE_AFTER_CHECK_FUNCTION
#define NOW MONDRA_CA_EXECUTE_IMMEDIATELY

// row_of searches this table until it meets id 0, so the zero row must stay last and no real
// action may use id 0. Rows with a null first member have no main function: CA_invoke_main
// declines them and they are requested through CA_invoke_client.
corrective_action_struct corrective_actions[] = {
    {nullptr, mondra_CA_client_update_etc_hosts, "cl_topology_modify_etc_hosts_entry",
     {217, "Update /etc/hosts with missing entries."}, 1, {25}, 1, AFTER, 0, 1, nullptr},
    {nullptr, mondra_CA_client_update_roster_client, "cl_topology_modify_roster_client_entry",
     {218, "Update %s with missing entries."}, 2, {26}, 1, AFTER, 0, 1, nullptr},
    {nullptr, mondra_CA_client_update_etc_services, "cl_topology_modify_etc_services_entry",
     {216, "Update /etc/services with missing entries."}, 3, {44}, 1, AFTER, 0, 0, nullptr},
    {mondra_CA_main_query, mondra_CA_client_set_net_option, "cl_resource_set_net_option",
     {527, "Setting network option."}, 11, {}, 1, AFTER, 1, 0, nullptr},
    {mondra_CA_main_query, mondra_CA_client_set_boot_time_interfaces, "cl_resource_set_boot_time_interfaces",
     {227, "Setting inoperative cluster nodes interfaces to the boot time interfaces."}, 12, {35, 30}, 1, AFTER, 1,
     1, nullptr},
    {mondra_CA_main_query, mondra_CA_client_disable_fwc, "cl_rq7_disable_fwc",
     {220, "Disable the RQ7 Fault Watch Coordinator."}, 15, {}, 1, AFTER, 1, 1, nullptr},
    {mondra_CA_main_query, mondra_CA_client_disable_rq7autostart, "cl_rq7_disable_instance_autostart",
     {7699, "Disable the RQ7 autostart for each ORVEX monitored instance."}, 16, {}, 1, AFTER, 1, 1, nullptr},
    {mondra_CA_main_query, mondra_CA_client_update_instance_rhosts, "cl_rq7_disable_instance_rhosts",
     {7701, "Change the RQ7 KMW instance owners .rhosts file."}, 17, {}, 1, AFTER, 1, 1, nullptr},
    {mondra_CA_main_query, mondra_CA_rq7_client_update_etc_services, "cl_rq7_update_etc_services",
     {7715, "Update RQ7 KMW /etc/service entries for configured instances."}, 18, {}, 1, AFTER, 0, 1, nullptr},
    {mondra_CA_main_query, mondra_CA_client_resources_offline, "cl_resource_resources_offline",
     {7823, "Bringing active resources offline.\n"}, 19, {35, 30}, 1, NOW, 1, 1, nullptr},
    {nullptr, nullptr, nullptr, {0, nullptr}, 0, {}, 0, MONDRA_CA_EXECUTE_UNKNOWN, 0, 0, nullptr},
};

#define ERR MONDRA_CA_MSG_TYPE_ERROR
#define WARN MONDRA_CA_MSG_TYPE_WARNING
// Links a message number and type to an action; the search ends at the row with action 0. Both
// number and type must match, which is why message 188 has one row as an error and another as a
// warning, while 181 is linked only as a warning.
associate_corrective_action_to_message associate_CA_to_message[] = {
    {1, 180, {ERR}},   {1, 184, {ERR}},   {2, 181, {WARN}},  {3, 468, {ERR}},   {3, 469, {ERR}},
    {3, 470, {ERR}},   {4, 96, {ERR}},    {5, 198, {ERR}},   {6, 188, {ERR}},   {6, 188, {WARN}},
    {7, 332, {ERR}},   {8, 323, {ERR}},   {9, 316, {ERR}},   {10, 313, {ERR}},  {13, 52, {ERR}},
    {13, 301, {ERR}},  {12, 7720, {WARN}}, {15, 7668, {ERR}}, {16, 7669, {ERR}}, {17, 7683, {WARN}},
    {18, 7726, {ERR}}, {18, 7679, {ERR}}, {18, 7719, {ERR}}, {19, 7822, {WARN}}, {11, 513, {ERR}},
    {20, 7858, {ERR}}, {21, 7859, {ERR}}, {0, 0, {}},
};

// The last braces name the packed values that fill the question, in the order of its arguments.
// For action 9, packed value 26 becomes the volume group and 31 the node. The row with action 0
// ends the search.
associate_corrective_action_to_binary_question associate_CA_to_binary_question[] = {
    {9, 9, {241, "Do you want to set autovaryon to \"no\" for the volume group: %1$s on node: %2$s"}, {26, 31}},
    {13, 13,
     {242, "Do you want to change volume group definitions for the volume group: %1$s participating in resource "
           "group %2$s on node: %3$s"},
     {38, 37, 31}},
    {12, 12, {243, "Would you like to remove the service IP alias: %1$s from interface: %2$s on node: %3$s"},
     {35, 34, 31}},
    {10, 10, {244, "Would you like to turn off auto-mount for the filesystem: %1$s on node: %2$s"}, {28, 31}},
    {15, 15, {7694, "Would you like to disable the fault watch coordinator on node: %1$s"}, {31}},
    {16, 16, {7700, "Would you like to disable the RQ7 autostart for instance: %s on node: %s"}, {40, 31}},
    {17, 17,
     {7702, "Would you like to add the entry: '%s' to be added to the file\n%s/.rhosts for RQ7 KMW instance: %s"},
     {41, 42, 43}},
    {18, 18, {7716, "Do you want the missing/updated RQ7 entries to be added to /etc/services\non node: %s"}, {31}},
    {19, 19,
     {7821, "\nWould you like to bring the resources of this resource group:\n%1$s offline, so that you can then "
            "move the resource group\nto a node other than node:%2$s"},
     {45, 31}},
    {20, 20,
     {7855, "Do you want to create a ZEDA of name '%1s' (with default configuration)\non node '%2s' to serve "
            "resource group '%3s'? \n(This operation can take several minutes)."},
     {47, 31, 46}},
    {21, 21,
     {7856, "Do you want to clone ZEDA '%1s' from node '%2s' to node '%3s'?\n(This operation can take several "
            "minutes)."},
     {47, 48, 31}},
    {0, 0, {0, nullptr}, {}},
};

// While this is 1, CA_able_to_execute admits only actions whose row has bRunWhenClusterIsUp set.
int CA_cluster_is_active = 0;
// Is 1 only while CA_invoke_main runs an action's main function. CA_invoke_client reads it to
// avoid asking the operator or logging the start a second time.
int CA_running = 0;
// Cleared before each exchange with a node and read straight after it; 1 keeps the request from
// being counted as a repair.
int CA_error_occurred = 0;
int ca_execute_phase = 0;
// Once set it stays set until CA_isRestartRequired reads it, so a later action that needs no
// restart cannot cancel an earlier one that does.
int global_ca_restart_verification = 0;
int global_ca_log_counter = 0;
// Messages of the current check that have a runnable action. Its error count limits how far
// run_queue may lower the total, and run_queue empties it afterwards.
t_CA_msgs_per_check CA_msgs_per_check = {};

// The queue of requests not yet sent. Each entry owns its two texts, which run_queue frees after
// the exchange.
mondra_ca_requests *ca_xml_requests = nullptr;
int ca_xml_requests_counter = 0;
// Room in the queue counted in entries, not in bytes.
static int total_mem_alloc_size = 0;
// Separate deep copies of the requests made, since the queue's own texts are gone once sent. They
// let a restarted run recognise a repair that was already tried.
mondra_ca_requests **ca_xml_all_requests = nullptr;
int ca_xml_all_requests_counter = 0;

int ca_packed_data_counter = 0;
CA_packed_data_struct **ca_packed_data = nullptr;
static int ca_packed_data_room = 0;

}  // extern "C"

namespace {

// Returns null for id 0 and for an id without a row, so callers must test the result before using
// it.
const corrective_action_struct *row_of(int id) {
    if (id == 0) return nullptr;
    for (const corrective_action_struct *r = corrective_actions; r->id != 0; ++r)
        if (r->id == id) return r;
    return nullptr;
}

// Unused type slots are zero and are skipped, so a message of type 0 is never linked to an action.
const associate_corrective_action_to_message *association_of(int msg_id, int msg_type) {
    for (const associate_corrective_action_to_message *a = associate_CA_to_message; a->ca_id != 0; ++a) {
        if (a->msg_id != msg_id) continue;
        for (ca_msg_type t : a->msg_type)
            if (t != 0 && static_cast<int>(t) == msg_type) return a;
    }
    return nullptr;
}

// The action whose start line was logged last and whose requests have not
// been sent yet: CA_run does not announce it again.
int announced_ca = 0;

// Remembering the id lets run_queue leave out the start line when the first queued request belongs
// to the same action.
void log_start(int ca_id) {
    announced_ca = ca_id;
    const char *name = CA_get_name(ca_id);
    ver_logAction_msg(208, "Starting Corrective Action: %s.\n", name ? name : "", nullptr, nullptr, nullptr);
}

// Null is copied as an empty text, so a null result means that the copy failed. The caller owns
// the copy.
char *copy_text(const char *s) {
    char *c = nullptr;
    if (mondra_set_text(&c, s ? s : "") != 0) return nullptr;
    return c;
}

// Frees the texts but not the structure, because queue entries live inside one array.
// add_to_record frees its separately allocated structure itself. Clearing the pointers makes a
// second call harmless.
void free_request(mondra_ca_requests *r) {
    if (r == nullptr) return;
    std::free(r->xml);
    std::free(r->nodename);
    r->xml = r->nodename = nullptr;
}

// ---- The record of the requests of earlier phases --------------------------
//
// One file in the log directory, 0600, rewritten whole after every request:
// for each request the line "<phase> <action> <node bytes> <request bytes>"
// followed by the node name and the request text.  The first phase of a run
// starts it empty; a restarted run reads it back.

std::string record_path() {
    const char *dir = get_mondraify_logpath();
    if (dir == nullptr) return std::string();
    return std::string(dir) + "/" + MONDRA_CA_RECORD_FILE;
}

// The byte counts in each header line let node names and requests contain spaces or newlines. A
// request of 120 bytes for node "n1", action 2, phase 1 is stored as "1 2 2 120", a newline, then
// n1 and the 120 bytes.
void save_record() {
    std::string path = record_path();
    if (path.empty()) return;
    std::string all;
    for (int i = 0; i < ca_xml_all_requests_counter; ++i) {
        const mondra_ca_requests *r = ca_xml_all_requests[i];
        all += std::to_string(r->ca_phase) + " " + std::to_string(r->ca_id) + " " +
               std::to_string(std::strlen(r->nodename)) + " " + std::to_string(std::strlen(r->xml)) + "\n";
        all += r->nodename;
        all += r->xml;
    }
    int fd = mondra_fs::open_private_file(path, 0600);
    // Failing to write the record does not stop the repair; a restarted run then just cannot see
    // that it was tried.
    if (fd < 0) return;
    const char *p = all.data();
    for (size_t left = all.size(); left > 0;) {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        left -= static_cast<size_t>(w);
    }
    close(fd);
}

// The counter moves only after every allocation has succeeded, so the list never holds a
// half-filled entry.
bool add_to_record(const mondra_ca_requests &r) {
    auto *grown = static_cast<mondra_ca_requests **>(std::realloc(
        ca_xml_all_requests, static_cast<size_t>(ca_xml_all_requests_counter + 1) * sizeof(mondra_ca_requests *)));
    if (grown == nullptr) return false;
    // Stored at once, because the old array is no longer valid after realloc, even if a later
    // allocation fails. The spare slot is then simply reused.
    ca_xml_all_requests = grown;
    auto *copy = static_cast<mondra_ca_requests *>(std::calloc(1, sizeof(mondra_ca_requests)));
    if (copy == nullptr) return false;
    copy->xml = copy_text(r.xml);
    copy->nodename = copy_text(r.nodename);
    copy->ca_id = r.ca_id;
    copy->ca_phase = r.ca_phase;
    if (copy->xml == nullptr || copy->nodename == nullptr) {
        free_request(copy);
        std::free(copy);
        return false;
    }
    ca_xml_all_requests[ca_xml_all_requests_counter++] = copy;
    return true;
}

// Reads the record a restarted run left; a damaged tail is dropped.
void load_record() {
    std::string path = record_path();
    if (path.empty()) return;
    // O_NOFOLLOW makes the open fail when the record's name is a symbolic link, before the owner
    // and file type are looked at.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    std::string all;
    // Only a record of ours: a regular file owned by this user.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            all.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    size_t at = 0;
    while (at < all.size()) {
        size_t nl = all.find('\n', at);
        if (nl == std::string::npos) break;
        int phase = 0, id = 0;
        unsigned long node_len = 0, xml_len = 0;
        if (std::sscanf(all.substr(at, nl - at).c_str(), "%d %d %lu %lu", &phase, &id, &node_len, &xml_len) != 4)
            break;
        at = nl + 1;
        // The order of the two tests matters: the sizes are unsigned, and the second subtraction
        // cannot wrap once the first test has passed. With 50 bytes left and a node length of 60,
        // the first test already ends the loop.
        if (node_len > all.size() - at || xml_len > all.size() - at - node_len) break;
        std::string node = all.substr(at, node_len), xml = all.substr(at + node_len, xml_len);
        at += node_len + xml_len;
        // The casts are harmless because add_to_record only copies the texts, and does so before
        // the two strings go out of scope.
        mondra_ca_requests r{const_cast<char *>(xml.c_str()), const_cast<char *>(node.c_str()), id, phase};
        if (!add_to_record(r)) break;
    }
}

// Only phases below the current one count, so the same request may be made twice within a phase.
// Action, node and the complete request text must all be equal; a changed text is treated as a new
// repair.
bool sent_in_earlier_phase(const char *xml, const char *node, int ca_id) {
    for (int i = 0; i < ca_xml_all_requests_counter; ++i) {
        const mondra_ca_requests *r = ca_xml_all_requests[i];
        if (r->ca_phase < ca_execute_phase && r->ca_id == ca_id && std::strcmp(r->xml, xml) == 0 &&
            std::strcmp(r->nodename, node) == 0)
            return true;
    }
    return false;
}

// Sends the queue.
int run_queue() {
    // With any value but 1 the queue is left as it is, neither sent nor emptied.
    if (CA_enabled != 1) return 0;
    global_ca_log_counter = 0;
    int corrections = 0;
    int previous = announced_ca;
    // The queue may not grow while it is sent: a node-side request never
    // queues another.
    for (int i = 0; i < ca_xml_requests_counter; ++i) {
        // This refers into the queue array, which CA_allocate_mem may move when it grows.
        mondra_ca_requests &r = ca_xml_requests[i];
        // Consecutive requests of one action share a start line: actions 1, 1, 2 with nothing
        // announced yet log two lines, not three.
        if (r.ca_id != previous) log_start(r.ca_id);
        previous = r.ca_id;
        trace("CA_run", __LINE__, "sending request[%d] = \n%s\n", i, r.xml);
        CA_error_occurred = 0;
        int rc = send_data_to_node(r.nodename, r.xml, static_cast<int>(std::strlen(r.xml)));
        // Only an answer that ended properly and carried no error confirms
        // the repair; an unreachable node or a cut answer repaired nothing.
        if (rc == 1 && CA_error_occurred != 1) {
            ++corrections;
            CA_set_restart(r.ca_id);
        } else {
            trace("CA_run", __LINE__, "request[%d] not counted: exchange %d, error %d\n", i, rc, CA_error_occurred);
        }
        CA_error_occurred = 0;
        free_request(&r);
    }
    ca_xml_requests_counter = 0;
    if (corrections > 0) {
        // A repair may answer a warning rather than an error, so the decrease is capped by the
        // errors this check reported. Three confirmed repairs with two errors lower the count by
        // 2.
        int errors = CA_msgs_per_check.errors;
        ver_decrErrorCount(corrections < errors ? corrections : errors);
    }
    CA_msgs_per_check = {};
    announced_ca = 0;
    return 0;
}

// Takes one word from standard input. End of input is reported only when no character was read, so
// a last "yes" without a newline still counts as an answer.
std::string read_word(bool *eof) {
    std::string word;
    int ch;
    while ((ch = std::getchar()) != EOF && (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r')) {
    }
    while (ch != EOF && ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') {
        // Characters past 256 are read but dropped, so the rest of an overlong word is not taken
        // as the next answer.
        if (word.size() < 256) word += static_cast<char>(ch);
        ch = std::getchar();
    }
    *eof = word.empty();
    return word;
}

// The terminal is reset only when there is one: on a pipe or a file the
// reset program would read the answers meant for the question.
void reset_terminal() {
    if (!isatty(0)) return;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) dup2(null_fd, 2);
        execl(CL_RESET_PROG, CL_RESET_PROG, static_cast<char *>(nullptr));
        // Reached only if the reset program cannot be executed; _exit ends the child without
        // running the parent's exit handlers or flushing its buffers again.
        _exit(1);
    }
    // Waiting here keeps the question from being printed while the terminal is still being reset.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

extern "C" {

// Stores a private copy, so the caller may reuse its buffer at once. When corrective actions are
// not enabled it returns 0 without storing anything.
int CA_pack_data(int identifier, const void *data, int size) {
    if (CA_enabled != 1) return 0;
    if (size < 0) size = 0;
    if (ca_packed_data_counter == ca_packed_data_room) {
        // Room doubles from 8 to 16 to 32, and CA_purge_pack keeps the array for the next pack.
        int room = ca_packed_data_room ? 2 * ca_packed_data_room : 8;
        auto *grown = static_cast<CA_packed_data_struct **>(
            std::realloc(ca_packed_data, static_cast<size_t>(room) * sizeof(CA_packed_data_struct *)));
        if (grown == nullptr) {
            ver_error(190, "Unable to allocate memory for ca_packed_data\nfile = %s, line = %d\n", __FILE__, __LINE__);
            return -1;
        }
        ca_packed_data = grown;
        ca_packed_data_room = room;
    }
    auto *p = static_cast<CA_packed_data_struct *>(std::calloc(1, sizeof(CA_packed_data_struct)));
    // One byte more than size holds a terminating zero, so packed text can be read as a C string
    // even if the caller's size left the zero out.
    char *copy = static_cast<char *>(std::malloc(static_cast<size_t>(size) + 1));
    if (p == nullptr || copy == nullptr) {
        std::free(p);
        std::free(copy);
        ver_error(190, "Unable to allocate memory for ca_packed_data\nfile = %s, line = %d\n", __FILE__, __LINE__);
        return -1;
    }
    if (size > 0 && data != nullptr) std::memcpy(copy, data, static_cast<size_t>(size));
    copy[size] = '\0';
    p->identifier = identifier;
    p->data = copy;
    p->size = size;
    ca_packed_data[ca_packed_data_counter++] = p;
    return 0;
}

// Ends the life of every pointer CA_unpack_data has handed out; a value needed later must be
// copied first.
void CA_purge_pack(void) {
    for (int i = 0; i < ca_packed_data_counter; ++i) {
        if (ca_packed_data[i] == nullptr) continue;
        std::free(ca_packed_data[i]->data);
        std::free(ca_packed_data[i]);
        ca_packed_data[i] = nullptr;
    }
    ca_packed_data_counter = 0;
}

// The first entry with the identifier wins if it was packed twice. The number of entries comes
// from ca_packed_data_counter, so pack must be the current ca_packed_data array. The result still
// belongs to the pack and must not be freed.
char *CA_unpack_data(int identifier, int *size, CA_packed_data_struct **pack) {
    if (pack == nullptr) return nullptr;
    for (int i = 0; i < ca_packed_data_counter; ++i) {
        if (pack[i] == nullptr || pack[i]->identifier != identifier) continue;
        if (size) *size = pack[i]->size;
        return pack[i]->data;
    }
    return nullptr;
}

const char *CA_get_name(int id) {
    const corrective_action_struct *r = row_of(id);
    return r ? r->name : nullptr;
}

int CA_able_to_execute(int ca_id) {
    if (CA_enabled == 0) return 0;
    if (CA_cluster_is_active == 1) {
        // An id without a row is refused while the cluster is up; with the cluster down the id is
        // not looked up here, so callers check the row themselves.
        const corrective_action_struct *r = row_of(ca_id);
        if (r == nullptr || r->bRunWhenClusterIsUp == 0) {
            trace("CA_able_to_execute", __LINE__, "bRunWhenClusterIsUp == FALSE, cluster is up, returning 0\n");
            return 0;
        }
    }
    trace("CA_able_to_execute", __LINE__, "returning 1\n");
    return 1;
}

// Prints the lead-in only if the linked action cannot run now; an action that can run needs no
// hint. Message 250 is the lead-in itself and is passed over.
void CA_msg_invocation_prior(int msg_id, int msg_type) {
    if (msg_id == MONDRA_MSG_ALWAYS || msg_id == 250) return;
    const associate_corrective_action_to_message *a = association_of(msg_id, msg_type);
    if (a == nullptr || CA_able_to_execute(a->ca_id)) return;
    ver_msg(250, "A corrective action is available for the condition reported below:\n\n");
}

void CA_msg_invocation(int msg_id, int msg_type) {
    if (msg_id == MONDRA_MSG_ALWAYS || msg_id == 251) return;
    const associate_corrective_action_to_message *a = association_of(msg_id, msg_type);
    if (a == nullptr) return;
    if (!CA_able_to_execute(a->ca_id)) {
        ver_msg(MONDRA_MSG_NOENTRY2, "\n");
        // With actions enabled, an active cluster is the only reason CA_able_to_execute can have
        // refused, so the operator is told that. Otherwise the hint explains how to enable them.
        if (CA_cluster_is_active == 1 && CA_enabled == 1) {
            ver_msg(276, "Unable to perform the corrective action for this condition,\none or more nodes are running "
                         "cluster services.\n");
        } else {
            ver_msg(251, "To correct the above condition, run verification & synchronization with\n\"Automatically "
                         "correct errors found during verification?\" set to either 'Yes'\nor 'Interactive'.  The "
                         "cluster must be down for the corrective action to run.\n");
            ver_msg(7714, "\nCorrective actions can be enabled for Verification and Synchronization in the ORVEX\n"
                          "extended Verification and Synchronization PANU fastpath \"farm_sync\".\nAlternatively use "
                          "the Initial Cluster Setup -> Verification and \nSynchronization path where corrective "
                          "actions are always executed in interactive mode.\n");
        }
        return;
    }
    t_CA_msgs_per_check &m = CA_msgs_per_check;
    // When the list is full the message is left out of the counters too, so their sum always
    // equals the number of stored entries.
    if (m.count >= CA_MAX_MSGS_PER_CHECK) return;
    m.msgs[m.count++] = {a->ca_id, msg_type, msg_id};
    if (msg_type == MONDRA_CA_MSG_TYPE_ERROR) ++m.errors;
    else if (msg_type == MONDRA_CA_MSG_TYPE_WARNING) ++m.warnings;
    else ++m.informational;
}

// Must be called before each append to the queue. It adds room for 10 entries when the queue is
// full, and may move the array.
int CA_allocate_mem(void) {
    if (ca_xml_requests_counter < total_mem_alloc_size) return 0;
    int room = total_mem_alloc_size + 10;
    auto *grown = static_cast<mondra_ca_requests *>(
        std::realloc(ca_xml_requests, static_cast<size_t>(room) * sizeof(mondra_ca_requests)));
    if (grown == nullptr) {
        // Saved first, because ver_error may change errno before the text is made.
        int e = errno;
        ver_error(7, "FATAL ERROR: Ran out of memory!\n\n");
        ver_msg(MONDRA_MSG_NOENTRY, "malloc: %s\n", std::strerror(e));
        return -1;
    }
    ca_xml_requests = grown;
    total_mem_alloc_size = room;
    return 0;
}

// Turns the current pack into a request for one node and queues it. The pack serves a single
// request, so each way out discards it. CA_SUCCESS alone does not prove a repair: it is also
// returned when the action may not run now or the operator says no.
int CA_invoke_client(int corrective_action_id, const char *nodename) {
    if (CA_allocate_mem() != 0) {
        CA_purge_pack();
        return CA_FAILURE;
    }
    if (!CA_able_to_execute(corrective_action_id)) {
        CA_purge_pack();
        return CA_SUCCESS;
    }
    const corrective_action_struct *row = row_of(corrective_action_id);
    if (row == nullptr || row->CA_client_func == nullptr) {
        CA_purge_pack();
        return CA_CLIENT_FUNC_NOT_AVAILABLE;
    }
    const char *node = nodename ? nodename : "";
    // Interactive: a request a check makes directly is put to the operator
    // first (one made through mondra_CA_main_query was asked already).
    if (CA_interactive == 1 && CA_running != 1) {
        std::string what;
        std::vector<std::string> used;
        // The file name fills the %s in descriptions such as that of action 2; the other
        // descriptions have no place for it.
        mondra_expand_s_format(row->description.message ? row->description.message : "", {CL_ROSTER_CLIENT_FILE},
                               &what, &used);
        if (ver_logAction_query(MONDRA_QUERY_YESNO, MONDRA_MSG_NOENTRY, "%s\nNode: %s", what.c_str(), node, nullptr,
                                nullptr) != 1) {
            CA_purge_pack();
            return CA_SUCCESS;
        }
    }
    // The request is generated while the pack is still filled; the purge comes after it, whether
    // or not a text was produced.
    char *xml = generate_CA_xml_request(static_cast<unsigned>(corrective_action_id));
    CA_purge_pack();
    if (xml == nullptr) return CA_FAILURE;
    // The same repair was already requested before the restart and the condition is still there,
    // so sending it again could restart the run over and over.
    if (sent_in_earlier_phase(xml, node, corrective_action_id)) {
        ver_msg(271, "Corrective action '%s' failed to correct this condition,\nthe corrective action will not be "
                     "re-executed.\n",
                row->name);
        std::free(xml);
        return CA_FAILURE;
    }
    // From here the request owns xml, and the queue takes that ownership over. The record keeps
    // its own copies, so a failure there leaves this request intact.
    mondra_ca_requests r{xml, copy_text(node), corrective_action_id, ca_execute_phase};
    if (r.nodename == nullptr) {
        std::free(xml);
        return CA_FAILURE;
    }
    trace("CA_invoke_client", __LINE__, "xml = %s\nnodename = %s\nca_id    = %d\nca_phase = %d\n", r.xml, r.nodename,
          r.ca_id, r.ca_phase);
    if (add_to_record(r)) save_record();
    // The slot is there because CA_allocate_mem made room at the start of this function.
    ca_xml_requests[ca_xml_requests_counter++] = r;
    if (row->execute != MONDRA_CA_EXECUTE_IMMEDIATELY) return CA_QUEUED_CLIENT_REQUEST;
    const bool nested = CA_running == 1;
    if (!nested) log_start(corrective_action_id);
    // This sends the whole queue, so requests of other actions still waiting go out now too, ahead
    // of this one.
    run_queue();
    if (!nested) global_ca_log_counter = 0;
    return CA_SUCCESS;
}

// Runs the main function of an action on the values packed beforehand, and discards the pack on
// every path. CA_running is raised only around that call.
CA_main_ret_codes CA_invoke_main(int corrective_action_id, int silent) {
    const corrective_action_struct *row = row_of(corrective_action_id);
    if (!CA_able_to_execute(corrective_action_id) || row == nullptr || row->CA_main_func == nullptr) {
        CA_purge_pack();
        return CA_MAIN_RET_DID_NOT_RUN;
    }
    CA_running = 1;
    CA_error_occurred = 0;
    if (!silent) log_start(corrective_action_id);
    CA_main_ret_codes rc = row->CA_main_func(corrective_action_id, &mondra_gd, ca_packed_data);
    // An action carried out by a node is counted by CA_run when the node's
    // answer confirms it; only a repair done here is counted here.
    if (rc == CA_MAIN_RET_SUCCESS && CA_error_occurred != 1 && row->CA_client_func == nullptr) {
        // The total is lowered only if this check reported an error; a repaired warning leaves it
        // alone.
        if (CA_msgs_per_check.errors > 0) ver_decrErrorCount(1);
        CA_set_restart(corrective_action_id);
    }
    CA_running = 0;
    CA_purge_pack();
    return rc;
}

// Asks the question of the action, then hands over to CA_invoke_client. Without a packed node name
// or a question row it fails before anything is asked.
CA_main_ret_codes mondra_CA_main_query(int ca_id, global_data *, CA_packed_data_struct **p_data) {
    int size = 0;
    char *node = CA_unpack_data(CA_PACKED_MAIN_QUERY_NODENAME, &size, p_data);
    if (node == nullptr) return CA_MAIN_RET_FAIL;
    const associate_corrective_action_to_binary_question *q = associate_CA_to_binary_question;
    while (q->ca_id != 0 && q->ca_id != ca_id) ++q;
    if (q->ca_id == 0) return CA_MAIN_RET_FAIL;
    const char *args[CA_QUESTION_ARGS] = {};
    for (int i = 0; i < CA_QUESTION_ARGS; ++i) {
        if (q->packed_data_args[i] == 0) continue;
        char *v = CA_unpack_data(q->packed_data_args[i], &size, p_data);
        // An empty packed value is treated the same as a missing one.
        args[i] = v && v[0] ? v : nullptr;
    }
    // Without interactive mode the question is skipped and the request is made directly.
    if (CA_interactive &&
        ver_logAction_query(MONDRA_QUERY_YESNO, q->format.msg_id, q->format.message, args[0], args[1], args[2],
                            args[3]) != 1)
        return CA_MAIN_RET_DID_NOT_RUN;
    // CA_invoke_client discards the pack, the node's name with it.
    const std::string on = node;
    return CA_invoke_client(q->ca_id_client, on.c_str()) >= 0 ? CA_MAIN_RET_SUCCESS : CA_MAIN_RET_FAIL;
}

// Returns 1 to go ahead and 0 to leave the repair out. In the remote role the answer is 0 without
// asking; outside interactive mode, or for another kind of query, it is 1 without asking.
int ver_logAction_query(int query_type, int msg_id, const char *format, const char *p1, const char *p2,
                        const char *p3, const char *p4) {
    if (mondra_in_remote_role()) return 0;
    if (!CA_interactive || query_type != MONDRA_QUERY_YESNO) return 1;
    std::vector<std::string> words;
    for (const char *p : {p1, p2, p3, p4})
        if (p) words.push_back(logtext::shown(p));  // names put in a question: escaped
    for (;;) {
        reset_terminal();
        std::string question;
        std::vector<std::string> used;
        mondra_expand_s_format(mondra_catgets(MONDRA_MSG_SET, msg_id, format ? format : ""), words, &question,
                               &used);
        ver_message_text(MsgKind::mandatory, msg_id, question, {});
        ver_message_text(MsgKind::mandatory, 245, mondra_catgets(MONDRA_MSG_SET, 245, " [Yes / No]: "), {});
        std::fflush(stderr);
        bool eof = false;
        std::string word = read_word(&eof);
        if (eof) {
            // Nobody answers: an unattended run goes on without the repair.
            ver_msg(MONDRA_MSG_ALWAYS, "\n");
            return 0;
        }
        ver_logmsg(MONDRA_MSG_ALWAYS, "%s", word.c_str());
        ver_msg(MONDRA_MSG_ALWAYS, "\n");
        // Only the first letter counts, so "yep" is a yes and "Nope" a no. Anything else, such as
        // "maybe", prints message 246 and asks again.
        if (word[0] == 'Y' || word[0] == 'y') return 1;
        if (word[0] == 'N' || word[0] == 'n') return 0;
        ver_msg(246, "Invalid response '%s', please try again.\n\n", word.c_str());
    }
}

int CA_run(const void *) { return run_queue(); }

// Called after a confirmed repair. The row's own function decides if there is one, otherwise its
// bRestartVerification flag does.
void CA_set_restart(int id) {
    if (global_ca_restart_verification == 1) return;
    const corrective_action_struct *r = row_of(id);
    if (r == nullptr) return;
    if (r->CA_isRestartRequired != nullptr) {
        global_ca_restart_verification = r->CA_isRestartRequired(&mondra_gd) ? 1 : 0;
    } else {
        trace("CA_set_restart", __LINE__, "corrective_actions[%d].bRestartVerification == %d\n", id,
              r->bRestartVerification);
        global_ca_restart_verification = r->bRestartVerification ? 1 : 0;
    }
    trace("CA_set_restart", __LINE__, "returning value for global_ca_restart_verification = %d\n",
          global_ca_restart_verification);
}

// Reading clears the flag, so a second call returns 0 unless another repair has set it again.
int CA_isRestartRequired(void) {
    int need = global_ca_restart_verification;
    global_ca_restart_verification = 0;
    return need;
}

// The phase is kept in the environment so that a restarted run inherits it: unset gives phase 1,
// "1" gives 2. Text that is not a number, or a negative one, counts as 0 and so starts at phase 1.
int CA_incr_execute_phase(void) {
    const char *v = std::getenv(MONDRA_CA_PHASE_ENV);
    int phase = v ? std::atoi(v) : 0;
    if (phase < 0) phase = 0;
    ca_execute_phase = phase + 1;
    char text[16];
    std::snprintf(text, sizeof text, "%d", ca_execute_phase);
    setenv(MONDRA_CA_PHASE_ENV, text, 1);
    if (ca_execute_phase == 1) {
        std::string path = record_path();
        // A record from a former run must go, or its requests would later be taken for earlier
        // attempts of this one.
        if (!path.empty()) unlink(path.c_str());
    } else if (ca_xml_all_requests_counter == 0) {
        // Read only into an empty list, so entries already held are not added twice.
        load_record();
    }
    return ca_execute_phase;
}

// Drops requests still unsent along with the queue; the record of all requests is not touched.
void CA_deallocate_mem(void) {
    for (int i = 0; i < ca_xml_requests_counter; ++i) free_request(&ca_xml_requests[i]);
    std::free(ca_xml_requests);
    ca_xml_requests = nullptr;
    ca_xml_requests_counter = total_mem_alloc_size = 0;
}

// Returns 1 when the complete header was sent and 0 otherwise. The full fixed size is written, not
// just the text: the array starts zeroed, so a short "node,mode" is followed by zeros up to the
// end.
int mondra_send_conn_header(int fd, const char *nodename) {
    mondra_conn_header h{};
    std::snprintf(h.text, sizeof h.text, "%s,%s", nodename, sec_mode);
    for (size_t at = 0; at < sizeof h.text;) {
        ssize_t w = write(fd, h.text + at, sizeof h.text - at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return 0;
        at += static_cast<size_t>(w);
    }
    return 1;
}

// Sends one request and parses the answer from the same connection. It returns 0 if no exchange
// took place, otherwise the parser's result, of which run_queue accepts only 1.
int send_data_to_node(const char *nodename, const char *data, int size) {
    // The name becomes part of the copy file's name.
    if (nodename == nullptr || nodename[0] == '\0' || std::strchr(nodename, '/') != nullptr ||
        std::strcmp(nodename, ".") == 0 || std::strcmp(nodename, "..") == 0)
        return 0;
    char name[CL_NODENAME_SIZE];
    std::snprintf(name, sizeof name, "%s", nodename);
    int sock = cl_socket(MONDRA_NODELINKD);
    int rc = sock >= 0 ? cl_connect(sock, name) : -1;
    trace("send_data_to_node", __LINE__, "sock = %d, node = %s, cl_connect rc = %d\n", sock, nodename, rc);
    // Tested before rc, because without a socket there is nothing to close.
    if (sock < 0) return 0;
    if (rc != 0) {
        close(sock);
        return 0;
    }
    int result = 0;
    // The header must go first. The two calls report success differently: mondra_send_conn_header
    // with nonzero, send_data with 0.
    if (mondra_send_conn_header(sock, nodename) && send_data(sock, data, size) == 0) {
        std::string copy = std::string(MONDRA_CA_COPY_PREFIX) + nodename + ".xml";
        result = parse_xml_stream(sock, mondra_xml_grammar_parser, nullptr, copy.c_str());
    }
    close(sock);
    return result;
}

}  // extern "C"
