/*
 * Node addresses (answering the ICMP probe of cl_icmp_probe.h), the owners
 * of service labels, and the own-address test.
 *
 * Addresses are IPv4 addresses in network byte order held in `unsigned
 * long` entries, as inet_addr returns them (8 bytes each on this platform;
 * only the low 32 bits carry the address).  Address arrays are malloc'ed for
 * the caller, who frees them.
 *
 * The look-ups read the process-wide cached definition of parse_cf.  None of
 * this is thread-safe: the probe installs a process-wide SIGUSR2 handler for
 * the length of a call.
 */
#ifndef CL_GET_LABEL_H
#define CL_GET_LABEL_H

#include <netinet/in.h>
#include <stdint.h>

#include "cl_definition.h"

#ifdef __cplusplus
extern "C" {
#endif

/* First room of an address array and the growth step. */
#define CL_ADDR_CHUNK 32

/*
 * The answering boot addresses of a node (get_addrs), or its answering boot,
 * standby and persistent addresses (get_node_addrs), per network index in
 * that order.  The answering ones stand first, in the order collected; *count
 * is their number (at least 1) and the entries after them mean nothing.
 * NULL with *count 0 for an invalid name, a node not in the definition
 * ("ERROR: Invalid node name %s.\n" at level 0), no IP entry, no answer, or
 * no memory.
 */
unsigned long *get_addrs(char *nodename, int *count);
unsigned long *get_node_addrs(char *nodename, int *count);

/* Grows an array of `size` addresses to `size` + 32 (realloc); NULL when
 * the allocation fails (the old array is then still the caller's). */
unsigned long *realloc_addr(unsigned long *addr, int size);

/*
 * The nodes whose service list holds `label` on some network; with a NULL or
 * empty label every node with a service or boot entry.  *names receives an
 * array of cd_nnodes pointers (the first *num set to malloc'ed copies of node
 * names); the caller frees the names and the array.  NULL and 0 without a
 * definition or memory.
 */
void get_nodename(char *label, char ***names, int *num);

/* 1 when the dotted address is that of one of this node's IPv4 interfaces,
 * else 0 (also when the interface query fails). */
int addr_is_up(char *addr);

/* Records the caller's definition; only the first call counts.  The
 * look-ups here use parse_cf's cache, not this pointer. */
void set_cdnode(CDnode *cd);
/* The recorded definition (NULL before set_cdnode). */
CDnode *get_cdnode(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CL_GET_LABEL_H */
