/*
 * Checks of sites and of what ties resource groups to each other and to
 * the node: duplicate resource names (row 30), workload-manager classes
 * (row 54, collector 54), distributed groups on sites (row 60), site
 * relationships that need concurrent groups (row 63), parent/child
 * dependencies (row 65), site-collocation sets (row 66) and the site
 * configuration with the replication products of each group's nodes
 * (row 71).  Every check follows the contract of mondra_checks.h.
 *
 * Resource-group state on a node, as the resource-group state query lists
 * it: "bundlestate_show -s <group>" prints lines of ':'-separated fields,
 * group, state, node, ...; the state of the group on a node is the second
 * field of the first line whose third field is the node.  The query runs
 * as a program (an argument vector, VYRDIR the default configuration
 * directory, LANG=C, standard error discarded, a time-out) anew on every
 * call; its fields are read here.  Single-threaded.
 */
#ifndef MONDRA_GROUP_CHECKS_H
#define MONDRA_GROUP_CHECKS_H

#include "mondra_data.h"

#ifdef __cplusplus
#include <string>
#include <vector>
extern "C" {
#endif

/* ---- Duplicate resources and workload-manager classes ------------------ */

#define MONDRA_KFQ_MAX_CLASSES 32  /* classes of one classes file */
#define MONDRA_KFQ_NAME_WIDTH  16  /* a class name and its NUL */
#define MONDRA_KFQ_LINE_WIDTH  256 /* a line of the classes file and its NUL */

/* Row 30: the resource header, then ver_resource_dup_check. */
void ver_resource_print_header(global_data *gd);
/* Warns for each pair of resources of the main kinds that bear the same
 * name (the run's configuration directory), then once in closing. */
void ver_resource_dup_check(void);

/* Row 54. */
void ver_resource_chk_clstr_kfq_config(global_data *gd);
/*
 * The class name of a stanza header line ("name:", blanks allowed around
 * the name), ended in place inside line; NULL for any other line.
 */
char *get_class_name(char *line);
/*
 * Fills names with the classes of the classes file of the configuration
 * `subdir` (empty or NULL: the cluster's own) and returns their count; -1
 * after error 99 (no file), 464 (a 33rd class) or 465 (a name over 15
 * characters).
 */
int parse_kfq_config_file(char names[][MONDRA_KFQ_NAME_WIDTH], const char *subdir);
/* 1 when the configuration `subdir` holds a directory named like the
 * class, else 0 (after error 999999 when it cannot be read). */
int kfq_subclass_configured(const char *classname, const char *subdir);

/* Collector 54 (remote role): "group,location " for every sticky location
 * of the shipped classes, in class order. */
void ver_resource_custom_collector_rg_sticky_bit(int row, xml_MondraData *result);

/* ---- Sites and group dependencies -------------------------------------- */

/* Row 60. */
void ver_resource_chk_rotating_repel_for_sites(global_data *gd);
/* Row 63. */
void ver_resource_chk_dovek_concurrent_nonconcurrent_groups(global_data *gd);
/* Row 65. */
void ver_chk_rg_dependencies(global_data *gd);
/* Row 66. */
void ver_chk_rg_loc_dependencies(global_data *gd);
/* Row 71. */
void verify_sites_configuration(global_data *gd);

/* One replication product: its name and its file sets (the list ends at
 * the first empty set). */
#define QJ_MAX_FILESETS 16
typedef struct fileset {
    char set[224];
    char version[32];
} fileset;
typedef struct QJ_VERIFICATION_INFO {
    const char *HA_product_name;  /* NULL ends the table */
    fileset HA_fileset_list[QJ_MAX_FILESETS];
} QJ_VERIFICATION_INFO;
extern const QJ_VERIFICATION_INFO QJ_supported_verification_info[];

/* ---- Resource-group state and label checks ---------------------------- */

#define MONDRA_RG_STATE_SECONDS 30   /* the state query's time */
#define MONDRA_RG_STATE_WIDTH   256  /* isResourceGroupOnline's buffer */

/* 1 when the group's state on the node is "ONLINE", "ONLINE SECONDARY",
 * "UNMANAGED" or "UNMANAGED SECONDARY"; else 0.  data is not read. */
int isResourceGroupOnline(global_data *data, const char *rg_name, const char *node_name);
/* 0 with the state in buffer (all len bytes cleared first, at most len - 2
 * characters), or 1 with "OFFLINE" when no line names the node. */
int get_res_state(const char *rg_name, const char *node_name, char *buffer, int len);

/* Row 53. */
void ver_resource_chk_anticolloc_pers_IP(global_data *gd);
/* Rows 59, 61 and 62. */
void ver_resource_chk_concurrent_groups(global_data *gd);
void ver_resource_chk_one_node_in_casc_group(global_data *gd);
void ver_resource_chk_node_standby_casc_with_ipat(global_data *gd);

/* ---- Service labels and group policies -------------------------------- */

/* Row 31: service labels against the topology and their groups' policies,
 * then check_mixed_labels and chk_data_net. */
void ip_check_resource(global_data *gd);
/* Part of row 31: no group mixes aliased and replacement labels, nor holds
 * two replacement labels of one network (7645, 7646). */
void check_mixed_labels(const struct ORVEXgroup *groups, int group_count, const struct ORVEXresource *labels,
                        int label_count);
/* Last part of row 31: the site-specific label hints on standard error,
 * read from the run's configuration directory; nothing is counted. */
void chk_data_net(void);
void chk_ipat_site_labels(void);
void chk_labels_per_site_within_rg(void);

/* 1 after warning 7827 when a service label of the group stands between
 * blanks in one of the node's collector-34 lines (the interface is that
 * line's first word); else 0. */
int check_IP_service_label_active(global_data *gd, const char *node, const char *group);
/* Collector 34 (remote role): "iface mtu network address 0 0 0 0 0" per
 * IPv4 address of the node, from the kernel's interface list. */
void ver_resource_custom_collector_netstat_in(int row, xml_MondraData *result);

/* Position of the node among the run's answering nodes; -1 when absent. */
int mondra_answered_node(const global_data *gd, const char *node);

/* Removes every blank (' ') of text in place; tabs stay. */
void remove_spaces(char *text);

/* Rows 32, 33 and 34. */
void ver_chk_custom_resource_group(global_data *gd);
void ver_chk_rot_group(global_data *gd);
void ver_chk_mixed_resource_group(global_data *gd);

/* The words of a policy code ("UNKNOWN" for any other code and NULL);
 * constant strings. */
const char *policyAbbreviation2String(const char *code);
/* 1 when the first tuvo object whose identifier names an interface finds
 * a boot interface (nodebound 0), 0 a node-bound one; -1 for no objects,
 * and after error 620 when none names an interface. */
int getNetworkType(struct ORVEXtuvo *objects, int count);

/* The current time of row 32's timer test; a test may set it (0: the
 * clock). */
extern long mondra_policy_clock_override;

#ifdef __cplusplus
}

/* A node of row 71's product tally and the products installed on it, by
 * their position in QJ_supported_verification_info. */
struct SiteProductNode {
    std::string name;
    std::vector<bool> installed;
};

/*
 * Row 71's report of inconsistent product installations: warning 516, each
 * group's line on standard output, message 517, one folded line per node
 * (message 518 for a node without a product) and message 519; without
 * with_nodes only the warning and the group lines.  Nothing for an empty
 * group list.
 */
void site_product_report(const std::vector<std::string> &groups, const std::vector<SiteProductNode> &nodes,
                         bool with_nodes = true);

/* One node line of that report (from its newline on), folded before column
 * 76; `widest` is the length of the longest node name. */
std::string site_product_line(const SiteProductNode &node, size_t widest);

/* A row of row 31's home-node conflict table. */
struct ConflictRow {
    std::string home, network, group, label;
};
/* Keeps each (group, label) once, and only the rows whose home node and
 * network another group shares. */
void conflict_table_select(std::vector<ConflictRow> *rows);
/* Groups the rows by home node, then within a home node by network, with
 * the two swapping passes of the table. */
void conflict_table_order(std::vector<ConflictRow> *rows);
/* One printed row, folded after column 75 with 38 blanks; previous is the
 * row printed before (NULL for the first). */
std::string conflict_table_line(const ConflictRow &row, const ConflictRow *previous);
/* The participating nodes of a group (get_nodes on the run's directory,
 * the current directory kept); false when the group is not found. */
bool group_node_names(const char *group, std::vector<std::string> *out);
/* The first word of a line (blanks, tabs, CR, LF between words). */
std::string first_word(const std::string &line);
/* Collector 34's text on this node. */
std::string interface_address_lines();
#endif

#endif /* MONDRA_GROUP_CHECKS_H */
