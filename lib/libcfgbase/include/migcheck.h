/*
 * Migration check: is the cluster in the middle of a migration from one
 * product level to another?
 *
 * migration_check answers 0 (no) to every caller without looking at any
 * file, database or node; the probes below are what a migration-aware
 * answer would be built from and are not called by it.  The probes that
 * poll look up to 6 times with a pause of the polling interval (3 s) after
 * each look.
 */
#ifndef MIGCHECK_H
#define MIGCHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0.  `caller` is not consulted. */
int migration_check(char *caller);

/* 1 while the migration marker of this edition exists (after the last look
 * also when "/etc/firstboot" stays), 0 once it is absent. */
int migration_check_rovt(void);

/* 1 when the earlier edition's marker is present, else 0. */
int migration_check_orvex(void);

/* 1 when the local node's recorded product level (ORVEXnode.version)
 * differs from the cluster's configuration level, in the repository named
 * by VYRDIR; else 0. */
int migration_check_rovttorovt(void);

/* 1 when the installed level cannot be determined or some node's daemon
 * reports another level (or cannot be asked), else 0. */
int migration_check_no_version(void);

/* 0 when the node's daemon reports the level whose first three characters
 * are `level` (3 characters, e.g. "541"), else 1. */
int collectVRM(char *nodename, char *level);

/*
 * Splits `text` in place at any character of `delims` into at most `max`
 * tokens stored in `tokens`; empty tokens are skipped unless keep_empty is
 * set.  A NULL follows the last token when fewer than `max` were stored.
 * Returns the number of tokens.
 */
int tokenize(char *text, char **tokens, const char *delims, int max, int keep_empty);

/* For tests: the polling interval in milliseconds (<= 0: the default). */
void migcheck_set_interval_ms(int ms);

#ifdef __cplusplus
}
#endif

#endif /* MIGCHECK_H */
