// The partial-files log of the file collections and the recorded
// modification times, shared by the daemon's collection receiver (which
// writes the log) and the propagation program (which reads it).
//
// The log "partial_files.log" lies in the directory of the ORVEXlogs row
// "clutils.log" (else the default utility-log directory): a sequence of
// entries, each a 32-bit length in the machine's byte order (1 to
// FILECOLL_MAX_ENTRY) followed by that many bytes of a path, no NUL.
//
// The table `pf` (`records` slots, grown FILECOLL_PF_GROWTH at a time) is
// per process; callers that share the log between processes serialise the
// rewrites themselves.
#ifndef CL_FILECOLL_PF_H
#define CL_FILECOLL_PF_H

#include <cstddef>

// Longest path of a partial-files log entry.
constexpr int FILECOLL_MAX_ENTRY = 4097;
// Slots the partial-files table grows by.
constexpr int FILECOLL_PF_GROWTH = 512;

// What went wrong, for the caller's own log: the numbers are the messages
// of the propagation program.
enum filecoll_pf_event {
    FILECOLL_PF_NOLOGROW = 1,  // no ORVEXlogs row: `path` is the default log
    FILECOLL_PF_NOMEM = 3,     // `value` the source line
    FILECOLL_PF_OPEN = 51,     // the log cannot be opened (`path`, errno set)
    FILECOLL_PF_LENGTH = 52,   // an entry of length `value` (`path`)
    FILECOLL_PF_READ = 53,     // a read failed or came short (`path`, errno set)
    FILECOLL_PF_WRITE = 54     // a write failed (`path`, errno set)
};
// Set by the program before the calls below; null: nothing is reported.
using filecoll_pf_report_fn = void (*)(filecoll_pf_event event, int value, const char *path);
extern filecoll_pf_report_fn filecoll_pf_report;

// read_file_inlog replaces the table with the log's entries (0 or -1, the
// table freed; a missing log is created empty, 0600); write_file_inlog
// writes every non-empty entry (0 or -1); insert_file_inlog adds a path not
// yet present (0, or -1 for an empty or too long path or no memory);
// delete_file_inlog empties every slot equal to the path; clean_pf frees
// the table; file_inlog tells whether the path is in the table.
int read_file_inlog(void);
int write_file_inlog(void);
void clean_pf(void);
int insert_file_inlog(char *entry);
void delete_file_inlog(char *entry);
bool file_inlog(const char *entry);

// The table's slots (null: never used, "": emptied).
extern char **pf;
extern int records;

// Replaces the ORVEXfcmodtime object of `file` (current configuration
// directory) with its modification time (lstat) in one write scope, under
// the repository lock (waiting for another writer as the scope does): the
// database's result of the addition, -1 when the file cannot be examined or
// the scope fails.
int filecoll_update_modtime(char *file);

// Writes all `n` bytes (retrying after EINTR): false with errno set.
bool filecoll_write_all(int fd, const void *buf, std::size_t n);

#endif
