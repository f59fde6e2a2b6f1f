// Release of records made by the XDR decoder.  Every owned piece is a
// separate allocation; only variable-string fields (type 7) own memory in
// an object, since a link field holds its text in place.
#include <cstdlib>
#include <cstring>

#include "gvyr.h"

extern "C" {

void gvyr_free_object(char *object, Class *cls, int keep) {
    if (!object || !cls) return;
    if (cls->elem) {
        for (int i = 0; i < cls->nelem; ++i) {
            const ClassElem &e = cls->elem[i];
            if (e.type != VYR_VCHAR || e.offset < 0 ||
                static_cast<long>(e.offset) + static_cast<long>(sizeof(char *)) > cls->structsize)
                continue;
            char *text;
            std::memcpy(&text, object + e.offset, sizeof text);
            std::free(text);
            text = nullptr;
            std::memcpy(object + e.offset, &text, sizeof text);
        }
    }
    if (!keep) std::free(object);
}

void gvyr_free_list(gvyr_t, char *list, struct listinfo *info) {
    if (!list || !info) return;
    Class *cls = info->class_;
    if (cls && cls->structsize > 0)
        for (int i = 0; i < info->num; ++i)
            gvyr_free_object(list + static_cast<size_t>(i) * static_cast<size_t>(cls->structsize), cls, 1);
    std::free(list);
}

static void gvyr_free_elem_parts(ClassElem *e);

void gvyr_free_clxnp(StringClxn *c) {
    if (!c) return;
    std::free(c->clxnname);
    std::free(c->hdr);
    std::free(c->data);  // NULL, or the text of an old string collection
    std::free(c);
}

void gvyr_free_class(Class *cls) {
    if (!cls) return;
    std::free(cls->classname);
    if (cls->elem) {
        for (int i = 0; i < cls->nelem; ++i) gvyr_free_elem_parts(&cls->elem[i]);
        std::free(cls->elem);
    }
    gvyr_free_clxnp(cls->clxnp);
    std::free(cls->hdr);
    std::free(cls->crit);
    std::free(cls);
}

// The pieces an element owns, not the element (it sits in the class's array).
static void gvyr_free_elem_parts(ClassElem *e) {
    std::free(e->elemname);
    if (e->type == VYR_LINK) {
        gvyr_free_class(e->link);
        std::free(e->col);
    }
    std::free(e->holder);
}

void gvyr_free_elem(ClassElem *e) {
    if (!e) return;
    gvyr_free_elem_parts(e);
    std::free(e);
}

void gvyr_free_listinfo(struct listinfo *info) {
    if (!info) return;
    gvyr_free_class(info->class_);
    std::free(info);
}

}  // extern "C"
