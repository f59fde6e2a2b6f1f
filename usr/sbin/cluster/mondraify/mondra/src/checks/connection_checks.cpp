// Connection services of the groups: collectors 51, 52 and 53 on the nodes
// and row 39 on the verifying side, with the pure readers of their lines.
// The realm and the service come from the shipped configuration and go to
// the probe and the listings as single arguments, never into a shell line.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cl_get_nodes.h"
#include "cl_run.h"
#include "cluster_paths.h"
#include "mondra_collectors.h"
#include "mondra_connection_checks.h"
#include "mondra_file_checks.h"
#include "mondra_globals.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

namespace mondra_conn {

namespace {

// Pieces of line between separators, empty pieces skipped (as strtok reads).
std::vector<std::string> pieces(const std::string &line, char sep) {
    // The start may reach line.size() but not pass it, because a find from the end gives npos and
    // the last end becomes the size. With ',' as separator, "a,,b" gives "a" and "b", so a field
    // left empty shifts the later ones to the left. The readers below can therefore only count
    // fields, not tell which one was empty.
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= line.size()) {
        size_t end = line.find(sep, at);
        if (end == std::string::npos) end = line.size();
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The text after marker up to the next '%'; empty when marker is absent.
std::string marked(const std::string &value, const char *marker) {
    // The first occurrence of the marker counts. In "%f%docs%p%lp1()" the marker "%f%" is found at
    // 0, the text starts at 3 and the next '%' ends it, giving "docs". With no later '%' the text
    // runs to the end of the value.
    size_t at = value.find(marker);
    if (at == std::string::npos) return std::string();
    at += std::strlen(marker);
    size_t end = value.find('%', at);
    return value.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// A listing's pieces as a stream read them with a 1,024-byte buffer: up to
// and including a newline, at most 1,023 characters each.
std::vector<std::string> output_pieces(const std::string &out) {
    std::vector<std::string> v;
    for (size_t at = 0; at < out.size();) {
        size_t nl = out.find('\n', at);
        // The length counts the newline, so the pieces put together give the listing back
        // unchanged. Each pass takes at least one character, which is what ends the loop.
        size_t len = nl == std::string::npos ? out.size() - at : nl + 1 - at;
        // A line of 1,500 characters and its newline has length 1,501 here. It gives a piece of
        // 1,023 characters and then one of 478, and only the second ends in a newline.
        if (len > 1023) len = 1023;
        v.push_back(out.substr(at, len));
        at += len;
    }
    return v;
}

}  // namespace

// Runs of blanks count as one separator, so no returned word is empty. Tabs and newlines are not
// separators and stay inside the words.
std::vector<std::string> words(const std::string &text) { return pieces(text, ' '); }

// Reads what collect_gate_probe writes, as in "realm,service,0". The outputs are set only when the
// line has three fields, so on false the caller's values stay as they were.
bool parse_gate_probe_line(const std::string &line, std::string *realm, std::string *service, char *status) {
    // The pieces are never empty, so taking the first character of the third one needs no length
    // check. A newline left at the end of the line does not matter, as only that first character
    // is used.
    std::vector<std::string> f = pieces(line, ',');
    if (f.size() < 3) return false;
    *realm = f[0];
    *service = f[1];
    *status = f[2][0];
    return true;
}

// Reads a line of add_qgate_refs_to_data: realm, service, command and the start of what the
// command printed. The reference ends at the next comma, and further columns of the listing are
// ignored.
bool parse_qgate_ref_line(const std::string &line, std::string *realm, std::string *service, std::string *command,
                          std::string *reference) {
    std::vector<std::string> f = pieces(line, ',');
    if (f.size() < 4) return false;
    *realm = f[0];
    *service = f[1];
    *command = f[2];
    *reference = f[3];
    return true;
}

// The name is everything before the first colon, and the value is the first non-empty piece
// between commas after it. "/etc/rc.x:0" gives "/etc/rc.x" and "0". A value returned with true has
// at least one character, which ver_chk_qgate_init relies on when it looks at status[0].
bool parse_colon_pair(const std::string &line, std::string *name, std::string *value) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string rest = line.substr(colon + 1);
    std::vector<std::string> v = pieces(rest, ',');
    if (v.empty()) return false;
    *name = line.substr(0, colon);
    *value = v[0];
    return true;
}

// Splits a configured value into the two names that the probe and the listings take.
// "dom%srv/files" becomes "dom:srv" and "files". Only the first '%' is replaced, and anything
// after a second '/' is dropped.
bool parse_qgate_value(const std::string &value, std::string *realm, std::string *service) {
    size_t pct = value.find('%');
    // Both characters must be present, though in either order. The check on the number of pieces
    // then catches values such as "dom%srv/", where nothing follows the slash.
    if (pct == std::string::npos || value.find('/') == std::string::npos) return false;
    std::string v = value;
    v[pct] = ':';
    // The '%' is already a ':' at this point, so the realm comes out in the form used for the
    // command arguments and for the comparison with the node lines.
    std::vector<std::string> p = pieces(v, '/');
    if (p.size() < 2) return false;
    *realm = p[0];
    *service = p[1];
    return true;
}

std::string pelnet_file_share(const std::string &value) { return marked(value, "%f%"); }

// The queue name is cut at "()", so "%p%lp1()" gives "lp1". Without the parentheses the marked
// text is returned whole, and without the marker it is empty.
std::string pelnet_print_queue(const std::string &value) {
    std::string q = marked(value, "%p%");
    size_t paren = q.find("()");
    return paren == std::string::npos ? q : q.substr(0, paren);
}

bool starts_qgate_at_boot(const std::string &text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Only the first "vqstart" of a line is looked at, and a '#' anywhere before it makes the
        // line count as a comment. "vqstart x # note" therefore counts as a start, while "#
        // vqstart x" does not.
        size_t at = line.find("vqstart");
        if (at != std::string::npos && line.substr(0, at).find('#') == std::string::npos) return true;
    }
    return false;
}

// Frees the buffer unless hand_over gave it away and cleared the pointer. This covers early exits
// and the failed case.
CollectorText::~CollectorText() { std::free(data); }

// The first failure sticks and later calls do nothing, so collectors may add line after line and
// leave the check to hand_over.
void CollectorText::add(const std::string &text) {
    if (!failed && add_string_to_data(text.c_str(), &data, &capacity, &used) != 0) failed = true;
}

void CollectorText::hand_over(xml_MondraData *result) {
    if (result == nullptr) return;
    // After a failure the result gets the error and no data. The partly filled buffer stays with
    // this object, and the destructor frees it.
    if (failed) {
        mondra_collector_error(result, "Memory allocation failed.\n", 7816);
        return;
    }
    result->data = data;
    result->size = used;
    // Ownership has moved to the result. Without this line the destructor would free memory that
    // the result still points to.
    data = nullptr;
}

// Runs a program from an argument vector and reduces the outcome to one number: its exit code, 127
// when it could not be found or executed, or -1 for other failures to start and for an end other
// than a normal exit. Output is captured only when out is given.
int run_outside(const std::vector<std::string> &argv, std::string *out) {
    clrun::Options o;
    o.quiet = true;
    o.capture = out != nullptr;
    o.max_bytes = static_cast<size_t>(1) << 26;  // no listing comes near
    clrun::Result r = clrun::run(argv, o);
    // The output is stored before the outcome is judged, so a caller that gets -1 still has
    // whatever was captured. add_qgate_refs_to_data depends on this.
    if (out != nullptr) *out = r.out;
    if (r.how == clrun::Result::not_started)
        return r.code == ENOENT || r.code == EACCES || r.code == ENOEXEC || r.code == ENOTDIR ? 127 : -1;
    return r.how == clrun::Result::exited ? r.code : -1;
}

// Appends the names to the caller's vector without clearing it, so the vector should come in
// empty. On false nothing has been added and the error is already reported.
bool group_nodes(const char *group, std::vector<std::string> *nodes) {
    char names[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH] = {};
    int count = 0, rc;
    {
        // The guard lives only to the end of this block, so it covers the lookup but not the error
        // message or the copying below. The group name is copied because the lookup takes a
        // writable string.
        VyrDirGuard guard;
        std::string g = group;
        rc = get_nodes(g.data(), names, HAvyrdir, &count);
    }
    if (rc == -1) {
        ver_error(178, "Unable to retrieve list of node names from resource group: %1$s.\n\n", group);
        return false;
    }
    // The second bound keeps the loop inside the names array whatever count the lookup reports.
    for (int i = 0; i < count && i < CL_MAX_GROUP_NODES; ++i) nodes->push_back(names[i]);
    return true;
}

// Merges one node's reference lines into a table shared by the nodes of a group. The column is the
// node's place in the group and picks the flag to set, while node_index is its place in the global
// data and picks the lines to read. The caller must pass the same table and node count for each
// node of the group.
void ver_get_qgate_ref(int column, const char *node, std::vector<QgateRef> &table, int nodes, int node_index,
                       global_data *gd) {
    char line[MONDRA_CONN_LINE];
    // The offset returned by one read is the starting point of the next, beginning at 0. A result
    // of zero or less ends the lines.
    for (int off = 0; (off = mondra_dgets(gd, line, off, sizeof line, node_index, COLLECTOR_CUSTOM_QGATE_REFS)) > 0;) {
        QgateRef r;
        std::string command;
        if (!parse_qgate_ref_line(line, &r.realm, &r.service, &command, &r.ref_name)) {
            ver_error(11, "%1$s: internal error\nBad data format from node: %2$s\n\n", "ver_get_qgate_ref", node);
            // A malformed line ends the reading for this node, but the entries and flags set by
            // earlier lines stay in the table.
            return;
        }
        r.ref_type = get_ref_type(command.c_str());
        // The pointer is looked up again for each line, because push_back may move the table's
        // elements and leave an older pointer dangling.
        QgateRef *entry = nullptr;
        for (QgateRef &e : table)
            if (e.ref_name == r.ref_name && e.service == r.service && e.realm == r.realm && e.ref_type == r.ref_type)
                entry = &e;
        if (entry == nullptr) {
            // A new entry starts as undefined on all nodes, and only the column of the node being
            // read is set below. A repeated line finds the existing entry and sets the same flag
            // again.
            r.defined.assign(nodes, false);
            table.push_back(r);
            entry = &table.back();
        }
        if (column >= 0 && column < nodes) entry->defined[column] = true;
    }
}

}  // namespace mondra_conn

namespace {

using namespace mondra_conn;

struct Service {
    std::string value, realm, service;
    bool usable = false;
};

// The connection services of the shipped rows (the criteria as given).
std::vector<Service> services_of(const std::string &criteria) {
    std::vector<Service> v;
    MondraObjects<ORVEXresource> rows("ORVEXresource", criteria.c_str());
    for (const ORVEXresource &r : rows) {
        Service s;
        s.value = r.value;
        // Rows that do not parse are kept and only marked. The collectors skip them, while
        // ver_chk_qgate reports them by their raw value.
        s.usable = parse_qgate_value(s.value, &s.realm, &s.service);
        v.push_back(s);
    }
    return v;
}

void prepare(xml_MondraData *result) {
    result->data = nullptr;
    result->size = 0;
    result->nErrors = 0;
    result->nWarnings = 0;
}

}  // namespace

extern "C" {

// Turns the listing command named in a node line into the words used in the warnings. An unknown
// or null command gives an empty text, never a null pointer.
const char *get_ref_type(const char *command) {
    if (command == nullptr) return "";
    if (std::strcmp(command, "vqvref") == 0) return "volume reference";
    if (std::strcmp(command, "vqpref") == 0) return "printer reference";
    if (std::strcmp(command, "vqattach") == 0) return "attach point";
    return "";
}

void collect_gate_probe(int, xml_MondraData *result) {
    if (result == nullptr) return;
    prepare(result);
    CollectorText t;
    for (const Service &s : services_of("name = QEN_CONNECTIONS_SERVICES")) {
        if (!s.usable) continue;
        int rc = run_outside({CL_GATE_PROBE_PROG, "-r", s.realm, "-s", s.service}, nullptr);
        // Any outcome other than exit code 0 is written as "1", including a probe that could not
        // be started. The verifying side compares only with '0'.
        t.add(s.realm + "," + s.service + "," + (rc == 0 ? "0" : "1") + "\n");
    }
    t.hand_over(result);
}

// Appends the listings of one service to the buffer, each piece prefixed with realm, service and
// command so that a line can be read on its own. Returns -1 when a line cannot be added or a run
// fails without output.
int add_qgate_refs_to_data(const char *realm, const char *service, char **buffer, int *capacity, int *used) {
    for (const char *command : {"vqvref", "vqpref", "vqattach"}) {
        std::string out;
        // A command that is not installed gives 127 rather than -1, so it adds no lines and the
        // next command still runs. A run that ended abnormally but printed something keeps its
        // output.
        if (run_outside({std::string(MONDRA_VQ_DIR) + "/" + command, "-L", "-r", realm, "-s", service}, &out) == -1 &&
            out.empty())
            return -1;
        for (const std::string &piece : output_pieces(out)) {
            std::string line = std::string(realm) + "," + service + "," + command + "," + piece;
            if (add_string_to_data(line.c_str(), buffer, capacity, used) != 0) return -1;
        }
    }
    return 0;
}

void collect_qgate_refs(int, xml_MondraData *result) {
    if (result == nullptr) return;
    prepare(result);
    CollectorText t;
    for (const Service &s : services_of("name=QEN_CONNECTIONS_SERVICES")) {
        if (!s.usable) continue;
        if (add_qgate_refs_to_data(s.realm.c_str(), s.service.c_str(), &t.data, &t.capacity, &t.used) != 0) {
            t.failed = true;
            break;
        }
    }
    t.hand_over(result);
}

void collect_qgate_init(int, xml_MondraData *result) {
    if (result == nullptr) return;
    prepare(result);
    // Even rows that do not parse count here. With no rows at all the result stays as prepare left
    // it, with no data and no errors.
    if (services_of("name = QEN_CONNECTIONS_SERVICES").empty()) return;
    CollectorText t;
    for (const char *file : {MONDRA_RC_TBSERVER, MONDRA_RC_WQSERVER, MONDRA_RC_ZEHSERVER}) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        // A file that cannot be opened leaves the text empty and so is written as "1", the same as
        // a file without a start command.
        if (in) text << in.rdbuf();
        t.add(std::string(file) + ":" + (starts_qgate_at_boot(text.str()) ? "0" : "1") + "\n");
    }
    t.hand_over(result);
}

void ver_chk_qgate_init(int node_index, const char *node, global_data *gd) {
    char line[MONDRA_CONN_LINE];
    for (int off = 0; (off = mondra_dgets(gd, line, off, sizeof line, node_index, COLLECTOR_CUSTOM_QGATE_INIT)) > 0;) {
        std::string file, status;
        if (!parse_colon_pair(line, &file, &status)) {
            ver_error(11, "%1$s: internal error\nBad data format from node: %2$s\n\n", "ver_chk_qgate_init", node);
            return;
        }
        // Here '0' is the case to warn about, since collect_qgate_init writes "0" when it found an
        // active start command.
        if (status[0] == '0')
            ver_warning(447, "The file: %1$s on node: %2$s might start some QEN Connections\nservices at boot time "
                             "that could cause problems with ORVEX.\n\n",
                        file.c_str(), node);
    }
}

// Works group by group. It reports service values that do not parse, looks up each usable service
// in the probe lines of each node, and builds a table of references across the nodes. After the
// last node the table is compared, because a gap shows only once all nodes have been read.
void ver_chk_qgate(global_data *gd) {
    const char *local = mondra_local_nodename();
    if (local == nullptr) local = "";
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", nullptr);
    for (const ORVEXgroup &g : groups) {
        std::vector<Service> services =
            services_of(vyr::crit_equal("group", g.group) + " AND name = QEN_CONNECTIONS_SERVICES");
        if (services.empty()) continue;
        for (const Service &s : services)
            if (!s.usable)
                ver_error(335, "Connections Service %1$s is not defined properly on node %2$s.\n", s.value.c_str(),
                          local);
        std::vector<std::string> nodes;
        if (!group_nodes(g.group, &nodes)) continue;
        const int node_count = static_cast<int>(nodes.size());
        // The table is new for each group, as its columns follow the order of that group's node
        // list.
        std::vector<QgateRef> table;
        for (int k = 0; k < node_count; ++k) {
            const char *node = nodes[k].c_str();
            int idx = mondra_node_position(gd, node);
            if (idx < 0) continue;
            char line[MONDRA_CONN_LINE];
            for (const Service &s : services) {
                if (!s.usable) continue;
                bool bad = false, found = false;
                // The status is overwritten by each line that parses, so it means something only
                // together with found. A service missing from the lines is reported like one whose
                // probe failed.
                char status = '1';
                for (int off = 0;
                     (off = mondra_dgets(gd, line, off, sizeof line, idx, COLLECTOR_CUSTOM_GATE_PROBE)) > 0;) {
                    std::string realm, service;
                    if (!parse_gate_probe_line(line, &realm, &service, &status)) {
                        bad = true;
                        break;
                    }
                    if (realm == s.realm && service == s.service) {
                        found = true;
                        break;
                    }
                }
                if (bad)
                    ver_error(11, "%1$s: internal error\nBad data format from node: %2$s\n\n", "ver_chk_qgate", node);
                else if (!found || status != '0')
                    ver_error(336, "Connections service %1$s/%2$s is not defined on node %3$s.\n", s.realm.c_str(),
                              s.service.c_str(), node);
            }
            ver_get_qgate_ref(k, node, table, node_count, idx, gd);
            ver_chk_qgate_init(idx, node, gd);
        }
        // An entry exists only because some node listed the reference, so one defined nowhere is
        // not reported. With three nodes and the flags true, false, true there is a single
        // warning, for the second node.
        for (const QgateRef &e : table)
            for (int k = 0; k < node_count; ++k)
                if (!e.defined[k])
                    ver_warning(448, "Connections service %1$s/%2$s does not have %3$s '%4$s' \ndefined on node: "
                                     "%5$s.\n\n",
                                e.realm.c_str(), e.service.c_str(), e.ref_type.c_str(), e.ref_name.c_str(), nodes[k].c_str());
    }
}

}  // extern "C"
