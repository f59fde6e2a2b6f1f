// Node addresses, service-label owners, the remote shell and the own-address
// test; the forked ICMP reachability probe they rely on.
#include "cl_get_label.h"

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
#include "cl_msgcat.h"
#include "cl_objects.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "dbprint.h"

using cfgbase::Fd;

namespace {

const char *msg1(int number, const char *text) {
    return catgets(get_catd(CL_UTILITIES_CAT), 1, number, text);
}

// The lists of one network of a node that an address look-up takes.
enum class AddrLists { Boot, BootStandbyPersistent };

void free_addr(unsigned long *a) { std::free(a); }

unsigned long *lookup(char *nodename, int *count, AddrLists which) {
    int dummy = 0;
    if (count == nullptr) count = &dummy;
    int size = CL_ADDR_CHUNK;
    auto *addrs = static_cast<unsigned long *>(std::malloc(sizeof(unsigned long) * size));
    if (addrs == nullptr) return nullptr;
    *count = 0;
    if (nodename == nullptr || cl_name_invalid(nodename) != 0) {
        free_addr(addrs);
        return nullptr;
    }
    CDnode *cd = parse_cf();
    if (cd == nullptr) {
        free_addr(addrs);
        return nullptr;
    }
    int idx = name_to_index(nodename, cd);
    if (idx < 0 || idx >= cd->cd_nnodes) {
        dbprintf(0, msg1(99, "ERROR: Invalid node name %s.\n"), nodename);
        free_addr(addrs);
        return nullptr;
    }
    const MDnode &md = cd->cd_md[idx];
    int n = 0;
    auto take = [&](IFSnode *const *heads, int net) -> bool {
        if (heads == nullptr) return true;
        for (const IFSnode *ifs = heads[net]; ifs != nullptr; ifs = ifs->ifs_next) {
            if (ifs->ifs_addrtype != 0) continue;
            if (n == size) {
                unsigned long *grown = realloc_addr(addrs, size);
                if (grown == nullptr) return false;
                addrs = grown;
                size += CL_ADDR_CHUNK;
            }
            addrs[n++] = ::inet_addr(ifs->ifs_addr);
        }
        return true;
    };
    for (int net = 0; net < md.md_nnets; ++net) {
        bool ok = take(md.md_boot_ifs, net);
        if (ok && which == AddrLists::BootStandbyPersistent)
            ok = take(md.md_stby_ifs, net) && take(md.md_persistent_ifs, net);
        if (!ok) {
            free_addr(addrs);
            return nullptr;
        }
    }
    if (n == 0) {
        free_addr(addrs);
        return nullptr;
    }
    int answered = ping_icmpsafe(addrs, n);
    if (answered <= 0) {
        free_addr(addrs);
        return nullptr;
    }
    *count = answered;
    return addrs;
}

}  // namespace

extern "C" {

unsigned long *realloc_addr(unsigned long *addr, int size) {
    if (size < 0) return nullptr;
    size_t entries = static_cast<size_t>(size) + CL_ADDR_CHUNK;
    return static_cast<unsigned long *>(std::realloc(addr, entries * sizeof(unsigned long)));
}

unsigned long *get_addrs(char *nodename, int *count) {
    return lookup(nodename, count, AddrLists::Boot);
}

unsigned long *get_node_addrs(char *nodename, int *count) {
    return lookup(nodename, count, AddrLists::BootStandbyPersistent);
}

void get_nodename(char *label, char ***names, int *num) {
    int dummy_num = 0;
    char **dummy_names = nullptr;
    if (num == nullptr) num = &dummy_num;
    if (names == nullptr) names = &dummy_names;
    *num = 0;
    *names = nullptr;
    CDnode *cd = parse_cf();
    if (cd == nullptr || cd->cd_nnodes <= 0) return;
    auto **out = static_cast<char **>(std::calloc(cd->cd_nnodes, sizeof(char *)));
    if (out == nullptr) return;
    int n = 0;
    bool any = label == nullptr || label[0] == '\0';
    for (int i = 0; i < cd->cd_nnodes; ++i) {
        const MDnode &md = cd->cd_md[i];
        int hits = 0;
        for (int net = 0; net < md.md_nnets; ++net) {
            if (any) {
                if ((md.md_svc_ifs != nullptr && md.md_svc_ifs[net] != nullptr) ||
                    (md.md_boot_ifs != nullptr && md.md_boot_ifs[net] != nullptr)) {
                    hits = 1;
                    break;
                }
                continue;
            }
            if (md.md_svc_ifs == nullptr) break;
            for (const IFSnode *ifs = md.md_svc_ifs[net]; ifs != nullptr; ifs = ifs->ifs_next)
                if (std::strcmp(ifs->ifs_name, label) == 0) {
                    ++hits;
                    break;
                }
        }
        // A node that carries the label on several networks is named once
        // per network, as the callers count it.
        for (int h = 0; h < hits; ++h) {
            char *copy = ::strdup(md.md_name);
            if (copy == nullptr) continue;
            out[n++] = copy;
            if (n == cd->cd_nnodes) break;
        }
        if (n == cd->cd_nnodes) break;
    }
    *names = out;
    *num = n;
}

}  // extern "C"

// ---- Remote shell ---------------------------------------------------------

namespace {

struct node_soc {
    char *nodename;  // 2048-byte copy of md_name
    int socket;      // connected remote shell, -1 while none
};

constexpr size_t kNameCopy = 2048;
constexpr size_t kHostCopy = 2049;

// What one of the two remote-shell entry points remembers per process.
struct ShellState {
    node_soc *table = nullptr;
    int nslots = 0;
    CDnode *cd = nullptr;
    char secmode[16] = "";
    std::string user;
    bool have_user = false;
    int port = -1;  // network byte order once known
};

ShellState g_shell, g_sec_shell;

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

int open_shell(ShellState &st, char *nodename, bool secure_variant) {
    if (!build_table(st, !secure_variant)) return -1;
    const bool kerberos = secure_variant || kerberos_mode(st.secmode);
    node_soc *slot = nullptr;
    for (int i = 0; i < st.nslots && nodename != nullptr; ++i)
        if (std::strcmp(st.table[i].nodename, nodename) == 0) {
            slot = &st.table[i];
            break;
        }
    if (slot != nullptr && slot->socket > 0) return slot->socket;

    if (!st.have_user) {
        struct passwd *pw = ::getpwuid(::getuid());
        if (pw == nullptr || pw->pw_name == nullptr) {
            std::fputs(msg1(176, "Could not find user password information.\n\n"), stderr);
            return -1;
        }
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
        std::fprintf(stderr,
                     msg1(178, "Could not find working or valid IP address for Node '%s'.\n\n"),
                     nodename != nullptr ? nodename : "");
        return -1;
    }
    int fd = -1;
    for (int i = 0; i < count && fd == -1; ++i) {
        struct in_addr in {};
        in.s_addr = static_cast<in_addr_t>(addrs[i]);
        struct hostent *he = ::gethostbyaddr(&in, sizeof in, AF_INET);
        if (he == nullptr || he->h_name == nullptr) continue;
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
    if (slot == nullptr) {
        // Not a node of the definition: nothing to cache it in.
        return fd;
    }
    return slot->socket;
}

CDnode *g_cd_nodes = nullptr;
int g_parsed = 0;

}  // namespace

extern "C" {

int ver_get_shell(char *nodename) { return open_shell(g_shell, nodename, false); }

int ver_get_sec_shell(char *nodename) { return open_shell(g_sec_shell, nodename, true); }

void set_cdnode(CDnode *cd) {
    if (g_parsed != 0) return;
    g_cd_nodes = cd;
    g_parsed = 1;
}

CDnode *get_cdnode(void) { return g_cd_nodes; }

int addr_is_up(char *addr) {
    if (addr == nullptr) return 0;
    Fd sock(::socket(AF_INET, SOCK_DGRAM, 0));
    if (!sock.ok()) return 0;
    constexpr int kIfconfBytes = 8800;
    std::vector<char> buf(kIfconfBytes);
    struct ifconf ifc {};
    ifc.ifc_len = kIfconfBytes;
    ifc.ifc_buf = buf.data();
    if (::ioctl(sock.get(), SIOCGIFCONF, &ifc) != 0) return 0;
    int entries = ifc.ifc_len / static_cast<int>(sizeof(struct ifreq));
    const auto *req = reinterpret_cast<const struct ifreq *>(buf.data());
    for (int i = 0; i < entries; ++i) {
        if (req[i].ifr_addr.sa_family != AF_INET) continue;
        struct sockaddr_in sin;
        std::memcpy(&sin, &req[i].ifr_addr, sizeof sin);
        char text[INET_ADDRSTRLEN] = "";
        if (::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text) == nullptr) continue;
        if (std::strcmp(text, addr) == 0) return 1;
    }
    return 0;
}

}  // extern "C"

// ---- ICMP reachability probe -----------------------------------------------

namespace {

volatile sig_atomic_t USRSignalIsActivated = 0;
int AlarmPipe[2] = {-1, -1};

constexpr int kFirstAnswerWait = 15;  // seconds until the first answer
constexpr int kNextAnswerWait = 5;    // seconds after each new answer
constexpr int kPingPasses = 10;       // sends per address of ping()

// The echo request as it goes on the wire.
struct EchoRequest {
    uint8_t type;
    uint8_t code;
    uint16_t cksum;
    uint16_t ident;
    uint16_t seq;
    uint8_t data[20];
};
static_assert(sizeof(EchoRequest) == CL_ICMP_REQUEST_SIZE, "echo request size");

uint16_t g_child_seq = 0;

void build_request(EchoRequest *req, int ident, uint16_t seq) {
    std::memset(req, 0, sizeof *req);
    req->type = ICMP_ECHO;
    req->code = 0;
    req->ident = static_cast<uint16_t>(ident & 0xFFFF);
    req->seq = seq;
    req->cksum = cl_icmp::checksum(req, sizeof *req);
}

bool silent_send_error(int err, bool in_process) {
    if (err == ENETUNREACH || err == EHOSTUNREACH) return true;
    return !in_process && (err == ENETDOWN || err == EHOSTDOWN);
}

uint32_t addr32(unsigned long a) { return static_cast<uint32_t>(a); }

// Answering entries of in_addrs in input order, an address given twice
// counted twice.
std::vector<uint32_t> answering(const unsigned long *in_addrs, int cnt,
                                const std::vector<uint32_t> &answered) {
    std::vector<uint32_t> out;
    for (int i = 0; i < cnt; ++i)
        for (uint32_t a : answered)
            if (a == addr32(in_addrs[i])) {
                out.push_back(a);
                break;
            }
    return out;
}

bool listed(const unsigned long *in_addrs, int cnt, uint32_t a) {
    for (int i = 0; i < cnt; ++i)
        if (addr32(in_addrs[i]) == a) return true;
    return false;
}

bool contains(const std::vector<uint32_t> &v, uint32_t a) {
    for (uint32_t x : v)
        if (x == a) return true;
    return false;
}

// Distinct addresses of the input: the probe is over when all answered.
int distinct(const unsigned long *in_addrs, int cnt) {
    std::vector<uint32_t> seen;
    for (int i = 0; i < cnt; ++i)
        if (!contains(seen, addr32(in_addrs[i]))) seen.push_back(addr32(in_addrs[i]));
    return static_cast<int>(seen.size());
}

}  // namespace

namespace cl_icmp {

uint16_t checksum(const void *buf, int len) {
    const auto *p = static_cast<const uint8_t *>(buf);
    uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < len; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (i < len) sum += static_cast<uint32_t>(p[i] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // Folded in network order; stored as it is, the field reads the same.
    return htons(static_cast<uint16_t>(~sum & 0xFFFF));
}

int ping_timeout() {
    const char *v = std::getenv(CL_ENV_PING_TOUT);
    if (v == nullptr || v[0] < '2' || v[0] > '9' || v[1] != '\0') return 1;
    return v[0] - '0';
}

int read_report(int readfd, unsigned long *in_addrs, int cnt) {
    int32_t count = -1;
    if (USRSignalIsActivated == 0) {
        if (ReadPipe(readfd, &count, sizeof count) != static_cast<int>(sizeof count)) count = -1;
    }
    if (count == cnt) return cnt;
    if (count < 0 || USRSignalIsActivated != 0) {
        USRSignalIsActivated = 0;
        return 0;
    }
    if (count == 0) return 0;
    if (count > cnt) return 0;  // a report that cannot be ours
    std::vector<uint32_t> got;
    got.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        uint32_t a = 0;
        if (USRSignalIsActivated != 0 || ReadPipe(readfd, &a, sizeof a) != static_cast<int>(sizeof a)) {
            USRSignalIsActivated = 0;
            break;
        }
        got.push_back(a);
    }
    for (size_t i = 0; i < got.size(); ++i) in_addrs[i] = got[i];
    return static_cast<int>(got.size());
}

void build_echo_request(void *out, int ident, uint16_t seq) {
    EchoRequest req;
    build_request(&req, ident, seq);
    std::memcpy(out, &req, sizeof req);
}

int is_echo_reply(const char *buf, int cc, int ident, uint16_t seq) {
    if (CheckProcessID(const_cast<char *>(buf), cc, nullptr, ident) == 0) return 0;
    int hlen = (static_cast<uint8_t>(buf[0]) & 0x0F) * 4;
    uint16_t got = 0;
    std::memcpy(&got, buf + hlen + offsetof(EchoRequest, seq), sizeof got);
    return got == seq ? 1 : 0;
}

}  // namespace cl_icmp

extern "C" {

void CatchAlarmSignal(int) {
    int saved = errno;
    char zero = 0;
    if (AlarmPipe[1] >= 0) (void)!::write(AlarmPipe[1], &zero, 1);
    errno = saved;
}

void CatchUSRSignal(int) { USRSignalIsActivated = 1; }

int ReadPipe(int pipefd, void *buf, int size) {
    auto *p = static_cast<char *>(buf);
    int done = 0;
    while (done < size) {
        ssize_t n = ::read(pipefd, p + done, static_cast<size_t>(size - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n == 0) return -1;
        if (errno == EINTR) {
            if (USRSignalIsActivated != 0) return -1;
            continue;
        }
        return -1;
    }
    return size;
}

int WritePipe(int pipefd, void *buf, int size) {
    const auto *p = static_cast<const char *>(buf);
    int done = 0;
    while (done < size) {
        ssize_t n = ::write(pipefd, p + done, static_cast<size_t>(size - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
    return size;
}

int CheckProcessID(char *buf, int cc, struct sockaddr_in *, int ident) {
    if (buf == nullptr || cc < 1) return 0;
    int hlen = (static_cast<uint8_t>(buf[0]) & 0x0F) * 4;
    if (hlen + 8 > cc) return 0;
    const auto *icmp = reinterpret_cast<const uint8_t *>(buf) + hlen;
    if (icmp[0] != ICMP_ECHOREPLY) return 0;
    uint16_t id = 0;
    std::memcpy(&id, icmp + 4, sizeof id);
    return id == static_cast<uint16_t>(ident & 0xFFFF) ? 1 : 0;
}

int ping_icmpsafe_child(unsigned long *in_addrs, int cnt, int pipefd) {
    if (cnt <= 0) return 0;
    const int ident = ::getpid() & 0xFFFF;
    const int timeout = cl_icmp::ping_timeout();
    Fd sock(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    if (!sock.ok()) {
        std::perror("ping:socket");
        return -1;
    }
    std::vector<char> packet(CL_ICMP_RECV_SIZE);

    EchoRequest req;
    build_request(&req, ident, g_child_seq++);
    for (int i = 0; i < cnt; ++i) {
        struct sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = addr32(in_addrs[i]);
        ssize_t n = ::sendto(sock.get(), &req, sizeof req, 0, reinterpret_cast<sockaddr *>(&to),
                             sizeof to);
        if (n != static_cast<ssize_t>(sizeof req) && !(n < 0 && silent_send_error(errno, false)))
            std::perror("ping:sendto");
    }

    std::vector<uint32_t> answered;
    answered.reserve(static_cast<size_t>(cnt));

    static const int ignored[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU,
                                  SIGALRM, SIGCHLD, SIGABRT, SIGTERM, SIGIO};
    for (int sig : ignored)
        if (::signal(sig, SIG_IGN) == SIG_ERR) return -1;
    if (::pipe(AlarmPipe) != 0) return -1;
    Fd alarm_r(AlarmPipe[0]), alarm_w(AlarmPipe[1]);
    struct sigaction sa {};
    sa.sa_handler = CatchAlarmSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    if (::sigaction(SIGALRM, &sa, nullptr) != 0) return -1;
    ::alarm(kFirstAnswerWait);

    const int wanted = distinct(in_addrs, cnt);
    while (static_cast<int>(answered.size()) < wanted) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(sock.get(), &rd);
        FD_SET(alarm_r.get(), &rd);
        struct timeval tv {timeout, 0};
        int maxfd = sock.get() > alarm_r.get() ? sock.get() : alarm_r.get();
        int r = ::select(maxfd + 1, &rd, nullptr, nullptr, &tv);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::perror("ping:select");
            break;
        }
        if (r == 0) break;
        if (FD_ISSET(alarm_r.get(), &rd)) {
            char byte;
            if (::read(alarm_r.get(), &byte, 1) == 1) break;
            continue;
        }
        struct sockaddr_in from {};
        socklen_t fromlen = sizeof from;
        ssize_t cc = ::recvfrom(sock.get(), packet.data(), packet.size(), 0,
                                reinterpret_cast<sockaddr *>(&from), &fromlen);
        if (cc < 0) continue;
        if (CheckProcessID(packet.data(), static_cast<int>(cc), &from, ident) == 0) continue;
        uint32_t src = from.sin_addr.s_addr;
        if (contains(answered, src) || !listed(in_addrs, cnt, src)) continue;
        ::alarm(kNextAnswerWait);
        answered.push_back(src);
    }
    ::alarm(0);
    AlarmPipe[0] = AlarmPipe[1] = -1;

    int32_t count;
    if (answered.empty()) {
        count = 0;
        return WritePipe(pipefd, &count, sizeof count) < 0 ? -1 : 0;
    }
    if (static_cast<int>(answered.size()) == wanted) {
        count = cnt;
        return WritePipe(pipefd, &count, sizeof count) < 0 ? -1 : cnt;
    }
    std::vector<uint32_t> front = answering(in_addrs, cnt, answered);
    count = static_cast<int32_t>(front.size());
    if (WritePipe(pipefd, &count, sizeof count) < 0) return -1;
    for (uint32_t a : front)
        if (WritePipe(pipefd, &a, sizeof a) < 0) return -2;
    return count;
}

int ping_icmpsafe(unsigned long *in_addrs, int cnt) {
    if (cnt <= 0 || in_addrs == nullptr) return 0;
    int fds[2];
    if (::pipe(fds) != 0) {
        std::perror("ping_icmpsafe:pipe");
        return 0;
    }
    Fd rd(fds[0]), wr(fds[1]);
    USRSignalIsActivated = 0;
    struct sigaction sa {}, old {};
    sa.sa_handler = CatchUSRSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    if (::sigaction(SIGUSR2, &sa, &old) != 0) {
        std::perror("ping_icmpsafe:sigaction");
        return 0;
    }
    pid_t parent = ::getpid();
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("FORK- ping_icmpsafe");
        ::sigaction(SIGUSR2, &old, nullptr);
        return 0;
    }
    if (pid == 0) {
        rd.reset();
        int rc = ping_icmpsafe_child(in_addrs, cnt, wr.get());
        if (rc < 0) {
            int32_t fail = -1;
            if (rc < -2 || WritePipe(wr.get(), &fail, sizeof fail) < 0) ::kill(parent, SIGUSR2);
        }
        ::_exit(0);
    }
    wr.reset();
    int result = cl_icmp::read_report(rd.get(), in_addrs, cnt);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    rd.reset();
    ::sigaction(SIGUSR2, &old, nullptr);
    return result;
}

int ping(unsigned long *in_addrs, int cnt) {
    if (cnt <= 0 || in_addrs == nullptr) return 0;
    static int proto = -1;
    static int ident = -1;
    static int timeout = -1;
    static uint16_t seq = 0;
    if (proto < 0) {
        struct protoent *pe = ::getprotobyname("icmp");
        // A node without a protocols database still speaks ICMP.
        proto = pe != nullptr ? pe->p_proto : IPPROTO_ICMP;
    }
    if (ident < 0) ident = ::getpid() & 0xFFFF;
    if (timeout < 0) timeout = cl_icmp::ping_timeout();

    Fd sock(::socket(AF_INET, SOCK_RAW, proto));
    if (!sock.ok()) {
        std::perror("ping: socket");
        return 0;
    }
    std::vector<char> packet(2048);
    const int wanted = distinct(in_addrs, cnt);
    std::vector<uint32_t> answered;
    auto send_all = [&] {
        for (int pass = 0; pass < kPingPasses; ++pass) {
            EchoRequest req;
            build_request(&req, ident, seq++);
            for (int i = 0; i < cnt; ++i) {
                struct sockaddr_in to {};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = addr32(in_addrs[i]);
                ssize_t n = ::sendto(sock.get(), &req, sizeof req, 0,
                                     reinterpret_cast<sockaddr *>(&to), sizeof to);
                if (n != static_cast<ssize_t>(sizeof req) && !(n < 0 && silent_send_error(errno, true)))
                    std::perror("ping: sendto");
            }
        }
    };
    send_all();
    while (static_cast<int>(answered.size()) < wanted) {
        fd_set rdset;
        FD_ZERO(&rdset);
        FD_SET(sock.get(), &rdset);
        struct timeval tv {timeout, 0};
        int r = ::select(sock.get() + 1, &rdset, nullptr, nullptr, &tv);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::perror("ping: select");
            break;
        }
        if (r == 0) break;
        struct sockaddr_in from {};
        socklen_t fromlen = sizeof from;
        ssize_t cc = ::recvfrom(sock.get(), packet.data(), packet.size(), 0,
                                reinterpret_cast<sockaddr *>(&from), &fromlen);
        if (cc < 0) continue;
        // Only an echo reply to our own requests is an answer; any other
        // datagram on the raw socket (our own requests on loopback, other
        // programs' replies) says nothing about the address.
        if (CheckProcessID(packet.data(), static_cast<int>(cc), &from, ident) == 0) continue;
        uint32_t src = from.sin_addr.s_addr;
        if (!listed(in_addrs, cnt, src)) {
            if (answered.empty()) send_all();
            continue;
        }
        if (!contains(answered, src)) answered.push_back(src);
    }
    if (answered.empty()) return 0;
    if (static_cast<int>(answered.size()) == wanted) return cnt;
    std::vector<uint32_t> front = answering(in_addrs, cnt, answered);
    for (size_t i = 0; i < front.size(); ++i) in_addrs[i] = front[i];
    return static_cast<int>(front.size());
}

}  // extern "C"
