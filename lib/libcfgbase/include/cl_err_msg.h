/*
 * The standard reports of object-database and global object-database
 * failures, with or without ending the program.  All texts go to standard
 * error.
 */
#ifndef CL_ERR_MSG_H
#define CL_ERR_MSG_H

#ifdef __cplusplus
extern "C" {
#endif

struct gvyr_t_def;  /* gvyr_t of gvyr.h */

/* Prints the database's text of vyrerrno as "%s\n" and exits 255. */
void vyr_err(void) __attribute__((noreturn));
/* The same line; returns. */
void vyr_err_no_exit(void);

/* Prints the text of gvyrerrno for the conversation (gvyr_err_msg) as
 * "%s\n" and exits 255. */
void gvyr_err(struct gvyr_t_def *sd) __attribute__((noreturn));
/* With a node name first "GVYR %s: ", then the text as "%s\n"; returns. */
void gvyr_err_no_exit(struct gvyr_t_def *sd, char *nodename);

/* "vyr_err_func(): %s\n" with the database's text of err; for a number
 * without a text "vyr_err_func():[%s] error in function [%s]" with cmd and
 * func, without a newline. */
void vyr_err_func(char *func, char *cmd, int err);

/* perror(text), then exit 1. */
void err_exit(char *text) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif /* CL_ERR_MSG_H */
