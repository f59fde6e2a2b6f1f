/*
 * The daemon's "plain line" rule for remote command lines: a line the shell
 * would only cut into words (at blanks) and run as one program named by its
 * absolute path, with nothing in it that the shell expands, quotes,
 * redirects or joins.  Such a line may run without the shell in between:
 * the program gets the same words and the same environment.  Any thread.
 */
#ifndef NLK_PLAIN_LINE_H
#define NLK_PLAIN_LINE_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when line starts with '/' and holds only letters, digits, blanks and
 * the characters / - _ . , : = + @ %; else 0 (also for NULL). */
int nlk_plain_line(const char *line);

#ifdef __cplusplus
}
#endif

#endif /* NLK_PLAIN_LINE_H */
