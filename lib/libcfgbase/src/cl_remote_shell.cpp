// The remote shell on a node: one connection per node, opened on first use
// and cached for the rest of the process.
#include "cl_remote_shell.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cfgbase_internal.h"
#include "cl_get_label.h"
#include "cl_msgcat.h"
#include "cl_objects.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "dbprint.h"

using cfgbase::Fd;

namespace {

// Looks up a message in set 1 of the utilities catalogue. catgets returns the text passed in when
// the catalogue lacks the number, so the English wording here is what then gets printed.
const char *msg1(int number, const char *text) {
    return catgets(get_catd(CL_UTILITIES_CAT), 1, number, text);
}

// get_addrs hands its array over to the caller, who releases it here on each way out.
void free_addr(unsigned long *a) { std::free(a); }

struct node_soc {
    char *nodename;  // 2048-byte copy of md_name
    int socket;      // connected remote shell, -1 while none
};

// Both sizes include the terminating zero: 2047 characters of a node name are kept, and 2048 of a
// host name.
constexpr size_t kNameCopy = 2048;
constexpr size_t kHostCopy = 2049;

// What one of the two remote-shell entry points remembers per process.
struct ShellState {
    // Null until build_table has succeeded, which is how later calls know that the work is done.
    node_soc *table = nullptr;
    int nslots = 0;
    CDnode *cd = nullptr;
    // Stays empty when the mode was not asked for or could not be read; kerberos_mode takes that
    // as not Kerberos.
    char secmode[16] = "";
    std::string user;
    bool have_user = false;
    int port = -1;  // network byte order once known
};

// Kept apart because the two entry points may use different services: a port or socket remembered
// for one must not be returned for the other.
ShellState g_shell, g_sec_shell;

// Fills the node table once. The state is assigned only at the end, so a failure leaves it
// untouched and the next call tries again. At least one element is allocated, so a definition
// without nodes still gives a non-null table and counts as built.
bool build_table(ShellState &st, bool read_mode) {
    if (st.table != nullptr) return true;
    CDnode *cd = parse_cf();
    if (cd == nullptr) return false;
    auto *table = static_cast<node_soc *>(std::calloc(cd->cd_nnodes > 0 ? cd->cd_nnodes : 1,
                                                      sizeof(node_soc)));
    if (table == nullptr) return false;
    for (int i = 0; i < cd->cd_nnodes; ++i) {
        table[i].socket = -1;
        table[i].nodename = static_cast<char *>(std::calloc(kNameCopy, 1));
        if (table[i].nodename == nullptr) {
            for (int j = 0; j < i; ++j) std::free(table[j].nodename);
            std::free(table);
            return false;
        }
        std::snprintf(table[i].nodename, kNameCopy, "%s", cd->cd_md[i].md_name);
    }
    if (read_mode) {
        char mode[32] = "";
        if (ver_get_secmode(mode) == 0) std::snprintf(st.secmode, sizeof st.secmode, "%s", mode);
    }
    st.table = table;
    st.nslots = cd->cd_nnodes;
    st.cd = cd;
    return true;
}

// The security level stored in the cluster object is "Standard" or
// "Kerberos"; the older word "Enhanced" names the Kerberos mode too.
bool kerberos_mode(const char *mode) {
    return std::strcmp(mode, "Kerberos") == 0 || std::strcmp(mode, "Enhanced") == 0;
}

// Returns a connected socket for the node, or -1 after a message if the failure comes later than
// building the table. User and port are looked up once per state; addresses are resolved anew
// whenever no connection is cached.
int open_shell(ShellState &st, char *nodename, bool secure_variant) {
    if (!build_table(st, !secure_variant)) return -1;
    const bool kerberos = secure_variant || kerberos_mode(st.secmode);
    node_soc *slot = nullptr;
    for (int i = 0; i < st.nslots && nodename != nullptr; ++i)
        if (std::strcmp(st.table[i].nodename, nodename) == 0) {
            slot = &st.table[i];
            break;
        }
    // A slot holding -1 falls through, so a node that failed earlier is tried again.
    if (slot != nullptr && slot->socket > 0) return slot->socket;

    if (!st.have_user) {
        struct passwd *pw = ::getpwuid(::getuid());
        if (pw == nullptr || pw->pw_name == nullptr) {
            std::fputs(msg1(176, "Could not find user password information.\n\n"), stderr);
            return -1;
        }
        // Copied because getpwuid returns static storage that later lookups overwrite.
        st.user = pw->pw_name;
        st.have_user = true;
    }
    if (st.port < 0) {
        struct servent *se =
            ::getservbyname(kerberos ? CL_KSHELL_SERVICE : CL_SHELL_SERVICE, CL_SHELL_PROTO);
        if (se == nullptr) {
            std::fputs(kerberos ? msg1(177, "Kshell port not configured.\n\n")
                                : msg1(177, "Shell port not configured.\n\n"),
                       stderr);
            return -1;
        }
        st.port = se->s_port;
    }

    int count = 0;
    unsigned long *addrs = get_addrs(nodename, &count);
    if (addrs == nullptr) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 1, 178, "Could not find working or valid IP address for Node '%s'.\n\n",
                     nodename != nullptr ? nodename : "");
        return -1;
    }
    int fd = -1;
    // Tries the addresses in order until one connects; an address without a host name is passed
    // over.
    for (int i = 0; i < count && fd == -1; ++i) {
        struct in_addr in {};
        // No byte swap takes place, so the list must already be in network order.
        in.s_addr = static_cast<in_addr_t>(addrs[i]);
        struct hostent *he = ::gethostbyaddr(&in, sizeof in, AF_INET);
        if (he == nullptr || he->h_name == nullptr) continue;
        // The name is copied because gethostbyaddr returns static storage, which lookups made
        // inside rcmd may overwrite.
        char *host = static_cast<char *>(std::calloc(kHostCopy, 1));
        if (host == nullptr) {
            std::fputs(secure_variant ? "ver_get_sec_shell: malloc failed. Exiting"
                                      : "ver_get_shell: malloc failed. Exiting",
                       stderr);
            free_addr(addrs);
            return -1;
        }
        std::snprintf(host, kHostCopy, "%s", he->h_name);
        if (!kerberos) {
            // rcmd may redirect this pointer to its own storage; host keeps the allocated address
            // for the free below.
            char *ahost = host;
            int errfd = -1;
            fd = ::rcmd(&ahost, static_cast<unsigned short>(st.port), st.user.c_str(),
                        st.user.c_str(), CL_REMOTE_SHELL_CMD, &errfd);
            // Nothing reads the remote shell's error stream; its output
            // arrives on the main connection only.
            if (errfd >= 0) ::close(errfd);
        }
        std::free(host);
    }
    free_addr(addrs);
    // A failure is stored as well: -1 marks the slot as unconnected.
    if (slot != nullptr) slot->socket = fd;
    if (fd == -1) {
        std::fprintf(stderr,
                     kerberos ? msg1(179, "Could not open a socket connection to Node '%s'.  "
                                          "Check Kerberos services.\n\n")
                              : msg1(179, "Could not open a socket connection to Node '%s'.  "
                                          "Check root passwords, permissions, and /.rhosts "
                                          "file.\n\n"),
                     nodename);
        return -1;
    }
    // The caller becomes the sole owner of such a socket, and a further call for the same name
    // opens another one.
    if (slot == nullptr) {
        // Not a node of the definition: nothing to cache it in.
        return fd;
    }
    return slot->socket;
}

}  // namespace

extern "C" {

int ver_get_shell(char *nodename) { return open_shell(g_shell, nodename, false); }

int ver_get_sec_shell(char *nodename) { return open_shell(g_sec_shell, nodename, true); }

}  // extern "C"
