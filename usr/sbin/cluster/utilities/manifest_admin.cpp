// manifest_admin: file collections, their member files and the period of
// their automatic propagation.
//
//   manifest_admin [-d vyrdir] -o coll -a name xdescription yes|no yes|no
//   manifest_admin [-d vyrdir] -o coll -c name xnewname xdescription yes|no yes|no
//   manifest_admin [-d vyrdir] -o coll -r name
//   manifest_admin [-d vyrdir] -o file -a|-r collection path ...
//   manifest_admin [-d vyrdir] -o file -l collection
//   manifest_admin [-d vyrdir] -o time -c minutes
//   manifest_admin [-d vyrdir] -u
//
// The operation option is the last one: every word after it is a
// parameter.  The object word may be shortened ("c", "co" ...).  The special
// collection "ORVEX_Files" is neither renamed nor removed and its members
// are not changed here.  A rename with its members and a removal with its
// members are one write scope each, and so are the paths one -a or -r of
// files takes; -u drops the recorded modification times of paths no
// collection holds any more.  The timer row lives in the daemon's own
// configuration directory.
//
// Statuses: 0; 1 usage, refusals, a list that cannot be read; 255 a wrong
// number of parameters for a collection or the period, database failures.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_filecoll.h"
#include "clcmd.h"
#include "clgroup.h"
#include "cl_objects.h"
#include "clreadcf.h"
#include "nodelinkd_common.h"
#include "orvex_classes.h"

namespace {

constexpr int kSet = 17;
const char *m(int number, const char *text) { return clcmd::ulabel(kSet, number, text); }
const char *t(const char *text) { return m(clgroup::kNoNumber, text); }

constexpr const char kSpecial[] = NLK_SPECIAL_FILECOLL;
const char *g_prog = "manifest_admin";  // the program name of the messages
constexpr const char kTimerName[] = "file_collections_auto_prop";
constexpr int kMinMinutes = 10, kMaxMinutes = 1440;
constexpr size_t kNameMax = sizeof(ORVEXfilecollection::name) - 1;                // 32
constexpr size_t kDescriptionMax = sizeof(ORVEXfilecollection::description) - 1;  // 100
constexpr size_t kPathMax = sizeof(ORVEXfcfile::name) - 1;                        // 1024

enum Op { kNone = 0, kAdd = 1, kChange = 2, kRemove = 3, kList = 4 };

using Params = std::vector<std::string>;

// ---- What the operations share ------------------------------------------------
int db_failed() {
    std::fprintf(stderr, "%s\n", clcmd::db_text());
    return clcmd::kFailed;
}

// 1 when the collection is stored, 0 when not, -1 on a database failure.
int collection_exists(const std::string &name, ORVEXfilecollection *out = nullptr) {
    std::vector<ORVEXfilecollection> rows;
    std::string crit = vyr::crit_equal("name", name);
    if (clcmd::read_objects(&ORVEXfilecollection_CLASS, crit.c_str(), rows) != 0) return -1;
    if (!rows.empty() && out != nullptr) *out = rows[0];
    return rows.empty() ? 0 : 1;
}

// kGoOn when the collection is stored (and not the special one when
// `changeable`), else the status after the message.
int existing(const std::string &name, bool changeable, ORVEXfilecollection *out = nullptr) {
    int found = collection_exists(name, out);
    if (found < 0) return db_failed();
    if (found == 0) {
        clcmd::usay(stderr, kSet, 3, "ERROR: A File Collection %s has not been defined.\n", name.c_str());
        return clcmd::kInvalid;
    }
    if (changeable && name == kSpecial) {
        clcmd::uputs(stderr, kSet, 4,
                     "ERROR: Special file collection ORVEX_Files can be neither renamed, nor deleted. The list of "
                     "files in this file collection can not be changed. If you wish to modify what ORVEX_Files "
                     "contains, it is recommended to disable all propagation under the ORVEX_Files collection, "
                     "and create a new file collection that contains the subset of files that you want.\n");
        return clcmd::kInvalid;
    }
    return clgroup::kGoOn;
}

// "yes" 1, "no" 0; anything else is refused (nothing is stored).
bool yes_no(const std::string &word, short &flag) {
    if (word == "yes" || word == "no") {
        flag = word == "yes" ? 1 : 0;
        return true;
    }
    clcmd::usay(stderr, kSet, clgroup::kNoNumber, "Parameters %s must be \"yes\" or \"no\" only.\n", word.c_str());
    return false;
}

// The description and the flags of a collection row; kGoOn or 1.
int fill(ORVEXfilecollection &row, const std::string &description, const std::string &sync,
         const std::string &autoprop) {
    const std::string text = description.empty() ? "" : description.substr(1);
    if (text.size() > kDescriptionMax) {
        clcmd::usay(stderr, kSet, clgroup::kNoNumber, "ERROR: The description of a File Collection may have at most %d characters.\n",
                     static_cast<int>(kDescriptionMax));
        return clcmd::kInvalid;
    }
    clcmd::put(row.description, text);
    if (!yes_no(sync, row.prop_sync) || !yes_no(autoprop, row.prop_auto)) return clcmd::kInvalid;
    return clgroup::kGoOn;
}

// A collection name that fits its field and passes the name rule; else
// false after the message.  A longer name would be stored cut, under a
// name other than the one the duplicate check looked for.
bool valid_name(const std::string &name) {
    if (name.size() > kNameMax) {
        clcmd::usay(stderr, kSet, clgroup::kNoNumber, "ERROR: The File Collection name %s is longer than %d characters.\n", name.c_str(),
                     static_cast<int>(kNameMax));
        return false;
    }
    return cl_name_invalid(name.c_str()) == 0;
}

// ---- Collections ----------------------------------------------------------------
int coll_add(const Params &p) {
    if (p.size() != 4) {
        clcmd::uputs(stderr, kSet, clgroup::kNoNumber,
                     "To add the file collection, specify its parameters - name, description, flags to propagate "
                     "during cluster synchronization and automatically.\n");
        return clcmd::kFailed;
    }
    if (!valid_name(p[0])) return clcmd::kInvalid;
    int found = collection_exists(p[0]);
    if (found < 0) return db_failed();
    if (found > 0) {
        clcmd::usay(stderr, kSet, 2, "ORVEX File Collection %s already exists.\n", p[0].c_str());
        return clcmd::kInvalid;
    }
    ORVEXfilecollection row{};
    clcmd::put(row.name, p[0]);
    int rc = fill(row, p[1], p[2], p[3]);
    if (rc >= 0) return rc;
    if (vyr_add_obj(&ORVEXfilecollection_CLASS, &row) < 0) return db_failed();
    return clcmd::kOk;
}

int coll_change(const Params &p) {
    if (p.size() != 5) {
        clcmd::uputs(stderr, kSet, clgroup::kNoNumber,
                     "To change the file collection, specify its parameters - old name, new name, description, flags "
                     "to propagate during cluster synchronization and automatically.\n");
        return clcmd::kFailed;
    }
    const std::string &old = p[0];
    ORVEXfilecollection row{};
    int rc = existing(old, false, &row);
    if (rc >= 0) return rc;
    std::string name = old;
    if (p[1].size() > 1) {
        if (old == kSpecial) return existing(old, true);
        name = p[1].substr(1);
        if (!valid_name(name)) return clcmd::kInvalid;
        if (name != old) {
            int found = collection_exists(name);
            if (found < 0) return db_failed();
            if (found > 0) {
                clcmd::usay(stderr, kSet, 2, "ERROR: ORVEX File Collection %s already exists.\n", name.c_str());
                return clcmd::kInvalid;
            }
        }
    }
    rc = fill(row, p[2], p[3], p[4]);
    if (rc >= 0) return rc;
    clcmd::put(row.name, name);
    // The collection and its members change together.
    clstage::Stage scope;
    if (scope.begin({&ORVEXfilecollection_CLASS, &ORVEXfcfile_CLASS}) != 0 ||
        vyr_change_obj(&ORVEXfilecollection_CLASS, &row) != 0)
        return db_failed();
    if (name != old) {
        std::vector<ORVEXfcfile> members;
        std::string crit = vyr::crit_equal("fc_name", old);
        if (clcmd::read_objects(&ORVEXfcfile_CLASS, crit.c_str(), members) != 0) return db_failed();
        for (ORVEXfcfile &f : members) {
            clcmd::put(f.fc_name, name);
            if (vyr_change_obj(&ORVEXfcfile_CLASS, &f) != 0) return db_failed();
        }
    }
    if (scope.commit() != 0) return db_failed();
    return clcmd::kOk;
}

int coll_remove(const Params &p) {
    if (p.size() != 1) {
        clcmd::uputs(stderr, kSet, clgroup::kNoNumber,
                     "To delete a file collection, specify just one parameter - name of the file collection to "
                     "delete.\n");
        return clcmd::kFailed;
    }
    const std::string &name = p[0];
    int rc = existing(name, true);
    if (rc >= 0) return rc;
    clcmd::usay(stdout, kSet, 13, "Removing files from ORVEX File Collection %s...\n", name.c_str());
    std::string told;
    clstage::Stage scope;
    if (scope.begin({&ORVEXfilecollection_CLASS, &ORVEXfcfile_CLASS}) != 0) return db_failed();
    std::vector<ORVEXfcfile> members;
    std::string crit = vyr::crit_equal("fc_name", name);
    if (clcmd::read_objects(&ORVEXfcfile_CLASS, crit.c_str(), members) != 0 ||
        del_objects(&ORVEXfcfile_CLASS, crit.c_str()) != 0)
        return db_failed();
    for (const ORVEXfcfile &f : members)
        told += clmsg::format(CL_UTILITIES_CAT, kSet, 12, "File %s has been removed from ORVEX File Collection.\n",
                              clcmd::text_of(f.name).c_str());
    crit = vyr::crit_equal("name", name);
    if (del_objects(&ORVEXfilecollection_CLASS, crit.c_str()) != 0 || scope.commit() != 0) return db_failed();
    std::fputs(told.c_str(), stdout);
    clcmd::usay(stdout, kSet, 14, "ORVEX File Collection %s has been removed.\n", name.c_str());
    return clcmd::kOk;
}

int collections(Op op, const Params &p) {
    switch (op) {
        case kAdd: return coll_add(p);
        case kChange: return coll_change(p);
        case kRemove: return coll_remove(p);
        default:
            clcmd::uputs(stderr, kSet, clgroup::kNoNumber, "Unsupported operation with file collections.\n");
            return clcmd::kInvalid;
    }
}

// ---- Member files ---------------------------------------------------------------
// The message of a path that cl_filecoll_checkfile refuses by its name,
// naming the rule it breaks; 1.
int refuse_name(const std::string &path) {
    const char *why = nullptr;
    static_assert(FC_PATH_MAX == 1001 && FC_RECORD_MAX == 1023, "the text names the limits");
    if (path.size() > FC_PATH_MAX)
        why = "File names hold at most 1001 characters: a node reads at most 1023 characters of a file's record, "
              "and the file's numbers and the record's marks take at least 22 of them.";
    else if (path.find_first_of(",]\n") != std::string::npos)
        why = "File names may not hold ',', ']' or a line end.";
    else if (path.rfind(NLK_FILECOLL_HW_PREFIX, 0) == 0)
        why = "The device classes under '" NLK_FILECOLL_HW_PREFIX "' are never propagated.";
    if (why == nullptr)
        clcmd::usay(stderr, kSet, 5, "ERROR: The file name %s is not valid.  File names must begin with '/', but not with "
                          "'/proc/'.\n",
                     path.c_str());
    else
        clcmd::fprintf_shown(stderr, "ERROR: The file name %s is not valid.  %s\n", path.c_str(), why);
    return clcmd::kInvalid;
}

// One path into the collection; 0, or 1 after its message.
int add_file(const std::string &coll, const std::string &path, const std::string &node) {
    std::vector<ORVEXfcfile> held;
    std::string crit = vyr::crit_equal("name", path);
    if (clcmd::read_objects(&ORVEXfcfile_CLASS, crit.c_str(), held) != 0) return db_failed();
    if (!held.empty()) {
        clcmd::usay(stderr, kSet, 6, "ERROR: File %1$s has already been defined in File Collection %2$s.\n",
                     path.c_str(), clcmd::text_of(held[0].fc_name).c_str());
        return clcmd::kInvalid;
    }
    std::string copy = path;
    int state = path.size() > kPathMax ? FC_NAME : cl_filecoll_checkfile(copy.data());
    switch (state) {
        case FC_FILEOK: {
            // Carried only when the record of the file as it is fits a
            // node's line: its size, mode, owner, group and time count.
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) break;
            const std::size_t length = cl_filecoll_record_length(path.c_str(), &st);
            if (length <= FC_RECORD_MAX) break;
            clcmd::fprintf_shown(stderr,
                                 "ERROR: File %s cannot be propagated: its file record, with the file's size, "
                                 "mode, owner, group and modification time, would hold %zu characters, more than "
                                 "the %d a node reads.\n",
                                 path.c_str(), length, FC_RECORD_MAX);
            return clcmd::kInvalid;
        }
        case FC_NAME: return refuse_name(path);
        case FC_NOFILE:
            clcmd::usay(stderr, kSet, 7, "ERROR: File %1$s in File Collection %2$s does not exist on node %3$s.\n",
                         path.c_str(), coll.c_str(), node.c_str());
            return clcmd::kInvalid;
        case FC_NOTREG:
            clcmd::usay(stderr, kSet, 9, "ERROR: File %1$s in File Collection %2$s is not a regular file on node %3$s.\n",
                         path.c_str(), coll.c_str(), node.c_str());
            return clcmd::kInvalid;
        case FC_EMPTY:
            clcmd::usay(stderr, kSet, 8, "ERROR: File %1$s in File Collection %2$s is empty on node %3$s.\n",
                         path.c_str(), coll.c_str(), node.c_str());
            return clcmd::kInvalid;
        default: return clcmd::kInvalid;
    }
    ORVEXfcfile row{};
    clcmd::put(row.fc_name, coll);
    clcmd::put(row.name, path);
    if (vyr_add_obj(&ORVEXfcfile_CLASS, &row) < 0) return db_failed();
    return clcmd::kOk;
}

// One path out of the collection; 0, or 1 when it was no member.
int remove_file(const std::string &coll, const std::string &path) {
    std::string crit = vyr::crit_equal("fc_name", coll) + " AND " + vyr::crit_equal("name", path);
    std::vector<ORVEXfcfile> held;
    if (clcmd::read_objects(&ORVEXfcfile_CLASS, crit.c_str(), held) != 0) return db_failed();
    if (held.empty()) {
        clcmd::usay(stderr, kSet, clgroup::kNoNumber, "ERROR: File %1$s is not a member of File Collection %2$s.\n", path.c_str(),
                     coll.c_str());
        return clcmd::kInvalid;
    }
    if (del_objects(&ORVEXfcfile_CLASS, crit.c_str()) != 0) return db_failed();
    clcmd::usay(stderr, kSet, 12, "File %s has been removed from ORVEX File Collection.\n", path.c_str());
    return clcmd::kOk;
}

int list_files(const std::string &coll) {
    char **list = nullptr;
    int count = 0;
    if (coll == kSpecial) {
        count = cl_filecoll_get_special_file_list(&list);
    } else {
        std::string name = coll;
        char *names[] = {name.data()};
        count = cl_filecoll_get_file_list(names, 1, &list);
    }
    if (count < 0) {
        clcmd::usay(stderr, kSet, clgroup::kNoNumber, "%s: Could not retrieve the list of files for listFiles!\n", g_prog);
        return clcmd::kInvalid;
    }
    for (int i = 0; i < count && list != nullptr; ++i) clcmd::printf_shown("%s\n", list[i]);
    std::free(list);
    return clcmd::kOk;
}

int files(Op op, const Params &p, const std::string &node) {
    if (op == kList) {
        if (p.size() != 1) {
            clcmd::uputs(stderr, kSet, clgroup::kNoNumber,
                         "To list files in file collection, specify one parameter - name of the file collection.\n");
            return clcmd::kInvalid;
        }
        int rc = existing(p[0], false);
        return rc >= 0 ? rc : list_files(p[0]);
    }
    if (op != kAdd && op != kRemove) {
        clcmd::usay(stderr, kSet, clgroup::kNoNumber, "%s: Unsupported operation with files - %d.\n", g_prog, static_cast<int>(op));
        return clcmd::kInvalid;
    }
    if (p.size() < 2) {
        std::fputs(op == kAdd ? t("To add files to file collection, specify enough parameters - name, of the file "
                                  "collection and at least one file.\n")
                              : t("To remove files from file collection, specify enough parameters - name of the "
                                  "file collection and at least one file.\n"),
                   stderr);
        return clcmd::kInvalid;
    }
    int rc = existing(p[0], true);
    if (rc >= 0) return rc;
    // The paths taken land together: one write scope over the members.
    clstage::Stage scope;
    if (scope.begin({&ORVEXfcfile_CLASS}) != 0) return db_failed();
    int result = clcmd::kOk;
    bool changed = false;
    for (size_t i = 1; i < p.size(); ++i) {
        rc = op == kAdd ? add_file(p[0], p[i], node) : remove_file(p[0], p[i]);
        if (rc == clcmd::kFailed) return rc;
        if (rc != clcmd::kOk) result = rc;
        changed = changed || rc == clcmd::kOk;
    }
    if (!changed) scope.abort();
    else if (scope.commit() != 0) return db_failed();
    return result;
}

// The timer calls refuse a default directory that does not exist with a
// message of their own.
bool default_directory_exists() {
    struct stat st {};
    return ::stat(CL_DEFAULT_VYRDIR, &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- The period of automatic propagation -------------------------------------------
int change_time(Op op, const Params &p) {
    if (op != kChange) {
        clcmd::usay(stderr, kSet, clgroup::kNoNumber, "%s: Unsupported operation with time -%d.\n", g_prog, static_cast<int>(op));
        return clcmd::kInvalid;
    }
    if (p.size() != 1) {
        clcmd::uputs(stderr, kSet, clgroup::kNoNumber,
                     "To change the period of automatic propagation, specify one parameter - the period in "
                     "minutes.\n");
        return clcmd::kFailed;
    }
    char *end = nullptr;
    errno = 0;
    long minutes = std::strtol(p[0].c_str(), &end, 0);
    if (p[0].empty() || *end != '\0' || errno != 0) {
        clcmd::usay(stderr, kSet, clgroup::kNoNumber, "%s: Invalid parameter passed to changeTime function - %s!\n", g_prog,
                     p[0].c_str());
        return clcmd::kInvalid;
    }
    if (minutes < kMinMinutes || minutes > kMaxMinutes) {
        clcmd::usay(stderr, kSet, 11, "Time period %d is not allowed. The supported value is between 10 minutes and 1440 "
                           "minutes (24 hours).\n",
                     static_cast<int>(minutes));
        return clcmd::kInvalid;
    }
    // The daemon reads its timers from its own directory, where the timer
    // calls write.  The old timer's removal and the new one are one write:
    // a run killed between them would leave no propagation timer.
    if (!clcmd::select_repository(CL_DEFAULT_VYRDIR)) return db_failed();
    // A missing directory or timer class is reported by the timer calls.
    clstage::Stage scope;
    if (default_directory_exists() &&
        scope.begin(clcmd::present_classes(CL_DEFAULT_VYRDIR, {&ORVEXtimersvc_CLASS})) != 0)
        return db_failed();
    std::vector<ORVEXtimersvc> timers;
    std::string crit = vyr::crit_equal("name", kTimerName);
    if (clcmd::read_objects(&ORVEXtimersvc_CLASS, crit.c_str(), timers) != 0) timers.clear();
    std::string name = kTimerName, command = CL_MANIFEST_PUSH_PROG, args = "-a";
    if (cl_remove_timer(name.data(), 0, nullptr, nullptr, 0) != 0) return db_failed();
    if (timers.empty())
        clcmd::uputs(stderr, kSet, clgroup::kNoNumber,
                     "Timer services for supporting ORVEX file collection have not been installed.\n");
    if (cl_add_timer(name.data(), static_cast<int>(minutes * 60), nullptr, nullptr, command.data(), args.data(), 0) !=
        0)
        return db_failed();
    if (scope.commit() != 0) return db_failed();
    return clcmd::kOk;
}

// ---- Prune -----------------------------------------------------------------------
// Drops the modification times of paths that are in no collection and not
// in the special one, in one write scope.
int prune() {
    std::vector<std::string> special;
    char **list = nullptr;
    int count = cl_filecoll_get_special_file_list(&list);
    for (int i = 0; i < count && list != nullptr; ++i) special.emplace_back(list[i]);
    std::free(list);
    std::vector<ORVEXfcmodtime> times;
    std::vector<ORVEXfcfile> members;
    if (clcmd::read_objects(&ORVEXfcmodtime_CLASS, "", times) != 0 ||
        clcmd::read_objects(&ORVEXfcfile_CLASS, "", members) != 0)
        return db_failed();
    std::vector<std::string> gone;
    for (const ORVEXfcmodtime &row : times) {
        const std::string path = clcmd::text_of(row.name);
        bool held = false;
        for (const ORVEXfcfile &f : members) held = held || clcmd::text_of(f.name) == path;
        for (const std::string &s : special) held = held || s == path;
        if (!held) gone.push_back(path);
    }
    if (gone.empty()) return clcmd::kOk;
    clstage::Stage scope;
    if (scope.begin({&ORVEXfcmodtime_CLASS}) != 0) return db_failed();
    for (const std::string &path : gone) {
        std::string crit = vyr::crit_equal("name", path);
        if (del_objects(&ORVEXfcmodtime_CLASS, crit.c_str()) != 0) return db_failed();
    }
    if (scope.commit() != 0) return db_failed();
    return clcmd::kOk;
}

// ---- Dispatch ----------------------------------------------------------------------
enum class Object { none, coll, file, time };

struct ObjectWord {
    const char *word;
    Object object;
};
const ObjectWord kObjects[] = {{"coll", Object::coll}, {"file", Object::file}, {"time", Object::time}};

int run(clcmd::Command &cmd) {
    Object object = Object::none;
    bool do_prune = false;
    Op op = kNone;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'o': {
                object = Object::none;
                const std::string word = o.arg;
                for (const ObjectWord &w : kObjects)
                    if (object == Object::none && std::strncmp(w.word, word.c_str(), word.size()) == 0 &&
                        word.size() <= std::strlen(w.word))
                        object = w.object;
                if (object == Object::none) clcmd::usay(stderr, kSet, clgroup::kNoNumber, "Unsupported object identifier %s!\n", o.arg);
                break;
            }
            case 'a': op = kAdd; break;
            case 'c': op = kChange; break;
            case 'r': op = kRemove; break;
            case 'l': op = kList; break;
            case 'u': do_prune = true; break;
            default: return cmd.usage();
        }
    }
    g_prog = cmd.progname();
    if (do_prune) return prune();
    const char *node = get_local_nodename();
    if (node == nullptr || node[0] == '\0') {
        clcmd::usay(stderr, kSet, 15, "%s: ERROR: Local node is not configured in the cluster.\n", cmd.progname());
        return clcmd::kInvalid;
    }
    const std::string local = node;
    const Params &p = cmd.operands();
    switch (object) {
        case Object::coll: return collections(op, p);
        case Object::file: return files(op, p, local);
        case Object::time: return change_time(op, p);
        default:
            clcmd::uputs(stderr, kSet, clgroup::kNoNumber, "Incorrect object or no object to process!\n");
            return clcmd::kInvalid;
    }
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"manifest_admin", run}},
    .purpose = "Defines file collections (files kept the same on every node), their files and their "
               "propagation period.",
    .options = "o:acrld:u",
    .repository = clcmd::kRepoOptD,
    .usage = {CL_UTILITIES_CAT, kSet, 1,
              "Error: Usage: %s  [-d vyrdir] -o object_identifier -a/-c/-r/-l list_of_parameters.\n"},
    .usage_status = clcmd::kInvalid,
})
