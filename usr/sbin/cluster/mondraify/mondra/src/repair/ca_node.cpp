// Corrective actions, node side: the dispatch of a received action, the
// repairs of actions 1, 2, 3, 11, 12 and 19, the dated backup before every
// file change and the program runner.
//
// Every argument comes from the verifying peer: it reaches a program only
// as one element of an argument vector (never a shell), and a text that is
// written into a file is checked against the form its check packs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cl_vyrget.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "fsutil.h"
#include "mondra_ca.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_remote.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "proc.h"
#include "vyr.h"
#include "vyr_crit.h"

namespace {

// Messages of our own where an action had none for a failure.
constexpr int kOwnMsg = 99999;

const char *node_name() {
    const char *n = mondra_local_nodename();
    return n ? n : "";
}

// The argument, or NULL when it is missing or empty.
const char *arg(CA_packed_data_struct **pack, int id) {
    int size = 0;
    const char *v = CA_unpack_data(id, &size, pack);
    return v && v[0] ? v : nullptr;
}

void missing(const char *what) {
    ver_logAction_error(256, "INTERNAL ERROR: Invalid data was receieved, argument %s is empty.\n", what, nullptr,
                        nullptr, nullptr);
}

// The interfaces and labels of this node's own definition (its default
// configuration directory, not the run's copy a peer may have shipped) that
// have the address; false when the definition cannot be read.
bool own_adapters_at(const char *address, std::vector<ORVEXadapter> *rows) {
    VyrDirGuard keep;
    char *was = vyr_set_path(CL_DEFAULT_VYRDIR);
    if (was == reinterpret_cast<char *>(-1)) return false;
    std::free(was);
    int count = 0;
    std::string crit = vyr::crit_equal("identifier", address);
    char *list = vyrget(const_cast<char *>("ORVEXadapter"), crit.data(), &count);
    if (list == nullptr || list == reinterpret_cast<char *>(-1)) return false;
    const auto *a = reinterpret_cast<const ORVEXadapter *>(list);
    rows->assign(a, a + count);
    std::free(list);
    return true;
}

// Action 12 takes an address off an interface.  Only a service label that
// this node's own definition holds (the label with this address, given to
// this node or to no node in particular) may go: never a boot, standby or
// persistent address, whatever the request names, so that a peer cannot
// cut the node off its networks.
bool own_service_label(const char *label, const char *address) {
    const char *me = get_local_nodename();
    if (me == nullptr || me[0] == '\0') return false;
    const std::string self = me;
    std::vector<ORVEXadapter> rows;
    if (!own_adapters_at(address, &rows)) return false;
    bool service = false, other = false;
    for (const ORVEXadapter &a : rows) {
        const std::string function = a.function, owner = a.nodename;
        if (function == "service" || function == "shared") {
            if (std::strcmp(a.ip_label, label) == 0 && (owner.empty() || owner == self)) service = true;
        } else {
            other = true;
        }
    }
    return service && !other;
}

// Action 1 writes into the host table only a pair that this node's own
// definition holds: an IP label of the cluster with its address.  A peer
// cannot give a name of its choice to an address (a name for loopback,
// another name for a node).
bool own_label_with_address(const char *label, const char *address) {
    std::vector<ORVEXadapter> rows;
    if (!own_adapters_at(address, &rows)) return false;
    for (const ORVEXadapter &a : rows)
        if (std::strcmp(a.ip_label, label) == 0) return true;
    return false;
}

// Runs a repair's program: its exit code, or -1 when it could not be
// started or executed (reported here).  exec_cmd's child exits 1 when the
// exec fails, which action 1 would take for "entry already there".
int run(const char *cmd, std::vector<std::string> words) {
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    bool started = false, executed = false;
    int rc = mondra_proc::run(cmd, argv.data(), {}, nullptr, 1, &started, 0, &executed);
    if (started && executed) return rc;
    ver_logAction_error(kOwnMsg, "Unable to start the program %s on node %s.\n", cmd, node_name(), nullptr, nullptr);
    return -1;
}

const corrective_action_struct *row_of(int id) {
    for (const corrective_action_struct *r = corrective_actions; r->id != 0; ++r)
        if (r->id == id) return r;
    return nullptr;
}

// Copies from into a new file to with from's mode, with system calls; 0,
// or -1 (nothing is left at to).
int copy_keeping_mode(const std::string &from, const std::string &to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat st {};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return -1;
    }
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        close(in);
        return -1;
    }
    bool ok = fchmod(out, st.st_mode & 07777) == 0;
    char buf[8192];
    while (ok) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (const char *p = buf; n > 0 && ok;) {
            ssize_t w = write(out, p, static_cast<size_t>(n));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) {
                p += w;
                n -= w;
            }
        }
    }
    ok = fsync(out) == 0 && ok;
    ok = close(out) == 0 && ok;
    close(in);
    if (!ok) unlink(to.c_str());
    return ok ? 0 : -1;
}

int create_with_header(const std::string &path) {
    time_t now = std::time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char when[64];
    std::snprintf(when, sizeof when, "%02d/%02d/%04d at %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                  t.tm_hour, t.tm_min, t.tm_sec);
    std::string header = "# $mondraify$\n# " + path +
                         " Created by ORVEX Verification / Synchronization Corrective Actions\n# Date Created: " +
                         when + "\n#\n";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    bool ok = write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
    ok = close(fd) == 0 && ok;
    return ok ? 0 : -1;
}

// An IPv4 or IPv6 address in its text form.
bool is_address(const std::string &s) {
    unsigned char buf[16];
    return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

bool is_label(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

// The text row 25 packs: lines "<address>\t#<label>", each ended by a
// newline (the last one may lack it); the entries as (address, label)
// pairs.  False for a text of another form.
bool roster_entries(const std::string &text, std::vector<std::pair<std::string, std::string>> *entries) {
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        size_t tab = line.find("\t#");
        if (tab == std::string::npos || !is_address(line.substr(0, tab)) || !is_label(line.substr(tab + 2)))
            return false;
        entries->emplace_back(line.substr(0, tab), line.substr(tab + 2));
    }
    return !text.empty();
}

// Actions 1 and 2 write only a label with its address that this node's
// own definition holds; else this refusal, and nothing is saved or run
// for that entry.
bool refused_entry(const char *label, const char *address, const char *file) {
    if (own_label_with_address(label, address)) return false;
    ver_logAction_error(kOwnMsg, "Refusing entry '%s %s' for %s on node %s: not an IP label with its address "
                                 "in this node's configuration.\n",
                        label, address, file, node_name());
    return true;
}

// The prefix length with which the interface holds the address, from
// "ip -o addr show dev <interface>"; empty when it does not hold it.
std::string prefix_on_interface(const std::string &interface, const std::string &address) {
    std::string out;
    std::vector<std::string> words = {CL_IP_PROG, "-o", "addr", "show", "dev", interface};
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    bool started = false;
    if (mondra_proc::run(CL_IP_PROG, argv.data(), {}, &out, 1, &started) != 0) return std::string();
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string prev, f;
        while (fields >> f) {
            if (prev == "inet" || prev == "inet6") {
                size_t slash = f.find('/');
                if (slash != std::string::npos && f.substr(0, slash) == address) return f.substr(slash + 1);
            }
            prev = f;
        }
    }
    return std::string();
}

}  // namespace

extern "C" {

int exec_cmd(const char *cmd, char *const arg[]) {
    bool started = false;
    return mondra_proc::run(cmd, arg, {}, nullptr, 1, &started);
}

void CA_daemon_invoke_client(xml_CorrectiveActions *ca) {
    if (ca == nullptr) return;
    std::string log = MONDRA_CA_DAEMON_INVOKE_LOG;
    mondra_fs::mkdir_p(log.substr(0, log.find_last_of('/')), 0700);
    int fd = mondra_fs::open_private_file(log, 0600);
    if (fd >= 0) {
        char line[64];
        int n = std::snprintf(line, sizeof line, "ca->id = %d\n", ca->id);
        if (n > 0 && write(fd, line, static_cast<size_t>(n)) < 0) trace("CA_daemon_invoke_client", __LINE__, "write\n");
        close(fd);
    }
    for (const corrective_action_struct *r = corrective_actions; r->id != 0; ++r)
        if (r->id == ca->id && r->CA_client_func != nullptr) r->CA_client_func(ca->id, ca->packed_data);
}

int mondra_backup_file(const char *filename, int ca_id) {
    if (filename == nullptr) return -1;
    time_t now = std::time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%02d_%02d_%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    const std::string path = filename, backup = path + suffix;
    struct stat st {};
    if (stat(filename, &st) != 0 && errno == ENOENT) {
        ver_logAction_warning(194, "File %s does not exist on node: %s\n", filename, node_name(), nullptr, nullptr);
        ver_logAction_warning(206, "Backing up %s on node %s to file %s: FAIL\n", filename, node_name(),
                              backup.c_str(), nullptr);
        return create_with_header(path);
    }
    if (lstat(backup.c_str(), &st) == 0) {
        const corrective_action_struct *r = row_of(ca_id);
        if (r != nullptr && r->execute == MONDRA_CA_EXECUTE_IMMEDIATELY)
            ver_logAction_msg(207, "Backup of %s on node %s, %s already exists: PASS\n", filename, node_name(),
                              backup.c_str(), nullptr);
        return 0;
    }
    if (copy_keeping_mode(path, backup) != 0) {
        ver_logAction_error(206, "Backing up %s on node %s to file %s: FAIL\n", filename, node_name(), backup.c_str(),
                            nullptr);
        return -1;
    }
    ver_logAction_msg(205, "Backing up %s on node %s to file %s: PASS\n", filename, node_name(), backup.c_str(),
                      nullptr);
    return 0;
}

void mondra_CA_client_update_etc_hosts(int ca_id, CA_packed_data_struct **pack) {
    const char *address = arg(pack, CA_PACKED_ETC_HOSTS_IP_ADDRESS);
    const char *names = arg(pack, CA_PACKED_ETC_HOSTS_HOSTNAMES);
    const char *name = arg(pack, CA_PACKED_ETC_HOSTS_HOSTNAME);
    const char *type = arg(pack, CA_PACKED_ETC_HOSTS_TYPE);
    if (type == nullptr) return;
    const bool add = std::strcmp(type, "missing") == 0;
    if (!add && std::strcmp(type, "missinghostname") != 0) return;
    if (address == nullptr) return missing("/etc/hosts address");
    if (name == nullptr) return missing("/etc/hosts hostname");
    if (!add && names == nullptr) return missing("/etc/hosts hostnames");
    if (refused_entry(name, address, CL_ETC_HOSTS)) return;
    int rc = -1;
    // A change whose backup failed is not made.  A missing name goes to the
    // address's line alone: the host-table program adds it after the names
    // the line has and removes none, whatever other names the request
    // lists.
    if (mondra_backup_file(CL_ETC_HOSTS, ca_id) == 0)
        rc = run(CL_QNAMETABEDIT_PROG, {CL_QNAMETABEDIT_PROG, add ? "-a" : "-c", address, "-h", name});
    // 1 is the host-table command's answer for an entry already there.
    if (rc == 0 || rc == 1)
        ver_logAction_msg(209, "Adding entry '%s %s' to %s on node %s: PASS\n", name, address, CL_ETC_HOSTS,
                          node_name());
    else
        ver_logAction_error(210, "Adding entry '%s %s' to %s on node %s: FAILED\n", name, address, CL_ETC_HOSTS,
                            node_name());
}

void mondra_CA_client_update_roster_client(int ca_id, CA_packed_data_struct **pack) {
    const char *text = arg(pack, CA_PACKED_ROSTER_CLIENT_ENTRY);
    if (text == nullptr) return missing("clhost.client");
    std::vector<std::pair<std::string, std::string>> entries;
    if (!roster_entries(text, &entries)) {
        ver_logAction_error(kOwnMsg, "Refusing entries for %s on node %s: every line must be an address, a tab, "
                                     "'#' and an IP label.\n",
                            CL_ROSTER_CLIENT_FILE, node_name(), nullptr, nullptr);
        return;
    }
    // The same rule as the host table's (action 1), entry by entry: the
    // entries this node's definition holds are written, each other one is
    // refused and named.  A label added on the verifying node and not yet
    // synchronised here leaves the rest of the list to be written.
    std::string written;
    for (const auto &[address, label] : entries)
        if (!refused_entry(label.c_str(), address.c_str(), CL_ROSTER_CLIENT_FILE))
            written += address + "\t#" + label + "\n";
    if (written.empty()) return;
    // The text as it came when every entry is written (its last line may
    // lack the newline).
    if (written.size() == std::strlen(text) + 1 && written.compare(0, written.size() - 1, text) == 0)
        written.pop_back();
    bool ok = false;
    if (mondra_backup_file(CL_ROSTER_CLIENT_FILE, ca_id) == 0) {
        int fd = open(CL_ROSTER_CLIENT_FILE, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        std::string all = "\n" + written;
        ok = write(fd, all.data(), all.size()) == static_cast<ssize_t>(all.size());
        ok = close(fd) == 0 && ok;
    }
    if (ok)
        ver_logAction_msg(211, "Adding entry(s) '%s' to %s on node %s: PASS\n", written.c_str(),
                          CL_ROSTER_CLIENT_FILE, node_name(), nullptr);
    else
        ver_logAction_error(212, "Adding entry(s) '%s' to %s on node %s: FAILED\n", written.c_str(),
                            CL_ROSTER_CLIENT_FILE, node_name(), nullptr);
}

void mondra_CA_client_update_etc_services(int ca_id, CA_packed_data_struct **pack) {
    const char *name = arg(pack, CA_PACKED_ETC_SERVICES_ENTRY_NAME);
    const char *port = arg(pack, CA_PACKED_ETC_SERVICES_PORT);
    const char *proto = arg(pack, CA_PACKED_ETC_SERVICES_PROTO);
    const char *old_port = arg(pack, CA_PACKED_ETC_SERVICES_OLD_PORT);
    const char *old_proto = arg(pack, CA_PACKED_ETC_SERVICES_OLD_PROTO);
    if (name == nullptr) return missing("/etc/services name");
    if (port == nullptr) return missing("/etc/services port");
    if (proto == nullptr) return missing("/etc/services proto");
    int rc = -1;
    if (mondra_backup_file(CL_ETC_SERVICES, ca_id) == 0) {
        run(CL_SYSENTRY_APPLY_PROG, {CL_SYSENTRY_APPLY_PROG, "-d", "etc_services_entries"});
        rc = run(CL_SYSENTRY_APPLY_PROG, {CL_SYSENTRY_APPLY_PROG, "-i", "etc_services_entries"});
    }
    if (old_port != nullptr && old_proto != nullptr) {
        std::string was = std::string(name) + " " + old_port + "/" + old_proto;
        std::string now = std::string(name) + " " + port + "/" + proto;
        if (rc != 0)
            ver_logAction_msg(264, "Changing entry '%s' in /etc/services to '%s' on node: %s: FAIL\n", was.c_str(),
                              now.c_str(), node_name(), nullptr);
        else
            ver_logAction_msg(263, "Changing entry '%s' in /etc/services to '%s' on node: %s: PASS\n", was.c_str(),
                              now.c_str(), node_name(), nullptr);
    } else if (rc != 0) {
        ver_logAction_error(262, "Adding entry \"%s %s/%s\" to /etc/services on node: %s: FAIL\n", name, port, proto,
                            node_name());
    } else {
        ver_logAction_msg(261, "Adding entry \"%s %s/%s\" to /etc/services on node: %s: PASS\n", name, port, proto,
                          node_name());
    }
}

void mondra_CA_client_set_net_option(int, CA_packed_data_struct **pack) {
    const char *name = arg(pack, CA_PACKED_NET_OPTION_NAME);
    const char *value = arg(pack, CA_PACKED_NET_OPTION_VALUE);
    if (name == nullptr) return missing("option name");
    if (value == nullptr) return missing("option value Interface");
    std::string setting = std::string(name) + "=" + value;
    if (run(CL_QTCPTUNE_PROG, {CL_QTCPTUNE_PROG, "-o", setting}) == 0)
        ver_logAction_msg(7731, "Successfully set network option %s=\"%s\" on node %s.\n", name, value, node_name(),
                          nullptr);
    else
        ver_logAction_error(kOwnMsg, "Unable to set network option %s=\"%s\" on node %s.\n", name, value, node_name(),
                            nullptr);
}

void mondra_CA_client_set_boot_time_interfaces(int, CA_packed_data_struct **pack) {
    const char *node = arg(pack, CA_PACKED_MAIN_QUERY_NODENAME);
    const char *interface = arg(pack, CA_PACKED_BOOT_INTERFACE_NAME);
    const char *label = arg(pack, CA_PACKED_BOOT_IP_LABEL);
    const char *address = arg(pack, CA_PACKED_BOOT_IDENTIFIER);
    if (node == nullptr) return missing("node name");
    if (interface == nullptr) return missing("HW Interface");
    if (label == nullptr) return missing("IP Label");
    if (address == nullptr) return missing("IP Address");
    if (!own_service_label(label, address)) {
        ver_logAction_error(kOwnMsg, "Refusing to remove %s (%s) from interface %s on node %s: not a service IP "
                                     "label of this node.\n",
                            label, address, interface, node_name());
        return;
    }
    // The address goes with the prefix length the interface holds it with.
    std::string prefix = prefix_on_interface(interface, address);
    int rc = -1;
    if (!prefix.empty())
        rc = run(CL_IP_PROG, {CL_IP_PROG, "addr", "del", std::string(address) + "/" + prefix, "dev", interface});
    if (rc == 0)
        ver_logAction_msg(7721, "Successfully remove the service IP label: %s from interface: %s on node: %s\n", label,
                          interface, node_name(), nullptr);
    else
        ver_logAction_error(kOwnMsg, "Unable to remove the service IP label: %s from interface: %s on node: %s\n",
                            label, interface, node_name(), nullptr);
}

void mondra_CA_client_resources_offline(int, CA_packed_data_struct **pack) {
    const char *node = arg(pack, CA_PACKED_MAIN_QUERY_NODENAME);
    const char *group = arg(pack, CA_PACKED_RES_CLEAN_RGNAME);
    if (node == nullptr) return missing("node name");
    if (group == nullptr) return missing("RG name");
    if (run(CL_VERB_DISPATCH_PROG, {CL_VERB_DISPATCH_PROG, "offline", "resource_group", group, "clean"}) == 0)
        ver_logAction_msg(7824, "Issued resource offline event to clean resources that belong to \nresource group "
                                "%1$s on node %2$s.\nThe output of the resource_offline event is logged in "
                                "ovrex.out.\n",
                          group, node, nullptr, nullptr);
    else
        ver_logAction_msg(7832, "\nFailed: resource offline event to clean resources that belong to\nresource group "
                                "%1$s on node %2$s\n",
                          group, node, nullptr, nullptr);
}

}  // extern "C"
