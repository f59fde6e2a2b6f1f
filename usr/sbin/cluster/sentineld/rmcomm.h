/*
 * The monitor launcher's datagram path to the resource manager, built on
 * the local datagram paths of cl_comm.h: the launcher's own socket lives in
 * a private directory made from "/tmp/orvexrd.XXXXXX", the destination is
 * "/usr/kw/sbin/cluster/conductord.stat".
 *
 * Ownership as in cl_comm.h: CreateRMCommpath hands both addresses to the
 * caller, who gives them back to DestroyRMCommpath.  Not for several
 * threads (the retries sleep).
 */
#ifndef SENTINELD_RMCOMM_H
#define SENTINELD_RMCOMM_H

#include <sys/un.h>

/* Makes and binds the socket; a failure with ENOBUFS is tried again after
 * one second, up to 3 more times.  The descriptor (0 included), or -1
 * after "CreateRMCommpath: socket() returned ..." on standard error. */
int CreateRMCommpath(struct sockaddr_un **server, struct sockaddr_un **client);

/* One datagram of len bytes to the server: 0 when all went out, else -1. */
int SendRMCommpath(int fd, char *buf, int len, struct sockaddr_un *server);

/* Closes the socket, pauses one second, removes the own path and frees
 * both addresses: 0, or -1 when the socket cannot be closed. */
int DestroyRMCommpath(int fd, struct sockaddr_un *server, struct sockaddr_un *client);

#endif
