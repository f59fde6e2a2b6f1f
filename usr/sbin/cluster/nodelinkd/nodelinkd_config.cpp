// The daemon's copy of the configuration and the address labels of a node.
//
// The lists that other threads read (adapters, networks, communication
// paths, discovered nodes) are replaced only while vyrlock_mutex is held,
// and their readers hold it too.  The object database's directory is
// process-wide; only the main thread switches it.
#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "cl_objects.h"
#include "logging.h"
#include "nodelinkd.h"
#include "nodelinkd_node.h"
#include "nodelinkd_util.h"
#include "nodelinkd_frame.h"
#include "nodelinkd_sec.h"

namespace {

constexpr int kMain = NODELINKD_LOG;
constexpr int kDiag = NODELINKDDIAG_LOG;
constexpr const char *kNodeList = "object=VERBOSE_LOGGING";
constexpr const char *kCommPaths = "object=COMMUNICATION_PATH";
constexpr int kHwSettingRows = 1024;  // the list call's expected count

char *vyrpath = nullptr;

struct VyrLock {
    VyrLock() { pthread_mutex_lock(&vyrlock_mutex); }
    ~VyrLock() { pthread_mutex_unlock(&vyrlock_mutex); }
    VyrLock(const VyrLock &) = delete;
    VyrLock &operator=(const VyrLock &) = delete;
};

template <typename T>
T *read_class(Class *cls, const char *criteria, int *count) {
    return static_cast<T *>(get_objects(cls, criteria, count));
}

template <std::size_t N>
void copy_text(char (&to)[N], const char *from, std::size_t width) {
    std::size_t n = strnlen(from, width);
    if (n >= N) n = N - 1;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

template <std::size_t N>
bool field_is(const char (&field)[N], const char *text) {
    return strncmp(field, text, N) == 0 && std::strlen(text) < N;
}

// The configured addresses a peer may come from, for the peer check.
std::vector<std::string> configured_addresses() {
    std::vector<std::string> out;
    VyrLock l;
    for (int i = 0; i < nr_nodes_CommunicationPath; ++i) {
        char v[sizeof nodevyr_CommunicationPath[i].value + 1];
        copy_text(v, nodevyr_CommunicationPath[i].value, sizeof nodevyr_CommunicationPath[i].value);
        out.emplace_back(v);
    }
    for (int i = 0; i < nr_adapter; ++i) {
        char v[sizeof adaptervyr[i].identifier + 1];
        copy_text(v, adaptervyr[i].identifier, sizeof adaptervyr[i].identifier);
        out.emplace_back(v);
    }
    return out;
}

// Adds one label when `ident` is a dotted address.
bool add_label(label_struct &to, const char *label, const char *net, const char *ident, int type) {
    in_addr a{};
    if (inet_aton(ident, &a) == 0) return false;
    ip_label &l = to.labels[to.nr++];
    std::snprintf(l.label, sizeof l.label, "%s", label);
    std::snprintf(l.net, sizeof l.net, "%s", net);
    l.addr = a;
    l.type = type;
    l.inuse = 0;
    return true;
}

void cut_to_count(label_struct &l) {
    if (l.nr == 0) {
        std::free(l.labels);
        l.labels = nullptr;
    }
}

bool alloc_labels(label_struct &l, int count) {
    l.nr = 0;
    l.labels = static_cast<ip_label *>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(ip_label)));
    return l.labels != nullptr;
}

// Whether addr is the address of an interface of this machine: a
// connection from it cannot come from another machine, which could not
// complete the handshake from an address that is ours.
bool local_address(const char *addr) {
    in_addr a{};
    struct ifreq request {};
    return inet_pton(AF_INET, addr, &a) == 1 && get_local_interface(a.s_addr, &request) == 1;
}

// Whether the definition gives node `name` the address `addr`; -1 without
// a definition (no interface and no communication path at all).  This node
// logging in to itself from one of its own addresses is itself, whether or
// not the definition holds it yet (a discovery of the local node).
int node_owns_address(const char *name, const char *addr) {
    VyrLock l;
    if (nr_adapter == 0 && nr_nodes_CommunicationPath == 0 && nr_vyrdiscovernodes == 0) return -1;
    if (std::strncmp(name, thisnode, sizeof thisnode) == 0 && local_address(addr)) return 1;
    for (int i = 0; i < nr_adapter; ++i) {
        if (!field_is(adaptervyr[i].nodename, name)) continue;
        char v[sizeof adaptervyr[i].identifier + 1];
        copy_text(v, adaptervyr[i].identifier, sizeof adaptervyr[i].identifier);
        if (std::strcmp(v, addr) == 0) return 1;
    }
    for (int i = 0; i < nr_nodes_CommunicationPath; ++i) {
        if (!field_is(nodevyr_CommunicationPath[i].name, name)) continue;
        char v[sizeof nodevyr_CommunicationPath[i].value + 1];
        copy_text(v, nodevyr_CommunicationPath[i].value, sizeof nodevyr_CommunicationPath[i].value);
        if (std::strcmp(v, addr) == 0) return 1;
    }
    for (int i = 0; i < nr_vyrdiscovernodes; ++i) {
        if (!field_is(discovernodevyr[i].name, name)) continue;
        char v[sizeof discovernodevyr[i].communication_path + 1];
        copy_text(v, discovernodevyr[i].communication_path, sizeof discovernodevyr[i].communication_path);
        if (std::strcmp(v, addr) == 0) return 1;
    }
    return 0;
}

// Sets `owner` to the name field when the value field is `addr`.
template <std::size_t V, std::size_t N>
bool owned(const char (&value)[V], const char (&name)[N], const char *addr, std::string &owner) {
    char v[V + 1], n[N + 1];
    copy_text(v, value, V);
    if (std::strcmp(v, addr) != 0) return false;
    copy_text(n, name, N);
    owner = n;
    return true;
}

// The node whose own address `addr` is: an interface the definition gives
// the node (its boot, standby and persistent labels, and the service labels
// bound to it), one of its communication paths (those of the discovery's
// temporary names as well), or an address of this machine.  A free service
// label (no node) is nobody's: any host may hold it.
std::string address_owner(const char *addr) {
    if (local_address(addr)) return thisnode;
    std::string owner;
    VyrLock l;
    for (int i = 0; i < nr_adapter; ++i) {
        const ORVEXadapter &a = adaptervyr[i];
        if (a.nodename[0] != '\0' && owned(a.identifier, a.nodename, addr, owner)) return owner;
    }
    for (int i = 0; i < nr_nodes_CommunicationPath; ++i)
        if (owned(nodevyr_CommunicationPath[i].value, nodevyr_CommunicationPath[i].name, addr, owner)) return owner;
    for (int i = 0; i < nr_vyrdiscovernodes; ++i)
        if (owned(discovernodevyr[i].communication_path, discovernodevyr[i].name, addr, owner)) return owner;
    return {};
}

// Whether `addr` is a service label the definition binds to a node.
bool address_is_bound_service_label(const char *addr) {
    std::string owner;
    VyrLock l;
    for (int i = 0; i < nr_adapter; ++i) {
        const ORVEXadapter &a = adaptervyr[i];
        if (a.nodename[0] == '\0' || !(field_is(a.function, "service") || field_is(a.function, "shared"))) continue;
        if (owned(a.identifier, a.nodename, addr, owner)) return true;
    }
    return false;
}

int read_fail(const char *what) {
    log_printf(kMain, "%s VYR error = %d\n", what, vyrerrno);
    return 1;
}

}  // namespace

char thisnode[NLK_NODENAME_SIZE];
ORVEXadapter *adaptervyr = nullptr;
int nr_adapter = 0;
ORVEXnetwork *networkvyr = nullptr;
int nr_network = 0;
ORVEXnode *nodevyr_CommunicationPath = nullptr;
int nr_nodes_CommunicationPath = 0;
ORVEXdiscovernode *discovernodevyr = nullptr;
int nr_vyrdiscovernodes = 0;
ORVEXnode *nodevyr = nullptr;
int nr_vyrnodes = 0;
int defined_nodes = 0;
ORVEXcluster *clustervyr = nullptr;
int updated_nodes = 0;

void install_sec_config_source() {
    sec_config_source src;
    src.node_owns_address = node_owns_address;
    src.configured_addresses = configured_addresses;
    src.own_addresses = build_hwsetting_info;
    src.node_of_address = address_owner;
    src.bound_service_label = address_is_bound_service_label;
    set_sec_config_source(std::move(src));
}

void cache_init_hook(void) {}

// The addresses configured on this node's interfaces, as the device class
// HwSetting of the operating system's repository holds them.  The class is
// read in that repository by this thread alone: other threads keep the
// daemon's configuration directory.
int build_hwsetting_info(char *buf, int max) {
    if (buf == nullptr || max < 0) return -1;
    buf[0] = '\0';
    if (vyr_set_thread_path(CL_OS_VYRDIR) != 0) return -1;
    struct Back {
        ~Back() { vyr_set_thread_path(nullptr); }
    } back;
    Class *cls = vyr_mount_class(CL_HWSETTING_CLASS);
    if (cls == reinterpret_cast<Class *>(-1)) {
        log_printf(kDiag, "%s: HwSetting class mount error = %d\n", "ERROR", vyrerrno);
        return -1;
    }
    const ClassElem *value = nullptr;
    for (int i = 0; i < cls->nelem; ++i)
        if (std::strcmp(cls->elem[i].elemname, "value") == 0) value = &cls->elem[i];
    listinfo info{};
    void *list = value != nullptr ? vyr_get_list(cls, "attribute=netaddr", &info, kHwSettingRows, 1)
                                  : reinterpret_cast<void *>(-1);
    if (list == reinterpret_cast<void *>(-1)) {
        log_printf(kDiag, "%s: HwSetting VYR Error = %d\n", "ERROR", vyrerrno);
        return -1;
    }
    std::size_t len = 0;
    const auto *rows = static_cast<const char *>(list);
    for (int k = 0; list != nullptr && k < info.num && k < kHwSettingRows; ++k) {
        const char *v = rows + static_cast<std::size_t>(k) * static_cast<std::size_t>(cls->structsize) + value->offset;
        std::size_t n = strnlen(v, static_cast<std::size_t>(value->size));
        std::size_t need = n + (k > 0 ? 1 : 0);
        // The first address that does not fit ends the list.
        if (len + need > static_cast<std::size_t>(max)) break;
        if (k > 0) buf[len++] = ',';
        std::memcpy(buf + len, v, n);
        len += n;
        buf[len] = '\0';
    }
    if (list != nullptr) vyr_free_list(list, &info);
    return 0;
}

char *set_vyr_path(const char *directory) {
    std::free(vyrpath);
    vyrpath = nullptr;
    char *prev = vyr_set_path(directory);
    if (prev == reinterpret_cast<char *>(-1)) {
        char *text = nullptr;
        vyr_err_msg(vyrerrno, &text);
        log_printf(kMain, "vyr_set_path error = %s\n", text != nullptr ? text : "");
        return nullptr;
    }
    vyrpath = prev;
    return prev != nullptr ? prev : const_cast<char *>("");
}

int nodelinkd_log_dir(const char *file, char *dir, std::size_t dirlen) {
    char *prev = vyr_set_path(CL_DEFAULT_VYRDIR);
    if (prev == reinterpret_cast<char *>(-1)) return -1;
    std::string criteria = std::string("name = '") + file + "'";
    int count = 0;
    auto *logs = read_class<ORVEXlogs>(&ORVEXlogs_CLASS, criteria.c_str(), &count);
    int rc = logs != nullptr ? count : -1;
    if (logs != nullptr && count == 1) {
        const char *v = logs[0].value[0] != '\0' ? logs[0].value : logs[0].defaultdir;
        std::snprintf(dir, dirlen, "%.*s", static_cast<int>(sizeof logs[0].value), v);
    }
    std::free(logs);
    if (prev != nullptr) {
        vyr_set_path(prev);
        std::free(prev);
    }
    return rc;
}

int find_node_in_cur_config(const char *name, const char *local_name) {
    if (nodes == nullptr) return -1;
    for (int i = 0; i < nr_nodes; ++i) {
        nodedata *n = nodes[i];
        if (n != nullptr && std::strcmp(n->nodename, name) == 0 &&
            std::strcmp(n->l_nodename, local_name) == 0)
            return i;
    }
    return -1;
}

// A name of the node list, or a temporary name of a discovery: this node's
// own records for either stay configured across a refresh, so a refresh
// (farm_alter refreshes twice in a row) never leaves two records of one
// name that a local request could pick from.
int find_node_in_vyr_config(const nodedata *node) {
    if (std::strcmp(node->l_nodename, thisnode) != 0) return 0;
    for (int i = 0; i < nr_vyrnodes; ++i)
        if (field_is(nodevyr[i].name, node->nodename)) return 1;
    VyrLock l;
    for (int i = 0; i < nr_vyrdiscovernodes; ++i)
        if (field_is(discovernodevyr[i].name, node->nodename)) return 1;
    return 0;
}

int init_labels(nodedata *node) {
    const char *name = node->nodename;
    VyrLock l;
    label_struct &nl = node->node_labels;
    label_struct &sl = node->service_labels;
    label_struct &cp = node->communication_paths;
    if (!alloc_labels(nl, nr_adapter) || !alloc_labels(sl, nr_adapter) ||
        !alloc_labels(cp, nr_nodes_CommunicationPath + nr_vyrdiscovernodes)) {
        log_printf(kMain, "%s: Memory allocation error, labels of %s\n", "ERROR", name);
        for (label_struct *s : {&nl, &sl, &cp}) {
            std::free(s->labels);
            s->labels = nullptr;
            s->nr = 0;
        }
        return 0;
    }
    for (int i = 0; i < nr_adapter; ++i) {
        const ORVEXadapter &a = adaptervyr[i];
        char label[sizeof a.ip_label + 1], net[sizeof a.network + 1], ident[sizeof a.identifier + 1];
        copy_text(label, a.ip_label, sizeof a.ip_label);
        copy_text(net, a.network, sizeof a.network);
        copy_text(ident, a.identifier, sizeof a.identifier);
        bool service = field_is(a.function, "service") || field_is(a.function, "shared");
        if (!service) {
            if (!SSAA && !field_is(a.nodename, name)) continue;
            int type = -1;
            if (field_is(a.function, "persistent"))
                type = PERSISTENT;
            else if (!persistent_flag && field_is(a.function, "boot"))
                type = BOOT;
            else if (!persistent_flag && field_is(a.function, "standby"))
                type = STANDBY;
            if (type < 0) continue;
            if (!add_label(nl, label, net, ident, type))
                log_printf(kDiag, "%s: inet_aton, label=%s, ident=%s\n", "ERROR", label, ident);
            continue;
        }
        if (persistent_flag) continue;
        const ORVEXnetwork *network = nullptr;
        for (int j = 0; j < nr_network && network == nullptr; ++j)
            if (strncmp(networkvyr[j].name, a.network, sizeof a.network) == 0) network = &networkvyr[j];
        if (network == nullptr || !field_is(network->attr, "public")) continue;
        int type;
        if (a.nodename[0] == '\0')
            type = SERVICE;
        else if (field_is(a.nodename, name))
            type = SERVICE_NB;
        else
            continue;
        if (!add_label(sl, label, "", ident, type))
            log_printf(kDiag, "%s: inet_ntoa, label=%s, ident=%s\n", "ERROR", label, ident);
    }
    auto add_path = [&](const char *value, const char *fmt, const char *node_name) {
        in_addr a{};
        if (inet_pton(AF_INET, value, &a) != 1) {
            log_printf(kDiag, fmt, "ERROR", value, node_name);
            return;
        }
        ip_label &p = cp.labels[cp.nr++];
        copy_text(p.label, value, std::strlen(value));
        p.net[0] = '\0';
        p.addr = a;
        p.type = BOOT;
        p.inuse = 0;
    };
    for (int i = 0; i < nr_nodes_CommunicationPath; ++i) {
        const ORVEXnode &n = nodevyr_CommunicationPath[i];
        if (!field_is(n.name, name)) continue;
        char value[sizeof n.value + 1];
        copy_text(value, n.value, sizeof n.value);
        add_path(value, "%s: inet_pton, communication path=%s\n", name);
    }
    for (int i = 0; i < nr_vyrdiscovernodes; ++i) {
        const ORVEXdiscovernode &d = discovernodevyr[i];
        if (!field_is(d.name, name)) continue;
        char value[sizeof d.communication_path + 1];
        copy_text(value, d.communication_path, sizeof d.communication_path);
        add_path(value, "%s: inet_pton, communication path for discovernode=%s,%s\n", name);
    }
    if (SSAA) cp.nr = 0;
    cut_to_count(nl);
    cut_to_count(sl);
    cut_to_count(cp);
    return 0;
}

namespace {

// Frees what lives only for the length of one read.
void free_read_lists(ORVEXtimersvc *timers) {
    log_printf(kDiag, "VYR free,start\n");
    std::free(timers);
    std::free(clustervyr);
    clustervyr = nullptr;
    std::free(nodevyr);
    nodevyr = nullptr;
    nr_vyrnodes = 0;
    log_printf(kDiag, "VYR free,finish\n");
}

// Steps 1-5: the lists; `host` gets the host name, which becomes thisnode
// under the node-table lock unless the cluster object names this node.
// 0, or 1 after the error line.
int read_lists(char (&host)[NLK_NODENAME_SIZE]) {
    cache_init_hook();
    host[0] = '\0';
    gethostname(host, sizeof host - 1);
    host[sizeof host - 1] = '\0';

    int count = 0;
    ORVEXadapter *adapters = nullptr;
    if (SSAA) {
        log_printf(kMain, "Single System, using loopback\n");
        adapters = static_cast<ORVEXadapter *>(std::calloc(1, sizeof(ORVEXadapter)));
        if (adapters == nullptr) return read_fail("ORVEXadapter");
        std::snprintf(adapters->function, sizeof adapters->function, "boot");
        std::snprintf(adapters->identifier, sizeof adapters->identifier, "127.0.0.1");
        std::snprintf(adapters->ip_label, sizeof adapters->ip_label, "loopback");
        std::snprintf(adapters->nodename, sizeof adapters->nodename, "%s", host);
        count = 1;
    } else {
        adapters = read_class<ORVEXadapter>(&ORVEXadapter_CLASS, nullptr, &count);
        if (adapters == nullptr) return read_fail("ORVEXadapter");
    }
    {
        VyrLock l;
        std::free(adaptervyr);
        adaptervyr = adapters;
        nr_adapter = count;
    }
    std::free(nodevyr);
    nodevyr = read_class<ORVEXnode>(&ORVEXnode_CLASS, kNodeList, &nr_vyrnodes);
    if (nodevyr == nullptr) return read_fail("ORVEXnode");

    auto *networks = read_class<ORVEXnetwork>(&ORVEXnetwork_CLASS, nullptr, &count);
    if (networks == nullptr) return read_fail("ORVEXnetwork");
    {
        VyrLock l;
        std::free(networkvyr);
        networkvyr = networks;
        nr_network = count;
    }
    auto *paths = read_class<ORVEXnode>(&ORVEXnode_CLASS, kCommPaths, &count);
    if (paths == nullptr) return read_fail("ORVEXnode");
    {
        VyrLock l;
        std::free(nodevyr_CommunicationPath);
        nodevyr_CommunicationPath = paths;
        nr_nodes_CommunicationPath = SSAA ? 0 : count;
    }
    std::free(clustervyr);
    clustervyr = read_class<ORVEXcluster>(&ORVEXcluster_CLASS, nullptr, &count);
    if (clustervyr == nullptr) return read_fail("ORVEXcluster");
    if (count == 0) {
        std::free(clustervyr);
        clustervyr = nullptr;
    }
    return 0;
}

// Step 13's read: the temporary names of a discovery, from the daemon's
// configuration directory.  They are read before the node threads are told
// to re-check their nodes, so that a record of a temporary name stays
// configured and its thread fills its addresses from this read.  False
// when the directory cannot be selected.
bool read_discovered_nodes() {
    if (set_vyr_path(CL_CONFIG_DIR) == nullptr) return false;
    int count = 0;
    auto *discovered = read_class<ORVEXdiscovernode>(&ORVEXdiscovernode_CLASS, nullptr, &count);
    if (discovered == nullptr) {
        log_printf(kMain, "ORVEXdiscovernode VYR error = %d\n", vyrerrno);
        count = 0;
    }
    {
        VyrLock l;
        std::free(discovernodevyr);
        discovernodevyr = discovered;
        nr_vyrdiscovernodes = count;
    }
    return set_vyr_path(CL_DEFAULT_VYRDIR) != nullptr;
}

}  // namespace

int read_config(void) {
    if (set_vyr_path(CL_DEFAULT_VYRDIR) == nullptr) return 1;
    char host[NLK_NODENAME_SIZE];
    if (read_lists(host) != 0 || !read_discovered_nodes()) {
        free_read_lists(nullptr);
        return 1;
    }
    init_security();
    if (nodes == nullptr) {
        nodes = static_cast<nodedata **>(Malloc(NLK_MAX_NODES * static_cast<int>(sizeof(nodedata *))));
        if (nodes == nullptr) {
            free_read_lists(nullptr);
            return 1;
        }
    }
    Lock_refresh(nullptr);
    updated_nodes = 0;
    Unlock_refresh(nullptr);

    lock_nodedata("INIT");
    // This node's name changes only here, under the node-table lock that
    // the lookups by it hold: never the host name for a moment when the
    // cluster object names the node otherwise.
    std::snprintf(thisnode, sizeof thisnode, "%s", host);
    defined_nodes = nr_vyrnodes;
    if (clustervyr != nullptr) {
        if (clustervyr->nodename[0] != '\0')
            copy_text(thisnode, clustervyr->nodename, sizeof clustervyr->nodename);
        set_secmode(clustervyr->sec_level, clustervyr->sec_level_msg, clustervyr->sec_encryption,
                    clustervyr->sec_persistent);
    }
    Lock_refresh("Init");
    // Every failure below releases both locks and the read's lists.
    auto fail = [](ORVEXtimersvc *timers) {
        Unlock_refresh("Init");
        unlock_nodedata("INIT");
        free_read_lists(timers);
        return 1;
    };
    for (int i = 0; i < nr_nodes; ++i) {
        nodedata *n = nodes[i];
        if (n == nullptr) continue;
        server msg{};
        msg.type = RECONFIG;
        msg.local = static_cast<uint32_t>(find_node_in_vyr_config(n));
        if (nodelinkdWriteW(n->pout, &msg, sizeof msg) == 0) {
            log_printf(kDiag, "Sending RECONFIG to node %s, TID=%lu\n", n->nodename,
                       static_cast<unsigned long>(n->thread));
            ++updated_nodes;
        }
    }
    for (int i = 0; i < nr_vyrnodes; ++i) {
        char name[NLK_NODENAME_SIZE];
        copy_text(name, nodevyr[i].name, sizeof nodevyr[i].name);
        if (find_node_in_cur_config(name, thisnode) != -1) continue;
        if (init_nodedata(name, thisnode) < 0) return fail(nullptr);
        ++updated_nodes;
    }

    int count = 0;
    auto *timers = read_class<ORVEXtimersvc>(&ORVEXtimersvc_CLASS, nullptr, &count);
    if (timers == nullptr)
        log_printf(kMain, "ORVEXtimesvc VYR error = %d\n", vyrerrno);
    else if (count > 0)
        process_timers(timers, count);

    // A temporary name gets a record unless it has one already (read
    // before the RECONFIG of step 10 kept it).  Only this thread replaces
    // the discovered list.
    for (int i = 0; i < nr_vyrdiscovernodes; ++i) {
        char name[NLK_NODENAME_SIZE];
        copy_text(name, discovernodevyr[i].name, sizeof discovernodevyr[i].name);
        if (find_node_in_cur_config(name, thisnode) != -1) continue;
        if (init_nodedata(name, thisnode) < 0) return fail(timers);
        ++updated_nodes;
    }
    unlock_nodedata("INIT");

    while (updated_nodes > 0) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += NLK_REFRESH_WAIT;
        until.tv_nsec = 0;
        int rc = 0;
        int before = updated_nodes;
        while (updated_nodes == before && rc == 0)
            rc = pthread_cond_timedwait(&refresh_cond, &refresh_mutex, &until);
        if (rc != 0) {
            log_printf(kMain, "WARNING: Updated node=%d, rc=%d\n", updated_nodes, rc);
            break;
        }
    }
    Unlock_refresh("Init");
    free_read_lists(timers);
    return 0;
}
