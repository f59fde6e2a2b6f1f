/*
 * The remote shell on a node of the cluster definition.  Not thread-safe:
 * the connection tables are process-wide.
 */
#ifndef CL_REMOTE_SHELL_H
#define CL_REMOTE_SHELL_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A descriptor connected to the remote shell ("/bin/sh") of the node, cached
 * for the rest of the process, or -1 after a message on standard error.  In
 * the Kerberos security mode no connection is made (-1 after the Kerberos
 * message).  Needs root, the "shell" service in the services database and a
 * remote shell server on the node that trusts this host.
 */
int ver_get_shell(char *nodename);

/* The Kerberos variant: resolves the node's addresses but never connects;
 * always -1 after its message. */
int ver_get_sec_shell(char *nodename);

#ifdef __cplusplus
}
#endif

#endif /* CL_REMOTE_SHELL_H */
