// Component states: state words and the text form of the record.
#include "clcompstat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cl_msgcat.h"
#include "cluster_paths.h"
#include "log_text.h"

// The utility log lives in the journal library; a program without it just
// makes no log entry.
extern "C" {
void clutils_log_open(void) __attribute__((weak));
void clutils_log_msg(int set, int number, const char *format, ...) __attribute__((weak));
}

namespace {

constexpr int kMsgSet = 21;

struct StateWord {
    int state;
    int number;
    const char *word;
};

const StateWord kWords[] = {
    {0, 2, "DOWN"},
    {1, 1, "UP"},
    {2, 5, "ONLINE"},
    {4, 12, "OFFLINE"},
    {8, 4, "UNKNOWN"},
    {16, 13, "ACQUIRING"},
    {32, 14, "RELEASING"},
    {64, 6, "ERROR"},
    {128, 7, "TEMP ERROR"},
    {256, 17, "ONLINE SECONDARY"},
    {1024, 15, "ACQUIRING SECONDARY"},
    {4096, 16, "RELEASING SECONDARY"},
    {16384, 8, "ERROR SECONDARY"},
    {32768, 11, "TEMP ERROR SECONDARY"},
    {65536, 18, "OFFLINE due to fallover"},
    {131072, 19, "OFFLINE due to parent offline"},
    {262144, 20, "OFFLINE due to lack of node"},
    {524288, 9, "UNMANAGED"},
    {1048576, 10, "UNMANAGED SECONDARY"},
};
constexpr int kInvalidNumber = 3;
constexpr const char *kInvalidWord = "Invalid state";

// A count from the record, clipped to its array.
int clip(int32_t count, int size) { return std::clamp<int32_t>(count, 0, size); }

// A name field of the record as printed: at most its width, escaped.
std::string cs_name(const char (&field)[CS_NAME_LEN]) {
    std::string shown;
    logtext::append_escaped(shown, field, strnlen(field, CS_NAME_LEN));
    return shown;
}

}  // namespace

extern "C" {

char *statestr(int state) {
    for (const StateWord &w : kWords)
        if (w.state == state) return catgets(get_catd(CL_UTILITIES_CAT), kMsgSet, w.number, w.word);
    return catgets(get_catd(CL_UTILITIES_CAT), kMsgSet, kInvalidNumber, kInvalidWord);
}

// Names are printed with their width as the limit, so a record whose text
// lacks its NUL cannot make the output run into the next field, and with
// their control characters escaped: a name the manager sends never ends the
// line nor starts one of its own (an ordinary name prints as it is).
void dump_component_states(componentsState *cs) {
    if (cs == nullptr) return;
    for (int n = 0; n < clip(cs->nodecount, CS_MAX_NODES); ++n) {
        const nodeState &node = cs->node[n];
        std::printf("Node: %s\t\tState: %s\n", cs_name(node.name).c_str(), statestr(node.state));
        if (node.state != CS_NODE_UP) continue;
        for (int i = 0; i < clip(node.networkcount, CS_MAX_NETWORKS); ++i) {
            const networkState &net = node.localnetwork[i];
            std::printf("Network: %s\t\tState: %s\n", cs_name(net.name).c_str(), statestr(net.state));
            for (int j = 0; j < clip(net.ifscount, CS_MAX_IFS); ++j) {
                const interfaceState &ifs = net.ifs[j];
                std::printf("Label: %s\tAddress: %s \tState: %s\n", cs_name(ifs.label).c_str(),
                            cs_name(ifs.address).c_str(), statestr(ifs.state));
            }
        }
        for (int g = 0; g < clip(node.rgcount, CS_MAX_RGS); ++g) {
            const rgState &rg = node.rg[g];
            std::printf("Resource Group: %s\t\tState: %s\n", cs_name(rg.name).c_str(), statestr(rg.state));
        }
    }
}

int get_inactive_components(componentsState **) {
    if (clutils_log_open != nullptr && clutils_log_msg != nullptr) {
        clutils_log_open();
        clutils_log_msg(kMsgSet, 0, "get_inactive_components call\n");
    }
    return 0;
}

}  // extern "C"
