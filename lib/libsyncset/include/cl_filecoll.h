/*
 * File collections: the files a collection names, the files of the special
 * collection (scripts and methods named in other classes), the check of a
 * file before it is propagated, and the codes of the propagation exchange.
 *
 * Reads go to the current configuration directory of the object database
 * (vyr_set_path, else $VYRDIR).  Messages of failed reads go to standard
 * error.  No function keeps state between calls; they may be called from
 * one thread at a time (the database's read-only flag is process-wide).
 */
#ifndef CL_FILECOLL_H
#define CL_FILECOLL_H

#include <stddef.h>
#include <sys/stat.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

/* Result of cl_filecoll_checkfile. */
typedef enum filecoll_file_states {
    FC_INVALID_STATE = -1,
    FC_FILEOK = 0, /* an existing non-empty regular file */
    FC_NOFILE = 1, /* no such file */
    FC_NOTREG = 2, /* not a regular file (a link, socket, pipe, directory, device) */
    FC_EMPTY = 3,  /* an empty regular file */
    FC_NAME = 4    /* a name that may not be propagated */
} filecoll_file_states;

/*
 * The exchange's file record: "[file ", the path, the file's size, mode,
 * owner, group and modification time (each a long in decimal, after a
 * ','), "]" and the newline, at most FC_RECORD_MAX characters in all (a
 * peer reads RECORD_LINE_SIZE - 1 of a record line, no more).  So the
 * longest path that reaches a peer depends on the file's numbers: the
 * record's marks take 13 characters and the numbers 9 at the least (a
 * regular file's mode holds its type bit 0100000, five digits; the others
 * one digit each), which leaves FC_PATH_MAX.  A longer path is refused by
 * its name (FC_NAME); one within it is carried when its file's record fits
 * (cl_filecoll_record_length).
 */
#define FC_RECORD_MAX 1023
#define FC_PATH_MAX 1001

/* Codes of the receiver's answers (filecollresp, ERROR and OK records). */
typedef enum filecoll_prop_errors {
    FILEPROP_OK = 0,
    FILEPROP_MIG = 1,         /* the receiving node is migrating */
    FILEPROP_VER = 2,         /* requested version above the supported one */
    FILEPROP_LOCKFAIL = 3,    /* the file is locked elsewhere */
    FILEPROP_INVFILE = 4,     /* the file may not be written here */
    FILEPROP_BACKUPFAIL = 5,  /* the old copy could not be backed up (copy goes on) */
    FILEPROP_OPENFAIL = 6,    /* the file could not be created */
    FILEPROP_PATHFAIL = 7     /* its directories could not be made */
} filecoll_prop_errors;

/* Why a receiver refused a file with FILEPROP_INVFILE: the second field of
 * its ERROR record.  A receiver without it (an older node) sends the code
 * alone, which reads as FILEPROP_INV_NOTREG. */
typedef enum filecoll_invfile_reasons {
    FILEPROP_INV_NOTREG = 0,     /* not a regular file, or a name never propagated */
    FILEPROP_INV_NOTMEMBER = 1,  /* in no file collection of the receiving node */
    FILEPROP_INV_RECORD = 2      /* the file record could not be read */
} filecoll_invfile_reasons;

/* The receiver's note on a stored file: the second field of its final OK
 * record, when there is one (an older node sends the code alone). */
typedef enum filecoll_stored_notes {
    FILEPROP_STORED_ASIS = 0,
    FILEPROP_STORED_NOEXEC = 1  /* stored without the sender's execute bits */
} filecoll_stored_notes;

/* Propagation method, second field of the intro record. */
typedef enum filecoll_prop_type {
    FILECOLL_PROP_MAN = 0,
    FILECOLL_PROP_SYNC = 1,
    FILECOLL_PROP_AUTO = 2
} filecoll_prop_type;

/* The exchange version this side speaks. */
#define FILECOLL_VERSION 1

/*
 * The distinct files of the named collections, in collection order, each
 * once (the special collection is skipped: see below).  On success with at
 * least one file, *file_list is one malloc'ed block holding the pointer
 * array and the texts: the caller releases it with one free().  Returns the
 * number of files; 0 leaves *file_list unset; -1 when a collection cannot be
 * read or memory runs out (*file_list unset).
 */
int cl_filecoll_get_file_list(char **filecoll_list, int num_filecolls, char ***file_list);

/*
 * The files of the special collection: for each class/criteria/field row
 * of its table, the field of every matching object, cut at its first blank
 * or tab (a program path without its arguments); a path already listed is
 * not listed again and an empty one not at all.  On success *file_list is
 * one malloc'ed block (pointers and texts; one free()), or NULL when no
 * class holds a path.  Returns the number of entries, or -1 when a class
 * cannot be read or memory runs out (nothing to free then).
 */
int cl_filecoll_get_special_file_list(char ***file_list);

/*
 * Reads the objects of class `vyrname` matching `criteria` into *vyrinfo
 * (the object list, which the caller frees with free(); NULL when none
 * match), adds their number to *total and grows *filelist (malloc'ed, may
 * start NULL) to *total slots, the new slots NULL.  Returns the number of
 * objects read (0 when none match), or -1 when the class cannot be read or
 * memory runs out (then *filelist is freed and set to NULL and *vyrinfo is
 * NULL).
 */
int get_special_files(char *vyrname, char *criteria, char **vyrinfo, char ***filelist, int *total);

/*
 * What may be done with `filename` (lstat: a symbolic link is itself
 * examined): FC_NAME for a path that is not absolute, lies under "/proc/"
 * or the operating system's device classes, holds ',', ']' or a newline
 * (which the exchange's record fields cannot carry) or is longer than
 * FC_PATH_MAX (which no record line can); FC_NOFILE, FC_NOTREG, FC_EMPTY
 * or FC_FILEOK.  Parent directories are resolved by the system: a caller
 * that writes must walk them itself without following links.
 */
int cl_filecoll_checkfile(char *filename);

/*
 * The characters of the file record that carries `path` for a file of
 * these numbers (its size, mode, owner, group and modification time in
 * seconds), its newline included: more than FC_RECORD_MAX and no peer
 * reads it.
 */
size_t cl_filecoll_record_length(const char *path, const struct stat *st);

#ifdef __cplusplus
}
#endif

#endif /* CL_FILECOLL_H */
