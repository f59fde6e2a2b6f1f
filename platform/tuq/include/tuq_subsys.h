/*
 * The subsystem table: class TUQsubsys in the repository "/etc/objrepos",
 * one object a subsystem the controller may start.  The controller reads it
 * at every start and listing; `tuqedit` writes it.
 *
 *   subsysname  name, [A-Za-z0-9_.-], at most 29 characters, unique
 *   cmdargs     arguments: blank-separated words, '...' or "..." group
 *   path        the program: absolute, a root-owned regular file that only
 *               root can change, in directories only root can change
 *   uid         user the program runs as
 *   standin, standout, standerr
 *               files of descriptors 0, 1, 2 (the socket contact puts the
 *               request socket on 0 instead of standin)
 *   grpname     group of subsystems (listings)
 *   contact     how requests reach it: TUQ_CONTACT_*
 *   svrkey, svrmtype   message-queue contact: queue key and message type
 *   signorm, sigforce  signal contact: signals of a normal and forced stop
 *   waittime    seconds a stop may take before the controller ends it
 *
 * The class TUQport beside it holds, for a subsystem that listens on a TCP
 * port, that port (1 to 65535): the controller opens it at the subsystem's
 * first start, as root, holds it while the subsystem does not run and hands
 * it to each start (see CL_TUQ_LISTEN_FD).  A class of its own, so that the table's stored layout
 * stays as it was.
 *
 *   subsysname  the subsystem, unique
 *   port        the TCP port
 */
#ifndef TUQ_SUBSYS_H
#define TUQ_SUBSYS_H

#include <stddef.h>
#include <stdint.h>

#include "vyr.h"

#define TUQ_SUBSYS_CLASSNAME "TUQsubsys"
#define TUQ_PORT_CLASSNAME   "TUQport"

#define TUQ_CONTACT_SIGNAL 0
#define TUQ_CONTACT_MSQ    1
#define TUQ_CONTACT_SOCKET 2

#define TUQ_WAITTIME_DEFAULT 10

#define VYR_CLASS_BEGIN(cls, size) \
    struct cls {                   \
        int32_t _id;               \
        int32_t _reserved;         \
        int32_t _scratch;
#define VYR_TEXT(cls, name, off, width) char name[width];
#define VYR_LONG(cls, name, off) int32_t name;
#define VYR_CLASS_END(cls, size) };
#include "tuq_subsys.def"
#include "tuq_port.def"
#undef VYR_CLASS_BEGIN
#undef VYR_TEXT
#undef VYR_LONG
#undef VYR_CLASS_END

#ifdef __cplusplus
#define VYR_CLASS_BEGIN(cls, size)
#define VYR_ELEM_CHECK(cls, name, off, width)                               \
    static_assert(offsetof(cls, name) == (off), #cls "." #name " offset"); \
    static_assert(sizeof(((cls *)nullptr)->name) == (width), #cls "." #name " size");
#define VYR_TEXT(cls, name, off, width) VYR_ELEM_CHECK(cls, name, off, width)
#define VYR_LONG(cls, name, off) VYR_ELEM_CHECK(cls, name, off, 4)
#define VYR_CLASS_END(cls, size) static_assert(sizeof(cls) == (size), #cls " object size");
#include "tuq_subsys.def"
#include "tuq_port.def"
#undef VYR_CLASS_BEGIN
#undef VYR_ELEM_CHECK
#undef VYR_TEXT
#undef VYR_LONG
#undef VYR_CLASS_END
#endif

#ifdef __cplusplus
extern "C" {
#endif
/* Descriptors of the classes (static library tuqsubsys). */
extern Class TUQsubsys_CLASS;
extern Class TUQport_CLASS;
#ifdef __cplusplus
}
#endif

#endif /* TUQ_SUBSYS_H */
