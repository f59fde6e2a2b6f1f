// Criteria through real class files: the forms the system uses select
// exactly the intended objects; malformed criteria fail and change nothing.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../src/criteria.h"
#include "vyr_crit.h"
#include "vyr_testutil.h"

using namespace vyrtest;

namespace {

using Names = std::vector<std::string>;

// Fills a fresh class with seven objects before each test. Their fields overlap on purpose, so a
// criterion that drops a term or misreads a value selects a visibly different set.
class CriteriaTest : public ::testing::Test {
protected:
    TempRepo repo;
    TestClass cls{"critclass", sizeof(CritObj), crit_elems()};
    // Names in the order added, which is also the order in which the expected lists are written.
    Names all;

    void SetUp() override {
        ASSERT_EQ(vyr_create_class(cls.get()), 0) << vyrerrno;
        // Takes the object by value, so the caller can go on reusing o for the next one.
        auto add = [&](CritObj o) {
            ASSERT_GT(vyr_add_obj(cls.get(), &o), 0) << vyrerrno;
            all.push_back(o.name);
        };
        CritObj o = crit_obj("alpha", "on", 1, 2);
        std::strcpy(o.object, "VERBOSE_LOGGING");
        std::strcpy(o.group, "g1");
        o.set_id = 3;
        std::strcpy(o.loc_dep_type, "x");
        std::strcpy(o.application_id, "app1");
        o.prio = -5;
        o.big = 10;
        o.ratio = 0.5;
        add(o);
        // Shares group and set_id with alpha but differs in b and loc_dep_type, so joined terms
        // must all count. Its empty value is the one that value = '' has to find.
        o = crit_obj("NODE_LOCATION_REQUEST", "", 1, 3);
        std::strcpy(o.object, "TRACE");
        std::strcpy(o.group, "g1");
        o.set_id = 3;
        std::strcpy(o.loc_dep_type, "y");
        o.prio = 7;
        o.big = uint64_t{1} << 40;
        o.ratio = 1.5;
        add(o);
        // The value holds a quote and the word AND, which must be read as data inside a quoted
        // value.
        o = crit_obj("has blank", "it's a AND b", 2, 2);
        // A literal star: = 'X*Y' must find it, = X* must not, and like 'X*' must.
        std::strcpy(o.object, "X*Y");
        std::strcpy(o.group, "g2");
        o.set_id = 4;
        std::strcpy(o.loc_dep_type, "x");
        // This is 9223372036854775813, above the signed 64-bit range, so a signed comparison would
        // take it for a negative number.
        o.big = (uint64_t{1} << 63) + 5;
        o.ratio = -2;
        add(o);
        o = crit_obj("star*", "say \"hi\"", 1, 2);
        // Brackets form a character set in SQLite's GLOB, so like '[br]' finds this object only if
        // they are escaped.
        std::strcpy(o.object, "[br]");
        o.big = UINT64_MAX;
        add(o);
        o = crit_obj("SITE_LOCATION_REQUEST", "v");
        add(o);
        o = crit_obj("INSTANCE_NAME", "inst");
        std::strcpy(o.application_id, "x");
        add(o);
        // Differs from alpha in case, to show that values compare case-sensitively.
        o = crit_obj("ALPHA", "upper", 1, 2);
        std::strcpy(o.application_id, "x");
        add(o);
    }
};

struct Case {
    // A criterion in most uses, but the builder test puts a bare value here and makes the
    // criterion from it.
    const char *crit;
    Names expect;
};

TEST_F(CriteriaTest, SelectsExactlyTheIntendedObjects) {
    char substituted[256];
    // Gives "group=g1 AND name = alpha AND value = on", a criterion put together by formatting,
    // with bare values.
    std::snprintf(substituted, sizeof substituted, "group=%s AND name = %s AND value = %s", "g1",
                  "alpha", "on");
    // AND binds tighter than OR: in "name = INSTANCE_NAME or a=1 and b=3", grouping from the left
    // would demand b=3 of INSTANCE_NAME too. The bound 9223372036854775813 equals the big of "has
    // blank", so < must leave that object out.
    const Case cases[] = {
        {"name = alpha", {"alpha"}},
        {"name = 'alpha'", {"alpha"}},
        {"name='alpha'", {"alpha"}},
        {"  name\t=\talpha  ", {"alpha"}},
        {"name = ALPHA", {"ALPHA"}},
        {"object=VERBOSE_LOGGING", {"alpha"}},
        {"name LIKE '*_LOCATION_REQUEST'", {"NODE_LOCATION_REQUEST", "SITE_LOCATION_REQUEST"}},
        {"name like *_LOCATION_REQUEST", {"NODE_LOCATION_REQUEST", "SITE_LOCATION_REQUEST"}},
        {"name like 'NODE_?OCATION_REQUEST'", {"NODE_LOCATION_REQUEST"}},
        {"name like 'al*'", {"alpha"}},
        {"name like 'alph'", {}},
        {"object like '[br]'", {"star*"}},
        {"object like 'X*'", {"has blank"}},
        {"object = 'X*Y'", {"has blank"}},
        {"object = X*", {}},
        {"name = 'star*'", {"star*"}},
        {"name = \"has blank\"", {"has blank"}},
        {"value = 'it''s a AND b'", {"has blank"}},
        {"value = \"it's a AND b\"", {"has blank"}},
        {"value = 'say \"hi\"'", {"star*"}},
        {"value = \"say \"\"hi\"\"\"", {"star*"}},
        {"value != ''", {"alpha", "has blank", "star*", "SITE_LOCATION_REQUEST", "INSTANCE_NAME", "ALPHA"}},
        {"value = ''", {"NODE_LOCATION_REQUEST"}},
        {"value = \"\"", {"NODE_LOCATION_REQUEST"}},
        {"a=1 AND b=2", {"alpha", "star*", "ALPHA"}},
        {"a=1 and b=2", {"alpha", "star*", "ALPHA"}},
        {"a=1 AND b=3 OR name = INSTANCE_NAME", {"NODE_LOCATION_REQUEST", "INSTANCE_NAME"}},
        {"name = INSTANCE_NAME or a=1 and b=3", {"NODE_LOCATION_REQUEST", "INSTANCE_NAME"}},
        {substituted, {"alpha"}},
        {"set_id = 3 AND loc_dep_type = x", {"alpha"}},
        {"application_id=x and name=INSTANCE_NAME", {"INSTANCE_NAME"}},
        {"set_id = '3'", {"alpha", "NODE_LOCATION_REQUEST"}},
        {"set_id != 3", {"has blank", "star*", "SITE_LOCATION_REQUEST", "INSTANCE_NAME", "ALPHA"}},
        {"set_id >= 4", {"has blank"}},
        {"set_id > 3", {"has blank"}},
        {"set_id <= 0", {"star*", "SITE_LOCATION_REQUEST", "INSTANCE_NAME", "ALPHA"}},
        {"set_id < 4 AND set_id > 2", {"alpha", "NODE_LOCATION_REQUEST"}},
        {"prio < 0", {"alpha"}},
        {"prio = +7", {"NODE_LOCATION_REQUEST"}},
        {"set_id = -1", {}},
        {"big > 4294967296", {"NODE_LOCATION_REQUEST", "has blank", "star*"}},
        {"big >= 9223372036854775808", {"has blank", "star*"}},
        {"big = 18446744073709551615", {"star*"}},
        {"big < 9223372036854775813 AND big > 0", {"alpha", "NODE_LOCATION_REQUEST"}},
        {"big > -1 AND name = alpha", {"alpha"}},
        {"ratio > 1", {"NODE_LOCATION_REQUEST"}},
        {"ratio = 0.5", {"alpha"}},
        {"ratio < -1.5", {"has blank"}},
        {"name = nomatch", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.crit);
        // Compares whole lists, so a wrong order or a duplicate fails as well as a wrong choice.
        EXPECT_EQ(select_names<CritObj>(cls.get(), c.crit), c.expect);
    }
}

TEST_F(CriteriaTest, EmptyCriteriaSelectAll) {
    // The cast gives all three entries one type; a plain nullptr would keep the list's type from
    // being deduced.
    for (const char *crit : {static_cast<const char *>(nullptr), "", "   \t "}) {
        SCOPED_TRACE(crit ? crit : "NULL");
        EXPECT_EQ(select_names<CritObj>(cls.get(), crit), all);
    }
}

TEST_F(CriteriaTest, NoMatchIsNullWithCountZero) {
    listinfo info;
    // A wrong count on purpose, so that the 0 below proves the call wrote it.
    info.num = 77;
    *vyrErrno() = 0;
    // Null means nothing matched, while kFailPtr means an error; callers have to tell the two
    // apart.
    EXPECT_EQ(vyr_get_list(cls.get(), "name = nomatch", &info, 256, 1), nullptr);
    EXPECT_EQ(info.num, 0);
    EXPECT_EQ(vyrerrno, 0);
}

TEST_F(CriteriaTest, MalformedFailsAndChangesNothing) {
    // Several entries sit just beyond accepted forms: 18446744073709551616 is one more than the
    // largest unsigned 64-bit value, which the selection test accepts, and 1e999 is too large for
    // a double.
    const char *bad[] = {
        "name =",                 // missing value
        "name",                   // missing operator
        "name alpha",             // no operator
        "= alpha",                // missing element
        "nosuch = x",             // unknown element
        "Name = alpha",           // element names are case-sensitive
        "name = alpha junk",      // trailing junk
        "name = 'alpha",          // unterminated quote
        "name = \"alpha",         // unterminated double quote
        "name = 'al'pha",         // junk after the closing quote
        "name = al'pha",          // quote inside a bare value
        "name = a AND b",         // second term without operator and value
        "name = alpha AND",       // dangling and
        "name = alpha OR",        // dangling or
        "name = alpha And a = 1", // only and/AND
        "name = alpha and and a = 1",
        "name == alpha",          // no such operator
        "name <> alpha",
        "name =< alpha",
        "name likes alpha",
        "(name = alpha)",
        "set_id = abc",           // number expected
        "set_id = 3x",
        "set_id = ''",
        "set_id = 0x10",
        "set_id like 3",          // like on a number
        "set_id = 99999999999999999999",
        "big = -18446744073709551615",
        "big = 18446744073709551616",
        "ratio = 1e999",
        "ratio = nan",
    };
    // Taken before any bad criterion runs and compared at the end, so even a change that leaves
    // the object list alone would show.
    auto before = snapshot(repo.dir());
    for (const char *crit : bad) {
        SCOPED_TRACE(crit);
        listinfo info;
        *vyrErrno() = 0;
        // Each criterion goes through listing, first match and removal, with the error number
        // cleared before each call so that an earlier failure cannot satisfy the check.
        EXPECT_EQ(vyr_get_list(cls.get(), crit, &info, 16, 1), kFailPtr);
        EXPECT_EQ(vyrerrno, VYR_E_BADCRIT);
        *vyrErrno() = 0;
        EXPECT_EQ(vyr_get_first(cls.get(), crit, nullptr), kFailPtr);
        EXPECT_EQ(vyrerrno, VYR_E_BADCRIT);
        *vyrErrno() = 0;
        // Must be -1 and not 0, which would mean a valid criterion that matched nothing.
        EXPECT_EQ(vyr_rm_obj(cls.get(), crit), -1);
        EXPECT_EQ(vyrerrno, VYR_E_BADCRIT);
    }
    // An empty criterion selects every object, so a malformed one mistaken for empty in the
    // removal would show up as missing names.
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr), all);
    EXPECT_EQ(snapshot(repo.dir()), before);
}

TEST_F(CriteriaTest, RemoveUsesTheSameSelection) {
    // The result is the number of objects removed, so the same call repeated finds none and
    // returns 0.
    EXPECT_EQ(vyr_rm_obj(cls.get(), "name like '*_LOCATION_REQUEST'"), 2);
    EXPECT_EQ(vyr_rm_obj(cls.get(), "name like '*_LOCATION_REQUEST'"), 0);
    EXPECT_EQ(vyr_rm_obj(cls.get(), "value = 'it''s a AND b'"), 1);
    // Seven objects less two and one leave these four, still in the order added.
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr),
              (Names{"alpha", "star*", "INSTANCE_NAME", "ALPHA"}));
}

// A value put through the builder selects exactly the objects holding that
// value, whatever quotes, blanks, operators or wildcards it carries.
TEST_F(CriteriaTest, BuiltCriteriaMatchTheValueExactly) {
    const Case cases[] = {
        {"alpha", {"alpha"}},
        {"star*", {"star*"}},
        {"*", {}},
        {"has blank", {"has blank"}},
        {"alpha' or name like '*", {}},
        {"x or name = alpha", {}},
        {"alpha' OR '1'='1", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.crit);
        // The builder quotes the value and doubles inner quotes, so "alpha' OR '1'='1" stays one
        // string that no object holds, and "*" is compared literally.
        std::string crit = vyr::crit_equal("name", c.crit);
        EXPECT_EQ(select_names<CritObj>(cls.get(), crit.c_str()), c.expect);
    }
    // A null value is written as the empty string, so it yields a valid criterion and not a broken
    // one.
    EXPECT_EQ(vyr::crit_quote(static_cast<const char *>(nullptr)), "''");
    EXPECT_EQ(vyr::crit_equal("value", "it's a AND b"), "value = 'it''s a AND b'");
    std::string crit = vyr::crit_equal("value", "it's a AND b");
    EXPECT_EQ(select_names<CritObj>(cls.get(), crit.c_str()), Names{"has blank"});
}

// The parser alone: the SQL it produces carries no text of the criterion.
TEST(CriteriaParser, ValuesNeverReachTheSql) {
    vyr::Descriptor d;
    d.classname = "c";
    d.structsize = 100;
    // Each element is name, type, offset and size. The name ends at 12 + 33 = 45, and n starts at
    // 48, the next multiple of 4.
    d.elems = {{"name", VYR_CHAR, 12, 33}, {"n", VYR_LONG, 48, 4}};
    struct {
        const char *crit;
        const char *where;
    } cases[] = {
        {"name = 'x\" OR 1=1 --'", "(\"name\" = ?)"},
        {"name = '); DROP TABLE vyr_objects; --'", "(\"name\" = ?)"},
        {"name like 'a[b]*' AND n >= -3 OR n != 4", "(\"name\" GLOB ? AND \"n\" >= ?) OR (\"n\" != ?)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.crit);
        vyr::Criteria out;
        ASSERT_EQ(vyr::parse_criteria(c.crit, d, out, nullptr), 0);
        // The exact text shows one placeholder per value and each AND group in its own
        // parentheses.
        EXPECT_EQ(out.where, c.where);
    }
    vyr::Criteria out;
    ASSERT_EQ(vyr::parse_criteria("name like 'a[b]*'", d, out, nullptr), 0);
    ASSERT_EQ(out.params.size(), 1u);
    // An opening bracket becomes "[[]", a set holding only that bracket, while the star stays a
    // wildcard. Unescaped, a[b]* would match "ab" instead of "a[b]".
    EXPECT_EQ(out.params[0].s, "a[[]b]*");

    std::string why;
    EXPECT_EQ(vyr::parse_criteria("name = 'open", d, out, &why), VYR_E_BADCRIT);
    EXPECT_NE(why.find("unterminated"), std::string::npos) << why;
    // out still held the previous successful parse, so this shows that a refused criterion clears
    // it.
    EXPECT_TRUE(out.where.empty());
}

TEST(CriteriaParser, TermLimit) {
    vyr::Descriptor d;
    d.classname = "c";
    d.structsize = 16;
    d.elems = {{"n", VYR_LONG, 12, 4}};
    std::string crit = "n = 0";
    // Starts from one term and adds kMaxCritTerms - 1 more, which reaches the limit exactly; the
    // term appended afterwards is the first one too many.
    for (int i = 1; i < vyr::kMaxCritTerms; ++i) crit += " OR n = " + std::to_string(i);
    vyr::Criteria out;
    EXPECT_EQ(vyr::parse_criteria(crit.c_str(), d, out, nullptr), 0);
    crit += " OR n = 1";
    EXPECT_EQ(vyr::parse_criteria(crit.c_str(), d, out, nullptr), VYR_E_BADCRIT);
}

}  // namespace
