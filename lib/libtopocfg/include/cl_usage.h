/*
 * Program name and the usage exit of the site commands.
 */
#ifndef CL_USAGE_H
#define CL_USAGE_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * argc >= 1: *progname becomes the part of argv[0] after its last '/' (a
 * pointer into argv[0]).  argc < 1: a NULL *progname becomes "?", a non-NULL
 * one stays.
 */
void setprogname(int argc, char **argv, char **progname);

/*
 * Prints "usage: <progname> <lines[0]>" and then each further line up to the
 * NULL entry on standard error, and exits with status 1.
 */
__attribute__((noreturn)) void usage(const char *progname, char **lines);

#ifdef __cplusplus
}
#endif

#endif /* CL_USAGE_H */
