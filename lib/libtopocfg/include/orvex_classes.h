/*
 * Configuration objects of every class of the system.
 *
 * Each structure is the exact stored layout: the 12-byte object header, then
 * the elements at their natural alignment; `long` elements are 32-bit.  The
 * layouts come from the .def files included below and are checked here at
 * compile time, so a structure and its descriptor cannot drift apart.
 *
 * Descriptors: `<class>_CLASS` of the classes in orvex_classes_lib.def are
 * exported by libtopocfg; those of orvex_classes_prog.def are defined in the
 * static library liborvexdesc that programs link when they use them.
 * ORVEXdisktype has no descriptor; it is read by class name.
 */
#ifndef ORVEX_CLASSES_H
#define ORVEX_CLASSES_H

#include <stddef.h>
#include <stdint.h>

#include "vyr.h"

#define VYR_CLASS_BEGIN(cls, size, where) \
    struct cls {                          \
        int32_t _id;                      \
        int32_t _reserved;                \
        int32_t _scratch;
#define VYR_TEXT(cls, name, off, width) char name[width];
#define VYR_SHORT(cls, name, off) int16_t name;
#define VYR_LONG(cls, name, off) int32_t name;
#define VYR_U64(cls, name, off) uint64_t name;
#define VYR_CLASS_END(cls, size, where) };
#include "orvex_classes.def"
#undef VYR_CLASS_BEGIN
#undef VYR_TEXT
#undef VYR_SHORT
#undef VYR_LONG
#undef VYR_U64
#undef VYR_CLASS_END

#ifdef __cplusplus
/* Layout checks: every offset, every width and every object size. */
#define VYR_CLASS_BEGIN(cls, size, where)
#define VYR_ELEM_CHECK(cls, name, off, width)                                 \
    static_assert(offsetof(cls, name) == (off), #cls "." #name " offset");   \
    static_assert(sizeof(((cls *)nullptr)->name) == (width), #cls "." #name " size");
#define VYR_TEXT(cls, name, off, width) VYR_ELEM_CHECK(cls, name, off, width)
#define VYR_SHORT(cls, name, off) VYR_ELEM_CHECK(cls, name, off, 2)
#define VYR_LONG(cls, name, off) VYR_ELEM_CHECK(cls, name, off, 4)
#define VYR_U64(cls, name, off) VYR_ELEM_CHECK(cls, name, off, 8)
#define VYR_CLASS_END(cls, size, where) \
    static_assert(sizeof(cls) == (size), #cls " object size");
#include "orvex_classes.def"
#undef VYR_CLASS_BEGIN
#undef VYR_ELEM_CHECK
#undef VYR_TEXT
#undef VYR_SHORT
#undef VYR_LONG
#undef VYR_U64
#undef VYR_CLASS_END
#endif

#ifdef __cplusplus
extern "C" {
#endif
#define VYR_EACH_CLASS(cls, size) extern Class cls##_CLASS;
#include "orvex_class_each.inc"
#ifdef __cplusplus
}
#endif

#endif /* ORVEX_CLASSES_H */
