// Wire bytes of the encodings, and what the decoder refuses.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gvyr.h"
#include "gvyr_xdr.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Expected wire bytes, spelled item by item.
struct Wire {
    Bytes b;
    Wire &i(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
        return *this;
    }
    Wire &str(const std::string &t) {  // XDR string body
        i(static_cast<uint32_t>(t.size()));
        b.insert(b.end(), t.begin(), t.end());
        while (b.size() % 4) b.push_back(0);
        return *this;
    }
    Wire &S(const std::string &t) {  // String: length, then the body when not empty
        i(static_cast<uint32_t>(t.size()));
        if (!t.empty()) str(t);
        return *this;
    }
};

template <typename F> Bytes encode(F f) {
    std::vector<char> buf(1 << 16);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(f(&x));
    Bytes out(buf.begin(), buf.begin() + xdr_getpos(&x));
    xdr_destroy(&x);
    return out;
}

template <typename F> bool decode(Bytes in, F f) {
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(in.data()), static_cast<u_int>(in.size()), XDR_DECODE);
    bool ok = f(&x);
    xdr_destroy(&x);
    return ok;
}

// A class with one element of each kind that an object carries.
struct Obj {
    int32_t _id, _reserved, _scratch;
    char name[9];
    int16_t count;
    int32_t number;
    char *note;
    char *more;
    double ratio;
    uint64_t stamp;
};

ClassElem elems[] = {
    {const_cast<char *>("name"), VYR_CHAR, offsetof(Obj, name), 9, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("count"), VYR_SHORT, offsetof(Obj, count), 2, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("number"), VYR_LONG, offsetof(Obj, number), 4, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("note"), VYR_VCHAR, offsetof(Obj, note), 0, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("more"), VYR_VCHAR, offsetof(Obj, more), 0, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("ratio"), VYR_DOUBLE, offsetof(Obj, ratio), 8, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("stamp"), VYR_ULONGLONG, offsetof(Obj, stamp), 8, nullptr, nullptr, 0, nullptr, -1, 0},
};

Class make_class() {
    Class c{};
    c.begin_magic = VYR_BEGIN_MAGIC;
    c.classname = const_cast<char *>("Obj");
    c.structsize = sizeof(Obj);
    c.nelem = 7;
    c.elem = elems;
    c.end_magic = VYR_END_MAGIC;
    return c;
}

TEST(GvyrXdr, StringsTravelLengthFirst) {
    struct Case { const char *text; Bytes wire; } cases[] = {
        {"abc", {0, 0, 0, 3, 0, 0, 0, 3, 'a', 'b', 'c', 0}},
        {"", {0, 0, 0, 0}},
        {nullptr, {0, 0, 0, 0}},
        {"abcd", Wire().S("abcd").b},
    };
    for (const auto &c : cases) {
        char *t = const_cast<char *>(c.text);
        EXPECT_EQ(encode([&](XDR *x) { return xdr_String(x, &t, 255); }), c.wire)
            << (c.text ? c.text : "NULL");
    }
    // A bound below the text's length refuses it.
    char *t = const_cast<char *>("abcdef");
    std::vector<char> buf(64);
    XDR x;
    xdrmem_create(&x, buf.data(), 64, XDR_ENCODE);
    EXPECT_FALSE(xdr_String(&x, &t, 3));
    xdr_destroy(&x);
}

TEST(GvyrXdr, ClassLayoutHasNoPointerWords) {
    Class c = make_class();
    c.nelem = 1;
    c.data = &c;  // a live pointer: never sent
    c.fd = 7;
    std::strcpy(c.critstring, "a = 1");
    Wire w;
    w.i(VYR_BEGIN_MAGIC).S("Obj").i(sizeof(Obj)).i(1).i(1);
    w.S("name").i(VYR_CHAR).i(offsetof(Obj, name)).i(9).S("").i(static_cast<uint32_t>(-1)).i(0);
    w.i(0).i(0).i(0);   // clxnp absent, open, hdr absent
    w.i(0).i(7).i(0);   // data word 0, fd, current
    w.i(0).i(0);        // crit array, ncrit
    w.S("a = 1").i(0).i(static_cast<uint32_t>(VYR_END_MAGIC));
    EXPECT_EQ(encode([&](XDR *x) { return xdr_Class(x, &c); }), w.b);
}

TEST(GvyrXdr, ObjectRoundTripLeavesUnsentTypesZero) {
    Class c = make_class();
    Obj o{};
    o._id = 5;
    std::strcpy(o.name, "eth0");
    o.count = -2;
    o.number = 70000;
    o.note = const_cast<char *>("variable");
    o.more = nullptr;
    o.ratio = 0.5;
    o.stamp = 123456789;
    char *p = reinterpret_cast<char *>(&o);
    Bytes wire = encode([&](XDR *x) { return xdr_objects(x, &p, &c); });
    Wire w;
    w.i(1).i(5).i(0).i(0).S("eth0").i(0xfffffffe).i(70000).S("variable").S("");
    w.i(0x3fe00000).i(0);  // 0.5
    EXPECT_EQ(wire, w.b);

    char *back = nullptr;
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_objects(x, &back, &c); }));
    Obj *b = reinterpret_cast<Obj *>(back);
    EXPECT_EQ(b->_id, 5);
    EXPECT_STREQ(b->name, "eth0");
    EXPECT_EQ(b->count, -2);
    EXPECT_EQ(b->number, 70000);
    EXPECT_STREQ(b->note, "variable");
    EXPECT_EQ(b->more, nullptr);
    EXPECT_EQ(b->ratio, 0.5);
    EXPECT_EQ(b->stamp, 0u);
    gvyr_free_object(back, &c, 0);

    char *none = nullptr;
    EXPECT_EQ(encode([&](XDR *x) { return xdr_objects(x, &none, &c); }), Bytes({0, 0, 0, 0}));
}

TEST(GvyrXdr, DecoderRefusesWhatDoesNotFit) {
    Class c = make_class();
    struct Case { const char *what; Bytes wire; } objects[] = {
        // name field is 9 bytes: 10 characters cannot be stored.
        {"text wider than its field", Wire().i(1).i(1).i(0).i(0).S("0123456789").b},
        {"negative text length", Wire().i(1).i(1).i(0).i(0).i(0xffffffff).b},
        {"length words disagree", Wire().i(1).i(1).i(0).i(0).i(3).str("ab").b},
        {"truncated", Wire().i(1).i(1).b},
    };
    for (const auto &k : objects) {
        char *o = nullptr;
        EXPECT_FALSE(decode(k.wire, [&](XDR *x) { return xdr_objects(x, &o, &c); })) << k.what;
        gvyr_free_object(o, &c, 0);
    }
    Case classes[] = {
        {"1025 elements", Wire().i(VYR_BEGIN_MAGIC).S("X").i(12).i(1025).i(1025).b},
        {"truncated element array", Wire().i(VYR_BEGIN_MAGIC).S("X").i(12).i(2).i(2).S("a").b},
    };
    for (const auto &k : classes) {
        Class *d = static_cast<Class *>(calloc(1, sizeof(Class)));
        EXPECT_FALSE(decode(k.wire, [&](XDR *x) { return xdr_Class(x, d); })) << k.what;
        gvyr_free_class(d);
    }
    // A peer's class whose element lies outside its objects is never used
    // to write an object.
    ClassElem bad = elems[0];
    bad.offset = 200;
    Class b = make_class();
    b.nelem = 1;
    b.elem = &bad;
    EXPECT_FALSE(gvyr_class_fits(&b));
    // A field laid over a variable-string slot would corrupt its pointer.
    ClassElem overlap[2] = {elems[2], elems[3]};
    overlap[0].offset = overlap[1].offset;
    Class ov = make_class();
    ov.nelem = 2;
    ov.elem = overlap;
    EXPECT_FALSE(gvyr_class_fits(&ov));
    EXPECT_TRUE(gvyr_class_fits(&c));
    char *o = nullptr;
    EXPECT_FALSE(decode(Wire().i(1).i(1).i(0).i(0).S("x").b,
                        [&](XDR *x) { return xdr_objects(x, &o, &b); }));
    EXPECT_EQ(o, nullptr);
}

TEST(GvyrXdr, LinkClassesNestOnlySoDeep) {
    // Each element links to a further class: the decoder stops at its bound.
    Wire w;
    for (int i = 0; i <= GVYR_MAX_NESTING; ++i)
        w.i(VYR_BEGIN_MAGIC).S("L").i(12).i(1).i(1).S("l").i(VYR_LINK).i(12).i(4).i(1);
    Class *d = static_cast<Class *>(calloc(1, sizeof(Class)));
    EXPECT_FALSE(decode(w.b, [&](XDR *x) { return xdr_Class(x, d); }));
    gvyr_free_class(d);
}

TEST(GvyrXdr, DecodedClassRoundTripsAndFrees) {
    Class c = make_class();
    StringClxn clxn{};
    clxn.clxnname = const_cast<char *>("Obj.vc");
    clxn.reserved[0] = 1;
    clxn.reserved[1] = 2;
    c.clxnp = &clxn;
    ClassHdr hdr{1, 2, 3};
    c.hdr = &hdr;
    Crit crit{};
    std::strcpy(crit.name, "name");
    std::strcpy(crit.value, "eth0");
    c.crit = &crit;
    c.ncrit = 1;
    Bytes wire = encode([&](XDR *x) { return xdr_Class(x, &c); });
    Class *d = static_cast<Class *>(calloc(1, sizeof(Class)));
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_Class(x, d); }));
    EXPECT_STREQ(d->classname, "Obj");
    ASSERT_EQ(d->nelem, 7);
    EXPECT_STREQ(d->elem[3].elemname, "note");
    EXPECT_EQ(d->elem[3].type, VYR_VCHAR);
    ASSERT_NE(d->clxnp, nullptr);
    EXPECT_STREQ(d->clxnp->clxnname, "Obj.vc");
    EXPECT_EQ(d->clxnp->reserved[1], 2);
    ASSERT_NE(d->hdr, nullptr);
    EXPECT_EQ(d->hdr->version, 3);
    ASSERT_EQ(d->ncrit, 1);
    EXPECT_STREQ(d->crit[0].value, "eth0");
    EXPECT_EQ(d->data, nullptr);
    EXPECT_EQ(encode([&](XDR *x) { return xdr_Class(x, d); }), wire);

    // Three objects of two variable strings each: six texts, one list.
    Obj objs[3] = {};
    const char *texts[6] = {"a", "bb", "ccc", "dddd", "", "f"};
    for (int i = 0; i < 3; ++i) {
        objs[i].note = const_cast<char *>(texts[2 * i]);
        objs[i].more = const_cast<char *>(texts[2 * i + 1]);
    }
    char *list = static_cast<char *>(calloc(3, sizeof(Obj)));
    for (int i = 0; i < 3; ++i) {
        char *src = reinterpret_cast<char *>(&objs[i]);
        char *dst = list + i * sizeof(Obj);
        Bytes ow = encode([&](XDR *x) { return xdr_objects(x, &src, &c); });
        ASSERT_TRUE(decode(ow, [&](XDR *x) { return xdr_objects(x, &dst, d); }));
    }
    EXPECT_STREQ(reinterpret_cast<Obj *>(list)[1].more, "dddd");
    listinfo info{};
    info.num = 3;
    info.class_ = d;
    gvyr_free_list(nullptr, list, &info);
    gvyr_free_class(d);
    gvyr_free_list(nullptr, nullptr, &info);
    gvyr_free_class(nullptr);
    gvyr_free_object(nullptr, &c, 0);
    gvyr_free_listinfo(nullptr);
}

// ---- the old encodings ---------------------------------------------------

// Wire of the class make_class() with its first element only, in either
// protocol, with a string collection named "Obj.vc" whose data is `data`.
Bytes one_elem_class_wire(bool old, const std::string &data) {
    Wire w;
    w.i(VYR_BEGIN_MAGIC).S("Obj").i(sizeof(Obj)).i(1).i(1);
    w.S("name").i(VYR_CHAR).i(offsetof(Obj, name)).i(9).S("").i(static_cast<uint32_t>(-1)).i(0);
    w.i(1).S("Obj.vc").i(0).i(0);      // clxnp present: clxnname, open, hdr absent
    if (old) w.S(data);                 // old: data as a text
    else w.i(0);                        // current: a word, always 0
    w.i(3).i(2).i(4).i(5);              // fd, reserved[2]
    w.i(0).i(0);                        // open, hdr absent
    if (!old) w.i(0);                   // current only: the data word
    w.i(7).i(0);                        // fd, current
    w.i(0).i(0);                        // crit array, ncrit
    w.S("a = 1").i(0).i(static_cast<uint32_t>(VYR_END_MAGIC));
    return w.b;
}

TEST(GvyrXdrOld, ClassLacksTheDataWordAndSendsTheCollectionText) {
    StringClxn clxn{};
    clxn.clxnname = const_cast<char *>("Obj.vc");
    clxn.data = const_cast<char *>("vc");
    clxn.fd = 3;
    clxn.reserved[0] = 4;
    clxn.reserved[1] = 5;
    Class c = make_class();
    c.nelem = 1;
    c.clxnp = &clxn;
    c.data = &c;  // a live pointer: never sent
    c.fd = 7;
    std::strcpy(c.critstring, "a = 1");
    EXPECT_EQ(encode([&](XDR *x) { return xdr_OLDClass(x, &c); }), one_elem_class_wire(true, "vc"));
    EXPECT_EQ(encode([&](XDR *x) { return xdr_Class(x, &c); }), one_elem_class_wire(false, ""));

    // Decoded, the collection keeps its text; encoded again, the same bytes.
    Class *d = static_cast<Class *>(calloc(1, sizeof(Class)));
    Bytes wire = one_elem_class_wire(true, "vc");
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_OLDClass(x, d); }));
    ASSERT_NE(d->clxnp, nullptr);
    EXPECT_STREQ(d->clxnp->data, "vc");
    EXPECT_EQ(d->clxnp->reserved[1], 5);
    EXPECT_EQ(d->data, nullptr);
    EXPECT_EQ(encode([&](XDR *x) { return xdr_OLDClass(x, d); }), wire);
    gvyr_free_class(d);

    // Read with the old decoder, a current class falls out of step: the
    // data word is taken for fd and the record does not end where it ends.
    d = static_cast<Class *>(calloc(1, sizeof(Class)));
    Bytes cur = one_elem_class_wire(false, "");
    u_int end = 0;
    decode(cur, [&](XDR *x) {
        bool ok = xdr_OLDClass(x, d);
        end = xdr_getpos(x);
        return ok;
    });
    EXPECT_NE(d->fd, 7);
    EXPECT_NE(end, cur.size());
    gvyr_free_class(d);
}

TEST(GvyrXdrOld, ListinfoAndLinkElementCarryOldClasses) {
    // listinfo: String(255) classname, String(256) crit, num, valid, old Class.
    Bytes cls = one_elem_class_wire(true, "");
    Wire w;
    w.S("Obj").S("name = x").i(2).i(1).i(1);
    w.b.insert(w.b.end(), cls.begin(), cls.end());
    listinfo info{};
    ASSERT_TRUE(decode(w.b, [&](XDR *x) { return xdr_OLDlistinfo(x, &info); }));
    EXPECT_STREQ(info.classname, "Obj");
    EXPECT_STREQ(info.crit, "name = x");
    EXPECT_EQ(info.num, 2);
    ASSERT_NE(info.class_, nullptr);
    EXPECT_STREQ(info.class_->classname, "Obj");
    EXPECT_EQ(encode([&](XDR *x) { return xdr_OLDlistinfo(x, &info); }), w.b);
    gvyr_free_class(info.class_);

    // A link element holds an old class.
    ClassElem e{};
    e.elemname = const_cast<char *>("ln");
    e.type = VYR_LINK;
    e.offset = 12;
    e.size = 8;
    e.link = nullptr;
    e.col = const_cast<char *>("col");
    e.linktype = 2;
    Wire we;
    we.S("ln").i(VYR_LINK).i(12).i(8).i(0).S("col").i(2).S("").i(0).i(0);
    EXPECT_EQ(encode([&](XDR *x) { return xdr_OLDClassElem(x, &e); }), we.b);
    Wire wl;
    wl.S("ln").i(VYR_LINK).i(12).i(8).i(1);
    wl.b.insert(wl.b.end(), cls.begin(), cls.end());
    wl.S("col").i(2).S("").i(0).i(0);
    ClassElem *de = static_cast<ClassElem *>(calloc(1, sizeof(ClassElem)));
    ASSERT_TRUE(decode(wl.b, [&](XDR *x) { return xdr_OLDClassElem(x, de); }));
    ASSERT_NE(de->link, nullptr);
    EXPECT_EQ(de->link->nelem, 1);
    EXPECT_EQ(encode([&](XDR *x) { return xdr_OLDClassElem(x, de); }), wl.b);
    gvyr_free_elem(de);
}

// make_class() with its variable strings bounded to `bound` characters.
struct BoundedObjClass {
    ClassElem el[7];
    Class c;
    explicit BoundedObjClass(int bound) : c(make_class()) {
        std::memcpy(el, elems, sizeof el);
        el[3].size = el[4].size = bound;
        c.elem = el;
    }
};

TEST(GvyrXdrOld, ObjectsBoundVariableStringsBySize) {
    BoundedObjClass k(8);
    Obj o{};
    o._id = 5;
    std::strcpy(o.name, "eth0");
    o.count = -2;
    o.number = 70000;
    o.note = const_cast<char *>("variable");  // exactly 8
    o.ratio = 0.5;
    o.stamp = 99;
    char *p = reinterpret_cast<char *>(&o);
    Wire w;
    w.i(1).i(5).i(0).i(0).S("eth0").i(0xfffffffe).i(70000).S("variable").S("");
    w.i(0x3fe00000).i(0);
    Bytes wire = encode([&](XDR *x) { return xdr_OLDobjects(x, &p, &k.c); });
    EXPECT_EQ(wire, w.b);
    // Within the bound the two protocols send the same bytes.
    EXPECT_EQ(encode([&](XDR *x) { return xdr_objects(x, &p, &k.c); }), w.b);

    char *back = nullptr;
    ASSERT_TRUE(decode(wire, [&](XDR *x) { return xdr_OLDobjects(x, &back, &k.c); }));
    Obj *b = reinterpret_cast<Obj *>(back);
    EXPECT_STREQ(b->name, "eth0");
    EXPECT_EQ(b->count, -2);
    EXPECT_EQ(b->number, 70000);
    EXPECT_STREQ(b->note, "variable");
    EXPECT_EQ(b->more, nullptr);
    EXPECT_EQ(b->ratio, 0.5);
    EXPECT_EQ(b->stamp, 0u);
    gvyr_free_object(back, &k.c, 0);

    // One character more is refused both ways.
    BoundedObjClass tight(7);
    std::vector<char> buf(256);
    XDR x;
    xdrmem_create(&x, buf.data(), 256, XDR_ENCODE);
    EXPECT_FALSE(xdr_OLDobjects(&x, &p, &tight.c));
    xdr_destroy(&x);
    back = nullptr;
    EXPECT_FALSE(decode(wire, [&](XDR *x) { return xdr_OLDobjects(x, &back, &tight.c); }));
    gvyr_free_object(back, &tight.c, 0);
    // Without a size a variable string has no bound to travel with.
    BoundedObjClass none(0);
    xdrmem_create(&x, buf.data(), 256, XDR_ENCODE);
    EXPECT_FALSE(xdr_OLDobjects(&x, &p, &none.c));
    xdr_destroy(&x);

    char *absent = nullptr;
    EXPECT_EQ(encode([&](XDR *x) { return xdr_OLDobjects(x, &absent, &k.c); }), Bytes({0, 0, 0, 0}));
    ASSERT_TRUE(decode(Bytes({0, 0, 0, 0}), [&](XDR *x) { return xdr_OLDobjects(x, &absent, &k.c); }));
    EXPECT_EQ(absent, nullptr);
}

TEST(GvyrXdrOld, LinkFieldTakesOldListInformation) {
    struct Linked {
        int32_t _id, _reserved, _scratch;
        char value[8];
    };
    Class target = make_class();
    target.nelem = 1;
    ClassElem le{const_cast<char *>("ln"), VYR_LINK, offsetof(Linked, value), 8, &target, nullptr, 0,
                 nullptr, -1, 0};
    Class lc = make_class();
    lc.classname = const_cast<char *>("L");
    lc.structsize = sizeof(Linked);
    lc.nelem = 1;
    lc.elem = &le;
    Linked o{};
    std::strcpy(o.value, "eth0");
    char *p = reinterpret_cast<char *>(&o);
    // Sent: linked object and list information absent, then the text.
    Bytes sent = Wire().i(1).i(0).i(0).i(0).i(0).i(0).S("eth0").b;
    EXPECT_EQ(encode([&](XDR *x) { return xdr_OLDobjects(x, &p, &lc); }), sent);

    // Received: a linked object (current encoding) and old list information
    // are read and dropped; the text lands at the element's offset.
    Bytes cls = one_elem_class_wire(true, "");
    Wire w;
    w.i(1).i(1).i(0).i(0);
    w.i(1).i(9).i(0).i(0).S("peer");     // linked object of class Obj (name only)
    w.i(1).S("Obj").S("").i(1).i(1).i(1); // old listinfo with an old class
    w.b.insert(w.b.end(), cls.begin(), cls.end());
    w.S("eth1");
    char *back = nullptr;
    ASSERT_TRUE(decode(w.b, [&](XDR *x) { return xdr_OLDobjects(x, &back, &lc); }));
    EXPECT_STREQ(reinterpret_cast<Linked *>(back)->value, "eth1");
    gvyr_free_object(back, &lc, 0);
    // The current decoder expects a current class there: it refuses.
    back = nullptr;
    EXPECT_FALSE(decode(w.b, [&](XDR *x) { return xdr_objects(x, &back, &lc); }));
    gvyr_free_object(back, &lc, 0);
}

TEST(GvyrClient, BadHandlesAndPathsFailBeforeSending) {
    gvyrerrno = 0;
    EXPECT_EQ(gvyr_set_path(nullptr, const_cast<char *>("/x")), reinterpret_cast<char *>(-1));
    EXPECT_EQ(gvyrerrno, GVYR_E_BADHANDLE);
    EXPECT_EQ(gvyr_close_class(reinterpret_cast<gvyr_t>(-1), nullptr), -1);
    EXPECT_EQ(gvyrerrno, GVYR_E_BADHANDLE);
    char *t = nullptr;
    gvyr_err_msg(nullptr, 3, &t);
    EXPECT_STREQ(t, "Invalid GVYR request.\n");
    vyrerrno = VYR_E_NOCLASS;
    char *db = nullptr;
    vyr_err_msg(VYR_E_NOCLASS, &db);
    gvyr_err_msg(nullptr, 0, &t);
    EXPECT_STREQ(t, db);
}

}  // namespace
