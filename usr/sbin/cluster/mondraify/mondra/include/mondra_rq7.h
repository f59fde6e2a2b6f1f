/*
 * Database application checks (rows 76, 77 and 78: collectors 47, 36 and
 * 38), the readers of the application assistant's metadata
 * (ORVEXqa_metadata) and the node-side repairs of actions 15 to 18.
 *
 * The readers of node lines and the "/etc/services" rewrite are pure
 * functions (text in, result out), so that unit tests and the fuzz target
 * drive them without files; every field they hand back is bounded as the
 * line formats say, a longer field is cut and its line still read.
 *
 * Texts the metadata readers return: mondra_rq7_get_appid_for_instance and
 * mondra_rq7_get_instance_for_application return a text kept in a static
 * array that the next call of the same function overwrites (the caller
 * does not free it); every other text and array is malloc'ed and the
 * caller frees it (arrays with mondra_rq7_free_array).  Single-threaded.
 */
#ifndef MONDRA_RQ7_H
#define MONDRA_RQ7_H

#include "mondra_ca.h"
#include "mondra_data.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One start-up table entry. */
typedef struct t_inittab_entry {
    char identifier[257];
    int runlevel;
    char action[257];
    char command[1025];  /* the command's first word */
} t_inittab_entry;

/* One line of the file-system report. */
typedef struct t_filesystem_stat {
    char name[4097];   /* the device */
    int size_MB;
    int free_MB;
    int pcnt_used;
    int inodes_used;
    int pcnt_inodes_used;
    int isMounted;
    char mount_point[4097];
} t_filesystem_stat;

/* Rows 76, 77 and 78. */
void ver_rq7_fwc(global_data *gd);
void ver_rq7_instance_rhosts(global_data *gd);
void ver_rq7_autostart(global_data *gd);

/* Metadata readers (the run's configuration, or the node's own while a
 * node-side action checks a request). */
int mondra_rq7_is_configured(void);
int mondra_rq7_is_instance_configured(char *instance);
char *mondra_rq7_get_appid_for_instance(char *instance);
char *mondra_rq7_get_metadata(char *instance, char *name);
int mondra_rq7_get_configured_applications(char ***pppAppIds, int *pCount);
char *mondra_rq7_get_instance_for_application(char *appid);
int mondra_rq7_get_configured_instances(char ***pppInstances, int *pCount);
int mondra_rq7_free_array(char ***pppElements, int count);
int mondra_rq7_get_rg_for_instance(char *instance, char **rg);
int mondra_rq7_get_service_ip_for_instance(char *instance, char **service_ip);

/* Node-side functions of actions 15 to 18. */
void mondra_CA_client_disable_fwc(int ca_id, CA_packed_data_struct **data);
void mondra_CA_client_disable_rq7autostart(int ca_id, CA_packed_data_struct **data);
void mondra_CA_client_update_instance_rhosts(int ca_id, CA_packed_data_struct **data);
void mondra_CA_rq7_client_update_etc_services(int ca_id, CA_packed_data_struct **data);

/* 1 with the first "/etc/inittab" entry whose identifier is `identifier`
 * (exact), else 0. */
int mondra_get_inittab_entry(const char *identifier, t_inittab_entry *entry);
/* 1 when the "fwc" entry now has the action "off", else 0. */
int mondra_rq7_disable_fwc(void);
int mondra_rq7_isFWCRunning(void);
/* 1 when the "fwc" entry's command run with "-d" exited 1, else 0. */
int mondra_rq7_stopFWC(void);
/* 1 with a malloc'ed copy of the first installed file of the database's
 * packages whose path contains cmd, else 0. */
int mondra_rq7_get_bin_dir(char **path, const char *cmd);
/* 1 when the instance's variables show "RQ7AUTOSTART=OFF" afterwards. */
int mondra_rq7_disable_autostart(const char *instance);
/* The number of "/etc/services" entries removed (0 also on failure). */
int mondra_remove_service_entry(const char *name, long port, const char *proto);
/* 1 added, -1 another line has the port (the removal of the name stays),
 * 0 argument missing or too long or the file cannot be rewritten. */
int mondra_add_service_entry(const char *name, long port, const char *proto);
/* Copies source over destination as one whole-file replacement (a file
 * beside the destination renamed over it, no shell); 1, or 0. */
int cpfile(const char *source, const char *destination);
/* Removes the file (no shell); 1 when it can no longer be opened for
 * reading afterwards, else 0. */
int rmfile(const char *file);
/* 1 with stat filled and isMounted 1 when the file-system report of the
 * path names a mount point, else 0; stat is cleared first. */
int getFilesystemStat(const char *mntpt, t_filesystem_stat *stat);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace mondra_rq7 {

/* Field widths of the node lines (characters). */
constexpr size_t INITTAB_ID_MAX = 256, INITTAB_ACTION_MAX = 256, INITTAB_COMMAND_MAX = 1024;
constexpr size_t RHOST_TYPE_MAX = 7, RHOST_FIELD_MAX = 271;
constexpr size_t VAR_NAME_MAX = 271, VAR_VALUE_MAX = 1039;
/* Records of action 18. */
constexpr size_t SERVICE_NAME_MAX = 1039, SERVICE_PORT_MAX = 15, SERVICE_PROTO_MAX = 15;
/* Arguments of the "/etc/services" rewrite. */
constexpr size_t SERVICES_NAME_ARG_MAX = 1024, SERVICES_PROTO_ARG_MAX = 8;

/* A collector-47 line: "%[^:]:%d:%[^:]:%s".  `fields` counts the fields
 * read (a run level that is not a number stops at 1). */
struct InittabLine {
    int fields = 0;
    std::string identifier, action, command;
    int runlevel = 0;
};
InittabLine read_inittab_line(const std::string &line);
/* 1 for an "fwc" entry started with "respawn" (both without regard to
 * case). */
bool is_fwc_respawn(const InittabLine &e);

/* A collector-36 line of six colon-separated fields; `fields` counts the
 * non-empty fields read before the first empty one. */
struct RhostLine {
    int fields = 0;
    std::string type, instance, host, user, owner, rest;
};
RhostLine read_rhost_line(const std::string &line);

/* A collector-38 line: instance, variable, value. */
struct VarLine {
    int fields = 0;
    std::string instance, variable, value;
};
VarLine read_var_line(const std::string &line);

/* The records of action 18's argument 44, in order, stepping as the
 * action does; a field longer than its width ends the list. */
struct ServiceRecord {
    std::string name, port, proto;
};
std::vector<ServiceRecord> read_service_records(const std::string &text);

/* The "/etc/services" rewrite: the text in, the new text and the result
 * out.  remove: every entry of name whose port (0: any) and protocol
 * (empty: any) match, result the number removed.  add: the removal of the
 * name and protocol first, then the new line before the first entry with
 * a greater port, result 1; -1 when another line has the port (the text is
 * then the one after the removal); 0 with the text unchanged for a missing
 * or too long argument. */
struct Rewrite {
    std::string text;
    int result = 0;
};
Rewrite services_remove(const std::string &text, const std::string &name, long port, const std::string &proto);
Rewrite services_add(const std::string &text, const std::string &name, long port, const std::string &proto);

/* Action 18's rewrite as one whole: the removal pass and then the addition
 * pass over the first m records, for the largest m whose additions all
 * succeed (the records from the first failing one on change nothing, their
 * old entries included).  The new text and m out. */
Rewrite services_update(const std::string &text, const std::vector<ServiceRecord> &records);

/* The records action 18 may write: each name is a database instance that
 * the node's own configuration holds, each port a decimal number from 1 to
 * 65535, each protocol letters and digits (at most 8).  Empty when all
 * hold, else what is wrong with the first record at fault. */
std::string services_request_fault(const std::vector<ServiceRecord> &records);

/* The ".rhosts" entry action 17 may write for the instance: the node's
 * own configuration holds the instance, the home is its HOME_FILESYSTEM
 * and the entry is one of its group's service labels, a blank and the
 * instance.  Empty when all hold, else what is wrong. */
std::string rhosts_request_fault(const std::string &entry, const std::string &home, const std::string &instance);

/* Replaces path's content with text as one whole file: a new file beside
 * it with its owner and mode, flushed, renamed over it.  A path that is
 * not a regular file is refused.  0, or -1 (path unchanged). */
int replace_file(const std::string &path, const std::string &text);

}  // namespace mondra_rq7
#endif

#endif /* MONDRA_RQ7_H */
