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

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(int32_t) == 4 && sizeof(CtrlMsgTypes) == 4, "message ids are 32-bit");
static_assert(sizeof(monitorCtrlMsg) == 52, "monitorCtrlMsg is 52 bytes");
static_assert(offsetof(monitorCtrlMsg, Id) == 0, "Id offset");
static_assert(offsetof(monitorCtrlMsg, ExitStatus) == 4, "ExitStatus offset");
static_assert(offsetof(monitorCtrlMsg, Pid) == 8, "Pid offset");
static_assert(offsetof(monitorCtrlMsg, MonitorName) == 12, "MonitorName offset");
static_assert(offsetof(monitorCtrlMsg, MonitorId) == 48, "MonitorId offset");
#endif

#endif /* ORVEXRD_MSGS_H */
