/*
 * Corrective actions: what a check packs and asks for, what a node-side
 * repair uses, and the tables they stand in.
 *
 * A check packs arguments with CA_pack_data(id, bytes, size) and asks with
 * CA_invoke_client(action, node) (node side, sent after the check) or
 * CA_invoke_main(action, silent) (verifying side first); both discard the
 * pending pack.  A node-side function takes (ca_id, the received pack),
 * stands in a row of corrective_actions, reads its arguments with
 * CA_unpack_data, saves a file with mondra_backup_file before it changes
 * it, starts programs with exec_cmd (an argument vector, no shell) and
 * reports with ver_logAction_msg, ver_logAction_warning and
 * ver_logAction_error.  An action that asks a question adds a row to
 * associate_CA_to_binary_question, a correctable message a row to
 * associate_CA_to_message.
 *
 * Verifying side: an action runs only with -C (CA_enabled) and, while
 * cluster services run somewhere (CA_cluster_is_active), only when its row
 * allows it.  Node-side requests are queued and sent after the check by
 * CA_run, each on a connection of its own (service 8); an immediate action
 * is sent at once.  A request counts as a correction only when its answer
 * came back whole and carried no error; the run's error count drops by the
 * corrections (at most the check's correctable errors), once per corrected
 * error.  Every request sent is recorded with the run's phase in the log
 * directory, so that a restarted run refuses (message 271) a request that
 * an earlier phase already sent: a repair that does not hold never restarts
 * the run twice.
 *
 * Node side (remote role): the received action runs its row's node-side
 * function; the action log collects its messages, which travel back as
 * camsg elements and are printed numbered "<NN> " on the verifying side.
 * Programs are started with an argument vector, never through a shell.
 * Single-threaded.
 */
#ifndef MONDRA_CA_H
#define MONDRA_CA_H

#include "mondra_data.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One typed argument of an action. */
typedef struct CA_packed_data_struct {
    int identifier;   /* CA_packed_data_ids */
    char *data;       /* the bytes and a NUL after them */
    int size;         /* bytes without the NUL */
} CA_packed_data_struct;

/* Argument identifiers, 1 to 50 in this order. */
enum CA_packed_data_ids {
    CA_PACKED_ETC_HOSTS_TYPE = 1,
    CA_PACKED_ETC_HOSTS_IP_ADDRESS,
    CA_PACKED_ROSTER_CLIENT_ENTRY,
    CA_PACKED_ETC_HOSTS_HOSTNAME,
    CA_PACKED_ETC_HOSTS_HOSTNAMES,
    CA_PACKED_ETC_SERVICES_ENTRY_NAME,
    CA_PACKED_ETC_SERVICES_PORT,
    CA_PACKED_ETC_SERVICES_PROTO,
    CA_PACKED_ETC_SERVICES_OLD_PORT,
    CA_PACKED_ETC_SERVICES_OLD_PROTO,
    CA_PACKED_SNMPD_CONF_ENTRY_NAME,
    CA_PACKED_SNMPD_CONF_ENTRY_PASSWD,
    CA_PACKED_SNMPD_CONF_ENTRY_OBJECT,
    CA_PACKED_SNMPD_CONF_ENTRY_FILENAME,
    CA_PACKED_SNMPD_PEERS_ENTRY_NAME,
    CA_PACKED_SNMPD_PEERS_ENTRY_PASSWD,
    CA_PACKED_SNMPD_PEERS_ENTRY_OBJECT,
    CA_PACKED_VGDA_TS_VGNAME,
    CA_PACKED_VGDA_TS,
    CA_PACKED_IMPORT_VG_VGNAME,
    CA_PACKED_IMPORT_VG_NODENAME,
    CA_PACKED_IMPORT_VG_GROUP,
    CA_PACKED_REIMPORT_VG_FSNAME,
    CA_PACKED_SSA_NODENUMBER,
    CA_PACKED_SSA_NODENAME,
    CA_PACKED_UPDATE_VG_AUTO_VARYON_VGNAME,
    CA_PACKED_UPDATE_VG_AUTO_VARYON_RGNAME,
    CA_PACKED_ETC_FILESYSTEM_NAME,
    CA_PACKED_ETC_FILESYSTEM_AUTOMOUNT,
    CA_PACKED_ETC_FILESYSTEM_VG,
    CA_PACKED_MAIN_QUERY_NODENAME,          /* 31: the node an action is for */
    CA_PACKED_NET_OPTION_NAME,
    CA_PACKED_NET_OPTION_VALUE,
    CA_PACKED_BOOT_INTERFACE_NAME,
    CA_PACKED_BOOT_IP_LABEL,
    CA_PACKED_BOOT_IDENTIFIER,
    CA_PACKED_UPDATE_VG_DEFINITIONS_RESGPNAME,
    CA_PACKED_UPDATE_VG_DEFINITIONS_VGNAME,
    CA_PACKED_RQ7_FILESYSTEM,
    CA_PACKED_RQ7_INSTANCE,
    CA_PACKED_RQ7_RHOST_ENTRY,
    CA_PACKED_RQ7_RHOST_INSTANCE_HOMEDIR,
    CA_PACKED_RQ7_RHOST_INSTANCE,
    CA_PACKED_RQ7_ETC_SERVICES,
    CA_PACKED_RES_CLEAN_RGNAME,
    CA_PACKED_ZEDA_RGNAME,
    CA_PACKED_ZEDA_NAME,
    CA_PACKED_SOURCE_NODE_NAME,
    CA_PACKED_TARGET_NODE_NAME,
    CA_PACKED_ZEDA_MKZEDA_CONFIG            /* 50 */
};

/* Action identifiers. */
enum corrective_action_identifiers {
    CORRECTIVE_ACTION_UNDEFINED = 0,
    CORRECTIVE_ACTION_UPDATE_ETC_HOSTS = 1,
    CORRECTIVE_ACTION_UPDATE_ROSTER_CLIENT = 2,
    CORRECTIVE_ACTION_UPDATE_ETC_SERVICES = 3,
    CORRECTIVE_ACTION_UPDATE_ETC_SNMPD_FILES = 4,
    CORRECTIVE_ACTION_SSA_NODE_NUMBERS = 5,
    CORRECTIVE_ACTION_UPDATE_VG_TIMESTAMPS = 6,
    CORRECTIVE_ACTION_AUTO_IMPORT_VG = 7,
    CORRECTIVE_ACTION_AUTO_REIMPORT_VG = 8,
    CORRECTIVE_ACTION_UPDATE_VG_AUTO_VARYON = 9,
    CORRECTIVE_ACTION_UPDATE_ETC_FILESYSTEMS = 10,
    CORRECTIVE_ACTION_SET_NET_OPTION = 11,
    CORRECTIVE_ACTION_SET_BOOT_TIME_INTERFACES = 12,
    CORRECTIVE_ACTION_UPDATE_VG_DEFINITIONS = 13,
    CORRECTIVE_ACTION_UPDATE_AEN = 14,
    CORRECTIVE_ACTION_RQ7_FWC = 15,
    CORRECTIVE_ACTION_RQ7_AUTOSTART = 16,
    CORRECTIVE_ACTION_RQ7_RHOSTS = 17,
    CORRECTIVE_ACTION_RQ7_ETC_SERVICES = 18,
    CORRECTIVE_ACTION_RESOURCES_OFFLINE = 19,
    CORRECTIVE_ACTION_CREATE_ZEDA = 20,
    CORRECTIVE_ACTION_CLONE_ZEDA = 21
};

/* Results. */
typedef enum CA_main_ret_codes {
    CA_MAIN_RET_DID_NOT_RUN = 0,
    CA_MAIN_RET_SUCCESS = 1,
    CA_MAIN_RET_FAIL = 2
} CA_main_ret_codes;

typedef enum _CA_invoke_client_ret_codes {
    CA_FAILURE = -1,
    CA_SUCCESS = 0,
    CA_QUEUED_CLIENT_REQUEST = 1,
    CA_CLIENT_FUNC_NOT_AVAILABLE = 2
} CA_invoke_client_ret_codes;

typedef enum CA_query_type { MONDRA_QUERY_YESNO = 0 } CA_query_type;

/* When a queued node-side request goes out. */
typedef enum ca_condition {
    MONDRA_CA_EXECUTE_UNKNOWN = 0,
    MONDRA_CA_EXECUTE_AFTER_CHECK_FUNCTION = 1,
    MONDRA_CA_EXECUTE_IMMEDIATELY = 2
} ca_condition;

/* Message kinds, of the hooks and of the action log. */
typedef enum ca_msg_type {
    MONDRA_CA_MSG_TYPE_INFORMATIONAL = 1,
    MONDRA_CA_MSG_TYPE_WARNING = 2,
    MONDRA_CA_MSG_TYPE_ERROR = 3
} ca_msg_type;

#define CA_MAX_COLLECTORS    1024  /* collector ids of an action row */
#define CA_MAX_MSGS_PER_CHECK 1024
#define CA_QUESTION_ARGS     4

typedef CA_main_ret_codes (*CA_main_func_t)(int ca_id, global_data *gd, CA_packed_data_struct **pack);
typedef void (*CA_client_func_t)(int ca_id, CA_packed_data_struct **pack);

/* One row of corrective_actions. */
typedef struct corrective_action_struct {
    CA_main_func_t CA_main_func;        /* verifying side, or NULL */
    CA_client_func_t CA_client_func;    /* node side, or NULL */
    const char *name;                   /* shown when the action starts */
    msg_catalog_entry description;
    int id;                             /* 0: end row */
    int collector_identifiers[CA_MAX_COLLECTORS];
    int bRun;
    ca_condition execute;
    int bRunWhenClusterIsUp;
    int bRestartVerification;
    int (*CA_isRestartRequired)(global_data *gd);  /* NULL in every row */
} corrective_action_struct;

/* One row of associate_CA_to_message: a correctable message. */
typedef struct associate_corrective_action_to_message {
    int ca_id;                 /* 0: end row */
    int msg_id;
    ca_msg_type msg_type[3];   /* matches when the kind equals any set one */
} associate_corrective_action_to_message;

/* One row of associate_CA_to_binary_question: an action's question. */
typedef struct associate_corrective_action_to_binary_question {
    int ca_id;                                /* 0: end row */
    int ca_id_client;
    msg_catalog_entry format;                 /* the question */
    int packed_data_args[CA_QUESTION_ARGS];   /* fill its placeholders; 0: none */
} associate_corrective_action_to_binary_question;

/* A queued node-side request. */
typedef struct mondra_ca_requests {
    char *xml;
    char *nodename;
    int ca_id;
    int ca_phase;
} mondra_ca_requests;

/* The tables; each ends with its end row. */
extern corrective_action_struct corrective_actions[];
extern associate_corrective_action_to_message associate_CA_to_message[];
extern associate_corrective_action_to_binary_question associate_CA_to_binary_question[];

/* For checks.  CA_pack_data appends a copy of size bytes to the pending
 * pack (ca_packed_data, ca_packed_data_counter entries) when CA_enabled is
 * 1, else does nothing; 0, or -1 when memory runs out.  CA_purge_pack frees
 * the pending arguments (the array stays); the invocations discard the
 * pack before they return. */
extern CA_packed_data_struct **ca_packed_data;
int CA_pack_data(int identifier, const void *data, int size);
void CA_purge_pack(void);
int CA_invoke_client(int corrective_action_id, const char *nodename);
CA_main_ret_codes CA_invoke_main(int corrective_action_id, int silent);

/* For the message functions: before and after every message but the log's. */
void CA_msg_invocation_prior(int msg_id, int msg_type);
void CA_msg_invocation(int msg_id, int msg_type);

/* For the run loop. */
int CA_incr_execute_phase(void);
int CA_run(const void *check_row);
int CA_isRestartRequired(void);
void CA_deallocate_mem(void);

/* For node-side functions: the first argument with that identifier among
 * the first ca_packed_data_counter entries of pack (its text NUL-ended,
 * its size stored), or NULL with *size untouched. */
extern int ca_packed_data_counter;
char *CA_unpack_data(int identifier, int *size, CA_packed_data_struct **pack);
int mondra_backup_file(const char *filename, int ca_id);
/* Runs cmd with the argument vector arg (arg[0] the program's name) and
 * waits: its exit code, -1 when it ended otherwise, errno when it could not
 * be started; a child that cannot execute exits 1. */
int exec_cmd(const char *cmd, char *const arg[]);
void ver_logAction_msg(int msg_id, const char *format, const char *p1, const char *p2, const char *p3,
                       const char *p4);
void ver_logAction_warning(int msg_id, const char *format, const char *p1, const char *p2, const char *p3,
                           const char *p4);
void ver_logAction_error(int msg_id, const char *format, const char *p1, const char *p2, const char *p3,
                         const char *p4);
/* Verifying side: one message of a node's corrective-action answer, its
 * text already made safe to show (controls other than line ends and tabs
 * escaped).  Shown and logged as the action log shows a message of its
 * kind (1, 2 "WARNING: ", 3 "ERROR: " which sets CA_error_occurred; any
 * other kind shows nothing), but always numbered, whatever number the node
 * gave it; every line after the first begins with the same "<%02d> ", and
 * a text that does not end its line is ended. */
void ver_logAction_node_message(int msg_type, int msg_id, const char *text);

/* ---- Run state (verifying side) ---------------------------------------- */
extern int CA_running;             /* a verifying-side action is in progress */
extern int CA_error_occurred;      /* the current action reported an error */
extern int ca_execute_phase;       /* runs of one verification, across restarts */
extern int global_ca_restart_verification;
extern int global_ca_log_counter;  /* the last "<NN> " of the batch */

/* One correctable message of the current check. */
typedef struct t_msg_for_check {
    int ca_id;
    int msg_type;
    int msg_id;
} t_msg_for_check;

typedef struct t_CA_msgs_per_check {
    int count;   /* entries used */
    int errors, warnings, informational;
    t_msg_for_check msgs[CA_MAX_MSGS_PER_CHECK];
} t_CA_msgs_per_check;
extern t_CA_msgs_per_check CA_msgs_per_check;

/* The queue of the current check and the record of the process's requests. */
extern mondra_ca_requests *ca_xml_requests;
extern int ca_xml_requests_counter;
extern mondra_ca_requests **ca_xml_all_requests;
extern int ca_xml_all_requests_counter;

/* 1 when the action may run now, else 0. */
int CA_able_to_execute(int ca_id);
/* The row's name; NULL for an id without a row. */
const char *CA_get_name(int id);
/* Records the action's restart need (its row decides) unless one is
 * recorded already. */
void CA_set_restart(int id);
/* Room for one more queued request; 0, or -1 after error 7. */
int CA_allocate_mem(void);
/* The verifying-side function of the actions that ask the operator first. */
CA_main_ret_codes mondra_CA_main_query(int ca_id, global_data *g_data, CA_packed_data_struct **p_data);
/*
 * The yes/no question (MONDRA_QUERY_YESNO): the question with its "%s"
 * arguments, then 245; one word from standard input.  1 yes, 0 no; an
 * invalid word (246) asks again; end of input answers no.  In the remote
 * role 0 at once, outside interactive mode 1.
 */
int ver_logAction_query(int query_type, int msg_id, const char *format, const char *p1, const char *p2,
                        const char *p3, const char *p4);
/*
 * One exchange with a node's verification service: the connection header,
 * the request, the answer (its camsg elements printed as they arrive, a
 * copy kept in MONDRA_CA_COPY_PREFIX<node>.xml).  1 when the answer ended
 * properly, -1 when it ended properly but the node reported an exchange
 * error, 0 when the node could not be reached or the answer was cut short.
 */
int send_data_to_node(const char *nodename, const char *data, int size);
/* The connection header "<node>,<security mode>" on fd; 1, or 0. */
int mondra_send_conn_header(int fd, const char *nodename);

/* ---- Node side ---------------------------------------------------------------- */
/* snprintf_ret; a negative one is reported first (error 189). */
int check_snprintf_return(int snprintf_ret, const char *fn, const char *file, int linenum);
void ver_logAction_general(const char *leading_str, int leading_msgid, int msg_type, int msg_id,
                           const char *format, const char *p1, const char *p2, const char *p3, const char *p4);
/* Room in global_xml_log for the entry at global_xml_log_counter, every
 * slot not yet used NULL; 0, or -1 when memory is short. */
int ver_xml_log_reserve(void);
/* Remote role: appends one message to global_xml_log; 0, or -1 when memory
 * runs out (the message is lost). */
int ver_logaction_daemon_entry(int msg_id, int msg_type, const char *format, const char *p1, const char *p2,
                               const char *p3, const char *p4);

void mondra_CA_client_update_etc_hosts(int ca_id, CA_packed_data_struct **pack);
void mondra_CA_client_update_roster_client(int ca_id, CA_packed_data_struct **pack);
void mondra_CA_client_update_etc_services(int ca_id, CA_packed_data_struct **pack);
void mondra_CA_client_set_net_option(int ca_id, CA_packed_data_struct **pack);
void mondra_CA_client_set_boot_time_interfaces(int ca_id, CA_packed_data_struct **pack);
void mondra_CA_client_resources_offline(int ca_id, CA_packed_data_struct **pack);

#ifdef __cplusplus
}
#endif

#endif /* MONDRA_CA_H */
