// Database repairs on the node: actions 15 (fault watch coordinator off in
// "/etc/inittab"), 16 (instance autostart off), 17 (service label into the
// instance owner's ".rhosts") and 18 (database entries of "/etc/services"),
// with the start-up table, package, file-system and "/etc/services" helpers
// they use.
//
// Every argument comes from the verifying peer.  Programs run with argument
// vectors, never through a shell; a file is saved before it changes and is
// replaced as a whole (a new file beside it renamed over it), so a failure
// or a kill leaves the old or the new file, never a part.  Action 17 writes
// only what the node's own configuration allows for the instance.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "db_internal.h"
#include "mondra_ca.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_rq7.h"
#include "partition_proc.h"

namespace {

// Longest command line the repairs would have built.
constexpr size_t kCommandRoom = 4096;

// The argument, or NULL when it is missing or empty.
const char *arg(CA_packed_data_struct **pack, int id) {
    int size = 0;
    const char *v = CA_unpack_data(id, &size, pack);
    // A missing argument and an empty one both come back as NULL, so the handlers need a single
    // test for each value.
    return v && v[0] ? v : nullptr;
}

// Returns nothing, so that a handler can log the missing argument and leave in one statement, as
// in return invalid("nodename").
void invalid(const char *what) {
    ver_logAction_error(256, "INTERNAL ERROR: Invalid data was receieved, argument %s is empty.\n", what, nullptr,
                        nullptr, nullptr);
}

// Runs argv (argv[0] the program's path) with its output collected (and
// dropped when out is NULL); its exit code, or -1.
int run_program(const std::vector<std::string> &argv, std::string *out) {
    std::string ignored;
    return mondra_partition::run_program(argv, {}, out ? out : &ignored);
}

// The whole content of a regular file, not through a symbolic link.
bool read_regular(const std::string &path, std::string *text) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; links
    // among the parent directories are still followed. The type is checked on the open descriptor,
    // so the file tested is the file read.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    text->clear();
    char buf[8192];
    while (ok) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 is the end of the file and means success. A negative one is an error
            // and leaves the part read so far in *text, so the text may be used only after a true
            // result.
            ok = n == 0;
            break;
        }
        text->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

bool write_all(int fd, const std::string &text) {
    const char *p = text.data();
    // write may take fewer bytes than asked, so the pointer and the count move on by what was
    // taken. A return of 0 counts as failure, since repeating it could loop without end.
    for (size_t left = text.size(); left > 0;) {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        left -= static_cast<size_t>(w);
    }
    return true;
}

// "/etc/services" through the rewrite `change`; its result, 0 when the file
// cannot be read or replaced.
template <typename F>
int rewrite_services(F change) {
    std::string text;
    if (!read_regular(CL_ETC_SERVICES, &text)) return 0;
    mondra_rq7::Rewrite r = change(text);
    // An unchanged text is not written back. A result of 0 covers a failed read, a failed write
    // and a change that itself reports 0; the caller cannot tell them apart.
    if (r.text != text && mondra_rq7::replace_file(CL_ETC_SERVICES, r.text) != 0) return 0;
    return r.result;
}

// One "/etc/services" line read as "%1023s %ld/%7s".
struct ServicesLine {
    int fields = 0;
    std::string name, proto;
    long port = 0;
};

// Parts that were not reached stay empty or zero, so look at fields before using port or proto.
// "www 80/tcp" gives 3 fields, "www 80" gives 2 with an empty protocol, and "# a note" gives 1
// with the name "#".
ServicesLine read_services_line(const std::string &line) {
    ServicesLine s;
    char name[1024] = "", proto[8] = "";
    // The widths leave room for the closing zero. A protocol longer than seven characters is cut,
    // not rejected, and what follows it, such as aliases or a remark, is not read.
    s.fields = std::sscanf(line.c_str(), "%1023s %ld/%7s", name, &s.port, proto);
    // A blank line makes sscanf return EOF, which is negative; with this, fields is a count from 0
    // to 3.
    if (s.fields < 0) s.fields = 0;
    s.name = name;
    s.proto = proto;
    return s;
}

// The text split after each newline (the last piece may lack one).
std::vector<std::string> pieces_of(const std::string &text) {
    // Joined again, the pieces give the text back byte for byte, which lets services_remove and
    // services_add keep the other lines as they were. "a\nb" gives "a\n" and "b"; an empty text
    // gives no pieces.
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// A name or protocol that can stand in an entry: one word of printable
// characters.
bool one_word(const std::string &s) {
    if (s.empty()) return false;
    // The bytes are compared unsigned, so those from 0x80 up pass; as signed values they would be
    // negative and fall under the blank. A blank or newline must fail, since it would shift the
    // fields of the entry or start a second line.
    for (unsigned char c : s)
        if (c <= ' ' || c == 0x7f) return false;
    return true;
}

bool mounted(const char *home) {
    t_filesystem_stat st;
    return getFilesystemStat(home, &st) == 1 && st.isMounted == 1;
}

}  // namespace

namespace mondra_rq7 {

// Reads records laid end to end. In "a:1:tcp:b:2:udp" the first has its colons at 1 and 3 and ends
// at 7, so the next starts at 8; a newline may replace the colon between records. Reading stops at
// the first record with an empty, missing or overlong field, and the records before it are
// returned with no sign that something was dropped.
std::vector<ServiceRecord> read_service_records(const std::string &text) {
    std::vector<ServiceRecord> out;
    size_t at = 0;
    while (at < text.size() && text.find(':', at) != std::string::npos) {
        // "%[^:]:%[^:]:%[^:\n]"
        size_t c1 = text.find(':', at);
        // The loop condition has already found a ':' from here on, so c1 is a real position, while
        // c2 may be npos.
        size_t c2 = text.find(':', c1 + 1);
        if (c1 == at || c2 == std::string::npos || c2 == c1 + 1) break;
        size_t end = text.find_first_of(":\n", c2 + 1);
        // The last record may end with the text; at then moves one past the size, which ends the
        // loop.
        if (end == std::string::npos) end = text.size();
        if (end == c2 + 1) break;
        ServiceRecord r{text.substr(at, c1 - at), text.substr(c1 + 1, c2 - c1 - 1), text.substr(c2 + 1, end - c2 - 1)};
        if (r.name.size() > SERVICE_NAME_MAX || r.port.size() > SERVICE_PORT_MAX || r.proto.size() > SERVICE_PROTO_MAX)
            break;
        out.push_back(r);
        // The three fields, two ':' and the separator.
        at = end + 1;
    }
    return out;
}

// Drops the lines that match on name, port and protocol, where port 0 and an empty protocol match
// whatever the entry has. The result is the number of lines dropped. Lines that do not read as
// three fields stay, and an overlong argument gives the text back unchanged with 0.
Rewrite services_remove(const std::string &text, const std::string &name, long port, const std::string &proto) {
    Rewrite r{text, 0};
    if (name.size() > SERVICES_NAME_ARG_MAX || proto.size() > SERVICES_PROTO_ARG_MAX) return r;
    r.text.clear();
    for (const std::string &piece : pieces_of(text)) {
        ServicesLine s = read_services_line(piece);
        if (s.fields == 3 && s.name == name && (port == 0 || port == s.port) && (proto.empty() || proto == s.proto)) {
            ++r.result;
            continue;
        }
        r.text += piece;
    }
    return r;
}

// Result 1 means that the entry is in the text, -1 that its port is taken, and 0 that the
// arguments cannot form an entry. The old entry of the same name and protocol goes first, whatever
// its port, so a service moving from 5000 to 5001 leaves no second line and one keeping its port
// does not collide with itself.
Rewrite services_add(const std::string &text, const std::string &name, long port, const std::string &proto) {
    if (port == 0 || name.size() > SERVICES_NAME_ARG_MAX || proto.size() > SERVICES_PROTO_ARG_MAX ||
        !one_word(name) || !one_word(proto))
        return Rewrite{text, 0};
    Rewrite removed = services_remove(text, name, 0, proto);
    char entry[1200];
    std::snprintf(entry, sizeof entry, "%s\t%ld/%s\t\t\t\t# Entry added by ORVEX\n", name.c_str(), port,
                  proto.c_str());
    std::string out;
    bool added = false;
    // The entry goes before the first full entry with a higher port: 5000 lands between 4000 and
    // 6000. The walk goes on after the insertion, because in an unsorted file the same port may
    // still turn up further down.
    for (const std::string &piece : pieces_of(removed.text)) {
        ServicesLine s = read_services_line(piece);
        // Two fields are enough for a clash and the protocol is not compared, so an entry 5000/udp
        // blocks 5000/tcp too.
        if (s.fields >= 2 && s.port == port) return Rewrite{removed.text, -1};
        if (!added && s.fields == 3 && s.port > port) {
            out += entry;
            added = true;
        }
        out += piece;
    }
    if (!added) {
        // Without this newline the entry would run on from a last line that lacks one.
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += entry;
    }
    return Rewrite{out, 1};
}

// Adds as many leading records as fit; the result is their number. Say the second of three records
// meets a port held by another service: the first try stops with added at 1, and the next starts
// again from the old text with m at 1, so the old entries of the second and third records stay. If
// one of those now holds a port the first record wants, m falls again.
Rewrite services_update(const std::string &text, const std::vector<ServiceRecord> &records) {
    for (size_t m = records.size();;) {
        std::string t = text;
        // The old entries of the m records all go before the first addition, so two records that
        // swap the ports 5000 and 5001 do not block each other.
        for (size_t i = 0; i < m; ++i) t = services_remove(t, records[i].name, 0, records[i].proto).text;
        size_t added = 0;
        for (; added < m; ++added) {
            const ServiceRecord &r = records[added];
            Rewrite a = services_add(t, r.name, std::atol(r.port.c_str()), r.proto);
            if (a.result < 1) break;
            t = a.text;
        }
        // m falls with every try; with none left the text is the old one.
        if (added == m) return Rewrite{t, static_cast<int>(m)};
        m = added;
    }
}

namespace {

std::string not_an_instance(const std::string &name) {
    return "'" + name + "' is not a database instance of this node's configuration";
}

}  // namespace

// An empty string means that the records may be written, and an empty list gives it too. Otherwise
// the text describes the first bad record and completes the caller's refusal message.
std::string services_request_fault(const std::vector<ServiceRecord> &records) {
    OwnConfigScope own;
    for (const ServiceRecord &r : records) {
        std::string name = r.name;
        if (mondra_rq7_is_instance_configured(name.data()) != 1) return not_an_instance(r.name);
        // At most five digits keep atol far from overflow; the range test then rejects 0 and
        // values such as 70000. A port with other characters becomes 0 and fails the same test.
        bool digits = !r.port.empty() && r.port.size() <= 5;
        for (char c : r.port) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        long port = digits ? std::atol(r.port.c_str()) : 0;
        if (port < 1 || port > 65535)
            return "the port '" + r.port + "' of " + r.name + " is not a number from 1 to 65535";
        bool word = !r.proto.empty() && r.proto.size() <= SERVICES_PROTO_ARG_MAX;
        // The cast is needed because isalnum is undefined for most negative values, which a plain
        // char from 0x80 up can give.
        for (char c : r.proto) word = word && std::isalnum(static_cast<unsigned char>(c));
        if (!word)
            return "the protocol '" + r.proto + "' of " + r.name + " is not one word of at most " +
                   std::to_string(SERVICES_PROTO_ARG_MAX) + " letters and digits";
    }
    return "";
}

// Three things must agree: the instance is configured, home equals its HOME_FILESYSTEM value
// character for character (a trailing slash is enough to fail), and the entry is one of its
// labels, one blank and the instance's name. An empty string means accepted.
std::string rhosts_request_fault(const std::string &entry, const std::string &home, const std::string &instance) {
    OwnConfigScope own;
    std::string inst = instance;
    if (mondra_rq7_is_instance_configured(inst.data()) != 1) return not_an_instance(instance);
    char *configured = mondra_rq7_get_metadata(inst.data(), const_cast<char *>("HOME_FILESYSTEM"));
    // The lookup may give NULL, hence the test before the comparison. The string is this
    // function's to free, and freeing NULL does nothing.
    bool same_home = configured != nullptr && home == configured;
    std::free(configured);
    if (!same_home) return "it is not the home directory of instance " + instance + " in this node's configuration";
    // The whole strings are compared, so an extra blank or a second line in the entry makes it
    // fail; with no labels the loop ends at once and the entry is refused.
    for (const std::string &label : service_labels_of_instance(instance))
        if (entry == label + " " + instance) return "";
    return "the entry is not a service IP label of the instance's resource group, a blank and the instance's name";
}

// Returns 0 or -1. "/etc/services" is written under a name like "/etc/.services.XXXXXX", with the
// X's filled in by mkostemp; it has to be in the same directory because rename does not work
// across file systems.
int replace_file(const std::string &path, const std::string &text) {
    struct stat st {};
    bool exists = lstat(path.c_str(), &st) == 0;
    // lstat does not follow a symbolic link, so a link is refused here like a directory; the
    // rename would otherwise put a plain file in its place. Among the lstat errors, ENOENT alone
    // means a file still to be created.
    if (exists && !S_ISREG(st.st_mode)) return -1;
    if (!exists && errno != ENOENT) return -1;
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmp = dir + "." + base + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    bool ok = true;
    // mkostemp creates the file with mode 0600 for the running user, so the old owner and mode
    // have to be carried over. The owner goes first because a change of owner may clear the
    // set-user-ID and set-group-ID bits, which fchmod then sets again.
    if (exists) ok = fchown(fd, st.st_uid, st.st_gid) == 0 && fchmod(fd, st.st_mode & 07777) == 0;
    else ok = fchmod(fd, 0644) == 0;
    // The data must be on the disk before the rename, or a crash could leave the real name on a
    // file with missing content.
    ok = ok && write_all(fd, text) && fsync(fd) == 0;
    // close stands first in the expression, so the descriptor is closed after a failure as well,
    // and its own error counts.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return -1;
    }
    // The rename itself reaches the disk with its directory.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

}  // namespace mondra_rq7

extern "C" {

// Takes the first line with this identifier and returns 1 with *entry filled. A null argument, an
// unreadable file and no match all give 0 and leave *entry as it was. Texts too long for the
// entry's arrays are cut.
int mondra_get_inittab_entry(const char *identifier, t_inittab_entry *entry) {
    if (identifier == nullptr || entry == nullptr) return 0;
    std::string text;
    if (!read_regular(CL_ETC_INITTAB, &text)) return 0;
    for (const std::string &line : mondra_partition::split_lines(text)) {
        mondra_rq7::InittabLine e = mondra_rq7::read_inittab_line(line);
        if (e.fields < 1 || e.identifier != identifier) continue;
        *entry = t_inittab_entry{};
        std::snprintf(entry->identifier, sizeof entry->identifier, "%s", e.identifier.c_str());
        entry->runlevel = e.runlevel;
        std::snprintf(entry->action, sizeof entry->action, "%s", e.action.c_str());
        std::snprintf(entry->command, sizeof entry->command, "%s", e.command.c_str());
        return 1;
    }
    return 0;
}

// Replaces the fwc entry by one with the same run level and command and the action off. The entry
// is read first, because the delete removes what the new line is built from. The programs' exit
// codes are passed over: the file is read again and the action found there decides the result.
int mondra_rq7_disable_fwc(void) {
    t_inittab_entry e{};
    if (mondra_get_inittab_entry("fwc", &e) != 1) return 0;
    char off[1600];
    std::snprintf(off, sizeof off, "%s:%d:off:%s", e.identifier, e.runlevel, e.command);
    run_program({CL_BOOTENTRY_DELETE_PROG, e.identifier}, nullptr);
    run_program({CL_BOOTENTRY_CREATE_PROG, off}, nullptr);
    t_inittab_entry now{};
    return mondra_get_inittab_entry("fwc", &now) == 1 && std::strcmp(now.action, "off") == 0 ? 1 : 0;
}

int mondra_rq7_isFWCRunning(void) { return 1; }

// Runs the command of the inittab entry with -d. The entry is read anew, so after
// mondra_rq7_disable_fwc this relies on the command having been written back. Without an entry or
// a command nothing is run.
int mondra_rq7_stopFWC(void) {
    t_inittab_entry e{};
    if (mondra_get_inittab_entry("fwc", &e) != 1 || e.command[0] == '\0') return 0;
    char d[] = "-d";
    char *const argv[] = {e.command, d, nullptr};
    return exec_cmd(e.command, argv) == 1 ? 1 : 0;
}

// Looks for cmd as a substring of the third column of the package list and hands back the first
// match whole, as a copy the caller must free. mondra_rq7_disable_autostart runs that value as the
// program itself. With no match *path is left unchanged.
int mondra_rq7_get_bin_dir(char **path, const char *cmd) {
    if (path == nullptr || cmd == nullptr) return 0;
    std::string out;
    run_program({CL_QLSPKG_CMD, "-fc", "rq7*"}, &out);
    for (const std::string &line : mondra_partition::split_lines(out)) {
        std::vector<std::string> f = mondra_rq7::split_fields(line.substr(0, 1023), {1023, 1023, 1023});
        if (f.size() == 3 && f[2].find(cmd) != std::string::npos) {
            *path = strdup(f[2].c_str());
            return *path != nullptr ? 1 : 0;
        }
    }
    return 0;
}

int mondra_rq7_disable_autostart(const char *instance) {
    if (instance == nullptr) return 0;
    char *path = nullptr;
    if (mondra_rq7_get_bin_dir(&path, "rq7iset") != 1) return 0;
    const std::string prog = path;
    std::free(path);
    // sizeof counts the 21 fixed characters and the closing zero, 22 together, so path and
    // instance may have up to 4074 characters between them.
    if (prog.size() + std::strlen(instance) + sizeof " -i  RQ7AUTOSTART=OFF" > kCommandRoom) {
        trace("mondra_rq7_disable_autostart", __LINE__, "Command length exceeded MAXPATHLEN\n");
        return 0;
    }
    // The exit code is not used. The output of a second run, made without a setting, has to
    // contain the wanted value.
    run_program({prog, "-i", instance, "RQ7AUTOSTART=OFF"}, nullptr);
    std::string out;
    run_program({prog, "-i", instance}, &out);
    return out.find("RQ7AUTOSTART=OFF") != std::string::npos ? 1 : 0;
}

// A null protocol is passed on as an empty one, which matches whatever the entry has. The result
// is a count, so a name with a tcp and a udp line can give 2.
int mondra_remove_service_entry(const char *name, long port, const char *proto) {
    if (name == nullptr) return 0;
    return rewrite_services([&](const std::string &text) {
        return mondra_rq7::services_remove(text, name, port, proto ? proto : "");
    });
}

// Passes on the results of services_add, so compare with 1: a taken port gives -1, which counts as
// true in C.
int mondra_add_service_entry(const char *name, long port, const char *proto) {
    if (name == nullptr || proto == nullptr) return 0;
    return rewrite_services(
        [&](const std::string &text) { return mondra_rq7::services_add(text, name, port, proto); });
}

// Copies the content alone. Through replace_file an existing destination keeps its own owner and
// mode and a new one gets 0644, whatever the source has.
int cpfile(const char *source, const char *destination) {
    if (source == nullptr || destination == nullptr) return 0;
    std::string text;
    if (!read_regular(source, &text)) return 0;
    return mondra_rq7::replace_file(destination, text) == 0 ? 1 : 0;
}

// Success is judged by whether the file can still be opened, not by what unlink returns, so a file
// that was not there gives 1 as well.
int rmfile(const char *file) {
    if (file == nullptr) return 0;
    unlink(file);
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    close(fd);
    return 0;
}

// The structure is cleared before the first step that can fail, so after a 0 its fields are zero
// and not left from an earlier call. "--" keeps a name that begins with a dash from being read as
// an option.
int getFilesystemStat(const char *mntpt, t_filesystem_stat *stat) {
    if (stat == nullptr) return 0;
    std::memset(stat, 0, sizeof *stat);
    if (mntpt == nullptr || mntpt[0] == '\0') return 0;
    // The platform's report: "device 1K-blocks used available use% mount
    // point", the mount point last.
    std::string out;
    if (run_program({CL_DF_PROG, "-P", "--", mntpt}, &out) != 0) return 0;
    for (const std::string &line : mondra_partition::split_lines(out)) {
        char name[4097] = "";
        long long blocks = 0, used = 0, avail = 0;
        int pcnt = 0, consumed = 0;
        // The heading line drops out because its words do not read as numbers. %n is not counted
        // in the result, so 5 conversions can succeed without the percent sign; consumed then
        // stays 0. Otherwise it is the offset of the mount point, which is cut from the line whole
        // so that blanks inside it survive.
        if (std::sscanf(line.c_str(), "%4096s %lld %lld %lld %d%% %n", name, &blocks, &used, &avail, &pcnt,
                        &consumed) != 5 ||
            consumed <= 0)
            continue;
        std::string mount = line.substr(static_cast<size_t>(consumed));
        if (mount.find('/') == std::string::npos || mount.size() >= sizeof stat->mount_point) continue;
        std::snprintf(stat->name, sizeof stat->name, "%s", name);
        // 1024 blocks of 1K make one MB and the remainder is dropped: 5000 blocks give 4.
        stat->size_MB = blocks > 0 ? static_cast<int>(blocks / 1024) : static_cast<int>(blocks);
        stat->free_MB = avail > 0 ? static_cast<int>(avail / 1024) : static_cast<int>(avail);
        stat->pcnt_used = pcnt;
        std::snprintf(stat->mount_point, sizeof stat->mount_point, "%s", mount.c_str());
        stat->isMounted = 1;
        return 1;
    }
    return 0;
}

// The order matters: the entry is found, the file saved, and only then the entry rewritten. A node
// without an fwc entry leaves quietly, and a failed backup ends the action before the inittab is
// changed.
void mondra_CA_client_disable_fwc(int ca_id, CA_packed_data_struct **data) {
    const char *node = arg(data, CA_PACKED_MAIN_QUERY_NODENAME);
    if (node == nullptr) return invalid("nodename");
    t_inittab_entry e{};
    if (mondra_get_inittab_entry("fwc", &e) != 1) return;
    if (mondra_backup_file(CL_ETC_INITTAB, ca_id) != 0) return;
    ver_logAction_msg(7695, "Turning off the FWC in /etc/inittab on node: %s\n", node, nullptr, nullptr, nullptr);
    if (mondra_rq7_disable_fwc() != 1) {
        char wanted[1600];
        // Built from the entry read before the change, because the delete may have gone through
        // and the create failed, which leaves no entry to read.
        std::snprintf(wanted, sizeof wanted, "%s:%d:off:%s", e.identifier, e.runlevel, e.command);
        ver_logAction_error(7691, "Unable to change the /etc/inittab entry to disable the RQ7 fault monitor\n"
                                  "coordinator (FWC).  Please manually change the entry by running the command\n\n"
                                  "qbootedit \"%s\"\n",
                            wanted, nullptr, nullptr, nullptr);
        return;
    }
    if (mondra_rq7_isFWCRunning() == 1) {
        ver_logAction_msg(7692, "Stopping the fault watch coordinator process: %s on node: %s\n", e.command, node,
                          nullptr, nullptr);
        if (mondra_rq7_stopFWC() == 1)
            ver_logAction_warning(7693, "Failed to stop the fault watch coordinator on node: %s\n\nPlease run the "
                                        "command: %s -d to stop the fault watch coordinator.\n",
                                  node, e.command, nullptr, nullptr);
    }
}

// Missing arguments end the action without a message. The success reported is the value
// mondra_rq7_disable_autostart read back, not the exit code of the setting program.
void mondra_CA_client_disable_rq7autostart(int, CA_packed_data_struct **data) {
    const char *node = arg(data, CA_PACKED_MAIN_QUERY_NODENAME);
    const char *home = arg(data, CA_PACKED_RQ7_FILESYSTEM);
    const char *instance = arg(data, CA_PACKED_RQ7_INSTANCE);
    if (node == nullptr || home == nullptr || instance == nullptr) return;
    if (!mounted(home)) {
        ver_logAction_error(7696, "The RQ7 KMW instance home directory %s is not mounted on node: %s\n", home, node,
                            nullptr, nullptr);
        return;
    }
    if (mondra_rq7_disable_autostart(instance) == 1)
        ver_logAction_msg(7698, "RQ7 instance: %s autostart was successfully disabled on node: %s\n", instance, node,
                          nullptr, nullptr);
    else
        ver_logAction_error(7697, "Unable to set RQ7AUTOSTART for instance: %s on node: %s to NO.\n\nThe instance "
                                  "will continue to startup on node startup.  To manually\ndisable autostart run the "
                                  "rq7iset -i %s RQ7AUTOSTART=NO command\nas the instance owner, or the root "
                                  "user.\n\n",
                            instance, node, instance, nullptr);
}

// The file is not opened for writing until the arguments, the configuration, the home directory,
// the file's type and the backup have all passed. The line is appended in place, so the lines
// already there stay.
void mondra_CA_client_update_instance_rhosts(int ca_id, CA_packed_data_struct **data) {
    const char *entry = arg(data, CA_PACKED_RQ7_RHOST_ENTRY);
    const char *home = arg(data, CA_PACKED_RQ7_RHOST_INSTANCE_HOMEDIR);
    const char *instance = arg(data, CA_PACKED_RQ7_RHOST_INSTANCE);
    const char *node = arg(data, CA_PACKED_MAIN_QUERY_NODENAME);
    if (entry == nullptr || home == nullptr || instance == nullptr || node == nullptr) return;
    // Remote-shell trust is granted only as this node's configuration has
    // it: the instance's own home and one of its group's service labels.
    std::string fault = mondra_rq7::rhosts_request_fault(entry, home, instance);
    if (!fault.empty()) {
        ver_logAction_error(MONDRA_MSG_NOENTRY, "Refusing the entry '%s' for %s/.rhosts on node %s: %s.\n", entry,
                            home, node, fault.c_str());
        return;
    }
    if (!mounted(home)) {
        ver_logAction_error(7696, "The RQ7 KMW instance home directory %s is not mounted on node: %s\n", home, node,
                            nullptr, nullptr);
        return;
    }
    const std::string file = std::string(home) + "/.rhosts";
    struct stat st {};
    // Two cases go on: a regular file, or ENOENT for a file still to be created. A link, a
    // directory or another lstat error ends the action before the backup.
    if (lstat(file.c_str(), &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT) {
        ver_logAction_error(7705, "Unable to open file: %s on node: %s\n", file.c_str(), node, nullptr, nullptr);
        return;
    }
    if (mondra_backup_file(file.c_str(), ca_id) != 0) return;
    // The path could have changed since lstat, so O_NOFOLLOW and the fstat below test the file
    // actually opened. Mode 0600 applies when the file is created here; an existing one keeps its
    // mode.
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ok = ok && write_all(fd, std::string(entry) + "\n");
    if (fd >= 0) ok = close(fd) == 0 && ok;
    if (ok)
        ver_logAction_msg(7704, "Adding entry: '%s' to RQ7 KMW instance: %s ~/.rhosts file on node: %s\n", entry,
                          instance, node, nullptr);
    else
        ver_logAction_error(7705, "Unable to open file: %s on node: %s\n", file.c_str(), node, nullptr, nullptr);
}

// A string without one well-formed record gives an empty list, which passes the check and changes
// nothing, though the backup is still taken.
void mondra_CA_rq7_client_update_etc_services(int ca_id, CA_packed_data_struct **data) {
    const char *services = arg(data, CA_PACKED_RQ7_ETC_SERVICES);
    const char *node = arg(data, CA_PACKED_MAIN_QUERY_NODENAME);
    if (services == nullptr) return invalid("ca_services");
    if (node == nullptr) return invalid("nodename");
    const std::vector<mondra_rq7::ServiceRecord> records = mondra_rq7::read_service_records(services);
    // Only the entries of this node's own database instances, checked
    // before anything is touched: a peer cannot move or remove another
    // service's entry.
    std::string fault = mondra_rq7::services_request_fault(records);
    if (!fault.empty()) {
        ver_logAction_error(MONDRA_MSG_NOENTRY, "Refusing the %s entries on node %s: %s.\n", CL_ETC_SERVICES, node,
                            fault.c_str(), nullptr);
        return;
    }
    if (mondra_backup_file(CL_ETC_SERVICES, ca_id) != 0) return;
    // The removals and additions are made on the text and written as one
    // new file: an entry is removed only together with the addition that
    // replaces it.
    std::string text;
    // Stays 0 when the file cannot be read or replaced, so the loop below reports the first record
    // as failed.
    size_t added = 0;
    if (read_regular(CL_ETC_SERVICES, &text)) {
        mondra_rq7::Rewrite r = mondra_rq7::services_update(text, records);
        // Nothing needs writing when the entries already stood as wanted; r.result counts them all
        // the same.
        if (r.text == text || mondra_rq7::replace_file(CL_ETC_SERVICES, r.text) == 0)
            added = static_cast<size_t>(r.result);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const mondra_rq7::ServiceRecord &r = records[i];
        // The records before added are in the file, and this is the first that is not. With three
        // records and added at 1 the log has one PASSED, one FAILED and no word on the third.
        if (i == added) {
            ver_logAction_error(7717, "Unable to add /etc/service entry '%s\t%s/%s' on node: %s: FAILED\nPlease check "
                                      "to ensure there are no other service entries with the same port.\n",
                                r.name.c_str(), r.port.c_str(), r.proto.c_str(), node);
            return;
        }
        ver_logAction_msg(7718, "Adding /etc/service entry '%s\t%s/%s' to node: %s: PASSED\n", r.name.c_str(),
                          r.port.c_str(), r.proto.c_str(), node);
    }
}

}  // extern "C"
