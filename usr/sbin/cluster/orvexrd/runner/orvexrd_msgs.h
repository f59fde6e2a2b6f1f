/*
 * Control messages between the helper programs and the cluster manager or
 * the resource manager.  Every record is a fixed-size run of 32-bit
 * integers in the machine's byte order and NUL-terminated character
 * arrays; both ends are local processes.  Senders and receivers (the test
 * double included) use these definitions only.
 */
#ifndef ORVEXRD_MSGS_H
#define ORVEXRD_MSGS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Message ids (`Id` of every control message). */
typedef enum CtrlMsgTypes {
    RP_ExitStatus = 0,   /* exit code of a command, runner to the manager */
    RP_DrcSwap = 1,      /* swap request ending a dynamic reconfiguration */
    RP_DrcSwapAck = 2,   /* its acknowledgement */
    RP_Continue = 3,     /* reserved; nothing sends it */
    RM_InfoMsg = 4,      /* monitor started, to the resource manager */
    RM_ExitStatus = 5,   /* monitor ended, to the resource manager */
    RP_InfoMsg = 6,      /* runner ready, or command started */
    RP_VtInfoMsg = 7,    /* command started, on the verb channel */
    RP_VtExitStatus = 8  /* exit code of a command, on the verb channel */
} CtrlMsgTypes;

/* Longest monitor name a report carries, without its NUL. */
#define MONITOR_NAME_MAX 32

/*
 * monitorCtrlMsg, 52 bytes, the monitor launcher's two reports:
 *
 *   0  Id           RM_InfoMsg (started) or RM_ExitStatus (ended)
 *   4  ExitStatus   0 when started; the daemon's exit code when ended
 *   8  Pid          the daemon's process id (-1: it could not be started)
 *  12  MonitorName  NUL-terminated, at most 32 characters
 *  45  (3 bytes padding)
 *  48  MonitorId    the monitor id
 */
typedef struct monitorCtrlMsg {
    int32_t Id;
    int32_t ExitStatus;
    int32_t Pid;
    char MonitorName[MONITOR_NAME_MAX + 1];
    char pad[3];
    int32_t MonitorId;
} monitorCtrlMsg;

/* Longest text of an orvexrdCtrlMsg, without its NUL. */
#define RECOVERY_CMD_MAX 1023
/* Width of each text field of a run_command_message. */
#define RUN_CMD_FIELD 4096

/* The runner's ready message and the name that ends it. */
#define ORVEXRD_REPAIR_EXEC_READY_STRING "ORVEXRD_REPAIR_EXEC_READY"
#define ORVEXRD_REPAIR_EXEC_SHUTDOWN_STRING "ORVEXRD_REPAIR_EXEC_SHUTDOWN"

/*
 * orvexrdCtrlMsg, 1032 bytes: the runner's reports and the swap request.
 *
 *   0  Id           a CtrlMsgTypes value
 *   4  ExitStatus   a process id (ids 6, 7) or an exit code 0..255 (ids 0, 8)
 *   8  RecoveryCmd  NUL-terminated, at most 1023 characters
 */
typedef struct orvexrdCtrlMsg {
    int32_t Id;
    int32_t ExitStatus;
    char RecoveryCmd[RECOVERY_CMD_MAX + 1];
} orvexrdCtrlMsg;

/*
 * run_command_message, 12292 bytes: one command, manager to runner.  Each
 * text is taken up to its first NUL and at most its width.
 *
 *      0  event_serial  the request's serial number (unused)
 *      4  event_name    command or event name, or the shutdown name
 *   4100  event_args    the arguments, one text
 *   8196  event_env     BEL-delimited "NAME=VALUE" entries
 */
typedef struct run_command_message {
    int32_t event_serial;
    char event_name[RUN_CMD_FIELD];
    char event_args[RUN_CMD_FIELD];
    char event_env[RUN_CMD_FIELD];
} run_command_message;

/* Longest text of a wulkNotifyMsg field, without its NUL. */
#define WULK_TEXT_MAX 32

/*
 * wulkNotifyMsg, 112 bytes: an adapter event of the heartbeat layer, and
 * the manager's answer.
 *
 *    0  interface     NUL-terminated, at most 32 characters
 *   33  flag          the event's kind letter
 *   34  addr1         NUL-terminated, at most 32 characters
 *   67  addr2         NUL-terminated, at most 32 characters
 *  100  grace_period  32-bit signed
 *  104  ack           one character
 *  105  (3 bytes padding, 0)
 *  108  IFSptr        32 bits of the manager's own use; 0 when sent
 */
typedef struct wulkNotifyMsg {
    char interface[WULK_TEXT_MAX + 1];
    char flag;
    char addr1[WULK_TEXT_MAX + 1];
    char addr2[WULK_TEXT_MAX + 1];
    int32_t grace_period;
    char ack;
    char pad[3];
    uint32_t IFSptr;
} wulkNotifyMsg;

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(orvexrdCtrlMsg) == 1032, "orvexrdCtrlMsg is 1032 bytes");
static_assert(offsetof(orvexrdCtrlMsg, ExitStatus) == 4, "ExitStatus offset");
static_assert(offsetof(orvexrdCtrlMsg, RecoveryCmd) == 8, "RecoveryCmd offset");
static_assert(sizeof(run_command_message) == 12292, "run_command_message is 12292 bytes");
static_assert(offsetof(run_command_message, event_name) == 4, "event_name offset");
static_assert(offsetof(run_command_message, event_args) == 4100, "event_args offset");
static_assert(offsetof(run_command_message, event_env) == 8196, "event_env offset");
static_assert(sizeof(wulkNotifyMsg) == 112, "wulkNotifyMsg is 112 bytes");
static_assert(offsetof(wulkNotifyMsg, flag) == 33, "flag offset");
static_assert(offsetof(wulkNotifyMsg, addr1) == 34, "addr1 offset");
static_assert(offsetof(wulkNotifyMsg, addr2) == 67, "addr2 offset");
static_assert(offsetof(wulkNotifyMsg, grace_period) == 100, "grace_period offset");
static_assert(offsetof(wulkNotifyMsg, ack) == 104, "ack offset");
static_assert(offsetof(wulkNotifyMsg, IFSptr) == 108, "IFSptr offset");

static_assert(sizeof(int32_t) == 4 && sizeof(CtrlMsgTypes) == 4, "message ids are 32-bit");
static_assert(sizeof(monitorCtrlMsg) == 52, "monitorCtrlMsg is 52 bytes");
static_assert(offsetof(monitorCtrlMsg, Id) == 0, "Id offset");
static_assert(offsetof(monitorCtrlMsg, ExitStatus) == 4, "ExitStatus offset");
static_assert(offsetof(monitorCtrlMsg, Pid) == 8, "Pid offset");
static_assert(offsetof(monitorCtrlMsg, MonitorName) == 12, "MonitorName offset");
static_assert(offsetof(monitorCtrlMsg, MonitorId) == 48, "MonitorId offset");
#endif

#endif /* ORVEXRD_MSGS_H */
