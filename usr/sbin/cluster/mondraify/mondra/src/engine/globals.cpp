// The process-wide settings and the run's record.
#include <cstdlib>
#include <cstring>
#include <new>

#include "mondra_data.h"
#include "mondra_globals.h"

extern "C" {

verify_mode global_verify_mode = {};
char *HAvyrdir = nullptr;
char *QENvyrdir = nullptr;
int snapshot = 0;

char *progname = nullptr;
char *cmdline = nullptr;
int global_debug = 0;
int global_trace = 0;
int mondraify_daemon = 0;
int max_error = 0;
int mondra_report_only_warnings_and_errors = 0;
int CA_enabled = 0;
int CA_interactive = 0;
char *file_execute_checks = nullptr;

CDnode *CDlist_global = nullptr;
char **ppc_networks = nullptr;
char *localnodename = nullptr;
char sec_mode[MONDRA_SEC_MODE_WIDTH] = "";

global_data mondra_gd = {0, nullptr};

// Either flag is enough: the one set by -d or the one in the verify mode.
int mondra_in_remote_role(void) { return mondraify_daemon != 0 || global_verify_mode.mondra_daemon; }

char *mondra_local_nodename(void) { return localnodename; }

// The copy is made before the old text is freed, so value may point into *slot, and a failure
// leaves the slot unchanged. A null value empties the slot. The slot must hold null or memory from
// malloc, never a literal.
int mondra_set_text(char **slot, const char *value) {
    char *copy = nullptr;
    if (value != nullptr) {
        size_t n = std::strlen(value);
        copy = static_cast<char *>(std::malloc(n + 1));
        if (copy == nullptr) return -1;
        std::memcpy(copy, value, n + 1);
    }
    std::free(*slot);
    *slot = copy;
    return 0;
}

// Returns a node with every data slot allocated and zeroed, or null with nothing left behind. The
// caller releases it with mondra_free_node_data.
node_data *mondra_new_node_data(const char *name) {
    node_data *node = static_cast<node_data *>(std::calloc(1, sizeof(node_data)));
    if (node == nullptr) return nullptr;
    if (mondra_set_text(&node->nodename, name) != 0) {
        std::free(node);
        return nullptr;
    }
    for (data *&slot : node->retdata) {
        slot = static_cast<data *>(std::calloc(1, sizeof(data)));
        if (slot == nullptr) {
            // Slots not reached yet are null from calloc, and the free function skips them, so a
            // half-built node can be handed to it.
            mondra_free_node_data(node);
            return nullptr;
        }
    }
    return node;
}

// Frees the messages, their parameters and the list itself. count must not exceed the list's
// length; null entries within it are allowed.
static void free_messages(mondra_collect_message **list, int count) {
    if (list == nullptr) return;
    for (int i = 0; i < count; ++i) {
        if (list[i] == nullptr) continue;
        std::free(list[i]->message);
        for (char *p : list[i]->parameter) std::free(p);
        std::free(list[i]);
    }
    std::free(list);
}

void mondra_free_node_data(node_data *node) {
    if (node == nullptr) return;
    for (data *slot : node->retdata) {
        if (slot == nullptr) continue;
        std::free(slot->data_p);
        free_messages(slot->errors, slot->nErrors);
        free_messages(slot->warnings, slot->nWarnings);
        std::free(slot);
    }
    std::free(node->nodename);
    std::free(node);
}

}  // extern "C"
