// bundleoffer_show -g resource_group: the file shares and print queues that
// every node of the group offers (hostoffer_show on each node through the
// node communication daemons), each ':' written as '%'.  Share names are
// compared without regard to case; a share is printed as the first node
// that offers it reports it.
//
// A node that cannot be asked is reported and the command ends with 1: no
// share can be known to be common then.  Statuses: 0; 1 usage, a node that
// cannot be asked, a node's failure, an answer or a share table too large.
// An unknown group: the look-up's message, nothing printed, 0.
#include <strings.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cl_get_nodes.h"
#include "clcmd.h"
#include "nodelinkd_common.h"

namespace {

constexpr size_t kMaxShares = 1024;
// The most of one node's answer read: a full listing of 1024 records.
constexpr int kMaxAnswer = 1 << 20;

struct Share {
    std::string name, line;
    int count = 0;
};

int run(clcmd::Command &cmd) {
    std::string group;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter != 'g') return cmd.usage();
        group = o.arg;
    }
    if (group.empty() || !cmd.operands().empty()) return cmd.usage();

    char nodes[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH];
    int count = 0;
    // The group is named, so -1 means it does not exist: the look-up has
    // said so, and no node offers anything (nothing printed, 0).
    if (get_nodes(group.data(), nodes, nullptr, &count) == -1) return clcmd::kOk;
    std::vector<Share> shares;
    auto answer = std::make_unique<char[]>(kMaxAnswer + 1);
    for (int i = 0; i < count; ++i) {
        int length = kMaxAnswer + 1;
        int rc = hostcmd_run(nodes[i], const_cast<char *>(CL_HOSTOFFER_SHOW_PROG), answer.get(), &length);
        if (rc != 0) {
            clcmd::fprintf_shown(stderr, "Cannot execute %s command on node %s, command failed = %d\n",
                         CL_HOSTOFFER_SHOW_PROG, nodes[i], rc);
            return clcmd::kInvalid;
        }
        if (length > kMaxAnswer) {
            clcmd::fprintf_shown(stderr, "The share listing of node %s is longer than %d bytes.\n", nodes[i], kMaxAnswer);
            return clcmd::kInvalid;
        }
        std::istringstream lines(std::string(answer.get(), static_cast<size_t>(std::max(length, 0))));
        std::string first;
        std::getline(lines, first);
        if (first.rfind("ERROR", 0) == 0 || std::atoi(first.c_str()) <= 0) return clcmd::kOk;
        const int records = std::atoi(first.c_str());
        std::string line;
        for (int k = 0; k < records && std::getline(lines, line); ++k) {
            if (line.rfind("ERROR", 0) == 0) return clcmd::kInvalid;
            const std::string name = line.substr(0, line.find(':'));
            Share *known = nullptr;
            for (Share &s : shares)
                if (strcasecmp(s.name.c_str(), name.c_str()) == 0) known = &s;
            if (known != nullptr) {
                ++known->count;
                continue;
            }
            if (shares.size() == kMaxShares) {
                clcmd::fprintf_shown(stderr, "The nodes of group %s offer more than %zu shares.\n", group.c_str(), kMaxShares);
                return clcmd::kInvalid;
            }
            shares.push_back({name, line, 1});
        }
    }
    for (Share &s : shares) {
        if (s.count != count) continue;
        for (char &c : s.line)
            if (c == ':') c = '%';
        std::printf("%s\n", clcmd::shown(s.line).c_str());
    }
    return clcmd::kOk;
}

// The usage names the program "bundleoffer_show" under any name.
void print_usage(const char *) {
    clcmd::usay(stderr, 6, 1, "Usage: %s -g resource_group \n", "bundleoffer_show");
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"bundleoffer_show", run}},
    .purpose = "Lists the file shares and print queues that every node of a resource group offers.",
    .options = "g:",
    .repository = clcmd::kRepoSelected,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
})
