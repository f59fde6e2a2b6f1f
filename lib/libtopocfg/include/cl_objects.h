/*
 * Object-name rules, class accessors and object-list functions.
 */
#ifndef CL_OBJECTS_H
#define CL_OBJECTS_H

#include <net/if.h>
#include <stdint.h>
#include <stdio.h>

#include "cl_definition.h"
#include "orvex_classes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Object-name rules ----------------------------------------------- */

/* Rule set of cl_isNameValid; each field a flag, non-zero = yes. */
typedef struct string_properties {
    uint32_t isAlphaAllowed;          /* A-Z a-z */
    uint32_t isNumericAllowed;        /* 0-9 */
    uint32_t isUnderscoreAllowed;     /* '_' */
    uint32_t isDashAllowed;           /* '-' */
    uint32_t isDotAllowed;            /* '.' */
    uint32_t isSpaceAllowed;          /* named in the explanation only: the
                                         check refuses a blank regardless */
    uint32_t bCanBeNULL;              /* an empty or NULL name is accepted */
    uint32_t bCheckReservedWords;     /* consulted by cl_check_string */
    uint32_t bMustBeginWithCharacter; /* first character a letter; then
                                         letters count as allowed */
} string_properties;

/* Result codes of cl_isNameValid and cl_check_string. */
enum {
    CL_NAME_OK = 0,
    ERR_STRING_DOES_NOT_START_WITH_CHAR = 1,
    ERR_STRING_CONTAINS_NUMERIC = 2,
    ERR_STRING_CONTAINS_ALPHA = 3,
    ERR_STRING_CONTAINS_UNDERSCORE = 4,
    ERR_STRING_CONTAINS_DASH = 5,
    ERR_STRING_CONTAINS_DOT = 6,
    ERR_STRING_CONTAINS_INVALID_CHAR = 7,
    ERR_STRING_IS_EMPTY = 8,
    ERR_STRING_IS_RESERVED_WORD = 9,
    ERR_STRING_NO_PROPERTIES = 16
};

/* Character sets of cl_check_string's data_type. */
#define HACHARACTER_SET_1 0  /* letters, digits, '_' */
#define HACHARACTER_SET_2 1  /* letters, digits, '_', '-' */

/*
 * The stream argument of cl_check_string that suppresses its messages.  It
 * is a marker, never a stream: the function compares against it and never
 * writes to it (a NULL stream is quiet as well).
 */
#define CL_CHECK_STRING_QUIET ((FILE *)9999)

/* Code of the first rule str breaks (0 when none).  With debug non-zero each
 * accepted character and the failure are traced on fd. */
int cl_isNameValid(const char *str, const string_properties *prop, int debug, FILE *fd);

/* 1 when str is a word of the reserved-words file, 0 when not, 2 (after a
 * message on standard error) when the file is missing or corrupt. */
int cl_isReservedWord(const char *str);

/*
 * Letters, digits and '_' (data_type HACHARACTER_SET_2: also '-'), not
 * empty, not a reserved word.  Messages and the explanation of valid names
 * go to fd unless fd is CL_CHECK_STRING_QUIET or NULL.  The code of
 * cl_isNameValid, 9 for a reserved word, or 0.  A missing reserved-words
 * file does not make a name invalid here.
 */
int cl_check_string(const char *str, int data_type, FILE *fd);

/* The strict rule: a letter first, then letters, digits, '_'; not reserved.
 * 0 valid, 1 invalid, -1 the reserved-words file cannot be opened.  Messages
 * on standard error. */
int cl_name_invalid(const char *name);

/* 0 when every character is an ASCII letter, digit, '.', '-' or '_' (an
 * empty name included); else a message on standard error and 1. */
int cl_isname_invalid_relaxed(const char *str);

/* The rule of user-defined names (tapes, the verification's name check):
 * 0 when name is empty or an ASCII letter followed by ASCII letters, digits,
 * '_' (and '-' when ignore_hyphen is not 0); else 1.  Prints nothing; a NULL
 * name counts as empty. */
int ver_chk_user_defined_names(const char *name, int ignore_hyphen);

/* 0 for "Kerberos" and "Standard"; else a message and 1. */
int cl_security_invalid(const char *name);

/* Removes every space character from s in place (texts over 1023
 * characters stay as they are). */
void rem_spaces(char *s);

/* All decimal digits (an empty text too): *piret = atoi(pc), 1; else 0. */
int check_int(const char *pc, int *piret);

/* ---- Object lists ------------------------------------------------------ */

/*
 * Matching objects of cls as one malloc'ed block of *count x structsize
 * (+1) bytes that the caller frees; a valid block with *count 0 when nothing
 * matches.  NULL on a database failure (*count 0) or when memory is short.
 */
void *get_objects(Class *cls, const char *criteria, int *count);

/* Removes the matching objects: 0 (also when none matched) or -1. */
int del_objects(Class *cls, const char *criteria);

/* Adds count objects (structsize bytes apart) in order; stops at the first
 * failure (the earlier ones stay added): 0 or -1. */
int add_objects(Class *cls, int count, const void *objects);

/* ---- Per-class accessors ----------------------------------------------
 * Each first selects the configuration directory: the one in use, or
 * "/etc/kw/objrepos" when that is empty or a single character; and leaves
 * it selected.  Lists belong to the caller (one free). */
struct ORVEXnode *clgetnode(const char *criteria, int *count);
int endpoint_delete(const char *criteria);
int endpoint_create(const struct ORVEXnode *object);
struct ORVEXcluster *clgetcluster(const char *criteria, int *count);
int clrmcluster(const char *criteria);
int claddcluster(const struct ORVEXcluster *object);
struct ORVEXnim *getnim(const char *criteria, int *count);
int rmnim(const char *criteria);
/* Removes the objects matching criteria, then adds object.  0, or -1 at the
 * first failure: a failed removal adds nothing; a failed addition leaves the
 * matching objects removed. */
int chnim(const char *criteria, const struct ORVEXnim *object);
int addnim(const struct ORVEXnim *object);
struct ORVEXadapter *getadapter(const char *criteria, int *count);
int rmadapter(const char *criteria);
int addadapter(const struct ORVEXadapter *object);
struct ORVEXnetwork *getnetwork(const char *criteria, int *count);
struct ORVEXdaemons *getdaemons(const char *criteria, int *count);

/*
 * Sets the handle of the first cluster object to 0: removes every cluster
 * object and adds the first back (every other byte of it as it was).  -1 when
 * there is no cluster object, when the read or the removal fails (nothing is
 * added then) or when the addition fails (the class is then left empty).
 * 0 on success.
 */
int clresetClusterHandle(void);

/*
 * Copies the cluster's security level into mode (32 bytes): "Standard" when
 * there is no cluster object.  0 on success; -1 with several cluster objects
 * or when the database cannot be read (mode then untouched).
 */
int ver_get_secmode(char *mode);

/* Trace entry point: writes nothing. */
void debug_fprintf(const char *format, ...);

/* A new cleared IFSnode (ifs_network -1, ifs_attr 0) that the caller frees,
 * or NULL when memory is short. */
IFSnode *IFSnew(void);

/*
 * Looks for a local interface whose IPv4 address is addr (network byte
 * order); on a match copies its record into *ifr (when not NULL) and returns
 * 1.  0 when none matches, -1 when the interface query fails.
 */
int get_local_interface(uint32_t addr, struct ifreq *ifr);

/* 1 when ifs is a serial interface and the node nodename of cd already has a
 * serial service device with the same ifs_addr; else 0. */
int isDuplicateSerialInterface(const char *nodename, const IFSnode *ifs, const CDnode *cd);

/* Set to 1 by check_for_ssaa_config on a node without the cluster manager. */
extern int SSAA;

/* 1 (and SSAA = 1) when the cluster manager program is absent; else 0. */
int check_for_ssaa_config(void);

#ifdef __cplusplus
}
#endif

#endif /* CL_OBJECTS_H */
