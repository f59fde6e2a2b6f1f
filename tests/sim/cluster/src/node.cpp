#include "node.h"
#include "private_mounts.h"
#include "procdoor/door.h"
#include "session_keyring.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>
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
std::string fresh_shm(const std::string &at = "/dev/shm") {
    if (mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return errno_text("mount tmpfs on " + at);
    return {};
}

// root + dir = overlay of the stage's copy over the machine's dir; writes go
// to the node's scratch.  Overlay options cannot quote, so neither path may
// hold a comma or colon.
std::string overlay(const NodeSpec &s, const std::string &root, const std::string &dir) {
    std::string lower = s.stage + dir;
    if (lower.find_first_of(",:") != std::string::npos)
        return "stage path holds ',' or ':': " + s.stage;
    struct stat st;
    if (stat(lower.c_str(), &st) != 0) return errno_text("stage has no " + dir);
    std::string base = s.scratch + dir;
    for (const char *sub : {"/upper", "/work"})
        if (auto err = make_dirs(base + sub); !err.empty()) return err;
    return mount_fs("overlay", root + dir,
                    "lowerdir=" + lower + ":" + dir + ",upperdir=" + base + "/upper,workdir=" +
                        base + "/work");
}

// root + dir = the machine's dir under private writable layer number `n` of
// the node's scratch, for directories no stage copy covers.
std::string private_layer(const NodeSpec &s, const std::string &root, const std::string &dir, int n) {
    std::string base = s.scratch + "/layers/" + std::to_string(n);
    if ((base + dir).find_first_of(",:") != std::string::npos)
        return "path holds ',' or ':': " + base + " " + dir;
    for (const char *sub : {"/upper", "/work"})
        if (auto err = make_dirs(base + sub); !err.empty()) return err;
    return mount_fs("overlay", root + dir,
                    "lowerdir=" + dir + ",upperdir=" + base + "/upper,workdir=" + base + "/work");
}

// The node's /dev: the machine's devices under a private writable layer,
// so that a device file made on one node (mknod) stays that node's.  The
// layer would hide the pseudo-terminals mounted below /dev: they are bound
// aside first and put back on top of the layer.  The shared memory
// directory is an empty one of the node's own, gone with the node.
std::string private_dev(const NodeSpec &s, const std::string &root) {
    std::string base = s.scratch + "/dev";
    for (const char *sub : {"/upper", "/work", "/pts"})
        if (auto err = make_dirs(base + sub); !err.empty()) return err;
    if (base.find_first_of(",:") != std::string::npos) return "scratch path holds ',' or ':': " + base;
    if (mount("/dev/pts", (base + "/pts").c_str(), nullptr, MS_BIND, nullptr) != 0)
        return errno_text("bind /dev/pts");
    if (auto err = mount_fs("overlay", root + "/dev", "lowerdir=/dev,upperdir=" + base + "/upper,workdir=" + base + "/work");
        !err.empty())
        return err;
    if (mount((base + "/pts").c_str(), (root + "/dev/pts").c_str(), nullptr, MS_MOVE, nullptr) != 0)
        return errno_text("move /dev/pts");
    return fresh_shm(root + "/dev/shm");
}

bool below(const std::string &path, const std::string &dir) {
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           (dir == "/" || path[dir.size()] == '/'));
}

// The directories a node has of its own (laid out below, or by its init),
// whatever the machine mounts there.
constexpr const char *kNodeOwn[] = {"/proc", "/sys", "/dev", "/usr", "/etc", "/var",
                                    "/tmp",  "/run", "/root", "/home"};

// The node's "/": the machine's root file system under a private writable
// layer, so that a name a node makes anywhere ("/export", "/opt/x", a new
// "/x") is the node's alone.  The machine's other file systems get a layer
// of their own each where they are mounted (read-only where the kernel
// allows no layer over them).  Shared with the machine as they are: the
// kernel's /proc and /sys, and the build tree, whose programs and scratch
// folders the tests hand the nodes.  The simulator's own scratch (every
// node's layers) stays out of sight.
std::string private_root(const NodeSpec &s, const std::string &root) {
    if (auto err = make_dirs(root); !err.empty()) return err;
    if (auto err = private_layer(s, root, "/", 0); !err.empty()) return err;
    const std::string scratch_top = s.scratch.substr(0, s.scratch.rfind('/'));
    std::vector<std::string> points, done;
    if (!sandbox::mount_points(points)) return errno_text("read /proc/self/mountinfo");
    int layers = 0;
    for (const std::string &point : points) {
        if (point == "/" || below(point, s.build) || below(point, scratch_top) ||
            below(root, point) || std::any_of(done.begin(), done.end(), [&](const std::string &d) { return below(point, d); }) ||
            std::any_of(std::begin(kNodeOwn), std::end(kNodeOwn), [&](const char *d) { return below(point, d); }))
            continue;
        struct stat st;
        if (stat(point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const std::string there = root + point;
        if (private_layer(s, root, point, ++layers).empty()) continue;
        if (mount(point.c_str(), there.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            mount(nullptr, there.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return errno_text("bind " + point + " read-only");
        done.push_back(point);
    }
    for (const char *dir : {"/proc", "/sys"})
        if (mount(dir, (root + dir).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return errno_text(std::string("bind ") + dir);
    if (!s.build.empty()) {
        if (auto err = make_dirs(root + s.build); !err.empty()) return err;
        if (mount(s.build.c_str(), (root + s.build).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return errno_text("bind " + s.build);
        if (below(scratch_top, s.build) && umount2((root + scratch_top).c_str(), MNT_DETACH) != 0 &&
            errno != EINVAL)
            return errno_text("hide " + scratch_top);
    }
    return {};
}

// Makes `root` the calling process's "/" and working directory; the old
// root is no longer reachable by path.  Inside a chroot, where pivot_root
// cannot be had, the node's tree becomes the process's root directory.
std::string enter_root(const std::string &root) {
    if (chdir(root.c_str()) != 0) return errno_text("chdir " + root);
    if (syscall(SYS_pivot_root, ".", ".") == 0) {
        if (umount2(".", MNT_DETACH) != 0) return errno_text("detach the old root");
    } else if (chroot(".") != 0) {
        return errno_text("chroot " + root);
    }
    if (chdir("/") != 0) return errno_text("chdir /");
    return {};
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

// The canaries of a procdoor watch, when the sandbox the simulator runs in
// holds them at the door (procdoor/door.h): bound at the same name in the
// node's own "/root", so that root on the node reaches the very folder the
// watch checks from outside, which the node's own "/proc" does not lead to.
std::string bind_door(const std::string &root) {
    struct stat st;
    if (lstat(procdoor::kDoor, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    const std::string there = root + procdoor::kDoor;
    if (mkdir(there.c_str(), 0700) != 0) return errno_text("make " + there);
    if (mount(procdoor::kDoor, there.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        // The watch ended while this test ran (an unwatched test outlasts
        // it) and removed its folder: the node has no door.
        if (errno == ENOENT) return rmdir(there.c_str()) == 0 ? std::string() : errno_text("remove " + there);
        return errno_text("bind " + std::string(procdoor::kDoor));
    }
    return {};
}

// The node's file systems: a "/" of its own (private_root), the installed
// tree read-only under private writable layers, the machine's /etc and /dev
// under private layers, and empty /var, /tmp, /run, /root (but for a
// procdoor watch's door), /home and /dev/shm: nothing a node writes outside
// the build tree (and the door) reaches the machine or another node.
std::string lay_out_files(const NodeSpec &s) {
    const std::string root = s.scratch + "/root";
    if (auto err = private_root(s, root); !err.empty()) return err;
    for (const char *dir : {"/usr", "/etc"})
        if (auto err = overlay(s, root, dir); !err.empty()) return err;
    if (auto err = private_dev(s, root); !err.empty()) return err;
    for (const auto &[dir, mode] : {std::pair{"/var", "0755"}, {"/root", "0700"}, {"/home", "0755"},
                                    {"/tmp", "1777"}, {"/run", "0755"}})
        if (auto err = fresh_tmpfs(root + dir, mode); !err.empty()) return err;
    if (auto err = bind_door(root); !err.empty()) return err;
    if (auto err = enter_root(root); !err.empty()) return err;
    // A node has no mail system of its own: the machine's mail command
    // hands messages to a transport whose spool and configuration live in
    // the machine's /var, which a node does not have.  (A test that wants
    // Debian's mail system sets it up: tests/suite.h, mail_setup.)
    if (unlink(CL_MAIL_PROG) != 0 && errno != ENOENT) return errno_text("remove " CL_MAIL_PROG);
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
        // definition lives in the node's private /etc/objrepos.  The
        // controller holds the daemon's port while the daemon restarts.
        if (auto err = run_node_command({CL_TUQEDIT_CMD, "-s", NLK_SUBSYSTEM, "-A", "-p",
                                         NLK_DAEMON_PROG, "-P", std::to_string(kDaemonPort)});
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
    // A node is a machine of its own: none of its processes (the
    // controller, the daemons, the commands they run as another user) holds
    // the session keyring of whoever brought the cluster up.
    std::string err = keyring::join_new_session() ? "" : errno_text("a session keyring of its own");
    if (err.empty()) err = rejoin ? rejoin_node(*rejoin) : create_node(s);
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
