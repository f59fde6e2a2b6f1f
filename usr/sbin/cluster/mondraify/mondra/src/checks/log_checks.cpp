// Rows 51 and 72: the cluster log directories on every node and the files
// of the file collections.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mondra_collectors.h"
#include "mondra_file_checks.h"
#include "mondra_globals.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

extern "C" {

// Checks, node by node, that the directory of each configured cluster log is absolute, writable
// and on a local file system with enough room, and that files named in file collections exist and
// are not empty. For the logs, getLogCollectorData finds the line a node returned,
// mondra_parse_journal_line turns it into a journal_write_data, and ver_resource_chk_clusterlogs
// picks the message from its fields. Space is judged twice, per log and then per device, against
// the megabytes in this table, which ends at the row with a null name. The log check reads data
// already gathered from the nodes, so the collectors have to run first.
const ORVEXlog_size ORVEXlog_sizes[] = {
    {"pilotd.debug", 2},      {"cluster.log", 2},       {"cluster.mmddyyyy", 2}, {"velqo.log", 2},
    {"emuorvex.out", 2},      {"orvex.out", 14},        {"uptime_report.log", 2}, {"mondraify.log", 25},
    {"nodelinkd.log", 2},     {"nodelinkddiag.log", 25}, {"setup_wizard.log", 2}, {"clutils.log", 2},
    {"fault_drill.log", 2},   {"autoverify.log", 2},    {"qa.log", 2},            {"pilotd.debug.long", 2},
    {"velqo.log.long", 2},    {"velqo.log.remote", 2},  {"statusd.log", 2},       {"migration.log", 2},
    {nullptr, 0},
};

}  // extern "C"

namespace {

// One file-system device of a node and the logs on it (no fixed limit).
struct LogDevice {
    std::string name;
    // Free space in KB as given by the first log found on this device; later logs on the same
    // device do not change it.
    unsigned free_kb = 0;
    // Sum in MB of the recommended sizes of the logs placed here, so free_kb has to be divided by
    // 1024 before the two are compared.
    unsigned required_mb = 0;
    std::vector<std::pair<std::string, std::string>> logs;  // directory, log name
};

const ORVEXlog_size &size_of(const char *log) {
    // A name that is not in the table stops at the last row, which has a null name and 0 MB.
    // Callers must test the name before printing it; adding the 0 MB to a total changes nothing.
    const ORVEXlog_size *row = ORVEXlog_sizes;
    while (row->name != nullptr && std::strcmp(row->name, log) != 0) ++row;
    return *row;
}

// A log directory on a file system that is not local: warning (remote
// allowed) or error N with its arguments in the places its text gives them.
void not_local(const journal_write_data &d, const char *node) {
    const char *dir = d.path, *log = d.name, *dev = d.device;
    // Only a remote value of 1 softens the report to a warning; 0 and the -1 of an unreadable word
    // both give an error.
    const bool warn = d.remote == 1;
    // The same literal text either way; only its kind differs.
    void (*report)(int, const char *, ...) = warn ? ver_warning : ver_error;
    switch (d.is_log_dir_local) {
    case 1:
        // This text names the node before the log file, while the other three name it after, so
        // the argument order differs here.
        report(396, "The directory %s, on node %s\nspecified for log file %s, \nis part of the AFS-mounted "
                    "filesystem %s.\n", dir, node, log, dev);
        break;
    case 2:
        report(397, "The directory %s,\nspecified for log file %s, on node %s\nis part of the DFS-mounted "
                    "filesystem %s.\n", dir, log, node, dev);
        break;
    case 3:
        report(398, "The directory %s,\nspecified for log file %s, on node %s\nis part of the NFS-mounted "
                    "filesystem %s.\n", dir, log, node, dev);
        break;
    default:
        // Reached with the value 4, since the caller passes on only 1 to 4.
        report(399, "The directory %s,\nspecified for log file %s, on node %s\nis part of the filesystem %s, "
                    "which is managed by ORVEX.\n", dir, log, node, dev);
        break;
    }
    if (warn)
        ver_msg(401, "As a result, it could unexpectedly become unavailable.\n");
    else
        ver_msg(400, "Therefore, it cannot be used for this purpose.");
}

void missing_dir(const char *path, const char *node) {
    ver_error(390, "The log directory %s does not exist\nor is not writable on node: %s.\nPlease create this "
                   "directory and run this command again. \nNote: You must create this directory locally on all "
                   "nodes\nfor proper functionality.\n",
              path, node);
}

}  // namespace

extern "C" {

// Gives 0 for false, 1 for true and -1 for null or any other spelling, upper case included, so
// that a caller can tell an unreadable word from a real false.
int getBoolFromString(const char *string) {
    if (string == nullptr) return -1;
    if (std::strcmp(string, "false") == 0) return 0;
    if (std::strcmp(string, "true") == 0) return 1;
    return -1;
}

// Returns 1 and fills d when the first field of the line is exactly logname; otherwise returns 0
// and leaves d as it was.
int mondra_parse_journal_line(const char *line, const char *logname, journal_write_data *d) {
    if (line == nullptr || logname == nullptr) return 0;
    const char *colon = std::strchr(line, ':');
    size_t first = colon ? static_cast<size_t>(colon - line) : std::strlen(line);
    if (first > 1023) first = 1023;
    // Length and text must both agree, so a line for pilotd.debug.long (17 characters) is not
    // taken for pilotd.debug (12), although it begins with the same text.
    if (std::strlen(logname) != first || std::strncmp(line, logname, first) != 0) return 0;
    *d = journal_write_data{};
    // Ten characters plus the terminator, to match the %10 widths in the scan; change both
    // together. They start empty so that a field the scan never reaches is read as neither true
    // nor false.
    char remote[11] = "", rdwr[11] = "", kind[11] = "";
    // Each bracket conversion needs at least one character, so an empty field ends the scan there
    // and the later fields keep their initial values.
    std::sscanf(line, "%32[^:]:%1024[^:]:%10[^:]:%10[^:]:%10[^:]:%1024[^:]:%d:%d:", d->name, d->path, remote, rdwr,
                kind, d->device, &d->is_log_dir_local, &d->fs_free_space);
    d->remote = getBoolFromString(remote);
    d->rdwr = getBoolFromString(rdwr);
    d->path_type = std::strcmp(kind, "absolute") == 0 ? 1 : std::strcmp(kind, "relative") == 0 ? 2 : 0;
    return 1;
}

// Takes the first line of the node's journal-write output that belongs to logname. Returns 0 with
// data filled, or -1 with data unchanged when the lines run out.
int getLogCollectorData(global_data *g_data, int node, const char *logname, journal_write_data *data) {
    char line[MONDRA_JOURNAL_LINE];
    // The offset returned by one mondra_dgets call is the starting point of the next; zero or less
    // ends the loop.
    for (int off = 0;
         (off = mondra_dgets(g_data, line, off, sizeof line, node, COLLECTOR_COMMAND_JOURNAL_WRITE)) > 0;)
        if (mondra_parse_journal_line(line, logname, data)) return 0;
    return -1;
}

void ver_resource_chk_clusterlogs(global_data *gd) {
    if (snapshot == 1) return;
    MondraObjects<ORVEXlogs> logs("ORVEXlogs", "");
    ver_logmsg(80, "\nVerifying Cluster Log Directories\n\n");
    if (logs.count == 0) {
        ver_error(391, "The ORVEXlogs VYR either does not exist, or is empty.\n");
        return;
    }
    ver_logmsg(389, "Recommended disk space required for logs (upper limit):\n");
    for (const ORVEXlog_size *row = ORVEXlog_sizes; row->name != nullptr; ++row)
        ver_logmsg(0, "%-32s%2d MB\n", row->name, row->megabytes);
    for (int i = 0; i < gd->number_of_nodes; ++i) {
        const char *node = gd->nodedata[i]->nodename;
        ver_logmsg(81, "\nVerifying cluster log directories on node: %1$s\n\n", node);
        ver_logmsg(652, "\nVerifying that log dirs are valid\n");
        std::vector<LogDevice> devices;
        std::vector<std::string> reported;  // directories reported missing on this node
        for (const ORVEXlogs &l : logs) {
            journal_write_data d{};
            if (getLogCollectorData(gd, i, l.name, &d) != 0) {
                ver_error(13, "Internal Error\nNo data collected from node: %s\n", node);
                mondra_collector_cause(gd, i, COLLECTOR_COMMAND_JOURNAL_WRITE);
                // One log without data ends the loop for this node, but the devices gathered up to
                // here are still totalled below.
                break;
            }
            ver_logmsg(MONDRA_MSG_NOENTRY2, "%s", l.name);
            // The tests run from path form to access to kind of file system, and the first one
            // that fails decides the message for this log.
            if (d.path_type != 1) {
                ver_log_pass_fail(0);
                ver_error(394, "The directory %s,\nspecified for log file %s, \nis not an absolute path (does not "
                               "begin with '/').\n",
                          d.path, d.name);
            } else if (d.rdwr != 1) {
                ver_log_pass_fail(0);
                bool again = false;
                // Logs may share a directory, so a path already reported on this node is marked as
                // failed again without repeating the long message.
                for (const std::string &r : reported) again = again || r == d.path;
                if (!again) {
                    missing_dir(d.path, node);
                    reported.emplace_back(d.path);
                }
            } else if (d.is_log_dir_local == 0) {
                ver_log_pass_fail(1);
                const ORVEXlog_size &row = size_of(l.name);
                // Whole megabytes, rounded down: 3000 KB gives 2 MB, which still meets a 2 MB
                // recommendation because only a smaller value warns.
                int free_mb = d.fs_free_space / 1024;
                if (row.name != nullptr && free_mb < row.megabytes)
                    ver_warning(653, "There is %d MB of available space remaining for\npath %s on node: %s\nThis is "
                                     "below the recommended filesystem space of %d MB for log file %s.\n\n",
                                free_mb, d.path, node, row.megabytes, row.name);
                ver_logmsg(395, "%-20s%2.0f MB disk space remaining on node %s.\n", l.name,
                           static_cast<double>(free_mb), node);
                LogDevice *dev = nullptr;
                for (LogDevice &e : devices)
                    if (e.name == d.device) dev = &e;
                if (dev == nullptr) {
                    devices.push_back(LogDevice{d.device, static_cast<unsigned>(d.fs_free_space), 0, {}});
                    // Taken after push_back, which may move the elements. The pointer is looked up
                    // anew for each log, so none is kept across a later push.
                    dev = &devices.back();
                }
                // The total can fail where each log passes alone: with 30 MB free, cluster.log
                // (2), orvex.out (14) and mondraify.log (25) each fit, but together they need 41
                // MB.
                dev->required_mb += static_cast<unsigned>(row.megabytes);
                dev->logs.emplace_back(d.path, l.name);
            } else if (d.is_log_dir_local >= 1 && d.is_log_dir_local <= 4) {
                ver_log_pass_fail(0);
                not_local(d, node);
            } else {
                ver_log_pass_fail(0);
                missing_dir(d.path, node);
            }
        }
        for (const LogDevice &dev : devices) {
            int free_mb = static_cast<int>(dev.free_kb / 1024);
            if (static_cast<unsigned>(free_mb) >= dev.required_mb) continue;
            ver_logmsg(MONDRA_MSG_NOENTRY2, "\n\n");
            ver_warning(7846, "There is %1$d MB of available space remaining on\nfilesystem device: %2$s   on node: "
                              "%3$s\nThis is less than the recommended available space of %4$d MB for the log "
                              "file(s)\non that filesystem:\n\n",
                        free_mb, dev.name.c_str(), node, static_cast<int>(dev.required_mb));
            for (const auto &[path, name] : dev.logs)
                ver_logmsg(MONDRA_MSG_NOENTRY2, "+ %s/%s\n", path.c_str(), name.c_str());
        }
    }
}

void ver_chk_filecollection(global_data *gd) {
    {
        MondraObjects<ORVEXfilecollection> collections("ORVEXfilecollection", "");
        for (const ORVEXfilecollection &c : collections) {
            if (std::strcmp(c.name, "ORVEX_Files") == 0) continue;
            // A query per collection, because a collection with no files leaves no trace in the
            // full file list read further down.
            MondraObjects<ORVEXfcfile> files("ORVEXfcfile", vyr::crit_equal("fc_name", c.name).c_str());
            if (files.count == 0) ver_warning(7638, "File collection %s does not contain any files.\n", c.name);
        }
    }
    MondraObjects<ORVEXfcfile> files("ORVEXfcfile", "");
    if (files.count == 0) return;
    ver_logmsg(7634, "Verifying File Collection files.\n");
    for (int i = 0; i < gd->number_of_nodes; ++i) {
        const char *node = gd->nodedata[i]->nodename;
        for (const ORVEXfcfile &f : files) {
            // Zero is taken to mean that the file is absent and has to be tested first: the
            // not-empty bit is clear then too, and a missing file would be reported as empty.
            int flags = check_file_stats(f.name, gd, i);
            if (flags == 0)
                ver_warning(7635, "File %s in collection %s does not exist on node %s.\n", f.name, f.fc_name, node);
            else if (!(flags & FILE_STAT_NOT_EMPTY))
                ver_warning(7636, "File %s in collection %s is empty on node %s.\n", f.name, f.fc_name, node);
        }
    }
}

}  // extern "C"
