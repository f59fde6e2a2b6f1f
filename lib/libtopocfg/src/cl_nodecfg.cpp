// Node configuration: the node list kept as rows of ORVEXnode (one row per
// node and attribute), and small utilities around the cluster definition.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cl_msgcat.h"
#include "cl_resgroup.h"
#include "cl_stage.h"
#include "cl_objects.h"
#include "cl_edit.h"
#include "cl_import.h"
#include "log_text.h"
#include "cl_field.h"
#include "cl_nodecfg.h"
#include "cl_rename.h"
#include "clnodecfg_internal.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "clwritecf.h"
#include "orvex_classes.h"
#include "vyr.h"

using clnodecfg::Read;
using clnodecfg::read_objects;

extern "C" {
clNodes ClNodes = {nullptr, 0};
}

namespace {

constexpr int kNameCompare = 32;  // node names are compared in this many characters
constexpr int kMaxNumberText = 49;
constexpr const char *kDefaultBlockSize = "8192";

const char *umsg(int number, const char *text) { return catgets(get_catd(CL_UTILITIES_CAT), 1, number, text); }

using clfield::put;

bool given(const char *s) { return s != nullptr; }

bool same_node_name(const char *a, const char *b) { return std::strncmp(a, b, kNameCompare) == 0; }

// The node list from the rows of the configuration directory in use: one
// entry per VERBOSE_LOGGING row, in the order of the class.  A directory
// without the class has no node.
bool read_node_table(std::vector<clnode_struct> &table) {
    table.clear();
    std::vector<ORVEXnode> heads;
    std::string heads_crit = vyr::crit_equal("object", "VERBOSE_LOGGING");
    if (read_objects(&ORVEXnode_CLASS, heads_crit.c_str(), heads) == Read::failed) return false;
    for (const ORVEXnode &head : heads) {
        clnode_struct n{};
        std::vector<ORVEXnode> rows;
        std::string rows_crit = vyr::crit_equal("name", head.name);
        if (read_objects(&ORVEXnode_CLASS, rows_crit.c_str(), rows) == Read::failed) return false;
        for (const ORVEXnode &r : rows) {
            const char *object = r.object;
            if (std::strcmp(object, "VERBOSE_LOGGING") == 0) {
                put(n.name, r.name);
                n.node_id = r.node_id;
                n.version = r.version;
                put(n.verbose_logging, r.value);
            } else if (std::strcmp(object, "NAME_SERVER") == 0) {
                put(n.name_server, r.value);
            } else if (std::strcmp(object, "DEBUG_LEVEL") == 0) {
                put(n.debug_level, r.value);
            } else if (std::strcmp(object, "SYS_ADMIN_ID") == 0) {
                put(n.sys_admin_id, r.value);
            } else if (std::strcmp(object, "MODEM_NUMBER") == 0) {
                put(n.modem_number, r.value);
            } else if (std::strcmp(object, "MAX_BLOCK_SIZE") == 0) {
                put(n.max_block_size, r.value);
            } else if (std::strcmp(object, "COMMUNICATION_PATH") == 0) {
                put(n.communication_path, r.value);
            } else if (std::strcmp(object, "MANAGED_SYSTEM") == 0) {
                put(n.managed_system, r.value);
            } else if (std::strcmp(object, "ZRK_IP") == 0 && n.zrk_count < CL_MAX_CONSOLES) {
                put(n.zrk[n.zrk_count++], r.value);
            }
        }
        table.push_back(n);
    }
    return true;
}

// Makes ClNodes a copy of table.
bool publish(const std::vector<clnode_struct> &table) {
    clnode_struct *nodes = nullptr;
    if (!table.empty()) {
        nodes = static_cast<clnode_struct *>(std::malloc(table.size() * sizeof(clnode_struct)));
        if (nodes == nullptr) return false;
        std::memcpy(nodes, table.data(), table.size() * sizeof(clnode_struct));
    }
    std::free(ClNodes.nodes);
    ClNodes.nodes = nodes;
    ClNodes.count = static_cast<int>(table.size());
    return true;
}

int find_node(const char *name) {
    for (int i = 0; name != nullptr && i < ClNodes.count; ++i)
        if (std::strcmp(ClNodes.nodes[i].name, name) == 0) return i;
    return -1;
}

// The blank-separated console addresses of text.
std::vector<std::string> console_words(const char *text) {
    std::vector<std::string> words;
    std::istringstream in(text != nullptr ? text : "");
    for (std::string w; in >> w && words.size() < CL_MAX_CONSOLES;) words.push_back(w.substr(0, CL_NODE_ATTR_WIDTH - 1));
    return words;
}

void set_consoles(clnode_struct &n, const std::vector<std::string> &words) {
    std::memset(n.zrk, 0, sizeof n.zrk);
    n.zrk_count = 0;
    for (const std::string &w : words) put(n.zrk[n.zrk_count++], w.c_str());
}

// The node's rows replaced as one step: the rows are rewritten in a staged
// copy of the class, which replaces the class only when every row is in.  A
// failure at any row leaves the stored rows as they were.
int write_node_rows(clnode_struct *node, char *oldname) {
    clstage::Stage stage;
    if (stage.begin({&ORVEXnode_CLASS}) != 0) return -1;
    if (WriteNodeToVYR(node, oldname) != 0) {
        stage.abort();
        return -1;
    }
    return stage.commit();
}

// Names of the objects of class T whose blank-separated list (member
// `list`) holds node; `name` gives an object's name.  Read::failed when
// the class cannot be read.
template <typename T, typename List, typename Name>
Read holders(Class *cls, const char *node, List list, Name name, std::vector<std::string> &out) {
    out.clear();
    std::vector<T> objects;
    Read r = read_objects(cls, nullptr, objects);
    for (const T &o : objects) {
        std::istringstream words(list(o));
        for (std::string w; words >> w;)
            if (w == node) {
                out.push_back(name(o));
                break;
            }
    }
    return r;
}

Read group_holders(const char *node, std::vector<std::string> &out) {
    return holders<ORVEXgroup>(
        &ORVEXgroup_CLASS, node, [](const ORVEXgroup &g) { return std::string(g.nodes, strnlen(g.nodes, sizeof g.nodes)); },
        [](const ORVEXgroup &g) { return std::string(g.group, strnlen(g.group, sizeof g.group)); }, out);
}

Read site_holders(const char *node, std::vector<std::string> &out) {
    return holders<ORVEXsite>(
        &ORVEXsite_CLASS, node,
        [](const ORVEXsite &s) { return std::string(s.nodelist, strnlen(s.nodelist, sizeof s.nodelist)); },
        [](const ORVEXsite &s) { return std::string(s.name, strnlen(s.name, sizeof s.name)); }, out);
}

std::string join(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

// The arguments of one configureNode call, checked and made into texts.
struct Prepared {
    char verbose_logging[CL_NODE_ATTR_WIDTH] = "";
    char debug_level[CL_NODE_ATTR_WIDTH] = "";
    char name_server[CL_NODE_ATTR_WIDTH] = "";
    char sys_admin_id[CL_NODE_ATTR_WIDTH] = "";
    char modem_number[CL_NODE_ATTR_WIDTH] = "";
    char communication_path[CL_NODE_ATTR_WIDTH] = "";
    char managed_system[CL_NODE_ATTR_WIDTH] = "";
    char max_block_size[CL_NODE_ATTR_WIDTH] = "";
    std::vector<std::string> consoles;
    long node_id = 0;
    long version = 0;
};

int remove_node(char *name, CDnode *cdlist, char **ppc_nets, bool one_shot) {
    int k = find_node(name);
    if (k >= 0) {
        // Every refusal comes before the first change.
        std::vector<std::string> found;
        Read r = group_holders(name, found);
        if (r == Read::failed) return -1;
        if (!found.empty()) {
            std::fprintf(stderr,
                         "Node '%s' must be removed from the following Resource Groups\n configured before being "
                         "removed.\n - %s\n",
                         name, join(found).c_str());
            return -1;
        }
        if (site_holders(name, found) == Read::failed) return -1;
        if (!found.empty()) {
            std::fprintf(stderr, "Node %s must be removed from site %s before being removed.\n", name,
                         found.back().c_str());
            return -1;
        }
    }
    reconfigureAutoMondraify(name, nullptr);
    if (k < 0) return 0;

    ClNodes.nodes[k] = ClNodes.nodes[ClNodes.count - 1];
    if (--ClNodes.count == 0) {
        std::free(ClNodes.nodes);
        ClNodes.nodes = nullptr;
    } else {
        void *shrunk = std::realloc(ClNodes.nodes, static_cast<size_t>(ClNodes.count) * sizeof(clnode_struct));
        if (shrunk == nullptr) {
            std::fputs("\nError in realloc!\n", stderr);
            return -1;
        }
        ClNodes.nodes = static_cast<clnode_struct *>(shrunk);
    }
    // A failed removal of the rows or write of the definition is the
    // caller's to know: it aborts its write scope, or reports the node as
    // not removed.
    if (endpoint_delete(vyr::crit_equal("name", name).c_str()) != 0) return -1;
    reconfigureCommAdapters(name, nullptr);
    if (cdlist != nullptr) {
        int index = name_to_index(name, cdlist);
        if (index < cdlist->cd_nnodes && rmnode(index, cdlist) == 0) {
            int written = one_shot ? write_config_file(cdlist, ppc_nets) : cl_write_config(cdlist, ppc_nets);
            if (written < 0) return -1;
        }
    }
    return 0;
}

int add_node(char *name, const Prepared &p) {
    if (ClNodes.count >= CL_MAX_NODES) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 1, 187, "Number of nodes can not be over %d.\n", CL_MAX_NODES);
        return -1;
    }
    if (cl_name_invalid(name) != 0) return -1;
    for (int i = 0; i < ClNodes.count; ++i)
        if (same_node_name(name, ClNodes.nodes[i].name)) {
            clmsg::print(stderr, CL_UTILITIES_CAT, 1, 185, "%s: duplicate node name.\n", name);
            return -1;
        }
    clnode_struct n{};
    put(n.name, name);
    n.node_id = static_cast<int32_t>(p.node_id);
    n.version = static_cast<int32_t>(p.version);
    put(n.verbose_logging, p.verbose_logging);
    put(n.name_server, p.name_server);
    put(n.debug_level, p.debug_level);
    put(n.sys_admin_id, p.sys_admin_id);
    put(n.modem_number, p.modem_number);
    put(n.max_block_size, p.max_block_size);
    put(n.communication_path, p.communication_path);
    set_consoles(n, p.consoles);
    put(n.managed_system, p.managed_system);

    // The rows go in first: a node whose rows could not be written is not
    // listed.
    if (write_node_rows(&n, nullptr) != 0) return -1;
    void *grown = std::realloc(ClNodes.nodes, static_cast<size_t>(ClNodes.count + 1) * sizeof(clnode_struct));
    if (grown != nullptr) {
        ClNodes.nodes = static_cast<clnode_struct *>(grown);
        ClNodes.nodes[ClNodes.count++] = n;
    }
    return 0;
}

int change_node(const ClNodeRequest &rq, const Prepared &p) {
    char *name = rq.name;
    char *oldname = rq.oldname;
    CDnode *cdlist = rq.cdlist;
    int k = find_node(oldname);
    if (k < 0) return -1;
    if (given(name)) {
        if (cl_name_invalid(name) != 0) return -1;
        if (std::strcmp(name, oldname) != 0)
            for (int i = 0; i < ClNodes.count; ++i)
                if (i != k && same_node_name(name, ClNodes.nodes[i].name)) {
                    clmsg::print(stderr, CL_UTILITIES_CAT, 1, 185, "%s: duplicate node name.\n", name);
                    return -1;
                }
    }
    clnode_struct n = ClNodes.nodes[k];
    if (given(name)) put(n.name, name);
    if (given(rq.verbose_logging)) put(n.verbose_logging, rq.verbose_logging);
    if (given(rq.name_server)) put(n.name_server, rq.name_server);
    if (given(rq.debug_level)) put(n.debug_level, rq.debug_level);
    if (given(rq.sys_admin_id)) put(n.sys_admin_id, rq.sys_admin_id);
    if (given(rq.modem_number)) put(n.modem_number, rq.modem_number);
    if (given(rq.communication_path)) put(n.communication_path, rq.communication_path);
    if (given(rq.max_block_size)) put(n.max_block_size, p.max_block_size);
    if (given(rq.zrk) && (rq.zrk[0] == '\0' || !p.consoles.empty())) set_consoles(n, p.consoles);
    if (given(rq.managed_system)) put(n.managed_system, rq.managed_system);

    if (write_node_rows(&n, oldname) != 0) return -1;
    ClNodes.nodes[k] = n;

    // A change without a new name keeps the node where it is: only a real
    // rename is carried into the groups and the other classes.
    if (!given(name) || std::strcmp(name, oldname) == 0) return 0;
    if (readResGroupData() == 0) updateGroupXNodeTable(oldname, name);
    reconfigureCommAdapters(oldname, name);
    reconfigureAutoMondraify(oldname, name);
    if (char *site = checkSiteNodes(oldname)) {
        std::free(site);
        reconfigureSites(oldname, name);
    }
    if (cdlist != nullptr) {
        int index = name_to_index(oldname, cdlist);
        if (index < cdlist->cd_nnodes) put(cdlist->cd_md[index].md_name, name);
    }
    return 0;
}

// The stored names and paths as a screen shows them (a tab stays).
int list_nodes(int operation) {
    if (ClNodes.count == 0) return -1;
    if (operation == CL_NODE_LIST_PATHS) std::fputs(umsg(379, "# Node Name\tCommunication Path to Node\n"), stdout);
    for (int i = 0; i < ClNodes.count; ++i) {
        if (operation == CL_NODE_LIST_PATHS)
            logtext::fprint_shown(stdout, "%s\t\t%s\n", ClNodes.nodes[i].name, ClNodes.nodes[i].communication_path);
        else
            logtext::fprint_shown(stdout, "%s\n", ClNodes.nodes[i].name);
    }
    std::fflush(stdout);
    return 0;
}

int configure(const ClNodeRequest &rq, bool one_shot) {
    Prepared p;
    put(p.verbose_logging, rq.verbose_logging);
    put(p.debug_level, rq.debug_level);
    if (check_invalid_args(p.verbose_logging, p.debug_level) != 0) return CL_NODE_USAGE_ERROR;
    p.node_id = rq.node_id != -1 ? rq.node_id : 0;
    p.version = rq.version != -1 ? rq.version : 0;
    if (rq.sys_admin_id != nullptr && std::strlen(rq.sys_admin_id) > CL_MAX_SYS_ADMIN_ID) {
        std::fputs(umsg(189, "host_define: Administrator ID cannot exceed 25 characters."), stderr);
        return -1;
    }
    put(p.sys_admin_id, rq.sys_admin_id);
    put(p.name_server, rq.name_server != nullptr ? rq.name_server : "FALSE");
    put(p.modem_number, rq.modem_number);
    put(p.communication_path, rq.communication_path);
    put(p.managed_system, rq.managed_system);
    int block = cl_compute_block_size(rq.max_block_size);
    if (block == CL_NODE_USAGE_ERROR) return CL_NODE_USAGE_ERROR;
    std::snprintf(p.max_block_size, sizeof p.max_block_size, "%d", block);
    p.consoles = console_words(rq.zrk);

    std::vector<clnode_struct> table;
    if (!read_node_table(table)) return -1;
    if (!publish(table)) return -1;

    switch (rq.operation) {
    case CL_NODE_ADD:
        return add_node(rq.name, p);
    case CL_NODE_REMOVE:
        return remove_node(rq.name, rq.cdlist, rq.ppc_nets, one_shot);
    case CL_NODE_CHANGE:
        return change_node(rq, p);
    case CL_NODE_LIST_PATHS:
    case CL_NODE_LIST_NAMES:
        return list_nodes(rq.operation);
    default:
        return -1;
    }
}

bool is_valid_in(const char *text, std::initializer_list<const char *> valid) {
    for (const char *v : valid)
        if (std::strcmp(text, v) == 0) return true;
    return false;
}

}  // namespace

extern "C" {

int cl_configure_node(int operation, char *name, char *oldname, long node_id_arg, long node_handle_arg,
                      long version_arg, char *verbose_logging_arg, char *name_server_arg, char *debug_level_arg,
                      char *sys_admin_id_arg, char *modem_number_arg, char *max_block_size_arg,
                      char *communication_path_arg, char *zrk_arg, char *managed_system_arg, CDnode *cdlist,
                      char **ppc_nets) {
    return configure({operation, name, oldname, node_id_arg, node_handle_arg, version_arg, verbose_logging_arg,
                      name_server_arg, debug_level_arg, sys_admin_id_arg, modem_number_arg, max_block_size_arg,
                      communication_path_arg, zrk_arg, managed_system_arg, cdlist, ppc_nets},
                     false);
}

int configureNode(int operation, char *name, char *oldname, long node_id_arg, long node_handle_arg,
                  long version_arg, char *verbose_logging_arg, char *name_server_arg, char *debug_level_arg,
                  char *sys_admin_id_arg, char *modem_number_arg, char *max_block_size_arg,
                  char *communication_path_arg, char *zrk_arg, char *managed_system_arg, CDnode *cdlist,
                  char **ppc_nets) {
    int rc = configure({operation, name, oldname, node_id_arg, node_handle_arg, version_arg, verbose_logging_arg,
                        name_server_arg, debug_level_arg, sys_admin_id_arg, modem_number_arg, max_block_size_arg,
                        communication_path_arg, zrk_arg, managed_system_arg, cdlist, ppc_nets},
                       true);
    if (rc == CL_NODE_USAGE_ERROR) std::exit(1);
    return rc;
}

int WriteNodeToVYR(clnode_struct *node, char *oldname) {
    if (oldname != nullptr) endpoint_delete(vyr::crit_equal("name", oldname).c_str());
    if (node == nullptr) return -1;
    auto row = [node](const char *object, const char *value) {
        ORVEXnode r{};
        put(r.name, node->name);
        put(r.object, object);
        put(r.value, value);
        r.node_id = node->node_id;
        r.node_handle = node->node_id;
        r.version = node->version;
        return endpoint_create(&r) == 0;
    };
    if (!row("VERBOSE_LOGGING", node->verbose_logging) || !row("NAME_SERVER", node->name_server) ||
        !row("DEBUG_LEVEL", node->debug_level) || !row("SYS_ADMIN_ID", node->sys_admin_id) ||
        !row("MODEM_NUMBER", node->modem_number) || !row("MAX_BLOCK_SIZE", node->max_block_size) ||
        !row("COMMUNICATION_PATH", node->communication_path))
        return -1;
    int consoles = node->zrk_count < 0 ? 0 : node->zrk_count > CL_MAX_CONSOLES ? CL_MAX_CONSOLES : node->zrk_count;
    for (int i = 0; i < consoles; ++i)
        if (!row("ZRK_IP", node->zrk[i])) return -1;
    return row("MANAGED_SYSTEM", node->managed_system) ? 0 : -1;
}

int check_invalid_args(char *v_logging, char *debug_level) {
    if (v_logging != nullptr) {
        if (v_logging[0] == '\0') std::strcpy(v_logging, "high");
        if (!is_valid_in(v_logging, {"high", "HIGH", "low", "LOW"})) {
            clmsg::print(stdout, CL_UTILITIES_CAT, 1, 156, "check_args():Verbose Logging input [%s] not valid\n", v_logging);
            std::fflush(stdout);
            return 1;
        }
    }
    if (debug_level != nullptr) {
        if (debug_level[0] == '\0') std::strcpy(debug_level, "Standard");
        if (!is_valid_in(debug_level, {"Default", "Standard", "Html1", "Html2"})) {
            clmsg::print(stdout, CL_UTILITIES_CAT, 1, 158, "check_args(): Debug Level input [%s] not valid\n", debug_level);
            std::fflush(stdout);
            return 1;
        }
    }
    return 0;
}

int cl_compute_block_size(const char *achBlockSize) {
    std::string text = (achBlockSize == nullptr || achBlockSize[0] == '\0') ? kDefaultBlockSize : achBlockSize;
    text = text.substr(0, CL_NODE_ATTR_WIDTH - 1);
    char unit = text.back();
    std::string number;
    if (std::isdigit(static_cast<unsigned char>(unit))) {
        unit = 'b';
        number = text.substr(0, kMaxNumberText);
    } else {
        number = text.substr(0, text.size() - 1);
    }
    // atoi's reading of the number, without its overflow.
    long long value = std::strtoll(number.c_str(), nullptr, 10);
    if (unit == 'k') value *= 1024;
    if ((unit != 'b' && unit != 'k') || value > INT_MAX || value < INT_MIN) {
        std::fputs(umsg(188, "host_define: Badly formated block size.\n"), stderr);
        return CL_NODE_USAGE_ERROR;
    }
    return static_cast<int>(value);
}

int ComputeBlockSize(char *achBlockSize) {
    int size = cl_compute_block_size(achBlockSize);
    if (size == CL_NODE_USAGE_ERROR) std::exit(1);
    return size;
}

char *checkRG(char *name) {
    std::vector<std::string> found;
    group_holders(name, found);
    return found.empty() ? nullptr : strdup(join(found).c_str());
}

char *checkSiteNodes(char *name) {
    std::vector<std::string> found;
    site_holders(name, found);
    return found.empty() ? nullptr : strdup(found.back().c_str());
}

int resolve_communication_paths(CommunicationPathStruct *comm) {
    if (comm == nullptr) return -1;
    in_addr addr{};
    if (inet_pton(AF_INET, comm->communication_path, &addr) == 1 && addr.s_addr != 0) return 0;
    hostent *h = gethostbyname(comm->communication_path);
    if (h == nullptr || h->h_addrtype != AF_INET || h->h_addr_list[0] == nullptr) {
        comm->communication_path_user[0] = '\0';
        comm->nodename[0] = '\0';
        comm->identifier[0] = '\0';
        return -1;
    }
    std::memcpy(&addr, h->h_addr_list[0], sizeof addr);
    inet_ntop(AF_INET, &addr, comm->communication_path, sizeof comm->communication_path);
    return 0;
}

char *getCommunicationPath(char *nodename) {
    if (nodename == nullptr) return nullptr;
    std::string criteria = vyr::crit_equal("name", nodename) + " AND " + vyr::crit_equal("object", "COMMUNICATION_PATH");
    int count = 0;
    ORVEXnode *rows = clgetnode(criteria.c_str(), &count);
    char *path = (rows != nullptr && count > 0) ? strndup(rows[0].value, sizeof rows[0].value) : nullptr;
    std::free(rows);
    return path;
}

char *process_args(int *argcp, char **argv) {
    if (argcp == nullptr || argv == nullptr) return nullptr;
    int argc = *argcp;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr || argv[i][0] != '-') continue;
        int end = i + 1;
        std::string joined = argv[i];
        bool words = false;
        for (; end < argc && argv[end] != nullptr && argv[end][0] != '-'; ++end) {
            joined += argv[end];
            words = words || argv[end][0] != '\0';
        }
        if (!words) continue;
        char *merged = strdup(joined.c_str());
        if (merged == nullptr) return nullptr;
        argv[i] = merged;
        int gap = end - (i + 1);
        for (int j = i + 1; j + gap < argc; ++j) argv[j] = argv[j + gap];
        argc -= gap;
        argv[argc] = nullptr;
    }
    *argcp = argc;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr || std::strncmp(argv[i], "-f", 2) != 0) continue;
        char *file = argv[i] + 2;
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        argv[argc] = nullptr;
        *argcp = argc;
        return file;
    }
    return nullptr;
}

char *getNetmaskFromCDnode(char *netName, CDnode *cdlist) {
    if (netName == nullptr || cdlist == nullptr) return nullptr;
    for (HA_Network *n = cdlist->list_of_networks; n != nullptr; n = n->next)
        if (std::strcmp(n->name, netName) == 0 && n->netmask[0] != '\0') return n->netmask;
    for (int k = 0; k < cdlist->cd_nnodes; ++k) {
        MDnode &node = cdlist->cd_md[k];
        for (int j = 0; j < node.md_nnets; ++j)
            for (IFSnode **heads : {node.md_boot_ifs, node.md_stby_ifs, node.md_svc_ifs}) {
                IFSnode *first = heads != nullptr ? heads[j] : nullptr;
                if (first != nullptr && std::strcmp(first->ifs_netname, netName) == 0) return first->ifs_netmask;
            }
    }
    return nullptr;
}

}  // extern "C"

int cl_configure_node(const ClNodeRequest &request) { return configure(request, false); }
