// health_show [-c]: the states of nodes, networks, IP labels and resource
// groups as the cluster manager reports them (IPC request 9), asked of the
// local cluster manager first and then of each node in stored order.
// -c (as the only argument): the colon form, which lists the networks,
// labels and groups of every node whatever its state.  Exit 0 after
// printing, 1 when no cluster manager answered, 255 (silently) when the
// object database cannot be opened.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cl_ipc.h"
#include "clcompstat.h"
#include "cluster_paths.h"
#include "log_text.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace {

constexpr int kStartupFailed = 255;

// The request's body: one word of 0.
int32_t g_request = 0;

// One request 9 to the node (NULL: this node): the reply, or nullptr when
// the result was not 0.
std::unique_ptr<componentsState> ask(char *node) {
    void *out = nullptr;
    int outsize = 0;
    int rc = cl_ipc(node, CLIPC_INACTIVECOMPONENTS, &g_request, sizeof g_request, &out, &outsize);
    std::unique_ptr<void, void (*)(void *)> hold(out, std::free);
    if (rc != 0) return nullptr;
    auto cs = std::make_unique<componentsState>();
    std::memset(cs.get(), 0, sizeof *cs);
    if (out != nullptr && outsize > 0)
        std::memcpy(cs.get(), out, std::min(static_cast<size_t>(outsize), sizeof *cs));
    return cs;
}

int clip(int32_t count, int max) { return count < 0 ? 0 : count > max ? max : count; }

// A name of the manager's record as printed: at most its width, its
// control characters escaped, so that no name ends a record of the colon
// form or starts one of its own.
std::string name_of(const char (&field)[CS_NAME_LEN]) {
    std::string shown;
    logtext::append_escaped(shown, field, strnlen(field, CS_NAME_LEN));
    return shown;
}

void print_colon(const componentsState &cs) {
    for (int n = 0; n < clip(cs.nodecount, CS_MAX_NODES); ++n) {
        const nodeState &node = cs.node[n];
        const std::string node_name = name_of(node.name);
        std::printf("NODE:%s:%s\n", node_name.c_str(), statestr(node.state));
        for (int k = 0; k < clip(node.networkcount, CS_MAX_NETWORKS); ++k) {
            const networkState &net = node.localnetwork[k];
            const std::string net_name = name_of(net.name);
            std::printf("NETWORK:%s:%s:%s\n", net_name.c_str(), statestr(net.state), node_name.c_str());
            for (int i = 0; i < clip(net.ifscount, CS_MAX_IFS); ++i)
                std::printf("LABEL:%s:%s:%s:%s\n", name_of(net.ifs[i].label).c_str(), statestr(net.ifs[i].state),
                            node_name.c_str(), net_name.c_str());
        }
        for (int g = 0; g < clip(node.rgcount, CS_MAX_RGS); ++g)
            std::printf("GROUP:%s:%s:%s\n", name_of(node.rg[g].name).c_str(), statestr(node.rg[g].state),
                        node_name.c_str());
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    bool colon = argc == 2 && std::strcmp(argv[1], "-c") == 0;
    const char *env = std::getenv(CL_ENV_VYRDIR);
    // Start-up failures stay silent: their texts go to a levelled output
    // this program never opens.
    if (vyr_initialize() != 0) return kStartupFailed;
    if (vyr_set_path(env != nullptr ? env : CL_ACTIVE_VYRDIR) == reinterpret_cast<char *>(-1))
        return kStartupFailed;

    std::unique_ptr<componentsState> cs = ask(nullptr);
    if (!cs) {
        listinfo info;
        auto *nodes = static_cast<ORVEXnode *>(vyr_get_list(&ORVEXnode_CLASS, "object=VERBOSE_LOGGING", &info, 8, 1));
        if (nodes == nullptr || nodes == reinterpret_cast<ORVEXnode *>(-1)) {
            std::fprintf(stderr, "%s: could not get nodes from ORVEXnode\n", argv[0]);
            nodes = nullptr;
        }
        for (int i = 0; nodes != nullptr && i < info.num && !cs; ++i) cs = ask(nodes[i].name);
        if (nodes != nullptr) vyr_free_list(nodes, &info);
    }
    if (!cs) {
        std::fprintf(stderr, "%s: could not complete IPC request to any node\n", argv[0]);
        return 1;
    }
    if (colon) {
        putenv(const_cast<char *>("LANG=C"));
        print_colon(*cs);
    } else {
        dump_component_states(cs.get());
    }
    return 0;
}
