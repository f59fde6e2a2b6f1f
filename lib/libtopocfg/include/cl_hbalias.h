/*
 * Heartbeat alias addresses of the networks monitored with "hb_over_alias":
 * each boot and standby interface (on a node without boot interfaces, each
 * service interface) gets an alias from the network's range (alias_hb_addr,
 * alias_hb_netmask), one subnet per interface position of a node.
 *
 * Messages go to standard output (catalogue "verify.cat", set 1); traces to
 * standard error when VERBOSE_LOGGING is "high".  Not thread-safe.
 */
#ifndef CL_HBALIAS_H
#define CL_HBALIAS_H

#include "cl_definition.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interfaces of one node on one network that an alias run handles; a node
 * with more is refused. */
#define CL_HB_MAX_ADAPTERS 64

/*
 * Assigns the aliases of every IP network of the configuration classes in
 * use and clears those of networks with another monitor method.  vyrdir is
 * only traced.  0; 1 on a read, memory or store failure, no free address, or
 * more than CL_HB_MAX_ADAPTERS interfaces of a node; -1 when clearing a
 * network failed.
 */
int assign_hb_alias(char *vyrdir);

/* Empties the aliases of network_name's interfaces and sets the network to
 * the "default" method in the classes.  0 or 1. */
int clear_hb_alias(char *network_name);

/*
 * Moves the aliases of network's interfaces in cdlist into the range of
 * new_base (and new_netmask), or clears them for a new method other than
 * "hb_over_alias".  Each new value is NULL when not changed; network still
 * holds its old values.  0 (done or nothing to do); 1 when memory is short,
 * no free address is left or a node has too many interfaces.
 */
int update_hb_alias(CDnode *cdlist, HA_Network *network, char *new_base, char *new_netmask,
                    char *new_method);

#ifdef __cplusplus
}
#endif

#endif /* CL_HBALIAS_H */
