#include "node.h"
#include "private_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "cluster_paths.h"
#include "clustersim.h"
#include "sim_util.h"
#include "tuq_node.h"

namespace clustersim {
namespace {

// How long the controller may take to answer after its start, and to end
// its subsystems at a shutdown.
constexpr int kBootMs = 15000;
constexpr int kHaltMs = 5000;
constexpr int kCommandMs = 15000;

std::string hub_netns(pid_t hub) { return "/proc/" + std::to_string(hub) + "/ns/net"; }

std::string mount_fs(const char *type, const std::string &target, const std::string &opts) {
    if (mount(type, target.c_str(), type, 0, opts.c_str()) != 0)
        return errno_text(std::string("mount ") + type + " on " + target);
    return {};
}

std::string fresh_tmpfs(const std::string &dir, const char *mode) {
    return mount_fs("tmpfs", dir, std::string("mode=") + mode);
}

// The node's /dev/shm: empty, 1777, its own (nosuid, nodev as on a machine).
std::string fresh_shm() {
    if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return errno_text("mount tmpfs on /dev/shm");
    return {};
}

// dir = overlay of the stage's copy over the one below; writes go to the
// node's scratch.  Overlay options cannot quote, so neither path may hold a
// comma or colon.
std::string overlay(const NodeSpec &s, const std::string &dir) {
    std::string lower = s.stage + dir;
    if (lower.find_first_of(",:") != std::string::npos)
        return "stage path holds ',' or ':': " + s.stage;
    struct stat st;
    if (stat(lower.c_str(), &st) != 0) return errno_text("stage has no " + dir);
    std::string base = s.scratch + dir;
    for (const char *sub : {"/upper", "/work"})
        if (auto err = make_dirs(base + sub); !err.empty()) return err;
    return mount_fs("overlay", dir,
                    "lowerdir=" + lower + ":" + dir + ",upperdir=" + base + "/upper,workdir=" +
                        base + "/work");
}

// The node's /dev: the machine's devices under a private writable layer,
// so that a device file made on one node (mknod) stays that node's.  The
// layer would hide the pseudo-terminals mounted below /dev: they are bound
// aside first and put back on top of the layer.  The shared memory
// directory is an empty one of the node's own, gone with the node.
std::string private_dev(const NodeSpec &s) {
    std::string base = s.scratch + "/dev";
    for (const char *sub : {"/upper", "/work", "/pts"})
        if (auto err = make_dirs(base + sub); !err.empty()) return err;
    if (base.find_first_of(",:") != std::string::npos) return "scratch path holds ',' or ':': " + base;
    if (mount("/dev/pts", (base + "/pts").c_str(), nullptr, MS_BIND, nullptr) != 0)
        return errno_text("bind /dev/pts");
    if (auto err = mount_fs("overlay", "/dev", "lowerdir=/dev,upperdir=" + base + "/upper,workdir=" + base + "/work");
        !err.empty())
        return err;
    if (mount((base + "/pts").c_str(), "/dev/pts", nullptr, MS_MOVE, nullptr) != 0)
        return errno_text("move /dev/pts");
    return fresh_shm();
}

// A new random machine id: 32 lower-case hexadecimal digits and a newline.
std::string machine_id() {
    unsigned char bytes[16] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::memcpy(bytes, &now, std::min(sizeof now, sizeof bytes));
        bytes[15] ^= static_cast<unsigned char>(getpid());
    }
    std::string id;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        id += hex;
    }
    return id + "\n";
}

std::string services_with_daemon_port() {
    std::string services = read_file("/etc/services");
    std::istringstream lines(services);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream cols(line);
        std::string name;
        if (cols >> name && name == NLK_SERVICE_NAME) return services;
    }
    if (!services.empty() && services.back() != '\n') services += '\n';
    return services + NLK_SERVICE_NAME + " " + std::to_string(kDaemonPort) + "/" +
           NLK_SERVICE_PROTO + "\n";
}

// The node's file systems: the installed tree read-only under private
// writable layers, the machine's /etc and /dev under private layers, and empty
// /var, /tmp, /run, /root, /home and /dev/shm: nothing a node writes outside the
// installed tree reaches the machine or another node.
std::string lay_out_files(const NodeSpec &s) {
    for (const char *dir : {"/usr", "/etc"})
        if (auto err = overlay(s, dir); !err.empty()) return err;
    // A node has no mail system of its own: the machine's mail command
    // hands messages to a transport whose spool and configuration live in
    // the machine's /var, which a node does not have.  (A test that wants
    // Debian's mail system sets it up: tests/suite.h, mail_setup.)
    if (unlink(CL_MAIL_PROG) != 0 && errno != ENOENT) return errno_text("remove " CL_MAIL_PROG);
    if (auto err = private_dev(s); !err.empty()) return err;
    if (auto err = fresh_tmpfs("/var", "0755"); !err.empty()) return err;
    if (auto err = fresh_tmpfs("/root", "0700"); !err.empty()) return err;
    if (auto err = fresh_tmpfs("/home", "0755"); !err.empty()) return err;
    if (auto err = fresh_tmpfs("/tmp", "1777"); !err.empty()) return err;
    if (auto err = fresh_tmpfs("/run", "0755"); !err.empty()) return err;
    // The directories an installed node has, beside the installed tree.
    for (const char *dir : {CL_VAR_DIR, NLK_DEFAULT_LOG_DIR, "/var/log", "/var/lib",
                            "/var/spool", CL_OS_VYRDIR, CL_OS_LIB_VYRDIR})
        if (auto err = make_dirs(dir); !err.empty()) return err;
    if (mkdir("/var/tmp", 01777) != 0 || chmod("/var/tmp", 01777) != 0 ||
        symlink("/run", "/var/run") != 0 || symlink("/run/lock", "/var/lock") != 0)
        return errno_text("populate /var");
    if (auto err = make_dirs("/run/lock"); !err.empty()) return err;
    if (!write_file(CL_ETC_HOSTS, hosts_file(s.nodes, s.nets)))
        return errno_text("write " CL_ETC_HOSTS);
    if (!write_file("/etc/hostname", node_name(s.index) + "\n"))
        return errno_text("write /etc/hostname");
    // Each node is a machine of its own: the discovery tells machines apart
    // by their machine id.
    if (!write_file(CL_MACHINE_ID_FILE, machine_id()))
        return errno_text("write " CL_MACHINE_ID_FILE);
    if (!write_file("/etc/services", services_with_daemon_port()))
        return errno_text("write /etc/services");
    return {};
}

void join_hub(void *arg) {
    auto *hub = static_cast<pid_t *>(arg);
    int fd = open(hub_netns(*hub).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(126);
}

std::string ip_batch(const std::string &batch, pid_t hub_or_zero) {
    std::string err;
    pid_t hub = hub_or_zero;
    int rc = run_program({ip_command(), "-batch", "-"}, batch, err, kCommandMs,
                         hub ? join_hub : nullptr, &hub);
    if (rc != 0) return "ip (" + std::to_string(rc) + "): " + err;
    return {};
}

void write_sysctl(const std::string &path, const char *value) {
    // Without IPv6 in the kernel these files are missing; that is fine.
    write_file(std::string(kProcNet) + path, value);
}

// The node's interfaces: one veth pair per network, the node's end named
// eth<k> with its address, the other end a port of the hub's bridge.
std::string wire(const NodeSpec &s) {
    // Keep the simulated links quiet: no IPv6 router or neighbour traffic.
    write_sysctl("/ipv6/conf/all/disable_ipv6", "1");
    write_sysctl("/ipv6/conf/default/disable_ipv6", "1");
    std::string node = "link set lo up\n", hub;
    for (int k = 0; k < s.nets; ++k) {
        std::string dev = node_interface(k), port = hub_port(s.index, k);
        node += "link add " + dev + " type veth peer name " + port + " netns " +
                hub_netns(s.hub) + "\n";
        node += "addr add " + node_address(s.index, k) + "/" + std::to_string(kNetPrefixLen) +
                " dev " + dev + "\n";
        node += "link set " + dev + " up\n";
        hub += "link set " + port + " master " + bridge_name(k) + " up\n";
    }
    if (auto err = ip_batch(node, 0); !err.empty()) return err;
    return ip_batch(hub, s.hub);
}

std::string create_node(const NodeSpec &s) {
    if (unshare(CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWNS) != 0) return errno_text("unshare");
    std::string name = node_name(s.index);
    if (sethostname(name.c_str(), name.size()) != 0) return errno_text("sethostname");
    if (auto err = lay_out_files(s); !err.empty()) return err;
    return wire(s);
}

std::string rejoin_node(const HeldNamespaces &ns) {
    if (setns(ns.net, CLONE_NEWNET) != 0 || setns(ns.uts, CLONE_NEWUTS) != 0)
        return errno_text("setns");
    if (auto err = sandbox::enter_mount_namespace(ns.mnt, ns.root); !err.empty()) return err;
    // A restart empties what a reboot empties.
    for (const char *dir : {"/tmp", "/run", "/dev/shm"})
        if (umount2(dir, MNT_DETACH) != 0) return errno_text(std::string("umount ") + dir);
    if (auto err = fresh_shm(); !err.empty()) return err;
    if (auto err = fresh_tmpfs("/tmp", "1777"); !err.empty()) return err;
    if (auto err = fresh_tmpfs("/run", "0755"); !err.empty()) return err;
    return make_dirs("/run/lock");
}

std::string run_node_command(const std::vector<std::string> &argv) {
    std::string err;
    int rc = run_program(argv, "", err, kCommandMs);
    if (rc != 0) return argv[0] + " (" + std::to_string(rc) + "): " + err;
    return {};
}

std::string boot(const NodeSpec &s, bool first, pid_t &tuqinit) {
    if (first) {
        // The daemon's subsystem is part of the node's installation; the
        // definition lives in the node's private /etc/objrepos.
        if (auto err = run_node_command({CL_TUQEDIT_CMD, "-s", NLK_SUBSYSTEM, "-A", "-p",
                                         NLK_DAEMON_PROG});
            !err.empty())
            return err;
    }
    tuqinit = tuq_node_boot(CL_TUQINIT_PROG, CL_TUQMSTR_PROG, kNodeTuqLog, kBootMs);
    if (tuqinit < 0) return "the controller did not start: " + read_file(kNodeTuqLog);
    if (s.start_daemons)
        return run_node_command({CL_STARTTUQ_CMD, "-s", NLK_SUBSYSTEM});
    return {};
}

[[noreturn]] void run_until_shutdown(pid_t tuqinit) {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGCHLD);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    for (;;) {
        timespec tick{1, 0};
        int sig = sigtimedwait(&mask, nullptr, &tick);
        if (sig == SIGTERM) _exit(tuq_node_halt(tuqinit, kHaltMs) < 0 ? 1 : 0);
        int status;
        // The node ended on its own (its init or controller died).
        if (waitpid(tuqinit, &status, WNOHANG) == tuqinit) _exit(3);
    }
}

[[noreturn]] void keeper_main(const NodeSpec &s, const HeldNamespaces *rejoin, int report) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != s.hub) _exit(1);
    // The supervisor blocks its signals for its signalfd; the node's
    // processes must start with none blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::string err = rejoin ? rejoin_node(*rejoin) : create_node(s);
    pid_t tuqinit = -1;
    if (err.empty()) err = boot(s, rejoin == nullptr, tuqinit);
    std::string line = err.empty() ? "ready " + std::to_string(tuqinit) : "error " + err;
    for (char &c : line)
        if (c == '\n') c = ' ';
    line += '\n';
    bool told = write(report, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(report);
    if (!err.empty() || !told) {
        if (tuqinit > 0) tuq_node_halt(tuqinit, 0);
        _exit(1);
    }
    run_until_shutdown(tuqinit);
}

}  // namespace

std::string hosts_file(int nodes, int nets) {
    std::string out = "127.0.0.1\tlocalhost\n";
    for (int k = 0; k < nets; ++k)
        for (int i = 1; i <= nodes; ++i) {
            std::string alias = node_name(i) + "-net" + std::to_string(k);
            out += node_address(i, k) + "\t" + net_label(i, k);
            if (alias != net_label(i, k)) out += " " + alias;
            out += "\n";
        }
    return out;
}

pid_t spawn_keeper(const NodeSpec &spec, const HeldNamespaces *rejoin, int report_fd) {
    pid_t pid = fork();
    if (pid == 0) keeper_main(spec, rejoin, report_fd);
    return pid;
}

}  // namespace clustersim
