/*
 * Partitions and hardware consoles (row 74, collector 60), split mirroring
 * of volume groups across sites (row 73, collectors 59 and 61) and other
 * makers' volume-group and file-system methods (row 79, collector 70).
 *
 * The readers of the node lines are pure functions over one node's result,
 * so that unit tests and the fuzz target drive them without a run.  Every
 * field they hand back is bounded as the line formats say; a longer field
 * is cut.  Single-threaded.
 */
#ifndef MONDRA_PARTITION_CHECKS_H
#define MONDRA_PARTITION_CHECKS_H

#include "mondra_data.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rows. */
void ver_chk_drova(global_data *gd);
void ver_lvm_mirroring(global_data *gd);
void ver_OEM_VolumesFilesystems(global_data *gd);

/* Function collectors (remote role). */
void collect_drova(int index, xml_MondraData *result);
void collect_lvm_mirror(int index, xml_MondraData *result);
void collect_drvg_mirror_data(int index, xml_MondraData *result);
void collect_oem_methods(int index, xml_MondraData *result);

#ifdef __cplusplus
}

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

namespace mondra_partition {

/* The status words of a console line. */
extern const char *const zrk_status_words[5];  /* success, failed_version, failed_drova, failed_cpu, failed_mem */

constexpr size_t ZRK_ANSWER_MAX = 49;   /* one answer word */
constexpr size_t ZRK_ADDRESS_MAX = 64;  /* console address of a console line */
constexpr size_t ZRK_STATUS_MAX = 16;   /* status word of a console line */
constexpr size_t ZRK_MANAGED_MAX = 64;  /* managed system of a console line */

struct ZrkConsole {
    std::string address, status, managed_system;  /* managed_system empty: none given */
};

/* A node's collector-60 text as row 74 reads it. */
struct DrovaResult {
    std::vector<ZrkConsole> consoles;
    bool has_drova = false, has_zrk = false;
    std::string drova, zrk;
    int max_cpu = 0, min_cpu = 0;
    int max_mem = 0, min_mem = 0, lmb_size = 0;
};

/* Reads collector-60 text: the console lines between "ZRK_LIST" and
 * "ZRK_LIST_END", then the "key:value" lines.  A key is cut to 9
 * characters and a value to ZRK_ANSWER_MAX; unknown keys are ignored. */
DrovaResult read_drova(const std::string &text);

/* The first word of a command's output when the output is exactly one word
 * (of at most ZRK_ANSWER_MAX characters); false otherwise. */
bool zrk_single_word(const std::string &output, std::string *word);

/* One logical volume of a collector-59 section. */
struct MirrorLv {
    std::string name;
    std::vector<std::vector<std::string>> partitions;  /* up to three PVIDs each */
};

constexpr size_t LVM_PVLIST_MAX = 8192;  /* physical-volume lines of the run */
constexpr size_t LVM_LINE_MAX = 254;     /* a section line */

/* Collector-59 text of one node. */
struct MirrorNode {
    bool pvlist_ok = false;             /* the first line is "PVLIST" */
    std::vector<std::string> pvlist;    /* lines up to "PVLIST_END" */
    size_t sections_from = 0;           /* offset after "PVLIST_END", else 0 */
};
MirrorNode read_lvm_pvlist(const std::string &text);

/* The section of volume group vg read from `from`: found is set when the
 * line "VGNAME=<vg>" stands there; empty is set when no line other than
 * "VGNAME_END" follows it.  Lines are cut to LVM_LINE_MAX. */
struct MirrorSection {
    bool found = false, empty = true;
    std::vector<MirrorLv> lvs;
};
MirrorSection read_lvm_section(const std::string &text, size_t from, const std::string &vg);

/* One collector-70 line: "path:F:F:checksum". */
struct OemLine {
    bool ok = false;   /* false: no ':' in the line */
    std::string path;
    char flag1 = 0, flag2 = 0;
    std::string checksum;
};
OemLine read_oem_line(const std::string &line);

/* 1 when the owner is root, plus 1 for the owner-execute bit, as the table
 * of methods reports it; see oem_runnable for the line's flag. */
int is_executable_by_owner(const struct stat *st);
/* The flag of a method program: true when the owner-execute bit is set,
 * or the owner is root and some execute bit is set. */
bool oem_runnable(const struct stat *st);

/* 1 when (name, command) is an entry of the defaults table, 0 when not,
 * -1 for a missing argument.  which: 0 volume groups, 1 file systems. */
int isCommandOEMDefault(const char *name, const char *command, int which);

}  // namespace mondra_partition
#endif

#endif /* MONDRA_PARTITION_CHECKS_H */
