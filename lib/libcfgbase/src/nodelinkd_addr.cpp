// A node's address from the daemon.  Apart from the daemon client: its
// migration fallback reads the object database, which programs that only
// talk to the daemon need not carry.
#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>

#include "cfgbase_internal.h"
#include "cl_msgcat.h"
#include "cluster_paths.h"
#include "migcheck.h"
#include "nodelinkd_common.h"

using cfgbase::Fd;
using cfgbase::fill_field;
using cfgbase::msg16;

extern "C" {

unsigned long *cl_get_addr(char *nodename, int *nr, int connect_flag) {
    int dummy = 0;
    if (nr == nullptr) nr = &dummy;
    *nr = 0;
    char work[CL_NODENAME_SIZE];
    fill_field(work, sizeof work, nodename);
    Fd sock(cl_socket(connect_flag != 0 ? CONNECTION : GETPING));
    if (sock.ok() && cl_connect(sock.get(), work) == 0) {
        auto *addr = static_cast<unsigned long *>(std::malloc(sizeof(unsigned long)));
        if (addr == nullptr) {
            std::fputs(msg16(31, "Not enough memory\n"), stderr);
            return nullptr;
        }
        *nr = 1;
        *addr = ::inet_addr(work);
        return addr;
    }
    // During a migration the configured addresses would stand in for the
    // daemon's answer; migration_check answers 0, so there is no fallback.
    (void)migration_check(const_cast<char *>("ANY"));
    return nullptr;
}

}  // extern "C"
