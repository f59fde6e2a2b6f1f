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

#ifdef __cplusplus
}

#include <cstddef>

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
