// Corrective actions as far as built: arguments are packed (with -C), but
// nothing is queued or run, and the message hooks print nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mondra_globals.h"
#include "mondra_msg.h"
#include "mondra_remote.h"

#include "mondra_ca.h"

extern "C" {

// Each of the three tables holds a single empty row, since a C++ array needs at least one element;
// no row names an action or a message.
corrective_action_struct corrective_actions[] = {
    {nullptr, nullptr, nullptr, {0, nullptr}, 0, {}, 0, MONDRA_CA_EXECUTE_UNKNOWN, 0, 0, nullptr},
};
associate_corrective_action_to_message associate_CA_to_message[] = {
    {0, 0, {}},
};
associate_corrective_action_to_binary_question associate_CA_to_binary_question[] = {
    {0, 0, {0, nullptr}, {}},
};

// Entries 0 to ca_packed_data_counter - 1 are owned by the array, both the record and its data.
// ca_packed_data_room is the allocated capacity.
int ca_packed_data_counter = 0;
CA_packed_data_struct **ca_packed_data = nullptr;
static int ca_packed_data_room = 0;

// Stores a private copy, so the caller keeps its own buffer. With CA_enabled other than 1 it
// returns 0 and stores nothing, so 0 doesn't prove that an entry was added.
int CA_pack_data(int identifier, const void *data, int size) {
    if (CA_enabled != 1) return 0;
    if (size < 0) size = 0;
    if (ca_packed_data_counter == ca_packed_data_room) {
        // Capacity goes 8, 16, 32 and so on.
        int room = ca_packed_data_room ? 2 * ca_packed_data_room : 8;
        auto *grown = static_cast<CA_packed_data_struct **>(
            std::realloc(ca_packed_data, static_cast<size_t>(room) * sizeof(CA_packed_data_struct *)));
        // The result goes to a separate pointer because a failed realloc leaves the old array
        // valid and still in use.
        if (grown == nullptr) {
            ver_error(190, "Unable to allocate memory for ca_packed_data\nfile = %s, line = %d\n", __FILE__, __LINE__);
            return -1;
        }
        ca_packed_data = grown;
        ca_packed_data_room = room;
    }
    auto *p = static_cast<CA_packed_data_struct *>(std::calloc(1, sizeof(CA_packed_data_struct)));
    // The extra byte holds a NUL, so the data can be read as text; p->size leaves it out.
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

// Frees the entries but keeps the pointer array and its capacity for the next packing. Pointers
// obtained earlier from CA_unpack_data are dangling afterwards.
void CA_purge_pack(void) {
    for (int i = 0; i < ca_packed_data_counter; ++i) {
        if (ca_packed_data[i] == nullptr) continue;
        std::free(ca_packed_data[i]->data);
        std::free(ca_packed_data[i]);
        ca_packed_data[i] = nullptr;
    }
    ca_packed_data_counter = 0;
}

// Nothing runs, but the pack is still emptied so that these arguments don't mix with those of a
// later action.
int CA_invoke_client(int, const char *) {
    CA_purge_pack();
    return CA_SUCCESS;
}
CA_main_ret_codes CA_invoke_main(int, int) {
    CA_purge_pack();
    return CA_MAIN_RET_DID_NOT_RUN;
}

// The node side of an action comes with the node-side repairs: a received
// request runs nothing yet.
void CA_daemon_invoke_client(xml_CorrectiveActions *) {}

void CA_msg_invocation_prior(int, int) {}
void CA_msg_invocation(int, int) {}

int CA_incr_execute_phase(void) { return 0; }
int CA_run(const void *) { return 0; }
int CA_isRestartRequired(void) { return 0; }
void CA_deallocate_mem(void) {}

// Returns the entry's own data, not a copy, and the first match wins when identifiers repeat. The
// bound is the global counter, so pack must hold at least that many entries.
char *CA_unpack_data(int identifier, int *size, CA_packed_data_struct **pack) {
    if (pack == nullptr) return nullptr;
    for (int i = 0; i < ca_packed_data_counter; ++i) {
        if (pack[i] == nullptr || pack[i]->identifier != identifier) continue;
        if (size) *size = pack[i]->size;
        return pack[i]->data;
    }
    return nullptr;
}

int mondra_backup_file(const char *, int) { return 0; }

int exec_cmd(const char *cmd, char *const arg[]) {
    pid_t pid = fork();
    if (pid < 0) return errno;
    if (pid == 0) {
        execv(cmd, arg);
        // Reached only when execv failed. _exit keeps the child from flushing stdio buffers
        // inherited from the parent.
        _exit(1);
    }
    int status = 0;
    // A signal may interrupt the wait, so EINTR tries again; otherwise the child would stay
    // unreaped.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ver_logAction_msg(int, const char *, const char *, const char *, const char *, const char *) {}
void ver_logAction_warning(int, const char *, const char *, const char *, const char *, const char *) {}
void ver_logAction_error(int, const char *, const char *, const char *, const char *, const char *) {}

}  // extern "C"
