// One object of every configuration class through the database: stored and
// read back with a criterion, byte for byte.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex_classes.h"
#include "vyr_testutil.h"

using namespace vyrtest;

namespace {

struct ClassRef {
    Class *cls;
    size_t size;
};

const ClassRef kClasses[] = {
#define VYR_EACH_CLASS(cls, size) {&cls##_CLASS, sizeof(cls)},
#include "orvex_class_each.inc"
};

// Every element gets a value no other element has: texts of full width
// (with a blank, a quote and a wildcard in them), negative numbers, a u64
// above 2^32.  The padding between elements carries a pattern as well.
std::vector<unsigned char> fill(const Class &c, int salt) {
    std::vector<unsigned char> obj(static_cast<size_t>(c.structsize));
    for (size_t i = 0; i < obj.size(); ++i) obj[i] = static_cast<unsigned char>(0xa0 + (i * 7 + salt) % 64);
    for (int e = 0; e < c.nelem; ++e) {
        const ClassElem &el = c.elem[e];
        unsigned char *p = obj.data() + el.offset;
        switch (el.type) {
        case VYR_SHORT: {
            int16_t v = static_cast<int16_t>(-1000 - e - salt);
            std::memcpy(p, &v, sizeof v);
            break;
        }
        case VYR_LONG: {
            int32_t v = -100000 - e * 31 - salt;
            std::memcpy(p, &v, sizeof v);
            break;
        }
        case VYR_ULONGLONG: {
            uint64_t v = (uint64_t{1} << 33) + static_cast<uint64_t>(e * 1000 + salt);
            std::memcpy(p, &v, sizeof v);
            break;
        }
        default: {
            std::string t = std::to_string(e) + "_" + std::to_string(salt) + " it's*";
            for (size_t i = 0; i + 1 < static_cast<size_t>(el.size); ++i)
                p[i] = i < t.size() ? static_cast<unsigned char>(t[i])
                                    : static_cast<unsigned char>('a' + (i + e) % 26);
            p[el.size - 1] = '\0';
        }
        }
    }
    return obj;
}

// An element's value in an object as a criteria value: texts quoted.
std::string value_of(const ClassElem &e, const unsigned char *obj) {
    const unsigned char *p = obj + e.offset;
    if (e.type == VYR_SHORT) {
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        return std::to_string(v);
    }
    if (e.type == VYR_LONG) {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return std::to_string(v);
    }
    if (e.type == VYR_ULONGLONG) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return std::to_string(v);
    }
    std::string q = "'";
    for (const char *c = reinterpret_cast<const char *>(p); *c; ++c) {
        if (*c == '\'') q += '\'';
        q += *c;
    }
    return q + "'";
}

TEST(RoundTrip, EveryConfigurationClass) {
    TempRepo repo;
    for (const ClassRef &ref : kClasses) {
        Class *c = ref.cls;
        SCOPED_TRACE(c->classname);
        ASSERT_EQ(static_cast<size_t>(c->structsize), ref.size);
        ASSERT_EQ(vyr_create_class(c), 0) << err_text(vyrerrno);
        // The criterion is on the first text element, else on the first element.
        const ClassElem *key = &c->elem[0];
        for (int e = 0; e < c->nelem; ++e)
            if (c->elem[e].type == VYR_CHAR) {
                key = &c->elem[e];
                break;
            }

        std::vector<unsigned char> objs[2] = {fill(*c, 1), fill(*c, 2)};
        int ids[2];
        for (int i = 0; i < 2; ++i) ASSERT_GT(ids[i] = vyr_add_obj(c, objs[i].data()), 0);

        std::string crit = std::string(key->elemname) + " = " + value_of(*key, objs[1].data());
        listinfo info;
        void *list = vyr_get_list(c, crit.c_str(), &info, 256, 1);
        ASSERT_NE(list, kFailPtr) << err_text(vyrerrno);
        ASSERT_EQ(info.num, 1);
        auto *got = static_cast<unsigned char *>(list);
        int32_t id;
        std::memcpy(&id, got, sizeof id);
        EXPECT_EQ(id, ids[1]);
        EXPECT_EQ(std::memcmp(got + 12, objs[1].data() + 12, objs[1].size() - 12), 0);
        vyr_free_list(list, &info);

        // And through the mounted descriptor, which must equal the compiled one.
        Class *m = vyr_mount_class(c->classname);
        ASSERT_NE(m, reinterpret_cast<Class *>(-1));
        std::vector<unsigned char> buf(objs[0].size());
        ASSERT_EQ(vyr_get_by_id(m, ids[0], buf.data()), buf.data());
        EXPECT_EQ(std::memcmp(buf.data() + 12, objs[0].data() + 12, buf.size() - 12), 0);
    }
}

}  // namespace
