/*
 * A node's rename or removal carried into the classes that name it, in the
 * configuration directory in use: the sites' node lists, the communication
 * adapters and the cluster's automatic-verification node.  Failures are
 * reported on standard error; nothing is rolled back.
 */
#ifndef CL_RENAME_H
#define CL_RENAME_H

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces node oldname by newname in every site's node list (nothing for
 * a NULL name). */
void reconfigureSites(char *oldname, char *newname);
/* Renames the communication adapters of oldname, or removes them when
 * newname is NULL. */
void reconfigureCommAdapters(char *oldname, char *newname);
/* Carries the rename (or, for a NULL newname, the removal) of oldname into
 * the cluster's automatic-verification node. */
void reconfigureAutoMondraify(char *oldname, char *newname);

#ifdef __cplusplus
}
#endif

#endif /* CL_RENAME_H */
