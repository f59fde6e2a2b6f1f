// XDR encodings of the object database's records.  Every count, length and
// offset that comes from a peer is checked before memory is touched; the
// layout itself is described in gvyr_xdr.h.
#include "gvyr_xdr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <utility>
#include <vector>

#include "gvyr.h"

namespace {

thread_local int nesting = 0;  // Class records being decoded, outermost first

struct NestGuard {
    bool ok;
    NestGuard() : ok(++nesting <= GVYR_MAX_NESTING) {}
    ~NestGuard() { --nesting; }
};

bool x_int(XDR *x, int32_t *v) { return xdr_int32_t(x, v); }

// The wire's string body: u_int length, bytes, padding.
bool x_body(XDR *x, char *bytes, uint32_t len) {
    uint32_t l = len;
    if (!xdr_u_int32_t(x, &l)) return false;
    if (x->x_op == XDR_DECODE && l != len) return false;
    return len == 0 || xdr_opaque(x, bytes, len);
}

// An int the sender writes as 0 because in memory it is a pointer.
bool x_pointer_word(XDR *x) {
    int32_t zero = 0;
    return x_int(x, &zero);
}

// u_int count of an array, checked against `max` when decoding.
bool x_count(XDR *x, uint32_t *n, uint32_t max) {
    if (!xdr_u_int32_t(x, n)) return false;
    return *n <= max;
}

// Bytes of an object an element's field covers (0: it sends nothing).
int64_t field_width(const ClassElem &e) {
    switch (e.type) {
    case VYR_CHAR: case VYR_LONGCHAR: case VYR_BINARY: case VYR_METHOD: case VYR_LINK:
        return e.size;
    case VYR_SHORT: return 2;
    case VYR_LONG: return 4;
    case VYR_DOUBLE: case VYR_ULONGLONG: return 8;
    case VYR_VCHAR: return static_cast<int64_t>(sizeof(char *));
    default: return 0;
    }
}

bool field_fits(const ClassElem &e, int32_t structsize) {
    int64_t width;
    switch (e.type) {
    case VYR_CHAR: case VYR_LONGCHAR: case VYR_BINARY: case VYR_METHOD: case VYR_LINK:
        width = e.size; if (width < 1) return false; break;
    case VYR_SHORT: width = 2; break;
    case VYR_LONG: width = 4; break;
    case VYR_DOUBLE: case VYR_ULONGLONG: width = 8; break;
    case VYR_VCHAR: width = static_cast<int64_t>(sizeof(char *)); break;
    default: return true;  // sends nothing, touches nothing
    }
    return e.offset >= 12 && static_cast<int64_t>(e.offset) + width <= structsize;
}

}  // namespace

extern "C" {

static int class_codec(XDR *xdrs, Class *c, bool old);
static int elem_codec(XDR *xdrs, ClassElem *e, bool old);
static int listinfo_codec(XDR *xdrs, listinfo *info, bool old);
static int objects_codec(XDR *xdrs, char **objp, Class *cls, bool old);

int gvyr_class_fits(const Class *cls) {
    if (!cls || cls->structsize < 12 || cls->structsize > GVYR_MAX_STRUCTSIZE) return 0;
    if (cls->nelem < 0 || (cls->nelem > 0 && !cls->elem)) return 0;
    std::vector<std::pair<int64_t, int64_t>> pointers, fields;  // [begin, end)
    for (int i = 0; i < cls->nelem; ++i) {
        const ClassElem &e = cls->elem[i];
        if (!field_fits(e, cls->structsize)) return 0;
        int64_t w = field_width(e);
        if (w == 0) continue;
        fields.emplace_back(e.offset, e.offset + w);
        if (e.type == VYR_VCHAR) pointers.emplace_back(e.offset, e.offset + w);
    }
    // A variable-string slot holds an owned pointer: no other field may
    // write into it, or the pointer freed later would be garbage.
    if (pointers.empty()) return 1;
    std::sort(fields.begin(), fields.end());
    for (const auto &p : pointers) {
        int covering = 0;
        for (auto f = fields.begin(); f != fields.end() && f->first < p.second; ++f)
            if (f->second > p.first) ++covering;
        if (covering != 1) return 0;
    }
    return 1;
}

int xdr_String(XDR *xdrs, char **s, unsigned maxsize) {
    if (!s) return 0;
    if (xdrs->x_op == XDR_FREE) return 1;
    if (xdrs->x_op == XDR_ENCODE) {
        size_t n = *s ? std::strlen(*s) : 0;
        unsigned bound = maxsize ? maxsize : static_cast<unsigned>(n + 1);
        if (n > INT32_MAX || n > bound) return 0;
        int32_t len = static_cast<int32_t>(n);
        if (!x_int(xdrs, &len)) return 0;
        return len == 0 || x_body(xdrs, *s, static_cast<uint32_t>(len));
    }
    int32_t len = 0;
    if (!x_int(xdrs, &len) || len < 0) return 0;
    if (len == 0) {
        if (*s) (*s)[0] = '\0';
        return 1;
    }
    uint32_t n = static_cast<uint32_t>(len);
    if (n > (maxsize ? maxsize : GVYR_MAX_UNBOUNDED)) return 0;
    if (*s) {
        // In place: the text and its NUL must fit the maxsize-byte buffer.
        if (maxsize == 0 || n >= maxsize) return 0;
        if (!x_body(xdrs, *s, n)) return 0;
        (*s)[n] = '\0';
        return 1;
    }
    char *text = static_cast<char *>(std::malloc(n + 1));
    if (!text) return 0;
    if (!x_body(xdrs, text, n)) {
        std::free(text);
        return 0;
    }
    text[n] = '\0';
    *s = text;
    return 1;
}

int gvyr_xdr_field(XDR *xdrs, char *field, unsigned width) {
    if (!field || width == 0) return 0;
    if (xdrs->x_op == XDR_FREE) return 1;
    if (xdrs->x_op == XDR_ENCODE) {
        int32_t len = static_cast<int32_t>(strnlen(field, width));
        if (!x_int(xdrs, &len)) return 0;
        return len == 0 || x_body(xdrs, field, static_cast<uint32_t>(len));
    }
    int32_t len = 0;
    if (!x_int(xdrs, &len) || len < 0 || static_cast<uint32_t>(len) > width) return 0;
    if (len == 0) {
        field[0] = '\0';
        return 1;
    }
    if (!x_body(xdrs, field, static_cast<uint32_t>(len))) return 0;
    if (static_cast<uint32_t>(len) < width) field[len] = '\0';
    return 1;
}

int xdr_Reference(XDR *xdrs, char **p, unsigned size, gvyr_xdrproc proc) {
    if (!p || !proc) return 0;
    if (xdrs->x_op == XDR_FREE) return 1;
    int32_t present = *p != nullptr;
    if (!x_int(xdrs, &present)) return 0;
    if (!present) return 1;
    if (xdrs->x_op == XDR_DECODE && !*p) {
        // Attached before it is filled, so a failed decode is still freed
        // with the record that holds it.
        *p = static_cast<char *>(std::calloc(1, size));
        if (!*p) return 0;
    }
    return proc(xdrs, *p) ? 1 : 0;
}

int xdr_ClassHdr(XDR *xdrs, ClassHdr *h) {
    if (!h) return 0;
    return x_int(xdrs, &h->magic) && x_int(xdrs, &h->ndata) && x_int(xdrs, &h->version);
}

int xdr_Crit(XDR *xdrs, Crit *c) {
    if (!c) return 0;
    return gvyr_xdr_field(xdrs, c->value, sizeof c->value) &&
           gvyr_xdr_field(xdrs, c->name, sizeof c->name) && x_int(xdrs, &c->relation) &&
           x_int(xdrs, &c->offset) && x_int(xdrs, &c->type) && x_int(xdrs, &c->match);
}

static bool_t hdr_proc(XDR *x, void *p) { return xdr_ClassHdr(x, static_cast<ClassHdr *>(p)); }
static bool_t clxn_proc(XDR *x, void *p) { return xdr_StringClxn(x, static_cast<StringClxn *>(p)); }
static bool_t class_proc(XDR *x, void *p) { return xdr_Class(x, static_cast<Class *>(p)); }
static bool_t listinfo_proc(XDR *x, void *p) { return xdr_listinfo(x, static_cast<listinfo *>(p)); }
static bool_t old_clxn_proc(XDR *x, void *p) { return xdr_OLDStringClxn(x, static_cast<StringClxn *>(p)); }
static bool_t old_class_proc(XDR *x, void *p) { return xdr_OLDClass(x, static_cast<Class *>(p)); }
static bool_t old_listinfo_proc(XDR *x, void *p) {
    return xdr_OLDlistinfo(x, static_cast<listinfo *>(p));
}

int xdr_StringClxn(XDR *xdrs, StringClxn *c) {
    if (!c) return 0;
    if (!xdr_String(xdrs, &c->clxnname, GVYR_MAX_CLASSNAME) || !x_int(xdrs, &c->open) ||
        !xdr_Reference(xdrs, reinterpret_cast<char **>(&c->hdr), sizeof(ClassHdr), hdr_proc) ||
        !x_pointer_word(xdrs) || !x_int(xdrs, &c->fd))
        return 0;
    if (xdrs->x_op == XDR_DECODE) c->data = nullptr;
    uint32_t n = 2;
    if (!x_count(xdrs, &n, 2)) return 0;
    for (uint32_t i = 0; i < n; ++i)
        if (!x_int(xdrs, &c->reserved[i])) return 0;
    return 1;
}

// The old string collection sends its data as a text where the current one
// sends a word; the text is the record's own (gvyr_free_clxnp frees it).
int xdr_OLDStringClxn(XDR *xdrs, StringClxn *c) {
    if (!c) return 0;
    if (xdrs->x_op == XDR_FREE) return 1;
    if (!xdr_String(xdrs, &c->clxnname, GVYR_MAX_CLASSNAME) || !x_int(xdrs, &c->open) ||
        !xdr_Reference(xdrs, reinterpret_cast<char **>(&c->hdr), sizeof(ClassHdr), hdr_proc))
        return 0;
    if (xdrs->x_op == XDR_DECODE) c->data = nullptr;
    if (!xdr_String(xdrs, &c->data, 0) || !x_int(xdrs, &c->fd)) return 0;
    uint32_t n = 2;
    if (!x_count(xdrs, &n, 2)) return 0;
    for (uint32_t i = 0; i < n; ++i)
        if (!x_int(xdrs, &c->reserved[i])) return 0;
    return 1;
}

int xdr_ClassElem(XDR *xdrs, ClassElem *e) { return elem_codec(xdrs, e, false); }
int xdr_OLDClassElem(XDR *xdrs, ClassElem *e) { return elem_codec(xdrs, e, true); }

static int elem_codec(XDR *xdrs, ClassElem *e, bool old) {
    if (!e) return 0;
    if (xdrs->x_op == XDR_DECODE) std::memset(e, 0, sizeof *e);
    if (!xdr_String(xdrs, &e->elemname, GVYR_MAX_CLASSNAME) || !x_int(xdrs, &e->type) ||
        !x_int(xdrs, &e->offset) || !x_int(xdrs, &e->size))
        return 0;
    if (e->type == VYR_LINK) {
        if (!xdr_Reference(xdrs, reinterpret_cast<char **>(&e->link), sizeof(Class),
                           old ? old_class_proc : class_proc) ||
            !xdr_String(xdrs, &e->col, 0) || !x_int(xdrs, &e->linktype))
            return 0;
    }
    return xdr_String(xdrs, &e->holder, 0) && x_int(xdrs, &e->ordinal) && x_int(xdrs, &e->reserved);
}

int xdr_Class(XDR *xdrs, Class *c) { return class_codec(xdrs, c, false); }
int xdr_OLDClass(XDR *xdrs, Class *c) { return class_codec(xdrs, c, true); }

// The old Class differs from the current one in its records (old elements
// and string collection) and in lacking the data word.
static int class_codec(XDR *xdrs, Class *c, bool old) {
    if (!c) return 0;
    if (xdrs->x_op == XDR_FREE) return 1;
    NestGuard guard;
    if (!guard.ok) return 0;
    const bool dec = xdrs->x_op == XDR_DECODE;
    if (dec) std::memset(c, 0, sizeof *c);
    int32_t nelem = c->nelem;
    if (!x_int(xdrs, &c->begin_magic) || !xdr_String(xdrs, &c->classname, GVYR_MAX_CLASSNAME) ||
        !x_int(xdrs, &c->structsize) || !x_int(xdrs, &nelem))
        return 0;

    uint32_t n = (!dec && c->elem && c->nelem > 0) ? static_cast<uint32_t>(c->nelem) : 0;
    if (!x_count(xdrs, &n, GVYR_MAX_ARRAY)) return 0;
    if (dec && n > 0) {
        c->elem = static_cast<ClassElem *>(std::calloc(n, sizeof(ClassElem)));
        if (!c->elem) return 0;
        c->nelem = static_cast<int32_t>(n);  // the array, not the sender's word, sizes it
    }
    for (uint32_t i = 0; i < n; ++i)
        if (!elem_codec(xdrs, &c->elem[i], old)) return 0;

    if (!xdr_Reference(xdrs, reinterpret_cast<char **>(&c->clxnp), sizeof(StringClxn),
                       old ? old_clxn_proc : clxn_proc) ||
        !x_int(xdrs, &c->open) ||
        !xdr_Reference(xdrs, reinterpret_cast<char **>(&c->hdr), sizeof(ClassHdr), hdr_proc) ||
        (!old && !x_pointer_word(xdrs)) || !x_int(xdrs, &c->fd) || !x_int(xdrs, &c->current))
        return 0;

    uint32_t m = (!dec && c->crit && c->ncrit > 0) ? static_cast<uint32_t>(c->ncrit) : 0;
    if (!x_count(xdrs, &m, GVYR_MAX_ARRAY)) return 0;
    if (dec && m > 0) {
        c->crit = static_cast<Crit *>(std::calloc(m, sizeof(Crit)));
        if (!c->crit) return 0;
        c->ncrit = static_cast<int32_t>(m);
    }
    for (uint32_t i = 0; i < m; ++i)
        if (!xdr_Crit(xdrs, &c->crit[i])) return 0;
    int32_t ncrit = c->ncrit;
    if (!x_int(xdrs, &ncrit)) return 0;
    return gvyr_xdr_field(xdrs, c->critstring, sizeof c->critstring) &&
           x_int(xdrs, &c->reserved) && x_int(xdrs, &c->end_magic);
}

int xdr_listinfo(XDR *xdrs, listinfo *info) { return listinfo_codec(xdrs, info, false); }
int xdr_OLDlistinfo(XDR *xdrs, listinfo *info) { return listinfo_codec(xdrs, info, true); }

static int listinfo_codec(XDR *xdrs, listinfo *info, bool old) {
    if (!info) return 0;
    return gvyr_xdr_field(xdrs, info->classname, sizeof info->classname) &&
           gvyr_xdr_field(xdrs, info->crit, sizeof info->crit) && x_int(xdrs, &info->num) &&
           x_int(xdrs, &info->valid) &&
           xdr_Reference(xdrs, reinterpret_cast<char **>(&info->class_), sizeof(Class),
                         old ? old_class_proc : class_proc);
}

// Linked objects and list information of a link field: the database keeps
// none in an object, so they are sent absent and dropped when they arrive.
// The linked object travels in the current encoding in both protocols; the
// list information in the protocol's own.
static bool link_extras(XDR *xdrs, const ClassElem &e, bool old) {
    if (xdrs->x_op == XDR_ENCODE) {
        int32_t absent = 0;
        return x_int(xdrs, &absent) && x_int(xdrs, &absent);
    }
    char *linked = nullptr;
    if (!e.link) {
        int32_t present = 0;
        if (!x_int(xdrs, &present) || present) return false;  // nothing to decode it with
    } else {
        NestGuard guard;
        if (!guard.ok) return false;
        bool ok = xdr_objects(xdrs, &linked, e.link);
        gvyr_free_object(linked, e.link, 0);
        if (!ok) return false;
    }
    listinfo *info = nullptr;
    bool ok = xdr_Reference(xdrs, reinterpret_cast<char **>(&info), sizeof(listinfo),
                            old ? old_listinfo_proc : listinfo_proc);
    gvyr_free_listinfo(info);
    return ok;
}

int xdr_objects(XDR *xdrs, char **objp, Class *cls) { return objects_codec(xdrs, objp, cls, false); }
int xdr_OLDobjects(XDR *xdrs, char **objp, Class *cls) { return objects_codec(xdrs, objp, cls, true); }

// Both protocols take every field at its element's offset: that is where
// the database and the callers keep it.  (Packing the fields one after
// another would not match the database's aligned objects, and would give a
// variable-string slot 4 bytes where the host keeps an 8-byte pointer.)
// On the wire the old encoding differs only in its variable strings, which
// are bounded by the element's size, and in the link's list information.
static int objects_codec(XDR *xdrs, char **objp, Class *cls, bool old) {
    if (!objp || !cls) return 0;
    if (xdrs->x_op == XDR_FREE) return 1;
    int32_t present = *objp != nullptr;
    if (!x_int(xdrs, &present)) return 0;
    if (!present) return 1;
    if (!gvyr_class_fits(cls)) return 0;
    const bool dec = xdrs->x_op == XDR_DECODE;
    if (dec) {
        if (!*objp) {
            *objp = static_cast<char *>(std::calloc(1, static_cast<size_t>(cls->structsize)));
            if (!*objp) return 0;
        } else {
            std::memset(*objp, 0, static_cast<size_t>(cls->structsize));
        }
    }
    char *obj = *objp;
    for (int off = 0; off < 12; off += 4) {
        int32_t w;
        std::memcpy(&w, obj + off, 4);
        if (!x_int(xdrs, &w)) return 0;
        std::memcpy(obj + off, &w, 4);
    }
    for (int i = 0; i < cls->nelem; ++i) {
        const ClassElem &e = cls->elem[i];
        char *at = obj + e.offset;
        switch (e.type) {
        case VYR_CHAR: case VYR_LONGCHAR: case VYR_BINARY: case VYR_METHOD:
            if (!gvyr_xdr_field(xdrs, at, static_cast<unsigned>(e.size))) return 0;
            break;
        case VYR_SHORT: {
            int16_t v;
            std::memcpy(&v, at, 2);
            if (!xdr_int16_t(xdrs, &v)) return 0;
            std::memcpy(at, &v, 2);
            break;
        }
        case VYR_LONG: {
            int32_t v;
            std::memcpy(&v, at, 4);
            if (!x_int(xdrs, &v)) return 0;
            std::memcpy(at, &v, 4);
            break;
        }
        case VYR_LINK:
            if (!link_extras(xdrs, e, old) || !gvyr_xdr_field(xdrs, at, static_cast<unsigned>(e.size)))
                return 0;
            break;
        case VYR_VCHAR: {
            char *text;
            std::memcpy(&text, at, sizeof text);
            if (old && e.size < 1) return 0;  // no bound to send it with
            bool ok = xdr_String(xdrs, &text, old ? static_cast<unsigned>(e.size) : 0);
            std::memcpy(at, &text, sizeof text);  // attached even when partial
            if (!ok) return 0;
            break;
        }
        case VYR_DOUBLE: {
            double v;
            std::memcpy(&v, at, 8);
            if (!xdr_double(xdrs, &v)) return 0;
            std::memcpy(at, &v, 8);
            break;
        }
        default:
            break;
        }
    }
    return 1;
}

}  // extern "C"
