// Class descriptors against the documented class table, and the invariants
// that the object database relies on.
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "orvex_classes.h"

namespace {

// Compares compiled class descriptors with literal expectations. One row of kClasses pairs a name
// with a descriptor's address and the numbers it must carry, and two tests walk the whole table:
// one for the fixed fields, one that recomputes the layout from element types and sizes. Two
// further tests stand apart from the table, pinning single element offsets and the C structs
// themselves. The descriptors are globals read through pointers, so a field changed by other code
// in the same process would show up here.
struct Expected {
    const char *name;
    Class *cls;
    int structsize;
    int nelem;
    bool exported;  // defined in libtopocfg (else in liborvexdesc)
};

// Object size and element count of every class with a descriptor.
const Expected kClasses[] = {
    {"ORVEXcluster", &ORVEXcluster_CLASS, 1324, 24, true},
    {"ORVEXnode", &ORVEXnode_CLASS, 156, 6, true},
    {"ORVEXsite", &ORVEXsite_CLASS, 1152, 5, true},
    {"ORVEXsiteinfo", &ORVEXsiteinfo_CLASS, 1104, 3, true},
    {"ORVEXnetwork", &ORVEXnetwork_CLASS, 264, 11, true},
    {"ORVEXadapter", &ORVEXadapter_CLASS, 352, 13, true},
    {"ORVEXnim", &ORVEXnim_CLASS, 452, 13, true},
    {"ORVEXwulksvcs", &ORVEXwulksvcs_CLASS, 32, 7, true},
    {"ORVEXdaemons", &ORVEXdaemons_CLASS, 1268, 5, true},
    {"ORVEXgroup", &ORVEXgroup_CLASS, 1540, 13, true},
    {"ORVEXresource", &ORVEXresource_CLASS, 212, 4, true},
    {"ORVEXrgdependency", &ORVEXrgdependency_CLASS, 152, 6, true},
    {"ORVEXrg_loc_dependency", &ORVEXrg_loc_dependency_CLASS, 128, 6, true},
    {"ORVEXserver", &ORVEXserver_CLASS, 612, 8, true},
    {"ORVEXmonitor", &ORVEXmonitor_CLASS, 1232, 4, true},
    {"ORVEXtape", &ORVEXtape_CLASS, 3380, 7, true},
    {"ORVEXcustom", &ORVEXcustom_CLASS, 3160, 6, true},
    {"ORVEXevent", &ORVEXevent_CLASS, 2072, 12, true},
    {"ORVEXrresmethods", &ORVEXrresmethods_CLASS, 2212, 18, true},
    {"ORVEXfilecollection", &ORVEXfilecollection_CLASS, 152, 4, true},
    {"ORVEXfcfile", &ORVEXfcfile_CLASS, 1072, 2, true},
    {"ORVEXfcmodtime", &ORVEXfcmodtime_CLASS, 1048, 2, true},
    {"ORVEXude", &ORVEXude_CLASS, 2104, 9, true},
    {"ORVEXcsserver", &ORVEXcsserver_CLASS, 688, 6, true},
    {"ORVEXdisksubsys", &ORVEXdisksubsys_CLASS, 1104, 5, true},
    {"ORVEXsdisksubsys", &ORVEXsdisksubsys_CLASS, 1680, 8, true},
    {"ORVEXtolb", &ORVEXtolb_CLASS, 1036, 4, true},
    {"ORVEXtolbconsistgrp", &ORVEXtolbconsistgrp_CLASS, 2384, 5, true},
    {"ORVEXstolb", &ORVEXstolb_CLASS, 4652, 12, true},
    {"ORVEXpairtasks", &ORVEXpairtasks_CLASS, 844, 19, true},
    {"ORVEXpathtasks", &ORVEXpathtasks_CLASS, 460, 7, true},
    {"ORVEXnubro", &ORVEXnubro_CLASS, 124, 3, true},
    {"ORVEXnubroglobals", &ORVEXnubroglobals_CLASS, 160, 7, true},
    {"ORVEXjox", &ORVEXjox_CLASS, 208, 5, true},
    {"ORVEXjoxtolb", &ORVEXjoxtolb_CLASS, 1132, 4, true},
    {"ORVEXjoxrelationship", &ORVEXjoxrelationship_CLASS, 176, 3, true},
    {"ORVEXdiscovernode", &ORVEXdiscovernode_CLASS, 304, 2, false},
    {"ORVEXlogs", &ORVEXlogs_CLASS, 2168, 5, false},
    {"ORVEXcommlink", &ORVEXcommlink_CLASS, 336, 3, false},
    {"ORVEXsna", &ORVEXsna_CLASS, 852, 5, false},
    {"ORVEXx25", &ORVEXx25_CLASS, 336, 6, false},
    {"ORVEXcommadapter", &ORVEXcommadapter_CLASS, 376, 6, false},
    {"ORVEXnpp", &ORVEXnpp_CLASS, 2192, 4, false},
    {"ORVEXpager", &ORVEXpager_CLASS, 5972, 8, false},
    {"ORVEXport", &ORVEXport_CLASS, 64, 2, false},
    {"ORVEXoemvolumegroup", &ORVEXoemvolumegroup_CLASS, 128, 2, false},
    {"ORVEXoemfilesystem", &ORVEXoemfilesystem_CLASS, 1088, 2, false},
    {"ORVEXoemvgmethods", &ORVEXoemvgmethods_CLASS, 1216, 3, false},
    {"ORVEXoemfsmethods", &ORVEXoemfsmethods_CLASS, 1216, 3, false},
    {"ORVEXtimer", &ORVEXtimer_CLASS, 80, 8, false},
    {"ORVEXtimersvc", &ORVEXtimersvc_CLASS, 472, 6, false},
    {"ORVEXtuvo", &ORVEXtuvo_CLASS, 212, 7, false},
    {"ORVEXqa", &ORVEXqa_CLASS, 1812, 5, false},
    {"ORVEXqa_metadata", &ORVEXqa_metadata_CLASS, 1556, 4, false},};

// Gives the alignment in bytes, which for the integer types is also the element size the layout
// test demands. Whatever is not listed falls to 1, so a new multi-byte type needs its own case, or
// the layout test will expect it unaligned and one byte long.
int alignment_of(const ClassElem &e) {
    switch (e.type) {
    case VYR_SHORT: return 2;
    case VYR_LONG: return 4;
    case VYR_ULONGLONG: return 8;
    default: return 1;
    }
}

TEST(ClassDescriptors, CountsMatchTheClassTable) {
    // Adding or removing a class means changing these totals along with the table: 36 exported
    // rows and 18 others make 54. A row lost by accident would otherwise just go unchecked.
    EXPECT_EQ(std::size(kClasses), 54u);
    int exported = 0;
    // The bool converts to 0 or 1, so the sum is the number of rows marked true.
    for (const auto &c : kClasses) exported += c.exported;
    EXPECT_EQ(exported, 36);
}

TEST(ClassDescriptors, EveryClassHasItsSizeElementsAndFixedFields) {
    std::set<std::string> names;
    for (const auto &c : kClasses) {
        // Adds the class name to failure messages, since the checks below are the same for all
        // rows.
        SCOPED_TRACE(c.name);
        const Class &k = *c.cls;
        EXPECT_EQ(k.begin_magic, 0x000DCFAC);
        // This is the two's complement negative of begin_magic: 0x000DCFAC + 0xFFF23054 wraps to 0
        // in 32 bits. The cast is there because the literal does not fit a signed int and would
        // otherwise be compared as a large positive number.
        EXPECT_EQ(k.end_magic, (int32_t)0xFFF23054);
        EXPECT_STREQ(k.classname, c.name);
        EXPECT_EQ(k.structsize, c.structsize);
        EXPECT_EQ(k.nelem, c.nelem);
        // From here on the fields must hold their null or zero start values; a descriptor that is
        // open or linked to others fails.
        EXPECT_EQ(k.clxnp, nullptr);
        EXPECT_EQ(k.open, 0);
        EXPECT_EQ(k.hdr, nullptr);
        EXPECT_EQ(k.crit, nullptr);
        EXPECT_EQ(k.reserved, 0);
        // insert reports false in second when the name is already in the set, which catches two
        // rows that lead to descriptors of the same name.
        EXPECT_TRUE(names.insert(k.classname).second) << "duplicate class";
        for (int i = 0; i < k.nelem; ++i) {
            const ClassElem &e = k.elem[i];
            EXPECT_EQ(e.link, nullptr);
            EXPECT_EQ(e.col, nullptr);
            EXPECT_EQ(e.linktype, 0);
            EXPECT_EQ(e.holder, nullptr);
            // Unlike the neighbouring fields, the start value here is -1, so a zero-filled element
            // does not pass.
            EXPECT_EQ(e.ordinal, -1);
            EXPECT_EQ(e.reserved, 0);
        }
    }
}

// Elements follow each other at natural alignment from byte 12, and the
// object size is the end of the last one rounded up to the record alignment.
TEST(ClassDescriptors, ElementsArePackedAtNaturalAlignment) {
    for (const auto &c : kClasses) {
        SCOPED_TRACE(c.name);
        const Class &k = *c.cls;
        // The running position starts after the 12 bytes that precede the first element. The
        // record alignment starts at 4, so a class made up of char elements alone is still rounded
        // to a multiple of 4.
        int at = 12, record_align = 4;
        std::set<std::string> elems;
        for (int i = 0; i < k.nelem; ++i) {
            const ClassElem &e = k.elem[i];
            SCOPED_TRACE(e.elemname);
            int a = alignment_of(e);
            // Rounds up to the next multiple of the alignment. In ORVEXnode, value ends at 77 + 64
            // = 141; a VYR_LONG after it would go to (141 + 3) / 4 * 4 = 144, a VYR_CHAR would
            // stay at 141.
            at = (at + a - 1) / a * a;
            // The position comes from the sizes, not from the offsets already read, so one wrong
            // offset is reported once and does not shift the expectations after it.
            EXPECT_EQ(e.offset, at);
            // Char elements are arrays of free length; the other types must be exactly as long as
            // their alignment.
            if (e.type != VYR_CHAR) {
                EXPECT_EQ(e.size, a);
            }
            // An element of size 0 would leave the position unchanged and share its offset with
            // the next one.
            EXPECT_GT(e.size, 0);
            EXPECT_TRUE(elems.insert(e.elemname).second) << "duplicate element";
            at += e.size;
            record_align = std::max(record_align, a);
        }
        // One 8-byte element raises the rounding for the whole record. In ORVEXfcmodtime, modtime
        // ends at 1040 + 8 = 1048, already a multiple of 8, which is the size in the table.
        EXPECT_EQ((at + record_align - 1) / record_align * record_align, k.structsize);
    }
}

// A few elements whose place other parts of the system depend on.
TEST(ClassDescriptors, KnownElementPlaces) {
    // A null elem stands for the last element of the class, whatever its name; type is then
    // ignored.
    struct Place {
        Class *cls;
        const char *elem;
        int type, offset, size;
    };
    // Literal offsets catch what the layout test cannot: elements swapped or inserted with
    // consistent packing would still pass there, but would move these.
    const Place places[] = {
        {&ORVEXcluster_CLASS, "handle", VYR_LONG, 960, 4},
        {&ORVEXcluster_CLASS, "mondrastartupoptions", VYR_LONG, 1320, 4},
        {&ORVEXnode_CLASS, "value", VYR_CHAR, 77, 64},
        {&ORVEXtimersvc_CLASS, "period", VYR_LONG, 48, 4},
        {&ORVEXfcmodtime_CLASS, "modtime", VYR_ULONGLONG, 1040, 8},
        {&ORVEXevent_CLASS, "name", VYR_CHAR, 12, 256},
        {&ORVEXwulksvcs_CLASS, nullptr, 0, 28, 4},  // last element ends at 32
    };
    for (const auto &p : places) {
        SCOPED_TRACE(p.cls->classname);
        const ClassElem *found = nullptr;
        for (int i = 0; i < p.cls->nelem; ++i) {
            const ClassElem &e = p.cls->elem[i];
            // The null test comes first so that strcmp is not handed a null name; in that case the
            // index selects the last element.
            if (p.elem ? std::strcmp(e.elemname, p.elem) == 0 : i == p.cls->nelem - 1) found = &e;
        }
        // A fatal assertion, because found is dereferenced below. It ends the test, so the places
        // after a missing element are not looked at.
        ASSERT_NE(found, nullptr) << p.elem;
        if (p.elem) {
            EXPECT_EQ(found->type, p.type);
        }
        EXPECT_EQ(found->offset, p.offset);
        EXPECT_EQ(found->size, p.size);
    }
}

// Covers the C structs, where the other tests cover the descriptors. A name of 32 characters plus
// its NUL takes exactly the 33 bytes of the field.
TEST(ClassDescriptors, NamesFitTheirFields) {
    ORVEXnode n{};
    const std::string name32(32, 'n');
    static_assert(sizeof n.name == 33);
    // The + 1 copies the terminating NUL too, without which the field would hold no room for error
    // in strlen below.
    std::memcpy(n.name, name32.c_str(), name32.size() + 1);
    EXPECT_EQ(std::strlen(n.name), 32u);
    // ORVEXdisktype has no row in kClasses, so its size is pinned here, at compile time.
    static_assert(sizeof(ORVEXdisktype) == 7252);
}

}  // namespace
