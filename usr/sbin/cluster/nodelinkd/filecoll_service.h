// File-collection receiver: the far side of the FILECOLL_NODELINKD service.
//
// Exchange (record stream, cl_record.h), sender to receiver:
//   [filecollintro <version>,<method>,<node>]
//   per file: [file <path>,<size>,<mode>,<uid>,<gid>,<mtime>], after an OK
//             answer the data as chunks
//   [total <n>]
// receiver to sender:
//   [filecollresp 1,<code>]    code 0 go on, 1 migrating, 2 version above 1
//   per file: [ERROR 4] | [ERROR 7|6|3,<errno>] | [OK 0|5] and, after the
//             data, [OK 0] | [ERROR <errno>]
//
// Only a file of a collection defined on this node is written, by its
// normalised absolute name; no link is followed on the way to it; the
// sender's owner, group, mode (never set-uid or set-gid) and times are
// applied.  The old copy is backed up below NLK_FILEBACKUP_DIR.  Paths whose
// copy is under way stay in the partial-files log until it has finished.
// The new copy is written beside the file, with no name while it grows, and
// replaces the file in one step once whole: the file holds its old contents
// or its new ones, never a part, whether the copy ends early, the disk
// fills or the receiver dies mid-file.
//
// Everything here runs in the service child, one exchange per process; the
// in-memory partial-files table is per process.  Exchanges in different
// processes take turns (flock of NLK_FILECOLL_LOCK_FILE) for every rewrite
// of the partial-files log and of the back-up tree, and every rewrite of
// the log starts from the file as it stands, so no exchange drops another's
// entries.
#ifndef NODELINKD_FILECOLL_SERVICE_H
#define NODELINKD_FILECOLL_SERVICE_H

#include "cl_filecoll_pf.h"
#include "cl_record.h"

// Block of a back-up copy.
constexpr int FILECOLL_BACKUP_BLOCK = 4096;
// Longest wait for the receiver's lock file, in seconds.
constexpr int FILECOLL_LOCK_WAIT_S = 120;

// 0 after a completed exchange, 1 when it was refused (migration, version),
// -1 on failure.  Works on descriptor 0.
int filecoll_func(int service_type);
// The per-file loop up to the total record; releases `record` and `fp`.
void filecoll_receive_files(FP fp, record_t *record, char *remote_nodename);
// One file record: 0 when the file was copied, -1 otherwise (answered).
int filecoll_receive_file_data(FP fp, record_t *record, char *remote_nodename);
// Copies `filename` (normalised, absolute) to NLK_FILEBACKUP_DIR + filename
// with its owner, group, mode less set-uid/set-gid and times: 0 or -1.
int filecoll_backup(char *filename);
// Makes the missing directories above `path` (0755) without following a
// link on the way: 0 or -1 (errno).
int filecoll_create_path(char *path);

// The partial-files log functions and filecoll_update_modtime are in
// cl_filecoll_pf.h (libsyncset), shared with the propagation program.

#endif
