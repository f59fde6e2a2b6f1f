// Duplicate resource names (row 30), the workload-manager classes of the
// groups (row 54) and the sticky locations of collector 54.
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cl_import.h"
#include "cluster_paths.h"
#include "mondra_group_checks.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "orvex_classes.h"

namespace {

// The resource kinds whose names should be unique, with their display texts.
struct ResourceKind {
    // Compared exactly and with case by kind_of against the name field of a resource row; display
    // only goes into the warning text.
    const char *name;
    const char *display;
};
// kind_of returns an index into this table and ver_resource_dup_check uses it to fetch the display
// text, so the order of the entries does not matter as long as each name occurs once. A resource
// kind that is not listed here takes no part in the duplicate check.
constexpr ResourceKind kKinds[] = {
    {"APPLICATIONS", "Application"},
    {"VOLUME_GROUP", "Volume Group"},
    {"SERVICE_LABEL", "Service IP Label"},
    {"CONCURRENT_VOLUME_GROUP", "Concurrent Volume Group"},
    {"DISK", "Disk"},
    {"SHARED_TAPE_RESOURCES", "Tape Device"},
    {"COMMUNICATION_LINKS", "Communication Link"},
    {"WMX_REP_RESOURCE", "Geo Mirrored Device"},
    {"TOLB_REP_RESOURCE", "TOLB Device"},
    {"JOXTOLB_REP_RESOURCE", "JOXTOLB Device"},
    {"NUBRO_REP_RESOURCE", "NUBRO Device"},
    {"DRVG_REP_RESOURCE", "DRVG Device"},
    {"QEN_PELNET_SERVICES", "QEN Pelnet Resource"},
};
// Negative, so it cannot be mistaken for an index into kKinds.
constexpr int kNoKind = -1;

int kind_of(const ORVEXresource &r) {
    for (int k = 0; k < static_cast<int>(sizeof kKinds / sizeof kKinds[0]); ++k)
        if (std::strcmp(r.name, kKinds[k].name) == 0) return k;
    return kNoKind;
}

bool same_text(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// The configuration directory of the workload manager ("/etc/kfq/<subdir>").
// The cluster names the directory it wants verified; it is only read.
std::string kfq_dir(const char *subdir) {
    // The two parts are joined without a separator, so the root has to end in a slash. A null and
    // an empty subdir both select the default one.
    return std::string(MONDRA_KFQ_ROOT) + (subdir != nullptr && *subdir ? subdir : MONDRA_KFQ_DEFAULT_SUBDIR);
}

// The value of the group's last resource row of a kind ("" when none).
const char *last_value(const char *group, const char *kind) {
    // Starting from an empty string instead of null lets callers test *value and print the result
    // without a null check.
    const char *value = "";
    // The loop runs on after a match, so a later row replaces an earlier one: with APPLICATIONS
    // rows "a" and then "b" for the group, the result is "b". The returned pointer refers into
    // resource_basic and is not to be freed.
    for (int i = 0; i < count_resource; ++i)
        if (same_text(resource_basic[i].group, group) && same_text(resource_basic[i].name, kind))
            value = resource_basic[i].value;
    return value;
}

// The class names read from the classes file. Only the first count entries are valid;
// parse_kfq_config_file fills names, and the caller has to set count from its result.
struct ClassList {
    char names[MONDRA_KFQ_MAX_CLASSES][MONDRA_KFQ_NAME_WIDTH] = {};
    int count = 0;
    bool holds(const char *name) const {
        // Bounded by count, because the zeroed rows behind it would otherwise match an empty name.
        for (int i = 0; i < count; ++i)
            if (same_text(names[i], name)) return true;
        return false;
    }
};

// The class tests of one set class of a group: defined, and without
// subclasses.  An unset class passes both.
void verify_class(const char *cls, const char *group, const ClassList &classes, const char *subdir) {
    // The text has no newline: the verdict from ver_log_pass_fail belongs to it, so each such
    // message needs exactly one verdict on every path before the next one is logged.
    ver_logmsg(747, "\tKFQ class %s exists", cls);
    // An undefined class ends the test here, so the subclass question is neither logged nor
    // answered for it.
    if (*cls != '\0' && !classes.holds(cls)) {
        ver_log_pass_fail(false);
        ver_error(460, "KFQ class %1$s specified in resource group %2$s is not defined.\n", cls, group);
        return;
    }
    ver_log_pass_fail(true);
    ver_logmsg(748, "\tKFQ class %s has no subclass", cls);
    // Only 1 means subclasses. The function reports an unreadable directory itself and then
    // returns 0.
    if (*cls != '\0' && kfq_subclass_configured(cls, subdir) == 1) {
        ver_log_pass_fail(false);
        ver_warning(466,
                    "KFQ class: %1$s specified in %2$s has subclasses configured\nKFQ subclasses are not supported "
                    "by ORVEX.\n\n",
                    cls, group);
        return;
    }
    ver_log_pass_fail(true);
}

}  // namespace

extern "C" {

// The argument is unused; the duplicate check that follows the heading loads its own rows.
void ver_resource_print_header(global_data *) {
    ver_msg(88, "\nVerifying Cluster Resources...\n\n");
    ver_resource_dup_check();
}

void ver_resource_dup_check(void) {
    // Read from the run's configuration directory, whatever is current.
    MondraObjects<ORVEXresource> rows("ORVEXresource", nullptr);
    if (rows.count == 0) return;
    bool any = false;
    // Compares each unordered pair once, as j starts behind i. Three rows of listed kinds with the
    // same value therefore give three warnings: (0,1), (0,2) and (1,2). Two rows of the same kind
    // are reported as well, since only the values are compared.
    for (int i = 0; i < rows.count; ++i) {
        int ki = kind_of(rows.list[i]);
        if (ki == kNoKind) continue;
        for (int j = i + 1; j < rows.count; ++j) {
            int kj = kind_of(rows.list[j]);
            if (kj == kNoKind || !same_text(rows.list[i].value, rows.list[j].value)) continue;
            ver_warning(99999,
                        "The following resource type have the same resource name.\nResource name: %1$s\nResource "
                        "Types: %2$s and %3$s\n",
                        rows.list[i].value, kKinds[ki].display, kKinds[kj].display);
            // Remembers that a pair was reported, so that the general advice after the loops comes
            // once and not with each pair.
            any = true;
        }
    }
    if (any)
        ver_warning(99999,
                    "Having cluster resources with the same name can lead to confusion and \ndifficulties with "
                    "cluster planning and administration. Cluster services may\nnot function properly if resources "
                    "do not have unique names.\n");
}

// Cuts the class name out of a "name:" line in place and returns a pointer into line, or null when
// the line is no class heading. For "  gold :" it returns "gold"; a line without a colon, such as
// "tier = 1", gives null and stays unchanged.
char *get_class_name(char *line) {
    if (line == nullptr) return nullptr;
    char *colon = std::strchr(line, ':');
    if (colon == nullptr) return nullptr;
    char *name = line;
    while (name < colon && std::isspace(static_cast<unsigned char>(*name))) ++name;
    // The name consists of letters, digits and underscores, so this scan cannot run past the
    // colon.
    char *end = name;
    while (std::isalnum(static_cast<unsigned char>(*end)) || *end == '_') ++end;
    // No name stands before the colon, as in ":" or "-x:".
    if (end == name || end > colon) return nullptr;
    // Only white space may stand between the name and the colon: "gold :" is accepted, "gold x:"
    // is not. The line is cut only after this test, so a rejected line is not modified.
    for (char *p = end; p < colon; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p))) return nullptr;
    *end = '\0';
    return name;
}

// Returns the number of class names stored, or -1 after reporting an error, in which case names
// may be partly filled. The caller must provide MONDRA_KFQ_MAX_CLASSES rows.
int parse_kfq_config_file(char names[][MONDRA_KFQ_NAME_WIDTH], const char *subdir) {
    std::string path = kfq_dir(subdir) + "/" MONDRA_KFQ_CLASSES_FILE;
    FILE *f = std::fopen(path.c_str(), "re");
    if (f == nullptr) {
        ver_error(99, "Could not open file %s\n", path.c_str());
        return -1;
    }
    int count = 0;
    char line[MONDRA_KFQ_LINE_WIDTH];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The name points into line, which the next fgets overwrites, so it has to be copied
        // within this pass.
        char *name = get_class_name(line);
        if (name == nullptr) continue;
        // Tested before the store: exactly MONDRA_KFQ_MAX_CLASSES names fit, and one more is an
        // error instead of a write behind the array.
        if (count == MONDRA_KFQ_MAX_CLASSES) {
            ver_error(464, "Error parsing %s: too many classes.\n", path.c_str());
            count = -1;
            break;
        }
        // A name of exactly the row width is already too long, because the terminating null needs
        // a byte. It is refused rather than cut, as a cut name could match a different class.
        if (std::strlen(name) >= MONDRA_KFQ_NAME_WIDTH) {
            ver_error(465, "Error parsing %s: class name too long.\n", path.c_str());
            count = -1;
            break;
        }
        std::snprintf(names[count++], MONDRA_KFQ_NAME_WIDTH, "%s", name);
    }
    // Both errors above leave the loop with break instead of returning, so the file is closed on
    // those paths too.
    std::fclose(f);
    return count;
}

// Returns 1 when the configuration directory has a subdirectory named like the class, otherwise 0,
// also when the directory or the entry cannot be read.
int kfq_subclass_configured(const char *classname, const char *subdir) {
    std::string dir = kfq_dir(subdir);
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        ver_error(999999, "Failure reading directory%s\n", subdir != nullptr ? subdir : "");
        return 0;
    }
    int found = 0;
    for (dirent *e; (e = readdir(d)) != nullptr;) {
        if (!same_text(e->d_name, classname)) continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        // stat follows symbolic links, so a link to a directory counts as a subclass directory as
        // well.
        if (stat(path.c_str(), &st) != 0)
            std::perror(path.c_str());
        else if (S_ISDIR(st.st_mode))
            found = 1;
        // A directory holds a name only once, so the search ends at the first match whatever its
        // type.
        break;
    }
    closedir(d);
    return found;
}

// Checks each group that names a workload-manager class: a secondary class needs a primary one and
// a fitting startup policy, classes should come with an application, and each named class must be
// defined and free of subclasses.
void ver_resource_chk_clstr_kfq_config(global_data *) {
    int n = 0;
    char *cl = get_vyr("ORVEXcluster", nullptr, &n);
    // get_vyr signals failure with a pointer value of -1, which must be neither read nor freed.
    if (cl == reinterpret_cast<char *>(-1)) return;
    // Copied into a string because the object list is freed on the next line. Without a cluster
    // object the name stays empty and kfq_dir picks the default directory.
    std::string subdir = n > 0 ? reinterpret_cast<ORVEXcluster *>(cl)->kfq_subdir : "";
    std::free(cl);

    ClassList classes;
    // Set once the classes file has been read. The file is read for the first group that names a
    // class and then reused, so a cluster without such groups never opens it.
    bool verified = false;
    for (int g = 0; g < count_group; ++g) {
        const char *group = group_basic[g].group;
        const char *apps = last_value(group, "APPLICATIONS");
        const char *primary = last_value(group, "KFQ_PRIMARY");
        const char *secondary = last_value(group, "KFQ_SECONDARY");
        if (*primary == '\0' && *secondary == '\0') continue;
        ver_logmsg(92, "\nVerifying KFQ settings for resource group: %s\n", group);
        ver_logmsg(999999, "-----------------------------------------\n");

        ver_logmsg(744, "\tNo secondary class without primary");
        // Groups without either class were skipped above, so an empty primary here means that a
        // secondary one is set.
        if (*primary == '\0') {
            ver_log_pass_fail(false);
            ver_error(462, "Resource group %1$s contains a secondary KFQ class,\nbut no primary class.\n", group);
        } else {
            ver_log_pass_fail(true);
            ver_logmsg(745, "\tSecondary class in cascading RG only");
            const char *startup = group_basic[g].startup_pref;
            // The startup policies that permit a secondary class; with another policy the test
            // fails only if a secondary class is really set.
            bool allowed = same_text(startup, "OHN") || same_text(startup, "OFAN");
            if (*secondary != '\0' && !allowed) {
                ver_log_pass_fail(false);
                ver_error(461,
                          "%1$s resource group %2$s contains a secondary KFQ class.\nResource groups with 'Online On "
                          "Home Node Only' or 'Online On \nFirst Available Node' may contain secondary classes.\n",
                          Policy2String(const_cast<char *>(startup)), group);
            } else {
                ver_log_pass_fail(true);
            }
        }

        ver_logmsg(746, "\tKFQ resource group has application server");
        // Bound to the primary class: a group with only a secondary class has already been
        // reported and passes this test.
        if (*apps == '\0' && *primary != '\0') {
            ver_log_pass_fail(false);
            ver_warning(463,
                        "KFQ class(es) %1$s %2$s and no application servers are\nassociated with the resource "
                        "group: %3$s.\n\n",
                        primary, secondary, group);
        } else {
            ver_log_pass_fail(true);
        }

        if (!verified) {
            int got = parse_kfq_config_file(classes.names, subdir.c_str());
            // After a failed read the list counts as empty, so every class that is set is then
            // reported as not defined, in addition to the read error.
            classes.count = got < 0 ? 0 : got;
            verified = true;
        }
        verify_class(primary, group, classes, subdir.c_str());
        verify_class(secondary, group, classes, subdir.c_str());
    }
    // Still false only when no group named a class.
    if (!verified) ver_logmsg(639, "\nNothing to verify for this check\n");
}

// Delivers "group,location " for each STICKY_LOCATION row, for example "rg1,nodeA rg2,nodeB " with
// a blank after the last one too.
void ver_resource_custom_collector_rg_sticky_bit(int, xml_MondraData *result) {
    if (result == nullptr) return;
    MondraObjects<ORVEXresource> rows("ORVEXresource", "name=STICKY_LOCATION");
    std::string text;
    try {
        for (const ORVEXresource &r : rows) text.append(r.group).append(",").append(r.value).append(" ");
    } catch (const std::bad_alloc &) {
        // The result is emptied before the error is recorded, so no half-built list remains in it.
        result->data = nullptr;
        result->size = 0;
        mondra_collector_error(result, "Memory allocation failed.\n", 7816);
        return;
    }
    mondra_collector_set_text(result, text);
}

}  // extern "C"
