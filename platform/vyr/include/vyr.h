/*
 * The object database VYR (library libtuqdb).
 *
 * A repository is a directory.  Each class is one SQLite database file named
 * after the class inside it; the file holds the class descriptor and the
 * class's objects, one row per object with `_id` as its key.  Objects come
 * back byte for byte in the descriptor's layout, in the order they were
 * added.  Every change is one transaction; whenever no transaction is open a
 * class file is complete and may be copied to another node.
 *
 * Records in this header are in-memory types of the database; their wire
 * encoding (XDR) lives with the global object-database client.
 *
 * Threads: the calls may be made from several threads, but a program is
 * expected to serialise its own use of one class (the node daemon holds a
 * database mutex).  The error number is per thread (vyrErrno).
 *
 * Processes: any number of processes may use one repository at once; a
 * writer waits up to 10 seconds for another one's transaction (then
 * VYR_E_LOCK).  Open class files are not shared with a child after fork():
 * the child opens its own.  Lock ids are not inherited by a child either.
 *
 * Class file format (an SQLite 3 database in rollback-journal mode, named
 * exactly after the class, application_id 0x56595230, user_version 1):
 *
 *   vyr_class(name TEXT, structsize INTEGER, nelem INTEGER)      one row
 *   vyr_elem(ordinal INTEGER PRIMARY KEY, name TEXT, type INTEGER,
 *            offset INTEGER, size INTEGER)                 one row per element
 *   vyr_objects(_id INTEGER PRIMARY KEY AUTOINCREMENT,
 *               "<element>" ... one column per element, in descriptor order,
 *               _rec BLOB NOT NULL)
 *
 * `_rec` holds the object's bytes from offset 12 to structsize exactly as
 * given, with every VYR_VCHAR slot zeroed.  The element columns exist for
 * the criteria: texts (types 0, 1, 2, 5, 6) up to their first NUL as TEXT,
 * VYR_SHORT and VYR_LONG as INTEGER, VYR_DOUBLE as REAL, VYR_VCHAR as TEXT,
 * VYR_ULONGLONG (column without type) as INTEGER up to 2^63-1 and above
 * that as a 20-digit zero-padded decimal TEXT, which sorts after every
 * integer and among itself in numeric order.
 *
 * A valid Class (else VYR_E_BADMAGIC): both magic numbers, a class name of
 * 1 to VYR_MAX_CLASSNAME characters without '/' not starting with '.',
 * structsize of at least 12, 0 to VYR_MAX_ELEMS elements whose names are
 * identifiers ([A-Za-z_][A-Za-z0-9_]*, unique regardless of case, neither
 * "_id" nor "_rec") and which lie inside the object: a VYR_SHORT is 2 bytes,
 * VYR_LONG 4, VYR_DOUBLE and VYR_ULONGLONG 8, a VYR_VCHAR slot a pointer,
 * the others `size` bytes.
 *
 * Failure injection for tests: the environment variable VYR_INJECT_FAIL
 * (VYR_ENV_INJECT_FAIL in cluster_paths.h) holds a comma-separated list of
 * "operation:class" pairs; class "*" stands for every class.  A call whose
 * operation and class match fails with VYR_E_INJECTED and changes nothing.
 * Operations: mount (vyr_mount_class), open (vyr_open_class), read
 * (vyr_get_list, vyr_get_first/next/obj/by_id), add (vyr_add_obj), change
 * (vyr_change_obj), rm (vyr_rm_obj, vyr_rm_by_id, vyr_rm_class), create
 * (vyr_create_class).  The variable is read on every call.
 */
#ifndef VYR_H
#define VYR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Element type codes of a ClassElem. */
enum {
    VYR_CHAR     = 0,  /* fixed character array, size counts the NUL */
    VYR_LONGCHAR = 1,  /* treated like VYR_CHAR */
    VYR_BINARY   = 2,  /* fixed bytes, treated like VYR_CHAR in criteria */
    VYR_SHORT    = 3,  /* signed 16-bit */
    VYR_LONG     = 4,  /* signed 32-bit */
    VYR_LINK     = 5,  /* link to another class; stored as its text value */
    VYR_METHOD   = 6,  /* treated like VYR_CHAR */
    VYR_VCHAR    = 7,  /* variable string: a char* slot inside the object */
    VYR_DOUBLE   = 8,  /* IEEE double */
    VYR_ULONGLONG = 11 /* unsigned 64-bit */
};

#define VYR_BEGIN_MAGIC 0x000DCFAC
#define VYR_END_MAGIC   ((int32_t)0xFFF23054)

/* Limits. */
#define VYR_MAX_PATH       4096  /* longest repository path */
#define VYR_MAX_CLASSNAME  255   /* longest class name */
#define VYR_MAX_CRIT       256   /* critstring and listinfo.crit width */
#define VYR_MAX_ELEMS      1024  /* most elements in one class */

struct Class;

typedef struct ClassElem {
    char         *elemname;  /* element name; also the name in criteria */
    int32_t       type;      /* VYR_* type code */
    int32_t       offset;    /* byte offset in the object */
    int32_t       size;      /* byte size (text width incl. NUL) */
    struct Class *link;      /* NULL */
    char         *col;       /* NULL */
    int32_t       linktype;  /* 0 */
    char         *holder;    /* NULL */
    int32_t       ordinal;   /* -1 */
    int32_t       reserved;  /* 0 */
} ClassElem;

typedef struct ClassHdr {
    int32_t magic;
    int32_t ndata;
    int32_t version;
} ClassHdr;

typedef struct StringClxn {
    char     *clxnname;   /* "<class>.vc" */
    int32_t   open;
    ClassHdr *hdr;
    char     *data;
    int32_t   fd;
    int32_t   reserved[2];
} StringClxn;

typedef struct Crit {
    char    value[VYR_MAX_CRIT];
    char    name[VYR_MAX_CRIT];
    int32_t relation;
    int32_t offset;
    int32_t type;
    int32_t match;
} Crit;

typedef struct Class {
    int32_t     begin_magic;  /* VYR_BEGIN_MAGIC */
    char       *classname;
    int32_t     structsize;   /* object size in bytes */
    int32_t     nelem;
    ClassElem  *elem;
    StringClxn *clxnp;        /* NULL unless the class has VYR_VCHAR elements */
    /* Run-time state; the system never writes these. */
    int32_t     open;
    ClassHdr   *hdr;
    void       *data;
    int32_t     fd;
    int32_t     current;
    Crit       *crit;
    int32_t     ncrit;
    char        critstring[VYR_MAX_CRIT];
    int32_t     reserved;
    int32_t     end_magic;    /* VYR_END_MAGIC */
} Class;

typedef struct listinfo {
    char    classname[VYR_MAX_CLASSNAME + 1];
    char    crit[VYR_MAX_CRIT];
    int32_t num;     /* number of objects returned */
    int32_t valid;
    Class  *class_;  /* the class the list belongs to */
} listinfo;

/*
 * Variable strings (VYR_VCHAR): the object holds a native `char *` at the
 * element's offset (8 bytes, 8-aligned on this platform).  The database keeps
 * the text itself.  In a list from vyr_get_list the texts live inside the
 * list's allocation and go with vyr_free_list; in an object returned by
 * vyr_get_first/next/obj/by_id each text is its own malloc'ed string that the
 * caller frees.  When adding or changing, a NULL slot stores the empty text.
 */

/* Error numbers (vyrerrno). */
enum {
    VYR_E_NOMEM        = 5901, /* memory exhausted */
    VYR_E_BADCRIT      = 5902, /* malformed criteria */
    VYR_E_NOCLASS      = 5903, /* the repository has no such class */
    VYR_E_BADMAGIC     = 5904, /* not a valid Class record */
    VYR_E_NOOBJ        = 5905, /* no object with that id */
    VYR_E_TABLEFULL    = 5906, /* too many classes */
    VYR_E_CORRUPT      = 5907, /* class file unreadable or damaged */
    VYR_E_DESCRIPTOR   = 5908, /* descriptor differs from the class file */
    VYR_E_NOREPO       = 5909, /* repository directory missing */
    VYR_E_EXISTS       = 5910, /* class exists with another descriptor */
    VYR_E_WRITE        = 5911, /* write failed (disk full, I/O error) */
    VYR_E_LOCK         = 5912, /* lock not obtained */
    VYR_E_READONLY     = 5913, /* change refused: vyr_read_only is set */
    VYR_E_ACCESS       = 5914, /* permission denied */
    VYR_E_BADLOCK      = 5915, /* unknown lock id */
    VYR_E_INJECTED     = 5916, /* failure injected by VYR_INJECT_FAIL */
    VYR_E_NULLCLASS    = 5925, /* class argument is NULL */
    VYR_E_BADPATH      = 5929  /* path empty or too long */
};

/* Error number of the calling thread. */
int *vyrErrno(void);
#define vyrerrno (*vyrErrno())

/* Process-wide: while non-zero, every change is refused (VYR_E_READONLY). */
extern int vyr_read_only;

/* 0; -1 on failure.  Optional: every call initialises on demand. */
int vyr_initialize(void);
/* Closes every open class file.  0. */
int vyr_terminate(void);

/*
 * Selects the repository of later calls and returns the previous one as a
 * malloc'ed text the caller may free.  NULL only queries the current one.
 * The initial repository is $VYRDIR, else "/etc/kw/objrepos".
 * Returns (char *)-1 with VYR_E_BADPATH for an empty or too long path.
 * The directory is checked when a class is used (VYR_E_NOREPO).
 */
char *vyr_set_path(const char *path);

/*
 * Selects a repository for the calling thread only, in place of the
 * process-wide one (vyr_set_path still changes the process-wide one, and
 * vyr_set_path(NULL) then reports this thread's).  NULL returns the thread
 * to the process-wide repository.  For a thread that must read another
 * repository while other threads use theirs.  0, or -1 with VYR_E_BADPATH.
 */
int vyr_set_thread_path(const char *path);

/*
 * The descriptor stored with class `name` in the current repository, as a
 * Class the library owns (the same pointer on every call for one repository
 * and name).  (Class *)-1 when there is no such class.
 */
Class *vyr_mount_class(const char *name);

/* Opens the class file now (calls open it on demand anyway); checks that its
 * stored descriptor matches.  The class, or (Class *)-1. */
Class *vyr_open_class(Class *cls);
/* Closes the class's file handle.  0, or -1. */
int vyr_close_class(Class *cls);

/* Creates an empty class file.  An existing file with the same descriptor is
 * left as it is (0); one with another descriptor is VYR_E_EXISTS.  0 or -1. */
int vyr_create_class(Class *cls);
/* Removes the class file.  0, or -1 (VYR_E_NOCLASS when absent). */
int vyr_rm_class(Class *cls);

/*
 * Every object matching `criteria` (NULL or "" selects all), in stored order,
 * as one malloc'ed array of info->num objects of structsize bytes.  NULL with
 * num 0 when nothing matches; (void *)-1 on failure.  `expect` is a size hint,
 * `depth` is accepted and ignored.  Free with vyr_free_list.
 *
 * Criteria: terms "element op value" joined by and/AND (and or/OR, which binds
 * looser).  op is one of = != < > <= >= like LIKE.  A value stands bare (up
 * to the next blank) or in single or double quotes; a doubled quote inside
 * quotes is one quote character, and '' is the empty text.  like matches the
 * whole text with * (any run) and ? (one character).  Anything else, an
 * unknown element, or a number that is not a number, is VYR_E_BADCRIT.
 *
 * Details: element names are case-sensitive; texts compare byte by byte
 * (case-sensitive); numeric elements (VYR_SHORT, VYR_LONG, VYR_ULONGLONG,
 * VYR_DOUBLE) compare as numbers and take only a complete decimal number
 * (bare or quoted); like applies to text elements only.  A bare value must
 * not start with a quote or an operator character and must not contain a
 * quote; a quoted value must be followed by a blank or the end.  A bad
 * criterion selects, removes and changes nothing.
 */
void *vyr_get_list(Class *cls, const char *criteria, listinfo *info,
                   int expect, int depth);
/* 0; -1 when list is NULL or -1. */
int vyr_free_list(void *list, listinfo *info);

/*
 * One object: into `buf` when not NULL (returned), else a malloc'ed object.
 * NULL when there is none (or no more); (void *)-1 on failure.
 * vyr_get_next continues the last vyr_get_first of this class in this thread
 * (objects added meanwhile with a higher _id are seen); without a successful
 * vyr_get_first it returns NULL.
 */
void *vyr_get_first(Class *cls, const char *criteria, void *buf);
void *vyr_get_next(Class *cls, void *buf);
/* first != 0: vyr_get_first; else vyr_get_next. */
void *vyr_get_obj(Class *cls, const char *criteria, void *buf, int first);
void *vyr_get_by_id(Class *cls, int id, void *buf);

/* Stores a copy; returns the new _id (ids only grow and are never reused),
 * or -1.  The caller's _id is ignored and left untouched. */
int vyr_add_obj(Class *cls, const void *obj);
/* Replaces the object with obj's _id.  0, or -1 (VYR_E_NOOBJ). */
int vyr_change_obj(Class *cls, const void *obj);
/* Removes every match; the count, or -1. */
int vyr_rm_obj(Class *cls, const char *criteria);
/* 0, or -1 (VYR_E_NOOBJ). */
int vyr_rm_by_id(Class *cls, int id);

/*
 * Batched changes, for a private copy of classes that is made durable as a
 * whole afterwards (a write scope's staging directory): from
 * vyr_batch_begin(dir) on, the changes to the class files of repository
 * `dir` join one open transaction per file instead of each committing
 * alone; vyr_batch_end commits them (commit 1) or rolls them back (0) and
 * ends the batch.  A file closed meanwhile (vyr_terminate, vyr_close_class)
 * commits its part first.  One batch per process at a time; a forked child
 * starts without one.  0, or -1 (VYR_E_BADPATH, VYR_E_LOCK: a batch is
 * open; at the end the status of the first file that failed, VYR_E_WRITE
 * when a failed change had already undone its file's transaction).
 */
int vyr_batch_begin(const char *dir);
int vyr_batch_end(int commit);

/*
 * Locks a repository path across processes (a class file path such as
 * "<dir>/ORVEXserver", or a directory).  timeout: 0 try once, > 0 wait at
 * most that many seconds, < 0 wait as long as it takes.  A lock id > 0, or -1
 * (VYR_E_LOCK).  The lock ends with vyr_unlock or the process.
 *
 * A directory is locked itself; any other path through "<path>.lock", which
 * is created (mode 0600) when missing and never follows a symbolic link.
 * The lock is exclusive, also between threads of one process.  Other
 * failures: VYR_E_BADPATH (empty or too long path), VYR_E_NOREPO (directory
 * missing), VYR_E_ACCESS, VYR_E_TABLEFULL (too many locks held).
 */
int vyr_lock(const char *path, int timeout);
int vyr_unlock(int lockid);

/* Sets *text to the static text of an error number: 0, or -1 for a number
 * without a text (then *text is a generic text).  NULL text: nothing. */
int vyr_err_msg(int number, char **text);

/* Hexadecimal text (two lower-case digits a byte) of size bytes, malloc'ed;
 * the caller frees it.  NULL when memory is exhausted. */
char *convert_to_hex_ascii(const void *bytes, int size);

#ifdef __cplusplus
}
#endif

#endif /* VYR_H */
