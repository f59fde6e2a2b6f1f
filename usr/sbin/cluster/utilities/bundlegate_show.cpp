// bundlegate_show [-g resource_group] [-n]: the connections-services
// resources (resource/service pairs) configured on every node of a resource
// group.  The group's first node lists its pairs (gate_show); every further
// node is asked for each pair still present (gate_probe -r RES -s SVC).
// Without -g every group is listed, in name order, each line starting with
// the group's name and a tab; -n adds the group's nodes (sorted, joined by
// ',') and a tab.
//
// The nodes are reached through the node communication daemons' remote
// command, which authenticates the peer daemons: both tools lie under the
// product tree, so the far daemon runs them itself (as root, no shell in
// between), each word of the line one argument.  A pair read from the first
// node goes to the others only when both names are plain words (letters,
// digits, '.', '_', '-', ':'), so nothing in one node's answer can become a
// command or an option word on another.  Each answer is read to its end,
// bounded in size and in time.
//
// A node that cannot be reached, first or later, is reported (message 326)
// and the command ends with 1 before printing the group: no pair can be
// known to be common then.
//
// Statuses: 0; 1 usage, a node that cannot be reached, an answer too large
// or too late, the group's node list; 255 the object database.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cl_get_nodes.h"
#include "clcmd.h"
#include "cluster_paths.h"
#include "nodelinkd_common.h"
#include "orvex_classes.h"

namespace {

// Field widths of an entry (the NUL included): a resource of at most 15
// characters, a service of at most 31.
constexpr size_t kResourceWidth = 16;
constexpr size_t kServiceWidth = 32;
// The most of one answer read: far beyond any node's list of pairs.
constexpr int kMaxAnswer = 1 << 20;
// How long one remote call may take, its whole answer included.
constexpr unsigned kAnswerSeconds = 60;
// rshexec's return for a daemon that cannot be reached or refuses the node,
// which is also an exit status of the remote program.
constexpr int kNotReached = 1;
// cl_get_addr in CONNECTION mode: the daemon logs in to the node first.
constexpr int kConnection = 1;

struct Entry {
    std::string resource, service;
    bool present = true;
};

// The node asked by the call under way, for the time-out's message.
char g_asking[CL_NODE_NAME_WIDTH * 4] = "";  // escaped: a byte takes up to four

// A remote call that does not end in time ends the command: nothing of the
// group is printed yet, and a half-read answer cannot be trusted.
void answer_timed_out(int) {
    static const char head[] = "bundlegate_show: no answer from node ";
    static const char tail[] = " in time.\n";
    (void)!::write(STDERR_FILENO, head, sizeof head - 1);
    (void)!::write(STDERR_FILENO, g_asking, strnlen(g_asking, sizeof g_asking));
    (void)!::write(STDERR_FILENO, tail, sizeof tail - 1);
    _exit(clcmd::kInvalid);
}

// A call of `line` on `node` through the daemons, without standard input;
// the answer's bytes into `answer`.  rshexec's result (the remote exit
// status, 1 when the daemon cannot be reached, -1 on other failures), or
// -2 when the answer is longer than kMaxAnswer.
int remote(const char *node, const std::string &line, std::string &answer) {
    static std::unique_ptr<char[]> buf(new char[kMaxAnswer + 1]);
    std::string node_copy(node), line_copy(line);
    // Written by the time-out's handler as it stands: escaped here.
    std::snprintf(g_asking, sizeof g_asking, "%s", clcmd::shown(node).c_str());
    int length = kMaxAnswer + 1;
    ::alarm(kAnswerSeconds);
    int rc = rshexec(node_copy.data(), line_copy.data(), RSH_NO_STDIN, buf.get(), &length);
    ::alarm(0);
    answer.assign(buf.get(), static_cast<size_t>(std::max(length, 0)));
    return length > kMaxAnswer ? -2 : rc;
}

// True when the local daemon reaches the node (and logs in to it).
bool reached(const char *node) {
    std::string copy(node);
    int count = 0;
    unsigned long *addresses = cl_get_addr(copy.data(), &count, kConnection);
    std::free(addresses);
    return addresses != nullptr && count > 0;
}

int unreachable(const char *node) {
    clcmd::rsay(stderr, 326, "Failure in opening a shell socket on node %1$s.\n", node);
    return clcmd::kInvalid;
}

// A name that goes to another node as one argument word.
bool plain_name(const std::string &name, size_t width) {
    if (name.empty() || name.size() >= width || name[0] == '-') return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && std::strchr("._-:", c) == nullptr) return false;
    return true;
}

// The entries of gate_show's answer, one a line: the resource before the
// first '/', the service after it.  Entries whose names cannot be passed on
// are reported and left out.
std::vector<Entry> parse_entries(const char *node, const std::string &answer) {
    std::vector<Entry> entries;
    for (size_t at = 0; at < answer.size();) {
        size_t end = answer.find('\n', at);
        if (end == std::string::npos) end = answer.size();
        std::string line = answer.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        size_t slash = line.find('/');
        Entry e;
        if (slash != std::string::npos) {
            e.resource = line.substr(0, slash);
            e.service = line.substr(slash + 1);
        }
        if (!plain_name(e.resource, kResourceWidth) || !plain_name(e.service, kServiceWidth)) {
            clcmd::fprintf_shown(stderr, "bundlegate_show: node %s lists \"%s\", which is no resource/service pair; it is left out.\n",
                         node, line.c_str());
            continue;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// Lists one group; `prefix` starts each line (the group column).  A status.
int list_group(const std::string &group, const std::string &prefix, bool with_nodes, const std::string &dir) {
    char nodes[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH];
    int count = 0;
    std::string g = group, d = dir;
    if (get_nodes(g.data(), nodes, d.data(), &count) != 0) return clcmd::kInvalid;  // said so itself
    if (count <= 0) return clcmd::kOk;

    if (!reached(nodes[0])) return unreachable(nodes[0]);
    std::string answer;
    int rc = remote(nodes[0], CL_GATE_SHOW_PROG, answer);
    if (rc == -2) {
        clcmd::fprintf_shown(stderr, "bundlegate_show: the answer of node %s is longer than %d bytes.\n", nodes[0], kMaxAnswer);
        return clcmd::kInvalid;
    }
    if (rc < 0) return unreachable(nodes[0]);
    if (answer.rfind("ERROR: No", 0) == 0) return clcmd::kOk;
    std::vector<Entry> entries = parse_entries(nodes[0], answer);

    for (int i = 1; i < count; ++i) {
        if (!reached(nodes[i])) return unreachable(nodes[i]);
        bool any_one = false;  // a refusal may also be a daemon that went away
        for (Entry &e : entries) {
            if (!e.present) continue;
            std::string reply;
            rc = remote(nodes[i], std::string(CL_GATE_PROBE_PROG) + " -r " + e.resource + " -s " + e.service, reply);
            if (rc < 0) return unreachable(nodes[i]);
            if (rc == kNotReached) any_one = true;
            e.present = rc == 0;
        }
        if (any_one && !reached(nodes[i])) return unreachable(nodes[i]);
    }

    std::string node_column;
    if (with_nodes) {
        std::vector<std::string> names(nodes, nodes + count);
        std::sort(names.begin(), names.end());
        for (const std::string &n : names) node_column += (node_column.empty() ? "" : ",") + clcmd::shown(n);
        node_column += '\t';
    }
    // The values are shown escaped; the tabs between the columns are the
    // listing's own.
    for (const Entry &e : entries)
        if (e.present)
            clcmd::printf_shown("%s%s%s/%s\n", prefix.c_str(), node_column.c_str(), clcmd::shown(e.resource).c_str(),
                        clcmd::shown(e.service).c_str());
    std::fflush(stdout);
    return clcmd::kOk;
}

int run(clcmd::Command &cmd) {
    std::string group;
    bool with_nodes = false;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter == 'g')
            group = o.arg;
        else if (o.letter == 'n')
            with_nodes = true;
        else
            return cmd.usage();
    }
    if (!cmd.operands().empty()) return cmd.usage();
    ::signal(SIGALRM, answer_timed_out);

    if (!group.empty()) return list_group(group, "", with_nodes, cmd.repository());

    std::vector<ORVEXgroup> groups;
    if (clcmd::read_objects(&ORVEXgroup_CLASS, nullptr, groups) != 0) return cmd.db_failed();
    std::sort(groups.begin(), groups.end(), [](const ORVEXgroup &a, const ORVEXgroup &b) {
        int c = std::strncmp(a.group, b.group, sizeof a.group);
        return c != 0 ? c < 0 : a._id < b._id;
    });
    for (const ORVEXgroup &g : groups) {
        const std::string name = clcmd::text_of(g.group);
        if (int rc = list_group(name, clcmd::shown(name) + "\t", with_nodes, cmd.repository()); rc != clcmd::kOk) return rc;
    }
    return clcmd::kOk;
}

// The usage names the program "bundlegate_show" under any name.
void print_usage(const char *) {
    clcmd::rsay(stderr, 323, "Usage: %s [-g resource_group] [-n]\n", "bundlegate_show");
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"bundlegate_show", run}},
    .purpose = "Lists the connection-services resources configured on every node of a resource group.",
    .options = "g:n",
    .repository = clcmd::kRepoEnvDefault,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
})
