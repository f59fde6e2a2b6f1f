/*
 * Records exchanged with the cluster manager for resource-group state:
 * the replies of IPC request 3 (state, by configuration level) and 7
 * (actions of the event in progress), and the body of a state request.
 *
 * Integers are 32-bit signed in host byte order (the manager and its
 * clients run on nodes of the same kind); texts are NUL-terminated arrays
 * of the given size; gaps are padding.  Shared by bundlestate_show and the
 * test double of the cluster manager.
 *
 *   clrm_rgstate      (5332)  0 state  4 node_id  8 node_name[33]  41 type[33]
 *                     76 priority_override  80 timer_info[33]  116 timer_type
 *                     120 priority_override_secondary  124 site_name[33]
 *                     160 site_id  164 site_priority_override
 *                     168 site_priority_override_secondary
 *                     172..184 four override time stamps
 *                     188 last_node_event_code (16 bit)  192 its time stamp
 *                     196 last_site_event_code (16 bit)  200 its time stamp
 *                     204 num_applications  208 resource_state[128] (40 each:
 *                     name[33] at 0, state at 36)  5328 previous_state
 *   clrm_rginfo       (42656) eight clrm_rgstate, one per node of the group
 *   clrm_rgstate_v52  (132)   the record of configuration level 7
 *   clrm_rgstate_v53  (188)   the record of configuration level 8
 *   clrm_rginfo_request (52)  0 version_string[10] ("<VERSION>")  12 version
 *                             16 rgname[33]
 *   clrm_rgaction_t   (72)    0 node_id  4 node_name[33]  37 type[33]
 *                             70 flags (CLRM_ACT_* masks)  71 unused
 *   clrm_rgactioninfo_t (580) 0 vrmf[4]  4 actions[8]
 *
 * In every list of entries the first one with an empty node name ends it.
 *
 * Request bodies of the request clients (zeroed, then filled):
 *   conductor_notifyData    (1192) request 4: 0 action  4 data[129]
 *                           133 script_name[33]  166 reference[1025]
 *   verb_dispatchApiRequest (668)  request 8: 0 operation[33]
 *                           33 resource_class[33]  66 resource_name[33]
 *                           100 argc  104 argv[562]
 *   clrmSetenvgrpData       (668)  request 5: 0 argc  4 argv1[33]
 *                           37 argv2[33]  70 argv3[562]  632 argv4[33]
 *   clrmRgpaData            (68)   request 6: 0 env_size  4 operation[64]
 * Requests 4 and 8 are answered by a body whose first int is the manager's
 * status; requests 5 and 6 by text of the reply's data_size bytes.
 */
#ifndef CLRM_RECORDS_H
#define CLRM_RECORDS_H

#include <stdint.h>

#define CLRM_NAME_SIZE 33        /* node, group, type, timer and site texts */
#define CLRM_MAX_NODES 8         /* entries of one group's reply */
#define CLRM_MAX_APPLICATIONS 128
#define CLRM_VERSION_STRING "<VERSION>"
#define CLRM_REQUEST_V53 1       /* request version at configuration level 8 */
#define CLRM_REQUEST_CURRENT 2   /* at every level but 7 and 8 */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct resource_state_info {
    char name[CLRM_NAME_SIZE];
    int32_t state;
} resource_state_info;

typedef struct clrm_rgstate {
    int32_t state;
    int32_t node_id;
    char node_name[CLRM_NAME_SIZE];
    char type[CLRM_NAME_SIZE];
    int32_t priority_override;
    char timer_info[CLRM_NAME_SIZE];
    int32_t timer_type;
    int32_t priority_override_secondary;
    char site_name[CLRM_NAME_SIZE];
    int32_t site_id;
    int32_t site_priority_override;
    int32_t site_priority_override_secondary;
    int32_t node_priority_override_timestamp;
    int32_t site_priority_override_timestamp;
    int32_t node_priority_override_timestamp_secondary;
    int32_t site_priority_override_timestamp_secondary;
    int16_t last_node_event_code;
    int32_t last_node_event_timestamp;
    int16_t last_site_event_code;
    int32_t last_site_event_timestamp;
    int32_t num_applications;
    resource_state_info resource_state[CLRM_MAX_APPLICATIONS];
    int32_t previous_state;
} clrm_rgstate;

typedef struct clrm_rginfo {
    clrm_rgstate states[CLRM_MAX_NODES];
} clrm_rginfo;

typedef struct clrm_rgstate_v52 {
    int32_t state;
    int32_t node_id;
    char node_name[CLRM_NAME_SIZE];
    char type[CLRM_NAME_SIZE];
    int32_t priority_override;
    int32_t is_priority_override_persistent;
    char timer_info[CLRM_NAME_SIZE];
    int32_t timer_type;
    int32_t priority_override_secondary;
    int32_t is_priority_override_persistent_secondary;
} clrm_rgstate_v52;

typedef struct clrm_rginfo_v52 {
    clrm_rgstate_v52 states[CLRM_MAX_NODES];
} clrm_rginfo_v52;

typedef struct clrm_rgstate_v53 {
    int32_t state;
    int32_t node_id;
    char node_name[CLRM_NAME_SIZE];
    char type[CLRM_NAME_SIZE];
    int32_t priority_override;
    int32_t is_priority_override_persistent;
    char timer_info[CLRM_NAME_SIZE];
    int32_t timer_type;
    int32_t priority_override_secondary;
    int32_t is_priority_override_persistent_secondary;
    char site_name[CLRM_NAME_SIZE];
    int32_t site_id;
    int32_t site_priority_override;
    int32_t is_site_priority_override_persistent;
    int32_t site_priority_override_secondary;
    int32_t is_site_priority_override_persistent_secondary;
} clrm_rgstate_v53;

typedef struct clrm_rginfo_v53 {
    clrm_rgstate_v53 states[CLRM_MAX_NODES];
} clrm_rginfo_v53;

typedef struct clrm_rginfo_request {
    char version_string[10];
    int32_t version;
    char rgname[CLRM_NAME_SIZE];
} clrm_rginfo_request;

/* The flags of clrm_rgaction_t, most significant bit first. */
#define CLRM_ACT_UP_PRE_EVENT             0x80 /* groupIsUpPreEvent */
#define CLRM_ACT_UP_POST_EVENT            0x40 /* groupWillBeUpPostEvent */
#define CLRM_ACT_UP_SECONDARY_PRE_EVENT   0x20 /* groupIsUpSecondaryPreEvent */
#define CLRM_ACT_UP_SECONDARY_POST_EVENT  0x10 /* groupWillBeUpSecondaryPostEvent */
#define CLRM_ACT_PREVIOUS_ONLINE          0x08 /* IsPreviousOnlineNode */
#define CLRM_ACT_PREVIOUS_ONLINE_SECONDARY 0x04 /* IsPreviousOnlineSecondaryNode */

typedef struct clrm_rgaction_t {
    int32_t node_id;
    char node_name[CLRM_NAME_SIZE];
    char type[CLRM_NAME_SIZE];
    uint8_t flags;
    uint8_t unused;
} clrm_rgaction_t;

typedef struct clrm_rgactioninfo_t {
    char vrmf[4];
    clrm_rgaction_t actions[CLRM_MAX_NODES];
} clrm_rgactioninfo_t;

/* ---- Request bodies of the request clients ---- */

#define CLRM_DATA_SIZE        129   /* conductor_notifyData.data */
#define CLRM_SCRIPT_SIZE      33    /* conductor_notifyData.script_name */
#define CLRM_REFERENCE_SIZE   1025  /* conductor_notifyData.reference */
#define CLRM_VT_ARGV_SIZE     562   /* verb_dispatchApiRequest.argv, clrmSetenvgrpData.argv3 */
#define CLRM_RGPA_OP_SIZE     64    /* clrmRgpaData.operation */
#define CLRM_RGPA_ENV_SIZE    7000  /* clrmRgpaData.env_size, always */

typedef enum conductor_notifyAction {
    CLRM_ACQUIRE = 1,
    CLRM_ACQUIRE_COMPLETE = 2,
    CLRM_RELEASE = 3,
    CLRM_RELEASE_COMPLETE = 4,
    CLRM_RG_ERROR = 5,
    CLRM_SUSPEND_APPMON = 6,
    CLRM_RESUME_APPMON = 7,
    CLRM_RESOURCE_ACQUIRE = 8,
    CLRM_RESOURCE_ACQUIRE_COMPLETE = 9,
    CLRM_RESOURCE_RELEASE = 10,
    CLRM_RESOURCE_RELEASE_COMPLETE = 11,
    CLRM_RESOURCE_ERROR = 12,
    CLRM_ACQUIRE_SECONDARY = 13,
    CLRM_ACQUIRE_SECONDARY_COMPLETE = 14,
    CLRM_RELEASE_SECONDARY = 17,
    CLRM_RG_ERROR_PEER = 19,
    CLRM_RG_ERROR_SECONDARY = 20,
    CLRM_RESOURCE_SEL_FALLOVER = 21,
    CLRM_RESOURCE_COMM_LINK = 22,
    CLRM_USER_RG_MOVE = 23,
    CLRM_CLUSTER_RG_MOVE = 29,
    CLRM_CLUSTER_NOTIFY = 32,
    CLRM_EVENT_SUM_INFO = 33,
    CLRM_START_REQUEST = 34,
    CLRM_STOP_REQUEST = 35,
    CLRM_REFRESH_REQUEST = 36,
    CLRM_INACTIVE_START_REQUEST = 53,
    CLRM_MANUAL_START_REQUEST = 54,
    CLRM_SET_DEBUG_LEVEL = 56,
    CLRM_GET_DEBUG_LEVEL = 57
} conductor_notifyAction;

typedef struct conductor_notifyData {
    int32_t action;
    char data[CLRM_DATA_SIZE];
    char script_name[CLRM_SCRIPT_SIZE];
    char reference[CLRM_REFERENCE_SIZE];
} conductor_notifyData;

typedef struct verb_dispatchApiRequest {
    char operation[CLRM_NAME_SIZE];
    char resource_class[CLRM_NAME_SIZE];
    char resource_name[CLRM_NAME_SIZE];
    int32_t argc;
    char argv[CLRM_VT_ARGV_SIZE];
} verb_dispatchApiRequest;

typedef struct clrmSetenvgrpData {
    int32_t argc;
    char argv1[CLRM_NAME_SIZE];
    char argv2[CLRM_NAME_SIZE];
    char argv3[CLRM_VT_ARGV_SIZE];
    char argv4[CLRM_NAME_SIZE];
} clrmSetenvgrpData;

typedef struct clrmRgpaData {
    int32_t env_size;
    char operation[CLRM_RGPA_OP_SIZE];
} clrmRgpaData;

#ifdef __cplusplus
}

#include <cstddef>

static_assert(sizeof(conductor_notifyData) == 1192 && offsetof(conductor_notifyData, data) == 4 &&
                  offsetof(conductor_notifyData, script_name) == 133 &&
                  offsetof(conductor_notifyData, reference) == 166,
              "conductor_notifyData layout");
static_assert(sizeof(verb_dispatchApiRequest) == 668 &&
                  offsetof(verb_dispatchApiRequest, resource_class) == 33 &&
                  offsetof(verb_dispatchApiRequest, resource_name) == 66 &&
                  offsetof(verb_dispatchApiRequest, argc) == 100 &&
                  offsetof(verb_dispatchApiRequest, argv) == 104,
              "verb_dispatchApiRequest layout");
static_assert(sizeof(clrmSetenvgrpData) == 668 && offsetof(clrmSetenvgrpData, argv1) == 4 &&
                  offsetof(clrmSetenvgrpData, argv2) == 37 && offsetof(clrmSetenvgrpData, argv3) == 70 &&
                  offsetof(clrmSetenvgrpData, argv4) == 632,
              "clrmSetenvgrpData layout");
static_assert(sizeof(clrmRgpaData) == 68 && offsetof(clrmRgpaData, operation) == 4, "clrmRgpaData layout");

static_assert(sizeof(resource_state_info) == 40 && offsetof(resource_state_info, state) == 36,
              "resource_state_info layout");
static_assert(offsetof(clrm_rgstate, state) == 0 && offsetof(clrm_rgstate, node_id) == 4 &&
                  offsetof(clrm_rgstate, node_name) == 8 && offsetof(clrm_rgstate, type) == 41 &&
                  offsetof(clrm_rgstate, priority_override) == 76 &&
                  offsetof(clrm_rgstate, timer_info) == 80 &&
                  offsetof(clrm_rgstate, timer_type) == 116 &&
                  offsetof(clrm_rgstate, priority_override_secondary) == 120 &&
                  offsetof(clrm_rgstate, site_name) == 124 &&
                  offsetof(clrm_rgstate, site_id) == 160 &&
                  offsetof(clrm_rgstate, site_priority_override) == 164 &&
                  offsetof(clrm_rgstate, site_priority_override_secondary) == 168 &&
                  offsetof(clrm_rgstate, node_priority_override_timestamp) == 172 &&
                  offsetof(clrm_rgstate, site_priority_override_timestamp) == 176 &&
                  offsetof(clrm_rgstate, node_priority_override_timestamp_secondary) == 180 &&
                  offsetof(clrm_rgstate, site_priority_override_timestamp_secondary) == 184 &&
                  offsetof(clrm_rgstate, last_node_event_code) == 188 &&
                  offsetof(clrm_rgstate, last_node_event_timestamp) == 192 &&
                  offsetof(clrm_rgstate, last_site_event_code) == 196 &&
                  offsetof(clrm_rgstate, last_site_event_timestamp) == 200 &&
                  offsetof(clrm_rgstate, num_applications) == 204 &&
                  offsetof(clrm_rgstate, resource_state) == 208 &&
                  offsetof(clrm_rgstate, previous_state) == 5328,
              "clrm_rgstate layout");
static_assert(sizeof(clrm_rgstate) == 5332, "clrm_rgstate is 5332 bytes");
static_assert(sizeof(clrm_rginfo) == 42656, "clrm_rginfo is 42656 bytes");
static_assert(offsetof(clrm_rgstate_v52, node_id) == 4 && offsetof(clrm_rgstate_v52, node_name) == 8 &&
                  offsetof(clrm_rgstate_v52, type) == 41 &&
                  offsetof(clrm_rgstate_v52, priority_override) == 76 &&
                  offsetof(clrm_rgstate_v52, is_priority_override_persistent) == 80 &&
                  offsetof(clrm_rgstate_v52, timer_info) == 84 &&
                  offsetof(clrm_rgstate_v52, timer_type) == 120 &&
                  offsetof(clrm_rgstate_v52, priority_override_secondary) == 124 &&
                  offsetof(clrm_rgstate_v52, is_priority_override_persistent_secondary) == 128,
              "clrm_rgstate_v52 layout");
static_assert(sizeof(clrm_rgstate_v52) == 132 && sizeof(clrm_rginfo_v52) == 1056,
              "clrm_rgstate_v52 is 132 bytes");
static_assert(offsetof(clrm_rgstate_v53, timer_info) == 84 &&
                  offsetof(clrm_rgstate_v53, timer_type) == 120 &&
                  offsetof(clrm_rgstate_v53, priority_override_secondary) == 124 &&
                  offsetof(clrm_rgstate_v53, is_priority_override_persistent_secondary) == 128 &&
                  offsetof(clrm_rgstate_v53, site_name) == 132 &&
                  offsetof(clrm_rgstate_v53, site_id) == 168 &&
                  offsetof(clrm_rgstate_v53, site_priority_override) == 172 &&
                  offsetof(clrm_rgstate_v53, is_site_priority_override_persistent) == 176 &&
                  offsetof(clrm_rgstate_v53, site_priority_override_secondary) == 180 &&
                  offsetof(clrm_rgstate_v53, is_site_priority_override_persistent_secondary) == 184,
              "clrm_rgstate_v53 layout");
static_assert(sizeof(clrm_rgstate_v53) == 188 && sizeof(clrm_rginfo_v53) == 1504,
              "clrm_rgstate_v53 is 188 bytes");
static_assert(offsetof(clrm_rginfo_request, version) == 12 &&
                  offsetof(clrm_rginfo_request, rgname) == 16 && sizeof(clrm_rginfo_request) == 52,
              "clrm_rginfo_request layout");
static_assert(offsetof(clrm_rgaction_t, node_name) == 4 && offsetof(clrm_rgaction_t, type) == 37 &&
                  offsetof(clrm_rgaction_t, flags) == 70 && sizeof(clrm_rgaction_t) == 72,
              "clrm_rgaction_t layout");
static_assert(offsetof(clrm_rgactioninfo_t, actions) == 4 && sizeof(clrm_rgactioninfo_t) == 580,
              "clrm_rgactioninfo_t layout");
#endif

#endif /* CLRM_RECORDS_H */
