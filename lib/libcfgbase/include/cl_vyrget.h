/*
 * Class reads: local (vyrget), from a directory (nvyrget), from another
 * node through the global object database (gvyrget) or through the remote
 * class cache (cl_vyrget), and both halves of the cache exchange.
 *
 * Cache exchange (record stream, cl_record.h), client to server:
 *   [vyr 1,0,0]  [file <far path>,<checksum>,<length>,normal|mandatory]...
 *   [total <n>]
 * server to client:
 *   [vyr ...] echoed, then per file one of
 *   [file <path>,<checksum>,<length>,updated] + chunks + "\n"
 *   [file <path>,<checksum>,<length>,not updated]
 *   [file <path>,0,0,ERROR,<error text>]
 *   and [total <n>] echoed.
 * The checksum is a CRC-32 of the file as a signed 32-bit decimal ("%ld"),
 * so reordered objects change it; the length is the file's byte count.
 * The server sends only class files of the repositories it serves
 * (the configuration and operating-system repositories); any other path is
 * answered with an ERROR record.
 *
 * All state (cache directory, conversation table, the database's
 * read-only flag) is per process and unlocked: one thread at a time.
 * Messages go to standard error.
 */
#ifndef CL_VYRGET_H
#define CL_VYRGET_H

#include <sys/types.h>

#include "gvyr.h"

#ifdef __cplusplus
extern "C" {
#endif


typedef enum vyrget_opts {
    NORMAL_GVYR = 0,    /* refresh, only changed files */
    FORCE_REFRESH = 1,  /* refresh, every file */
    FROM_CACHE = 2      /* no refresh */
} vyrget_opts;

#define CL_CACHE_DIR_SIZE 512    /* cache directory and node cache paths */
#define CL_CACHE_MAX_CLASSES 255 /* build_vyr_list: names, without the end mark */
#define CL_GVYR_MAX_NODES 9      /* gvyr_init's conversation table */
#define CL_VYR_READ_EXPECT 256

/* The objects matching `criteria` of a class of the current repository:
 * one allocation of *countp objects the caller frees with free(); NULL
 * when none match; (char *)-1 on failure (count 0). */
char *vyrget(char *classname, char *criteria, int *countp);
/* The same from `directory` (NULL: the current repository, which is
 * selected again afterwards). */
char *nvyrget(char *classname, char *directory, char *criteria, int *countp);
/* The same from a node's repository (NULL: the far side's current one)
 * through the global object database; a failed selection of the far
 * repository fails the read. */
char *gvyrget(char *nodename, char *classname, char *repository, char *criteria, int *count);
/* A new conversation with a configured node; NULL on failure. */
gvyr_t gvyr_init(char *nodename);

/* Refreshes the node cache of the class (and its linked classes) and reads
 * it from there; NULL repository: "/etc/objrepos". */
char *cl_vyrget(char *node, char *classname, char *repository, char *criteria, int *countp);
char *cl_vyrget_opts(char *node, char *classname, char *repository, char *criteria, int *countp,
                     vyrget_opts opts);
int cl_vyr_refresh_cache(char *node, char *srcdir, char **files, int mandatory);
int cache_refresh_files(char *node, char *srcdir, char **files, int mandatory);
/* Client halves over a connected descriptor: the number of files, or -1. */
int cache_send_list(int fd, char *srcdir, char *cachedir, char **files, int mandatory);
int cache_demultiplex(int fdin, char *srcdir, char *cachedir, int fdlog);
/* Server: the number of file records handled, or -1. */
int multiplex(int fdin, int fdout);

int cache_init(void);
int cache_create_path(char *srcdir, char *buffer, int length, char *node);
int prepare_directory(char *buffer, char *directory, int length);
char *file_getname(char *fullpath);
void build_vyr_list(char **files, char **complete);
char *strnerror(int errnum, char *buffer, ssize_t length);

/* The cache's checksum of a file (CRC-32 as a signed 32-bit number) and
 * its length: 0, or -1 when it cannot be read. */
int cache_file_checksum(const char *file, long *checksum, long *length);
/* The cache directory in use (after cache_init), for tests. */
const char *cache_directory(void);
/* Test hook: the repositories multiplex serves (NULL-terminated; NULL
 * restores the configuration and operating-system repositories). */
void multiplex_set_served(const char *const *dirs);

#ifdef __cplusplus
}
#endif

#endif /* CL_VYRGET_H */
