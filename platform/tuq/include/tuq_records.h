/*
 * Records of the subsystem controller channel, shared by the controller
 * (tuqmstr, libtuq) and the daemon side (lib/dae).
 *
 * They travel in host byte order between processes of one node; every field
 * sits at a fixed offset, checked below.
 *
 *   tuqhdr   (118)  0 retaddr (sockaddr_un, 110)  110 pad[4]  114 dversion  116 cont
 *   tuqreq   (156)  0 tuqhdr  118 object  120 action  122 parm1  124 parm2
 *                   126 objname[30]; data of an "other" request follows at 156
 *   tuqrep   (474)  0 tuqhdr  118 rtncode  120 objtype  122 objtext[65]
 *                   187 objname[30]  217 rtnmsg[256]  473 (padding)
 *   statrep         0 tuqhdr, then statcode records of 100 bytes from 118:
 *   statcode (100)  0 objtype  2 status  4 objtext[65]  69 objname[30]  99 (padding)
 *
 * The header belongs to the controller: a daemon hands back the header it got
 * with a request (tuqrrqs) beside every reply packet (tuqsrpy) and never reads
 * it.  The controller keeps the reply address and a request sequence number
 * in it.
 */
#ifndef TUQ_RECORDS_H
#define TUQ_RECORDS_H

#include <stdint.h>
#include <sys/un.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TUQ_OBJNAME_LEN   30
#define TUQ_OBJTEXT_LEN   65
#define TUQ_RTNMSG_LEN    256

struct tuqhdr {
    struct sockaddr_un retaddr;  /* where replies go */
    char    pad[4];              /* controller's request sequence number */
    int16_t dversion;            /* header version (TUQ_DVERSION) */
    int16_t cont;                /* continuation of a reply packet */
};

struct subreq {
    int16_t object;              /* TUQ_OBJ_SUBSYS */
    int16_t action;              /* TUQ_ACT_* or >= TUQ_ACT_OTHER */
    int16_t parm1;
    int16_t parm2;
    char    objname[TUQ_OBJNAME_LEN];
};

struct tuqreq {
    struct tuqhdr hdr;
    struct subreq subreq;
};

struct svrreply {
    int16_t rtncode;
    int16_t objtype;
    char    objtext[TUQ_OBJTEXT_LEN];
    char    objname[TUQ_OBJNAME_LEN];
    char    rtnmsg[TUQ_RTNMSG_LEN];
};

struct tuqrep {
    struct tuqhdr   hdr;
    struct svrreply svrreply;
};

struct statcode {
    int16_t objtype;
    int16_t status;
    char    objtext[TUQ_OBJTEXT_LEN];
    char    objname[TUQ_OBJNAME_LEN];
};

/* A status reply: the header followed by as many statcode records as the
 * packet length holds. */
struct statrep {
    struct tuqhdr   hdr;
    struct statcode statcode[1];
};

#define TUQ_HDR_LEN        118
#define TUQ_SUBREQ_LEN     38
#define TUQ_REQ_LEN        156
#define TUQ_REP_LEN        474
#define TUQ_STATCODE_LEN   100
#define TUQ_RTNMSG_OFFSET  217

#define TUQ_DVERSION       1

/* Object type of a subsystem. */
#define TUQ_OBJ_SUBSYS     17

/* Request actions. */
#define TUQ_ACT_STOP       1
#define TUQ_ACT_STATUS     2
#define TUQ_ACT_TRACE      4
#define TUQ_ACT_REFRESH    5
#define TUQ_ACT_OTHER      256   /* this and above: the daemon's own requests */

/* Stop parameter (parm1). */
#define TUQ_STOP_NORMAL    0
#define TUQ_STOP_FORCED    1
#define TUQ_STOP_CANCEL    2     /* the controller sends SIGTERM itself */

/* Status parameter (parm1). */
#define TUQ_STATUS_LONG    1

/* Trace parameters: parm1 TUQ_TRACE_LONG for a long trace; parm2 on or off. */
#define TUQ_TRACE_LONG     1
#define TUQ_TRACE_ON       1
#define TUQ_TRACE_OFF      0

/* Continuation of a reply packet, and the word that starts a request. */
#define TUQ_END            0     /* the final reply */
#define TUQ_CONTINUED      1     /* an informational packet, more follows */
#define TUQ_STATCONTINUED  2     /* a status packet, more follows */
#define TUQ_NEWREQUEST     3     /* caller's word: a new request */

/* Status of a subsystem in its statcode record (objtype TUQ_OBJ_SUBSYS). */
#define TUQ_ST_INOPERATIVE 0
#define TUQ_ST_ACTIVE      1
#define TUQ_ST_STOPPING    2
#define TUQ_ST_UNDEFINED   3     /* no such subsystem is defined */

/* Object type of the heading line of a short status. */
#define TUQ_OBJ_HEADING    0

#ifdef __cplusplus
}

#include <cstddef>
static_assert(sizeof(struct sockaddr_un) == 110, "retaddr width");
static_assert(offsetof(tuqhdr, retaddr) == 0 && offsetof(tuqhdr, pad) == 110 &&
              offsetof(tuqhdr, dversion) == 114 && offsetof(tuqhdr, cont) == 116 &&
              sizeof(tuqhdr) == TUQ_HDR_LEN, "tuqhdr layout");
static_assert(sizeof(subreq) == TUQ_SUBREQ_LEN, "subreq size");
static_assert(offsetof(tuqreq, subreq) == 118 &&
              offsetof(tuqreq, subreq) + offsetof(subreq, action) == 120 &&
              offsetof(tuqreq, subreq) + offsetof(subreq, parm1) == 122 &&
              offsetof(tuqreq, subreq) + offsetof(subreq, parm2) == 124 &&
              offsetof(tuqreq, subreq) + offsetof(subreq, objname) == 126 &&
              sizeof(tuqreq) == TUQ_REQ_LEN, "tuqreq layout");
static_assert(offsetof(tuqrep, svrreply) == 118 &&
              118 + offsetof(svrreply, objtype) == 120 &&
              118 + offsetof(svrreply, objtext) == 122 &&
              118 + offsetof(svrreply, objname) == 187 &&
              118 + offsetof(svrreply, rtnmsg) == TUQ_RTNMSG_OFFSET &&
              sizeof(tuqrep) == TUQ_REP_LEN, "tuqrep layout");
static_assert(offsetof(statcode, status) == 2 && offsetof(statcode, objtext) == 4 &&
              offsetof(statcode, objname) == 69 && sizeof(statcode) == TUQ_STATCODE_LEN,
              "statcode layout");
static_assert(offsetof(statrep, statcode) == TUQ_HDR_LEN, "statrep layout");
#endif

#endif /* TUQ_RECORDS_H */
