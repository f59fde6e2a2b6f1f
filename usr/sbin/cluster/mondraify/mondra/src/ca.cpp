// Corrective actions as far as a run without -C uses them: nothing is
// packed, queued or run, and the message hooks print nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "mondra_ca.h"

extern "C" {

corrective_action_struct corrective_actions[] = {
    {nullptr, nullptr, nullptr, {0, nullptr}, 0, {}, 0, MONDRA_CA_EXECUTE_UNKNOWN, 0, 0, nullptr},
};
associate_corrective_action_to_message associate_CA_to_message[] = {
    {0, 0, {}},
};
associate_corrective_action_to_binary_question associate_CA_to_binary_question[] = {
    {0, 0, {0, nullptr}, {}},
};

int ca_packed_data_counter = 0;

int CA_pack_data(int, const void *, int) { return 0; }
int CA_invoke_client(int, const char *) { return CA_SUCCESS; }
CA_main_ret_codes CA_invoke_main(int, int) { return CA_MAIN_RET_DID_NOT_RUN; }

void CA_msg_invocation_prior(int, int) {}
void CA_msg_invocation(int, int) {}

int CA_incr_execute_phase(void) { return 0; }
int CA_run(const void *) { return 0; }
int CA_isRestartRequired(void) { return 0; }
void CA_deallocate_mem(void) {}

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
        _exit(1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ver_logAction_msg(int, const char *, const char *, const char *, const char *, const char *) {}
void ver_logAction_warning(int, const char *, const char *, const char *, const char *, const char *) {}
void ver_logAction_error(int, const char *, const char *, const char *, const char *, const char *) {}

}  // extern "C"
