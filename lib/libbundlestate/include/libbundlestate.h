/*
 * Resource-group information functions: which resource kinds the cluster
 * manages, their type numbers, and a group's resource list read from
 * ORVEXresource.  One process, one thread: BuildResourceList selects the
 * object database's repository for the whole process.
 */
#ifndef LIBBUNDLESTATE_H
#define LIBBUNDLESTATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLRM_RES_NAME_SIZE   33   /* a resource's and a group's name */
#define CLRM_MAX_PART_NODES  9    /* participating-node entries */
#define CLRM_ERROR_SIZE      256  /* clrmErrorInfo.errorString */

/* Type numbers: the 1000s are resource types, the 2000s attributes. */
#define CLRM_TYPE_FILESYSTEM 1002
/* The startup policy "online on all nodes": its file systems carry no name. */
#define CLRM_POLICY_ONLINE_ON_ALL 4

typedef struct clrmResourceInfo {
    int32_t id;
    int32_t type;
    char name[CLRM_RES_NAME_SIZE];
} clrmResourceInfo;

typedef struct clrmNodeEntry {
    int32_t id;
    int32_t state;
} clrmNodeEntry;

typedef struct clrmGroupInfo {
    int32_t id;
    int32_t policy;
    int32_t startup_policy;
    int32_t fallover_policy;
    int32_t fallback_policy;
    int32_t spolicy;
    char name[CLRM_RES_NAME_SIZE];
    char UserDefPolicy[CLRM_RES_NAME_SIZE];
    clrmNodeEntry partNodes[CLRM_MAX_PART_NODES];
    int32_t numResources;
    int32_t numParticipatingNodes;
    /* Allocated (calloc) by BuildResourceList; the caller frees it. */
    clrmResourceInfo *resources;
} clrmGroupInfo;

typedef struct clrmErrorInfo {
    int32_t errorCode;
    char errorString[CLRM_ERROR_SIZE];
} clrmErrorInfo;

typedef struct clrmStringConvert {
    int value;
    const char *name;
} clrmStringConvert;

/* 1 for a resource kind the cluster manager reports on, else 0. */
int isOrvexResource(const char *name);

/* The type number of a resource kind or attribute name; -1 for an unknown
 * one (or NULL). */
int ConvertResourceType(const char *TypeString);

/*
 * Reads the ORVEXresource rows of ResourceGroup->name from $VYRDIR (else
 * "/etc/kw/objrepos") into ResourceGroup->resources and numResources,
 * tracing each step on standard error.  Returns the number of resources,
 * or -1 with the reason in RGErrorBlk->errorString (nothing allocated).
 * Names longer than a record's 32 characters are cut.
 */
int BuildResourceList(clrmGroupInfo *ResourceGroup, clrmErrorInfo *RGErrorBlk);

/* Traces msg on standard error and appends "general error code: <code>\n"
 * (the block's errorCode) to its errorString when the whole line fits. */
void BuildRegErrBlock(clrmErrorInfo *RGErrorBlk, const char *msg);

#ifdef __cplusplus
}

#include <cstddef>
static_assert(sizeof(clrmResourceInfo) == 44, "clrmResourceInfo is 44 bytes");
static_assert(offsetof(clrmGroupInfo, name) == 24 && offsetof(clrmGroupInfo, partNodes) == 92 &&
                  offsetof(clrmGroupInfo, numResources) == 164 && offsetof(clrmGroupInfo, resources) == 176,
              "clrmGroupInfo layout");
static_assert(sizeof(clrmErrorInfo) == 260, "clrmErrorInfo is 260 bytes");
#endif

#endif /* LIBBUNDLESTATE_H */
