/*
 * Checks of sites and of what ties resource groups to each other and to
 * the node: duplicate resource names (row 30), workload-manager classes
 * (row 54, collector 54), distributed groups on sites (row 60), site
 * relationships that need concurrent groups (row 63), parent/child
 * dependencies (row 65), site-collocation sets (row 66) and the site
 * configuration with the replication products of each group's nodes
 * (row 71).  Every check follows the contract of mondra_checks.h.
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
#endif

#endif /* MONDRA_GROUP_CHECKS_H */
