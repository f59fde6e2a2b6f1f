// The discovery of farm_alter (cldiscover.h).
#include "cldiscover.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <utility>

#include "cl_fd.h"
#include "cl_procutil.h"
#include "cl_stage.h"
#include "cl_import.h"
#include "clpif.h"
#include "nodelinkd_common.h"
#include "orvex_classes.h"

namespace cldiscover {

namespace {

// Bytes of a remote answer kept (the fields hold 256 and their NUL).
constexpr int kAnswerMax = 256;
// The host-name query: the first try and five more, one second apart.
constexpr int kHostnameRetries = 5;
// What the daemon needs after its refresh before it reaches the new names.
constexpr unsigned kRefreshSettleSeconds = 2;
// Discovered network types: 0 to 11 are IP networks, 12 to 15 serial and
// disk connections, which the discovery never adds.
constexpr int kLastIpNetworkType = 11;
// Characters of a removal answer that count.
constexpr size_t kAnswerChars = 15;
constexpr int kNodeVersion = 9;
// The verification run that harvests every node may take its time, not
// forever.
constexpr int kHarvestTimeoutMs = 30 * 60 * 1000;

using clcmd::put;

// The repository of the daemon's configuration, selected for the life of
// the object and the previous one selected again afterwards.
class ConfigDir {
public:
    ConfigDir() {
        char *prev = vyr_set_path(CL_CONFIG_DIR);
        if (prev == reinterpret_cast<char *>(-1)) return;
        prev_ = prev != nullptr ? prev : "";
        std::free(prev);
        ok_ = true;
    }
    ~ConfigDir() {
        if (ok_ && !prev_.empty()) std::free(vyr_set_path(prev_.c_str()));
    }
    ConfigDir(const ConfigDir &) = delete;
    ConfigDir &operator=(const ConfigDir &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    std::string prev_;
};

// What the definition writer reads and writes, and with it what
// configureNode does: the classes of a write of the definition.
const std::vector<Class *> &definition_scope() {
    static const std::vector<Class *> classes = {
        &ORVEXnode_CLASS,     &ORVEXcommadapter_CLASS, &ORVEXcluster_CLASS, &ORVEXsite_CLASS, &ORVEXgroup_CLASS,
        &ORVEXresource_CLASS, &ORVEXnetwork_CLASS,     &ORVEXadapter_CLASS, &ORVEXnim_CLASS};
    return classes;
}

// A node added or removed as one write: a removal changes the cluster's
// verification node, removes the node's rows and communication adapters and
// writes the definition, which go together or not at all.  Without a write
// scope (the repository cannot be staged) the change runs as it is.
template <typename Change>
void in_one_write(Change change) {
    clstage::Stage scope;
    const bool staged = scope.begin(definition_scope()) == 0;
    if (change() == 0 && staged) scope.commit();
}

// Empties ORVEXdiscovernode: 0, or -1 after the database's text.
int empty_temporary_names() {
    if (vyr_rm_obj(&ORVEXdiscovernode_CLASS, "") < 0) {
        std::fprintf(stderr, "%s\n", clcmd::db_text());
        return -1;
    }
    return 0;
}

// The daemon's refresh of this edition: 0, or its exit status (255 when it
// did not run at all).
int refresh_daemon() {
    std::fflush(stdout);
    clrun::Result r = clrun::shell(SSAA ? NLK_REFRESH_COMMAND_PV : NLK_REFRESH_COMMAND);
    if (r.ok()) return 0;
    return r.status() > 0 ? r.status() : clcmd::kFailed;
}

struct Discovery {
    const char *progname;
    endpoint::Definition &def;
    const Options &options;
    std::vector<CommunicationPathStruct> table;  // CommunicationPaths
    int assistant_errors = 0;

    std::vector<std::string> node_names() const {
        std::vector<std::string> out;
        for (int i = 0; i < def.cd->cd_nnodes; ++i) out.push_back(clcmd::text_of(def.cd->cd_md[i].md_name));
        return out;
    }
    bool is_node(const std::string &name) const {
        return name_to_index(name.c_str(), def.cd) < def.cd->cd_nnodes;
    }

    int register_paths();
    int get_node_identifiers();
    void process_identifiers();
    void process_node(size_t first, size_t last);
    int discover_networks();
    bool has_two_interfaces(const std::string &network) const;
    bool network_reaches_all() const;
};

// Steps 1 to 3: a temporary name for every path, resolved and registered
// for the daemon.
int Discovery::register_paths() {
    ConfigDir dir;
    if (!dir.ok()) {
        std::fprintf(stderr, "%s\n", clcmd::db_text());
        return clcmd::kFailed;
    }
    if (empty_temporary_names() != 0) return clcmd::kFailed;

    // Names nobody can predict: the generator is seeded from the system's
    // random source for every discovery.
    clcmd::seed_random_generator();

    const std::vector<std::string> configured = node_names();
    std::set<std::string> used(configured.begin(), configured.end());
    for (const std::string &path : options.paths) {
        CommunicationPathStruct e{};
        std::string name;
        do {
            name = temporary_name(lrand48());
        } while (used.count(name) != 0);
        used.insert(name);
        put(e.nodename, name);
        put(e.communication_path, path);
        put(e.communication_path_user, path);
        e.RealNode = 0;
        e.Successful = 0;
        if (resolve_communication_paths(&e) != 0) {
            clcmd::usay(stderr, 1, 14, "Cannot resolve the communication path '%s'\n", path.c_str());
            e.RealNode = -1;
            if (options.assistant) ++assistant_errors;
        } else {
            ORVEXdiscovernode d{};
            put(d.name, clcmd::text_of(e.nodename));
            put(d.communication_path, clcmd::text_of(e.communication_path));
            if (vyr_add_obj(&ORVEXdiscovernode_CLASS, &d) < 0) {
                std::fprintf(stderr, "%s\n", clcmd::db_text());
                return clcmd::kFailed;
            }
        }
        table.push_back(e);
    }
    return -1;
}

// Asks one machine for its host name and identity through the daemon
// (getNodeIdentifier_Thread); Successful is 1 when both answered.  The
// remote shell of hostcmd_run, without passing on standard input: that
// holds the administrator's answers to the removal questions asked
// afterwards.
void query_machine(CommunicationPathStruct &e) {
    auto ask = [&e](const char *command, char (&out)[257]) {
        std::memset(out, 0, sizeof out);
        int length = kAnswerMax;
        int rc = rshexec(e.nodename, const_cast<char *>(command), RSH_NO_STDIN, out, &length);
        out[std::clamp(length, 0, kAnswerMax)] = '\0';
        return rc;
    };
    int rc = ask(CL_DISCOVER_HOSTNAME_CMD, e.hostname);
    for (int i = 0; rc != 0 && i < kHostnameRetries; ++i) {
        sleep(1);
        clcmd::fprintf_shown(stderr, "hostcmd_run to node %s failed, try again\n", e.nodename);
        rc = ask(CL_DISCOVER_HOSTNAME_CMD, e.hostname);
    }
    if (rc != 0) {
        e.hostname[0] = '\0';
        return;
    }
    if (char *nl = std::strchr(e.hostname, '\n')) *nl = '\0';
    if (ask(CL_DISCOVER_IDENTITY_CMD, e.identifier) != 0) return;
    for (char *c = e.identifier; *c != '\0'; ++c)
        if (*c == '\n') *c = ' ';
    e.Successful = 1;
}

using cfgbase::Fd;

// A pipe's two ends.
bool make_pipe(Fd &read_end, Fd &write_end) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    read_end.reset(p[0]);
    write_end.reset(p[1]);
    return true;
}

void write_all(int fd, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Bytes of messages kept from one child: far more than six failed tries say.
constexpr size_t kMessagesMax = 64 * 1024;

// One entry asked by a child: the entry it hands back and what it says on
// standard error, each read to its end.
struct Asker {
    size_t slot = 0;  // position in `which`
    pid_t pid = -1;
    Fd entry, messages;
    std::string entry_bytes, message_bytes;

    bool reading() const { return entry.ok() || messages.ok(); }
};

// Starts the child asking `e`; false when no child could be made.
bool start_asker(CommunicationPathStruct &e, EntryQuery query, Asker &a) {
    Fd entry_write, messages_write;
    if (!make_pipe(a.entry, entry_write) || !make_pipe(a.messages, messages_write)) return false;
    a.pid = fork();
    if (a.pid < 0) return false;
    if (a.pid == 0) {
        dup2(messages_write.get(), STDERR_FILENO);
        query(e);
        std::fflush(stderr);
        write_all(entry_write.get(), &e, sizeof e);
        _exit(0);
    }
    return true;
}

// Reads what is there on one of the asker's descriptors; closes it at its
// end.
void read_some(Fd &fd, std::string &into, size_t max) {
    char buf[4096];
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
        fd.reset();
        return;
    }
    into.append(buf, std::min(static_cast<size_t>(n), max - std::min(max, into.size())));
}

// Reads the asker's descriptors to their ends, waiting as long as it
// takes: its messages first, so that a child with much to say is never
// left blocked while its entry (which fits a pipe) is awaited.
void drain(Asker &a) {
    while (a.messages.ok()) read_some(a.messages, a.message_bytes, kMessagesMax);
    while (a.entry.ok()) read_some(a.entry, a.entry_bytes, sizeof(CommunicationPathStruct));
}

// getNodeIdentifiers: -1 to go on, or 1 when no path can be used.
int Discovery::get_node_identifiers() {
    if (table.empty()) return -1;
    std::vector<size_t> which;
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].RealNode != -1) which.push_back(i);
    ask_at_once(table, which, query_machine);
    size_t usable = 0;
    for (const CommunicationPathStruct &e : table) {
        if (e.RealNode == -1) continue;
        if (e.hostname[0] == '\0') {
            clcmd::usay(stderr, 1, 8, "ERROR: Unable to use communication interface '%s'.\n\n",
                         e.communication_path_user);
            continue;
        }
        ++usable;
    }
    if (usable != table.size()) {
        clcmd::uputs(stderr, 1, 9,
                     "For each of the above invalid communication interfaces listed,\nplease check that the "
                     "owning node is running the nodelinkdKW subsystem,\nand that the "
                     "/usr/kw/sbin/cluster/etc/rhosts file is properly configured.\nAlso, check "
                     "/var/orvex/nodelinkd/nodelinkd.log logfile on remote node for possible errors.\n\n");
        if (options.assistant) ++assistant_errors;
    }
    if (usable == 0) return clcmd::kInvalid;
    return -1;
}

// processIdentifiers: the configured nodes that did not answer, then one
// group per machine.
void Discovery::process_identifiers() {
    std::stable_sort(table.begin(), table.end(), cmp_Success);
    size_t mark = 0;
    while (mark < table.size() && table[mark].Successful != 1) ++mark;
    if (mark == table.size()) return;

    for (const std::string &node : node_names()) {
        bool found = false;
        for (size_t i = mark; i < table.size() && !found; ++i)
            found = table[i].RealNode == 1 && clcmd::text_of(table[i].nodename) == node;
        if (found) continue;
        clcmd::usay(stdout, 1, 31, "Could not detect node (%1$s).\n    Should it be removed from the configuration? [Yes / "
                             "No] ",
                    node.c_str());
        std::fflush(stdout);
        std::string answer;
        if (!std::getline(std::cin, answer)) answer.clear();
        std::fputs("\n", stderr);
        if (affirmative(answer)) {
            clcmd::usay(stdout, 1, 32, "Removing node (%1$s) from the configuration.\n", node.c_str());
            std::fflush(stdout);
            std::string name = node;
            in_one_write([&] {
                return configureNode(CL_NODE_REMOVE, name.data(), nullptr, -1, -1, -1, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, def.cd, def.nets);
            });
        } else {
            clcmd::usay(stdout, 1, 33, "Leaving node (%1$s) in the configuration.\n", node.c_str());
        }
    }

    std::stable_sort(table.begin() + static_cast<long>(mark), table.end(), cmp_Identifier);
    for (size_t first = mark; first < table.size();) {
        size_t last = first;
        while (last + 1 < table.size() && clcmd::text_of(table[last + 1].identifier) == clcmd::text_of(table[first].identifier)) ++last;
        process_node(first, last);
        first = last + 1;
    }
}

// processNode: one machine reached by table[first..last].
void Discovery::process_node(size_t first, size_t last) {
    size_t k = first;
    while (k <= last && table[k].RealNode != 1) ++k;
    const bool configured = k <= last;
    if (configured && first == last) return;
    if (configured) {
        clcmd::usay(stdout, 1, 26, "The following communication paths refer to node (%s):\n", table[k].nodename);
        for (size_t i = first; i <= last; ++i)
            if (table[i].RealNode == 0) clcmd::printf_shown("\t%s\n", table[i].communication_path_user);
        return;
    }
    CommunicationPathStruct &e = table[first];
    const std::string full = clcmd::text_of(e.hostname);
    std::string shortname = full.substr(0, full.find('.'));
    if (cl_isname_invalid_relaxed(shortname.c_str()) != 0) {
        clcmd::usay(stdout, 1, 27, "Communication path %1$s discovered a new node. Hostname %2$s cannot be used as a "
                             "nodename because it is invalid. Not adding node to the configuration.\n",
                    e.communication_path_user, shortname.c_str());
        return;
    }
    if (def.cd->cd_nnodes >= CL_MAX_NODES) {
        clcmd::usay(stdout, 1, 28, "Communication path %1$s discovered a new node. Hostname is %2$s. Node cannot be added "
                             "to the configuration because maximum number of nodes (%3$d) has been reached.\n",
                    e.communication_path_user, shortname.c_str(), CL_MAX_NODES);
        return;
    }
    if (is_node(shortname)) {
        clcmd::usay(stdout, 1, 29, "Communication path %1$s discovered a new node. Hostname is %2$s. Node cannot be added "
                             "to the configuration because there is already a node with the same nodename.\n",
                    e.communication_path_user, shortname.c_str());
        return;
    }
    clcmd::usay(stdout, 1, 30, "Communication path %1$s discovered a new node. Hostname is %2$s. Adding it to the "
                         "configuration with Nodename %3$s.\n",
                e.communication_path_user, full.c_str(), shortname.c_str());
    std::fflush(stdout);
    char logging[] = "high";
    in_one_write([&] {
        return configureNode(CL_NODE_ADD, shortname.data(), nullptr, -1, -1, kNodeVersion, logging, nullptr, nullptr,
                             nullptr, nullptr, nullptr, e.communication_path, nullptr, nullptr, def.cd, def.nets);
    });
}

// has_two_interfaces: whether a network holds at least two boot or standby
// interfaces over all nodes.
bool Discovery::has_two_interfaces(const std::string &network) const {
    if (SSAA) return true;
    int count = 0;
    const int nets = clpif::network_count(def.cd);
    for (int node = 0; node < def.cd->cd_nnodes; ++node)
        for (int index = 0; index < nets; ++index)
            for (int type : {clpif::kBoot, clpif::kStandby}) {
                IFSnode *head = clpif::getPIFlist(def.cd, node, index, type);
                if (head == nullptr) continue;
                if (clcmd::text_of(head->ifs_netname) != network) break;  // this index is another network
                count += head->ifs_next != nullptr ? 2 : 1;
                if (count > 1) return true;
            }
    return false;
}

// The assistant's check: one network index on which every node has a
// service or a boot interface.
bool Discovery::network_reaches_all() const {
    const int nets = clpif::network_count(def.cd);
    for (int index = 0; index < nets; ++index) {
        bool all = def.cd->cd_nnodes > 0;
        for (int node = 0; node < def.cd->cd_nnodes && all; ++node)
            all = clpif::getPIFlist(def.cd, node, index, clpif::kService) != nullptr ||
                  clpif::getPIFlist(def.cd, node, index, clpif::kBoot) != nullptr;
        if (all) return true;
    }
    return false;
}

// DiscoverNetworks: every harvested IP interface whose label is new becomes
// a boot interface on the network chosen for it; networks this discovery
// created with a single interface go again unless they are to be kept.
// 0, or -1 after any failure (the others are still tried).
int Discovery::discover_networks() {
    std::set<std::string> kept;
    for (HA_Network *n = def.cd->list_of_networks; n != nullptr; n = n->next) kept.insert(clcmd::text_of(n->name));

    std::vector<InterfaceInfo> harvested;
    for (InterfaceInfo *r = getInterfaceInfo(def.cd, 1); r != nullptr; r = getInterfaceInfo(def.cd, 0)) {
        harvested.push_back(*r);
        std::free(r);
    }
    Ifaces table{harvested.data(), static_cast<int>(harvested.size()), static_cast<int>(harvested.size()), 2};

    int status = 0;
    for (int type = 0; type <= kLastIpNetworkType; ++type) {
        for (InterfaceInfo &rec : harvested) {
            if (rec.type != type) continue;
            if (clcmd::text_of(rec.hostname) == "(none)")
                if (struct hostent *h = cl_gethostbyname(rec.IPaddress); h != nullptr && h->h_name != nullptr)
                    put(rec.hostname, h->h_name);
            if (clcmd::text_of(rec.hostname) == "(none)") continue;
            if (IFSnode *known = getifs_ignore_error(-1, rec.hostname, def.cd)) {
                std::free(known);
                continue;
            }
            NetworkInfo net{};
            if (cl_get_if_netname(&rec, def.cd, &table, &net, nullptr) != 0) return -1;
            put(rec.interfaceFunction, "boot");
            const std::string stanza = makeStanza(rec, net);
            rec.nodeId = name_to_index(rec.nodeName, def.cd);
            bool memory = false;
            IFSnode *ifs = endpoint::parse_record(stanza, def, &memory);
            if (memory) {
                clcmd::uputs(stderr, 1, 224, "Memory allocation failure!!\n");
                status = -1;
                continue;
            }
            if (ifs == nullptr) {
                clcmd::fprintf_shown(stderr, "ERROR: modifs failure [%s]\n", stanza.c_str());
                status = -1;
                continue;
            }
            const std::string name = clcmd::text_of(ifs->ifs_name), network = clcmd::text_of(ifs->ifs_netname);
            if (rec.nodeId >= def.cd->cd_nnodes || addifs(rec.nodeId, ifs, def.cd) != 0) {
                clcmd::fprintf_shown(stderr, "ERROR: addifs failure [%s]\n", name.c_str());
                status = -1;
                continue;
            }
            modifynetwork(def.nets, def.cd, const_cast<char *>(network.c_str()), nullptr, nullptr, -1, nullptr,
                          nullptr, nullptr, nullptr, nullptr, std::atoi(rec.discoveredNet));
        }
    }

    if (!options.keep_single) {  // remove_useless_nets
        std::vector<std::string> useless;
        for (HA_Network *n = def.cd->list_of_networks; n != nullptr; n = n->next)
            if (kept.count(clcmd::text_of(n->name)) == 0 && !has_two_interfaces(clcmd::text_of(n->name))) useless.push_back(clcmd::text_of(n->name));
        for (std::string &name : useless)
            if (removenetwork_quiet(def.nets, def.cd, name.data(), 1) != 0) {
                std::fputs("ERROR: internal processing error\n", stderr);
                std::fputs("removenetwork failed in remove_useless_nets\n", stderr);
                return clcmd::kInvalid;
            }
    }
    return status;
}

}  // namespace

bool cmp_Success(const CommunicationPathStruct &a, const CommunicationPathStruct &b) {
    return a.Successful < b.Successful;
}

bool cmp_Identifier(const CommunicationPathStruct &a, const CommunicationPathStruct &b) {
    return std::strncmp(a.identifier, b.identifier, sizeof a.identifier) < 0;
}

void ask_at_once(std::vector<CommunicationPathStruct> &table, const std::vector<size_t> &which, EntryQuery query) {
    std::fflush(nullptr);  // a child must not write this process's buffers again
    std::vector<std::unique_ptr<Asker>> running;
    std::vector<std::string> messages(which.size());
    std::vector<bool> ended(which.size(), false);
    size_t next = 0, passed_on = 0;

    auto finish = [&](Asker &a) {
        while (waitpid(a.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        CommunicationPathStruct &e = table[which[a.slot]];
        if (a.entry_bytes.size() == sizeof e) std::memcpy(&e, a.entry_bytes.data(), sizeof e);
        messages[a.slot] = std::move(a.message_bytes);
        ended[a.slot] = true;
    };
    auto pass_on = [&] {
        for (; passed_on < which.size() && ended[passed_on]; ++passed_on) {
            std::fwrite(messages[passed_on].data(), 1, messages[passed_on].size(), stderr);
            std::string().swap(messages[passed_on]);
        }
        std::fflush(stderr);
    };
    auto end_finished = [&] {
        for (auto it = running.begin(); it != running.end();) {
            if ((*it)->reading()) {
                ++it;
                continue;
            }
            finish(**it);
            it = running.erase(it);
        }
        pass_on();
    };

    while (next < which.size() || !running.empty()) {
        if (next < which.size() && running.size() < kQueriesAtOnce) {
            auto a = std::make_unique<Asker>();
            a->slot = next;
            if (start_asker(table[which[next]], query, *a)) {
                running.push_back(std::move(a));
            } else {
                // Without a child the entry is asked here, once every entry
                // before it has ended and said its part.
                for (auto &r : running) drain(*r);
                end_finished();
                query(table[which[next]]);
                ended[next] = true;
                pass_on();
            }
            ++next;
            continue;
        }
        std::vector<pollfd> fds;
        std::vector<std::pair<Asker *, bool>> owners;  // asker, its entry (else its messages)
        for (auto &a : running) {
            if (a->messages.ok()) {
                fds.push_back({a->messages.get(), POLLIN, 0});
                owners.emplace_back(a.get(), false);
            }
            if (a->entry.ok()) {
                fds.push_back({a->entry.get(), POLLIN, 0});
                owners.emplace_back(a.get(), true);
            }
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno != EINTR)
                for (auto &a : running) drain(*a);
        } else {
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                Asker &a = *owners[i].first;
                if (owners[i].second)
                    read_some(a.entry, a.entry_bytes, sizeof(CommunicationPathStruct));
                else
                    read_some(a.messages, a.message_bytes, kMessagesMax);
            }
        }
        end_finished();
    }
}

std::string temporary_name(long value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "temporarynode%.16ld", value);
    return buf;
}

bool affirmative(const std::string &answer) {
    std::setlocale(LC_ALL, "");
    return rpmatch(answer.substr(0, kAnswerChars).c_str()) == 1;
}

bool table_fits(const char *progname, size_t paths, int nodes) {
    if (paths + static_cast<size_t>(std::max(nodes, 0)) <= kMaxPathEntries) return true;
    clcmd::fprintf_shown(stderr,
                 "%s: %zu communication paths and %d configured nodes are more than the %zu the discovery can "
                 "take; give at most %zu paths.\n",
                 progname, paths, nodes, kMaxPathEntries,
                 kMaxPathEntries - std::min(kMaxPathEntries, static_cast<size_t>(std::max(nodes, 0))));
    return false;
}

Joint write_emptying_names(endpoint::Definition &def, int (*empty)(), int &written) {
    written = -1;
    clstage::Stage scope;
    const int also = scope.begin_also(CL_CONFIG_DIR, {&ORVEXdiscovernode_CLASS}, empty);
    if (also > 0) return Joint::kApart;
    if (also < 0 || scope.begin(definition_scope()) != 0) return Joint::kEmptyFailed;
    written = write_config_file(def.cd, def.nets);
    if (written >= 0 && scope.commit() != 0) written = -1;
    return Joint::kJoint;
}

int discover(const char *progname, endpoint::Definition &def, const Options &options) {
    if (!table_fits(progname, options.paths.size(), def.cd->cd_nnodes)) return clcmd::kInvalid;
    Discovery d{progname, def, options, {}};

    if (int rc = d.register_paths(); rc >= 0) return rc;

    clrun::shell(NLK_REFRESH_COMMAND_FULL);
    if (int rc = refresh_daemon(); rc != 0) {
        std::fputs("Failed refreshing nodelinkd!\n", stderr);
        return rc;
    }
    std::fputs("refresh nodelinkd!\n", stderr);
    sleep(kRefreshSettleSeconds);
    std::fputs("going on ...!\n", stderr);

    for (const std::string &node : d.node_names()) {
        CommunicationPathStruct e{};
        put(e.nodename, node);
        put(e.communication_path_user, node);  // what the messages name it by
        e.RealNode = 1;
        e.Successful = 0;
        d.table.push_back(e);
    }
    if (int rc = d.get_node_identifiers(); rc >= 0) return rc;
    std::fflush(stdout);
    d.process_identifiers();
    std::fflush(stdout);

    // The nodes added above are rows of their own; the definition is
    // stored, in one write with the temporary names removed, and loaded
    // again so that it holds them.
    int written = -1;
    const Joint joint = write_emptying_names(def, empty_temporary_names, written);
    if (joint == Joint::kEmptyFailed) return clcmd::kFailed;
    if (joint == Joint::kApart) {
        ConfigDir dir;
        if (!dir.ok()) {
            clcmd::usay(stderr, 1, 12, "Internal error: vyr_set_path(), file = %s, line = %d\n", __FILE__,
                         __LINE__);
            return clcmd::kFailed;
        }
        if (empty_temporary_names() != 0) return clcmd::kFailed;
    }
    if (joint == Joint::kApart) written = write_config_file(def.cd, def.nets);
    if (written < 0) {
        std::fputs("ERROR: write_config_file failure\n", stderr);
        return clcmd::kFailed;
    }
    def.release();
    parse_config_file_ignore_errors(&def.cd, &def.nets);
    if (def.cd == nullptr) return clcmd::kFailed;

    if (options.assistant && def.cd->cd_nnodes < 2) {
        clcmd::uputs(stderr, 1, 406,
                     "ERROR: Could not discover two nodes.\nThe Configuration Assistant requires at least "
                     "two nodes.\n");
        ++d.assistant_errors;
    }
    if (d.assistant_errors > 0) return clcmd::kInvalid;

    for (HA_Network *n = def.cd->list_of_networks; n != nullptr; n = n->next) n->discnet = -1;

    if (int rc = refresh_daemon(); rc != 0) {
        clcmd::uputs(stderr, 1, 10,
                     "Unable to refresh the nodelinkdKW subsystem\nPlease try manually stopping and starting "
                     "the nodelinkdKW subsystem, then retry this operation.\n");
        return rc;
    }
    std::fflush(stdout);
    clrun::Options harvest;
    harvest.timeout_ms = kHarvestTimeoutMs;
    if (clrun::Result r = clrun::shell(CL_MONDRA_HARVEST_COMMAND, harvest); !r.ok()) {
        clcmd::uputs(stderr, 1, 11,
                     "Unable to harvest data from the remote nodes. Please check that the cluster.kw fileset "
                     "is installed properly.\n");
        return r.status() > 0 ? r.status() : clcmd::kFailed;
    }
    int status = d.discover_networks();
    if (status == -1) return clcmd::kFailed;
    if (status != 0) return status;

    if (options.assistant && !d.network_reaches_all()) {
        clcmd::uputs(stderr, 1, 407,
                     "ERROR: No network includes all nodes.\nThe Configuration Assistant requires at least "
                     "one network that includes\nall cluster nodes.\n");
        return clcmd::kInvalid;
    }
    return 0;
}

}  // namespace cldiscover
