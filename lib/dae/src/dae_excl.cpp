// The one-instance lock: a System V semaphore set of one, held with undo so
// that the kernel releases it when the daemon ends in any way.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "dae_internal.h"

namespace {
int sem_ID = -1;
// semget is repeated this often when the set vanishes between semget and semop.
constexpr int kVanishedRetries = 3;
}  // namespace

int dae_excl__INTERNAL__(const dae_parent_entry &entry) {
    int project = static_cast<int>(entry.flags >> DAE_F_PROJ_SHIFT) & 0xff;
    if (!entry.excl_path || project == 0) {
        DAE_DETAIL_ERROR("DAE_EM_EXCLINVALID");
        return DAE_E_EXCLINVAL;
    }
    key_t key = ftok(entry.excl_path, project);
    if (key == static_cast<key_t>(-1)) {
        DAE_DETAIL_ERRNO("ftok", errno);
        return DAE_E_EXCLSYS;
    }
    for (int attempt = 0; attempt <= kVanishedRetries; ++attempt) {
        int id = semget(key, 1, IPC_CREAT | 0664);
        if (id < 0) {
            DAE_DETAIL_ERRNO("semget", errno);
            return DAE_E_EXCLSYS;
        }
        // Free means 0: take it only if nobody holds it.
        sembuf ops[2] = {{0, 0, IPC_NOWAIT}, {0, 1, SEM_UNDO}};
        int rc;
        do {
            rc = semop(id, ops, 2);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) {
            sem_ID = id;
            std::atexit(dae_release);
            return 0;
        }
        if (errno == EAGAIN) {
            DAE_DETAIL_ERROR("DAE_EM_EXCLBUSY");
            return DAE_E_EXCLBUSY;
        }
        if (errno != EINVAL && errno != EIDRM) break;
    }
    DAE_DETAIL_ERRNO("semop", errno);
    return DAE_E_EXCLSYS;
}

extern "C" void dae_release(void) {
    dae_errno_guard guard;
    if (!dae_process_is_the_daemon() || sem_ID < 0) return;
    semctl(sem_ID, 0, IPC_RMID);
    sem_ID = -1;
}
