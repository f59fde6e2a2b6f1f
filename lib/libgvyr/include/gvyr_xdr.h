/*
 * XDR encodings of the object database's records, shared by the client
 * calls and the server gvyrd.  Each returns 1 on success, 0 on failure; the
 * direction is the stream's (XDR_ENCODE or XDR_DECODE; XDR_FREE does
 * nothing: decoded records are released with the gvyr_free_* calls).
 *
 * Wire layout (int = 4 bytes big-endian, whatever the host's long and
 * pointer sizes; "str" = u_int length + bytes + zero pad to 4):
 *
 *   String(max)   int len; len > 0: str (len <= max; max 0 = len + 1)
 *   Reference     int present; present: the record
 *   Class         int begin_magic; String(255) classname; int structsize;
 *                 int nelem; u_int n + n ClassElem (n <= 1024);
 *                 Reference StringClxn; int open; Reference ClassHdr;
 *                 int data (always 0: a pointer, never sent); int fd;
 *                 int current; u_int m + m Crit (m <= 1024); int ncrit;
 *                 String(256) critstring; int reserved; int end_magic
 *   ClassElem     String(255) elemname; int type, offset, size;
 *                 type 5: Reference Class link, String col, int linktype;
 *                 String holder; int ordinal; int reserved
 *   ClassHdr      int magic, ndata, version
 *   listinfo      String(255) classname; String(256) crit; int num, valid;
 *                 Reference Class
 *   StringClxn    String(255) clxnname; int open; Reference ClassHdr;
 *                 int data (0); int fd; u_int 2 + 2 int reserved
 *   Crit          String(256) value, name; int relation, offset, type, match
 *   Object        int present; present: int _id, _reserved, _scratch; then
 *                 per element by type: 0 1 2 6 String(size); 3 short (4
 *                 bytes); 4 int; 5 Object of the link class, Reference
 *                 listinfo, String(size); 7 String; 8 double; others
 *                 nothing
 *
 * Old encodings (xdr_OLD*, the old requests 2-12 and 16), where they differ:
 *   OLDClass      as Class, with OLDClassElem and OLDStringClxn records and
 *                 without the data word between hdr and fd
 *   OLDClassElem  as ClassElem, the link a Reference OLDClass
 *   OLDlistinfo   as listinfo, the class a Reference OLDClass
 *   OLDStringClxn String(255) clxnname; int open; Reference ClassHdr;
 *                 String data (a text the record owns); int fd;
 *                 u_int 2 + 2 int reserved
 *   OLDobjects    as Object, but a variable string (7) is a String bounded
 *                 by the element's size, and a link's list information is a
 *                 Reference OLDlistinfo (its object stays a current Object)
 * Both object encodings take each field at its element's offset.
 *
 * In memory a link field (type 5) is the link's text at the element's
 * offset (the database keeps no linked objects in an object); linked
 * objects or list information that a peer sends are decoded and dropped.
 * A variable string (type 7) is a char * slot; decoding allocates its text.
 *
 * Decoding checks every bound before it writes: texts against their field
 * widths, element fields against the class's structsize, arrays against
 * 1024, nesting of link classes against GVYR_MAX_NESTING.  A record whose
 * decoding failed holds only consistent parts and is released as usual.
 */
#ifndef GVYR_XDR_H
#define GVYR_XDR_H

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "vyr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GVYR_MAX_NESTING 8             /* Class inside ClassElem inside ... */
#define GVYR_MAX_UNBOUNDED (1u << 20)  /* longest text of an unbounded String */
#define GVYR_MAX_STRUCTSIZE (1 << 24)  /* largest object a peer may describe */

typedef bool_t (*gvyr_xdrproc)(XDR *, void *);

int xdr_String(XDR *xdrs, char **s, unsigned maxsize);
int xdr_Reference(XDR *xdrs, char **p, unsigned size, gvyr_xdrproc proc);
int xdr_Class(XDR *xdrs, Class *cls);
int xdr_ClassElem(XDR *xdrs, ClassElem *elem);
int xdr_ClassHdr(XDR *xdrs, ClassHdr *hdr);
int xdr_listinfo(XDR *xdrs, struct listinfo *info);
int xdr_StringClxn(XDR *xdrs, StringClxn *clxn);
int xdr_Crit(XDR *xdrs, Crit *crit);
int xdr_objects(XDR *xdrs, char **objp, Class *cls);

int xdr_OLDClass(XDR *xdrs, Class *cls);
int xdr_OLDClassElem(XDR *xdrs, ClassElem *elem);
int xdr_OLDlistinfo(XDR *xdrs, struct listinfo *info);
int xdr_OLDStringClxn(XDR *xdrs, StringClxn *clxn);
int xdr_OLDobjects(XDR *xdrs, char **objp, Class *cls);

/* A text field of `width` bytes in place (String(width - 1) on the wire
 * for a NUL-terminated text; a field filled to its width without NUL
 * travels as `width` bytes and is stored without NUL). */
int gvyr_xdr_field(XDR *xdrs, char *field, unsigned width);

/* 1 when every element of the class lies inside its structsize (the
 * check xdr_objects makes before it touches an object), else 0. */
int gvyr_class_fits(const Class *cls);

#ifdef __cplusplus
}
#endif

#endif /* GVYR_XDR_H */
