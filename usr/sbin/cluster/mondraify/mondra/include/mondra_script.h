/*
 * Lines of an outside verification script (ver_log_script), as a pure
 * function over bytes so that tests and the fuzz target drive it without a
 * program.
 *
 * A line is, separated by blanks: a kind of at most 3 characters ("ERR",
 * "WAR", "LOG", "MSG"; others are skipped), a message number of at most 5
 * digits, a format in double quotes (1 to 1023 characters, no double
 * quote), and up to 10 words of at most 255 characters.  In the format the
 * two characters backslash and 'n' become a blank and a newline.
 */
#ifndef MONDRA_SCRIPT_H
#define MONDRA_SCRIPT_H

#include <string>
#include <vector>

#define MONDRA_SCRIPT_LINE     4096  /* read buffer: longer lines come in pieces */
#define MONDRA_SCRIPT_FORMAT   1024  /* format and its NUL */
#define MONDRA_SCRIPT_WORDS    10
#define MONDRA_SCRIPT_WORD     256   /* word and its NUL */

struct ScriptLine {
    int fields = 0;                  /* fields read; fewer than 3: a bad line */
    std::string kind;
    int msg_id = 0;
    std::string format;              /* with "\n" turned into " \n" */
    std::vector<std::string> words;  /* the words given (at most 10) */
};

/* Parses one line (without or with its newline). */
ScriptLine mondra_parse_script_line(const char *line);

#endif /* MONDRA_SCRIPT_H */
