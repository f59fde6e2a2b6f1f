/*
 * Record stream: one-line text records and chunked file data over one
 * descriptor (a daemon connection).
 *
 * Record line:  '[' word ' ' field {',' field} ']' '\n'   (<= 1023 chars)
 *   word   one of the record_images words, matched whole
 *   field  any text without ',' ']' or newline (a reader keeps a ',' or ']'
 *          preceded by '\' inside the field, backslash and all)
 *   A record has 1 to RECORD_MAX_FIELDS fields.
 *
 * File data follows the record that announces its size, as chunks:
 *   2 bytes  length, network byte order, 1..RECORD_MAX_CHUNK
 *   length   data bytes
 * until the announced size has gone.  A chunk of length 0 says the
 * sender's file ended early; the receiver then fails the copy.
 *
 * A stream belongs to one thread.  It does not own its descriptor.
 *
 * Bytes read ahead (the start of what follows a line) stay in the buffer
 * until read: record_write and the sending of file data write around the
 * buffer, never discarding what it holds.
 */
#ifndef CL_RECORD_H
#define CL_RECORD_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BUFFER_SIZE 16384 /* the stream's one buffer */
#define RECORD_READ_PIECE  1024  /* a line is read at most this much at a time */
#define RECORD_MAX_CHUNK   8192  /* data bytes of one chunk */
#define RECORD_MAX_FIELDS  10
#define RECORD_LINE_SIZE   1024  /* a line of at most 1023 chars + NUL */
#define RECORD_LOCK_TRIES  11    /* record_lockfile: attempts */
#define RECORD_LOCK_WAIT_MS 500  /* record_lockfile: pause after a failure */
#define RECORD_NO_FILE_ERRNO 29  /* errno when the sender's file ended early */

typedef struct FP_T {
    char buffer[RECORD_BUFFER_SIZE];
    int length; /* reading: bytes held; writing: bytes waiting */
    int index;  /* reading: next byte to hand out; writing: next to write */
    int OFlag;  /* 1: waiting bytes are written by dissociate */
    int fd;     /* not owned */
} FP_T, *FP;

typedef enum record_enum {
    RECORD_UNKNOWN = -1, /* a word that is not in the table */
    RECORD_ERROR = 0,
    RECORD_INTRO = 1,
    RECORD_FILE = 2,
    RECORD_TOTAL = 3,
    RECORD_OK = 4,
    RECORD_INTRO_RCP = 5,
    RECORD_INTRO_FILECOLL = 6,
    RECORD_RESP_FILECOLL = 7
} record_enum;

typedef enum transfer_enum {
    TRANSFER_ERROR = 0,
    TRANSFER_UPDATED = 1,
    TRANSFER_NOT_UPDATED = 2,
    TRANSFER_NORMAL = 3,
    TRANSFER_MANDATORY = 4
} transfer_enum;

typedef struct record_t {
    record_enum type; /* -1 when the word is not in the table */
    int argc;
    char *args[RECORD_MAX_FIELDS]; /* point into _buffer */
    char _buffer[RECORD_LINE_SIZE];
} record_t;

/* A new stream on fd (length, index, OFlag 0); NULL when memory is short. */
FP associate(int fd);
/* Releases the stream (NULL allowed); with OFlag 1 writes waiting bytes. */
void dissociate(FP fp);

/* Copies stream bytes into buffer (length + 1 bytes) up to and including a
 * newline or `length` bytes, then a NUL; the count (also in *actual), or -1
 * at end of input or on an error before that. */
ssize_t get_line(FP fp, ssize_t length, char *buffer, ssize_t *actual);
/* Appends s; writes the buffer out after each newline and when full.  The
 * bytes written, -1 on a write error. */
ssize_t put_string(FP fp, char *s);
/* Writes `amount` bytes of the buffer from `index` to fd, advancing index;
 * the count, -1 on an error or a NULL stream. */
ssize_t write_buffer(FP fp, int fd, ssize_t amount);
/* Writes line up to (not including) its first newline within `length`
 * bytes directly to the descriptor; the count, -1 on a write error. */
ssize_t put_line(FP fp, char *line, ssize_t length);
/* The first c within `length` bytes of s, or NULL. */
char *strnchr(char *s, char c, int length);

/* Reads one chunk: its length with `index` at its first data byte, -2 for
 * a chunk of length 0, -1 on failure (message on standard error). */
int read_message(FP fp);

/*
 * OFlag 0: receives `length` bytes of chunks into fd; a failing write is
 * remembered and the remaining chunks are still read, so the stream stays
 * in step; then -1 with errno set to the write's error.  A chunk of length 0
 * gives -2 with errno RECORD_NO_FILE_ERRNO.  Else the bytes received.
 * OFlag 1: sends `length` bytes of fd as chunks, leaving the stream's
 * buffer as it is; a file that ended early is followed by a chunk of
 * length 0.  The bytes sent, or -1.
 */
ssize_t copy_file(FP fp, int fd, long length, int OFlag);

/* A zeroed record (NULL when memory is short); record_delete frees it. */
record_t *record_new(void);
void record_delete(record_t *record);

/* Reads and parses the next record line: 0, or -1 when it cannot be read
 * or is not a record.  A refused line leaves the type RECORD_UNKNOWN and no
 * fields (its text stays in the record's buffer). */
int record_get_next(FP fp, record_t *record);

/* Parses one line (without a NUL; `length` bytes, at most 1023) into the
 * record; the same rules and result as record_get_next.  Pure: reads no
 * descriptor. */
int record_parse(record_t *record, const char *line, size_t length);

/* Writes one record line with argc text fields from the further (char *)
 * arguments, directly to the descriptor (a stream with OFlag 1 first writes
 * what is waiting).  0, or -1 on a write error or when a field holds ',', ']' or a
 * newline or the line would exceed 1023 characters (errno EINVAL; nothing
 * is written then). */
int record_write(FP fp, record_enum type, int argc, ...);

/* Opens an existing file for writing and locks it (11 attempts, 0.5 s
 * apart): the descriptor, whose closing ends the lock, or -1. */
int record_lockfile(char *filename);

/*
 * Receives `length` bytes of file data from the stream into the file at the
 * absolute path `filename`, creating missing directories (0755) and the
 * file (0664 less umask).  `length`, or -1; on every failure the announced
 * data is still consumed, so the stream stays in step.
 *
 * HAZARD: any absolute path is written, with root's rights in the daemon.
 * A caller that takes the name from a peer must confine it first.
 */
int record_save_file(FP fp, long length, char *filename);

/* Sends `length` bytes of the file as chunks (opened read-only): the bytes
 * sent, or -1. */
int record_load_file(FP fp, char *filename, long length);
/* The same from a descriptor the caller opened (and checked), read from
 * its current offset; the descriptor stays open. */
int record_load_fd(FP fp, int fd, long length);

/* Consumes one byte of the stream: 1 when consumed or the read failed,
 * 0 at end of input. */
int eat_newline(FP fp);

/* Conversions through the word tables; whole words only.  The image
 * functions give NULL, the value functions -1, for what the tables do not
 * hold. */
record_enum type_to_value(char *image, int length);
char *type_to_image(record_enum value);
char *transfer_to_image(transfer_enum value);
transfer_enum transfer_to_value(char *image);

/* For tests: the pause of record_lockfile in milliseconds (<= 0: default). */
void record_set_lock_wait_ms(int ms);

#ifdef __cplusplus
}
#endif

#endif /* CL_RECORD_H */
