// Behaviour of libtuqdb against real class files in a temporary repository.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "cluster_paths.h"
#include "lock_wait.h"
#include "vyr_testutil.h"

using namespace vyrtest;

namespace {

using Names = std::vector<std::string>;

// Each test starts with a temporary repository as the current one and an empty class "testclass"
// in it. Tests change the class through the library and then check the result by reading it back,
// by a snapshot of the directory, through a separate SQLite connection or from a forked process.
// The current path, the read-only flag and the environment are shared by the whole process, so
// tests that change them have to put them back or rely on the next TempRepo to select its own
// directory.
class VyrTest : public ::testing::Test {
protected:
    TempRepo repo;
    TestClass cls{"testclass", sizeof(CritObj), crit_elems()};

    void SetUp() override { ASSERT_EQ(vyr_create_class(cls.get()), 0) << vyrerrno; }

    // Returns the new object's id, or -1 on failure. It checks nothing itself, so callers that
    // ignore the result depend on a later read to show a failed add.
    int add(const char *name, const char *value = "v", int a = 0) {
        CritObj o = crit_obj(name, value, a);
        return vyr_add_obj(cls.get(), &o);
    }
    CritObj by_id(int id) {
        CritObj o{};
        // With a caller's buffer, success is the buffer's own address. A miss fails the
        // expectation and the zeroed object is returned.
        EXPECT_EQ(vyr_get_by_id(cls.get(), id, &o), &o);
        return o;
    }
};

TEST_F(VyrTest, InsertionOrderAndIdsThatOnlyGrow) {
    std::vector<int> ids;
    for (const char *n : {"e", "d", "c", "b", "a"}) ids.push_back(add(n));
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
    // A null criterion selects all objects. The names were added in descending order, so sorting
    // by name would give a different list.
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr), (Names{"e", "d", "c", "b", "a"}));

    // Removing the newest object does not free its id for the next one.
    ASSERT_EQ(vyr_rm_by_id(cls.get(), ids.back()), 0);
    // With ids 1 to 5 and 5 removed, taking the highest remaining id plus one would hand out 5
    // again; the next id must be above 5.
    int next = add("f");
    EXPECT_GT(next, ids.back());
    // Across a fresh open of the file as well.
    vyr_terminate();
    // Closing the files drops what the library held in memory for them, so the last id has to be
    // found again from the class file.
    EXPECT_GT(add("g"), next);
}

TEST_F(VyrTest, ReadsSetTheHeaderAndCopyTheRecordExactly) {
    CritObj o = crit_obj("x", "value");
    // Junk in the header fields shows that add ignores them: the object read back carries the new
    // id and zeros instead.
    o._id = 999;
    o._reserved = 77;
    o._scratch = 88;
    // Bytes after a text's NUL are part of the record too.
    std::memset(o.group, 'Z', sizeof o.group);
    // The text is now "ZZZ" with more Z bytes after its NUL. A copy that stopped at the NUL would
    // lose them and fail the byte comparison below.
    o.group[3] = '\0';
    int id = vyr_add_obj(cls.get(), &o);
    ASSERT_GT(id, 0);
    EXPECT_EQ(o._id, 999);  // the caller's object is left alone

    CritObj got = by_id(id);
    EXPECT_EQ(got._id, id);
    EXPECT_EQ(got._reserved, 0);
    EXPECT_EQ(got._scratch, 0);
    // The first 12 bytes hold the header fields checked above, which differ by design; from there
    // on the two records must agree byte for byte.
    EXPECT_EQ(std::memcmp(reinterpret_cast<char *>(&got) + 12, reinterpret_cast<char *>(&o) + 12,
                          sizeof o - 12),
              0);
    // Criteria compare the text up to its NUL, so the Z bytes behind it do not prevent the match.
    EXPECT_EQ(select_names<CritObj>(cls.get(), "group = ZZZ"), Names{"x"});
}

TEST_F(VyrTest, ChangeKeepsIdAndPlace) {
    int a = add("a"), b = add("b");
    add("c");
    // The object read back carries its id, and that is how vyr_change_obj finds the record to
    // replace.
    CritObj o = by_id(b);
    std::strcpy(o.value, "changed");
    ASSERT_EQ(vyr_change_obj(cls.get(), &o), 0) << vyrerrno;
    EXPECT_EQ(by_id(b)._id, b);
    EXPECT_STREQ(by_id(b).value, "changed");
    EXPECT_STREQ(by_id(a).value, "v");
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr), (Names{"a", "b", "c"}));
    // Searching by the new value shows that the change reaches what criteria look at, and not just
    // the record returned by id.
    EXPECT_EQ(select_names<CritObj>(cls.get(), "value = changed"), Names{"b"});

    // An id that does not exist must be an error; the unchanged list afterwards shows that the
    // object was not added instead.
    o._id = 12345;
    EXPECT_EQ(vyr_change_obj(cls.get(), &o), -1);
    EXPECT_EQ(vyrerrno, VYR_E_NOOBJ);
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr), (Names{"a", "b", "c"}));
}

TEST_F(VyrTest, RemoveCountsAndById) {
    // The objects "a" and "c" get a = 1, "b" and "d" get 0, so the criterion below matches two.
    for (const char *n : {"a", "b", "c", "d"}) add(n, "v", n[0] == 'a' || n[0] == 'c');
    int e = add("e");
    EXPECT_EQ(vyr_rm_obj(cls.get(), "a = 1"), 2);
    // A criterion without a match counts 0 and is no error, while removing a missing id, as below,
    // is one.
    EXPECT_EQ(vyr_rm_obj(cls.get(), "a = 1"), 0);
    EXPECT_EQ(vyr_rm_by_id(cls.get(), e), 0);
    EXPECT_EQ(vyr_rm_by_id(cls.get(), e), -1);
    EXPECT_EQ(vyrerrno, VYR_E_NOOBJ);
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr), (Names{"b", "d"}));
    // A null criterion removes whatever is left, here "b" and "d".
    EXPECT_EQ(vyr_rm_obj(cls.get(), nullptr), 2);
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr), Names{});
}

TEST_F(VyrTest, FirstNextObjAndById) {
    for (const char *n : {"a1", "b1", "a2", "b2", "a3"}) add(n, n[0] == 'a' ? "A" : "B");

    CritObj buf{};
    Names seen;
    // The loop ends at null, but a failure returns kFailPtr, which is not null; the assertion
    // inside keeps the loop from going on with an unfilled buffer.
    for (void *p = vyr_get_first(cls.get(), "value = A", &buf); p; p = vyr_get_next(cls.get(), &buf)) {
        ASSERT_NE(p, kFailPtr);
        EXPECT_EQ(p, &buf);
        seen.push_back(buf.name);
    }
    EXPECT_EQ(seen, (Names{"a1", "a2", "a3"}));
    EXPECT_EQ(vyr_get_next(cls.get(), &buf), nullptr);  // stays at the end

    seen.clear();
    for (int first = 1;; first = 0) {
        // A nonzero last argument starts the walk and 0 continues it. Without a buffer each object
        // is allocated and is the caller's to free.
        auto *p = static_cast<CritObj *>(vyr_get_obj(cls.get(), "value = B", nullptr, first));
        if (p == nullptr) break;
        ASSERT_NE(static_cast<void *>(p), kFailPtr);
        seen.push_back(p->name);
        std::free(p);
    }
    EXPECT_EQ(seen, (Names{"b1", "b2"}));

    // A cursor per class and thread: another thread's walk does not move ours.
    ASSERT_NE(vyr_get_first(cls.get(), nullptr, &buf), nullptr);
    EXPECT_STREQ(buf.name, "a1");
    // The join makes sure that the other walk has happened before ours goes on. It uses another
    // criterion, so a shared cursor would not give "b1" next.
    std::thread([&] {
        CritObj other{};
        vyr_get_first(cls.get(), "name = b2", &other);
    }).join();
    ASSERT_NE(vyr_get_next(cls.get(), &buf), nullptr);
    EXPECT_STREQ(buf.name, "b1");

    auto *p = static_cast<CritObj *>(vyr_get_by_id(cls.get(), buf._id, nullptr));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "b1");
    std::free(p);
    // An unknown id gives null, which is distinct from kFailPtr: nothing was found, but nothing
    // failed.
    EXPECT_EQ(vyr_get_by_id(cls.get(), 4242, &buf), nullptr);
    EXPECT_EQ(vyr_get_first(cls.get(), "name = none", &buf), nullptr);
    EXPECT_EQ(vyr_get_next(cls.get(), &buf), nullptr);
}

TEST_F(VyrTest, NextWithoutFirstIsNull) {
    add("a");
    CritObj buf{};
    // Cursors belong to a thread, so a new thread is certain to have none for this class.
    std::thread([&] { EXPECT_EQ(vyr_get_next(cls.get(), &buf), nullptr); }).join();
}

TEST_F(VyrTest, ListInfo) {
    add("a");
    add("b");
    listinfo info;
    // The criterion names "b" first, yet this test checks the count and the filled-in info, not
    // the order of the objects.
    void *list = vyr_get_list(cls.get(), "name = b OR name = a", &info, 256, 1);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list, kFailPtr);
    EXPECT_EQ(info.num, 2);
    EXPECT_STREQ(info.classname, "testclass");
    EXPECT_STREQ(info.crit, "name = b OR name = a");
    EXPECT_EQ(info.class_, cls.get());
    EXPECT_EQ(vyr_free_list(list, &info), 0);
    // Neither null nor the failure pointer is a list, so both are refused and a failed
    // vyr_get_list can be passed on without a crash.
    EXPECT_EQ(vyr_free_list(nullptr, &info), -1);
    EXPECT_EQ(vyr_free_list(kFailPtr, &info), -1);
}

TEST_F(VyrTest, SetPath) {
    // Null asks for the current path without changing it. The answer is an allocated copy that the
    // caller frees.
    char *cur = vyr_set_path(nullptr);
    ASSERT_NE(cur, reinterpret_cast<char *>(-1));
    EXPECT_EQ(std::string(cur), repo.dir());
    std::free(cur);

    TempRepo other;  // switches to the other directory
    // The returned string is the path that was current until this call, so it names the other
    // directory and not the new one.
    char *prev = vyr_set_path(repo.dir().c_str());
    EXPECT_EQ(std::string(prev), other.dir());
    std::free(prev);

    // One character over the limit, the shortest length that must be refused.
    std::string too_long(VYR_MAX_PATH + 1, 'x');
    for (const char *bad : {"", too_long.c_str()}) {
        *vyrErrno() = 0;
        EXPECT_EQ(vyr_set_path(bad), reinterpret_cast<char *>(-1));
        EXPECT_EQ(vyrerrno, VYR_E_BADPATH);
    }
    // The refused paths must not have replaced the one set before them.
    cur = vyr_set_path(nullptr);
    EXPECT_EQ(std::string(cur), repo.dir());
    std::free(cur);
}

// The repository is chosen on first use, so these run in a fresh process.
TEST(VyrInitialPath, FromEnvironmentElseDefault) {
    // In this style the test program is started again for each death test. A plain fork would
    // inherit a path already chosen by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's comparison comes back through its exit status, 0 for equal, as expectations
    // recorded there would be lost.
    EXPECT_EXIT(
        {
            setenv(CL_ENV_VYRDIR, "/some/where", 1);
            char *cur = vyr_set_path(nullptr);
            const int same = std::strcmp(cur, "/some/where") == 0;
            std::free(cur);
            std::exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            unsetenv(CL_ENV_VYRDIR);
            char *cur = vyr_set_path(nullptr);
            const int same = std::strcmp(cur, CL_DEFAULT_VYRDIR) == 0;
            std::free(cur);
            std::exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(VyrTest, RepositoriesAreSeparate) {
    add("here");
    TempRepo other;
    // The same descriptor is used in both repositories, so open files must be told apart by
    // directory and not by class name or descriptor alone.
    ASSERT_EQ(vyr_create_class(cls.get()), 0);
    CritObj o = crit_obj("there");
    ASSERT_GT(vyr_add_obj(cls.get(), &o), 0);
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr), Names{"there"});
    free(vyr_set_path(repo.dir().c_str()));
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr), Names{"here"});
}

// Class files are copied between nodes: a file replaced under an open handle
// is read anew, not from the old one.
TEST_F(VyrTest, ReplacedClassFileIsReadAnew) {
    add("old");
    // Reading first leaves the library with the old file open, which is the situation under test.
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr), Names{"old"});
    {
        TempRepo other;
        ASSERT_EQ(vyr_create_class(cls.get()), 0);
        CritObj o = crit_obj("new");
        ASSERT_GT(vyr_add_obj(cls.get(), &o), 0);
        // rename puts a different file at the same path, while a handle opened earlier still
        // refers to the old one. Noticing this takes a check of the path itself.
        ASSERT_EQ(rename(other.path("testclass").c_str(), repo.path("testclass").c_str()), 0);
        // Switches back before the inner repository goes out of scope, so the current path does
        // not point at a directory on its way out.
        free(vyr_set_path(repo.dir().c_str()));
    }
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr), Names{"new"});
    // Writes must go to the new file too; added through the old handle, "newer" would vanish with
    // the replaced file.
    EXPECT_GT(add("newer"), 0);
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr), (Names{"new", "newer"}));
}

TEST_F(VyrTest, VariableStringsRoundTrip) {
    TestClass vcls{"vclass", sizeof(VObj), vobj_elems()};
    ASSERT_EQ(vyr_create_class(vcls.get()), 0) << vyrerrno;
    std::string long_text(1024, 'L');
    struct {
        const char *name;
        const char *descr;  // NULL stores the empty text
    } objs[] = {{"one", "first text"}, {"two", nullptr}, {"three", long_text.c_str()}, {"four", "it's"}};
    for (auto &o : objs) {
        VObj v{};
        std::strcpy(v.name, o.name);
        // Null is passed for "two" and comes back as an empty text, so a reader gets a valid
        // string in either case.
        v.descr = const_cast<char *>(o.descr);
        v.n = 7;
        ASSERT_GT(vyr_add_obj(vcls.get(), &v), 0) << vyrerrno;
    }

    // In a list the texts live in the list's one allocation.
    listinfo info;
    auto *list = static_cast<VObj *>(vyr_get_list(vcls.get(), nullptr, &info, 4, 1));
    ASSERT_NE(static_cast<void *>(list), kFailPtr);
    ASSERT_EQ(info.num, 4);
    const char *base = reinterpret_cast<const char *>(list);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(objs[i].name);
        EXPECT_STREQ(list[i].descr, objs[i].descr ? objs[i].descr : "");
        // The four structures come first in the block, so a text has to start at or after their
        // end. One vyr_free_list call then releases everything, and freeing a text on its own
        // would be wrong here.
        EXPECT_GE(list[i].descr, base + 4 * sizeof(VObj));
        EXPECT_EQ(list[i].n, 7);
    }
    vyr_free_list(list, &info);

    // A single object's text is the caller's to free.
    auto *one = static_cast<VObj *>(vyr_get_first(vcls.get(), "descr = 'it''s'", nullptr));
    ASSERT_NE(one, nullptr);
    ASSERT_NE(static_cast<void *>(one), kFailPtr);
    EXPECT_STREQ(one->name, "four");
    EXPECT_STREQ(one->descr, "it's");
    // Outside a list the text is an allocation of its own, so it is freed here apart from the
    // object, which is freed at the end of the test.
    free(one->descr);

    VObj buf{};
    // The star matches any rest, so the text of 1024 L's is found. Even with the caller's own
    // buffer the text is allocated and must be freed.
    ASSERT_EQ(vyr_get_first(vcls.get(), "descr like 'LL*'", &buf), &buf);
    EXPECT_EQ(std::string(buf.descr), long_text);
    // Changing the text through the object.
    char changed[] = "changed";
    free(buf.descr);
    // The text now points to a local array, so the allocated one had to be freed first and this
    // one must not be.
    buf.descr = changed;
    ASSERT_EQ(vyr_change_obj(vcls.get(), &buf), 0);
    EXPECT_EQ(select_names<VObj>(vcls.get(), "descr = changed"), Names{"three"});
    free(one);
}

TEST_F(VyrTest, ReadOnlyRefusesEveryChange) {
    int id = add("keep");
    auto before = snapshot(repo.dir());
    TestClass other{"otherclass", sizeof(CritObj), crit_elems()};
    CritObj o = by_id(id);
    // The flag holds for the whole process. Up to its reset there are just EXPECTs, which go on
    // after a failure, so a failed check cannot leave the flag set for later tests.
    vyr_read_only = 1;
    // The calls run in order while this table is initialised, so the loop below looks at results
    // and the error number left is that of the last call.
    struct {
        const char *what;
        int rc;
    } calls[] = {
        {"add", vyr_add_obj(cls.get(), &o)},
        {"change", vyr_change_obj(cls.get(), &o)},
        {"rm", vyr_rm_obj(cls.get(), nullptr)},
        {"rm_by_id", vyr_rm_by_id(cls.get(), id)},
        {"create", vyr_create_class(other.get())},
        {"rm_class", vyr_rm_class(cls.get())},
    };
    for (auto &c : calls) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rc, -1);
    }
    EXPECT_EQ(vyrerrno, VYR_E_READONLY);
    *vyrErrno() = 0;
    // Repeated with the number cleared first, which ties the error to this one call.
    EXPECT_EQ(vyr_add_obj(cls.get(), &o), -1);
    EXPECT_EQ(vyrerrno, VYR_E_READONLY);
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr), Names{"keep"});  // reads work
    vyr_read_only = 0;
    EXPECT_EQ(snapshot(repo.dir()), before);
    EXPECT_GT(add("now"), 0);
}

TEST_F(VyrTest, InjectedFailures) {
    int id = add("keep");
    CritObj o = by_id(id);
    TestClass fresh{"freshclass", sizeof(CritObj), crit_elems()};
    auto before = snapshot(repo.dir());
    struct Case {
        // Written as operation:class. The last row shows that several entries may be separated by
        // commas, that spaces around them do not count and that * stands for any class.
        const char *inject;
        std::function<bool()> call;  // true when the call reported failure
    } cases[] = {
        {"mount:testclass", [&] { return vyr_mount_class("testclass") == reinterpret_cast<Class *>(-1); }},
        {"open:testclass", [&] { return vyr_open_class(cls.get()) == reinterpret_cast<Class *>(-1); }},
        {"read:testclass", [&] { listinfo i; return vyr_get_list(cls.get(), nullptr, &i, 1, 1) == kFailPtr; }},
        {"read:testclass", [&] { return vyr_get_first(cls.get(), nullptr, nullptr) == kFailPtr; }},
        {"read:testclass", [&] { return vyr_get_by_id(cls.get(), id, nullptr) == kFailPtr; }},
        {"add:testclass", [&] { return vyr_add_obj(cls.get(), &o) == -1; }},
        {"change:testclass", [&] { return vyr_change_obj(cls.get(), &o) == -1; }},
        {"rm:testclass", [&] { return vyr_rm_obj(cls.get(), nullptr) == -1; }},
        {"rm:testclass", [&] { return vyr_rm_by_id(cls.get(), id) == -1; }},
        {"rm:testclass", [&] { return vyr_rm_class(cls.get()) == -1; }},
        {"create:freshclass", [&] { return vyr_create_class(fresh.get()) == -1; }},
        {" read:other , add:* ", [&] { return vyr_add_obj(cls.get(), &o) == -1; }},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.inject);
        // The variable changes between calls within one process, so the library cannot read it
        // just once at the start.
        ASSERT_EQ(setenv(VYR_ENV_INJECT_FAIL, c.inject, 1), 0);
        *vyrErrno() = 0;
        EXPECT_TRUE(c.call());
        EXPECT_EQ(vyrerrno, VYR_E_INJECTED);
    }
    // Another operation or class is not affected.
    setenv(VYR_ENV_INJECT_FAIL, "add:otherclass,read:otherclass", 1);
    // Neither entry names testclass, so this read must succeed although another class has a read
    // failure set.
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr), Names{"keep"});
    unsetenv(VYR_ENV_INJECT_FAIL);
    // An injected failure has to strike before anything is written; even the refused create leaves
    // no file.
    EXPECT_EQ(snapshot(repo.dir()), before);
}

TEST_F(VyrTest, MountClass) {
    add("a");
    Class *m = vyr_mount_class("testclass");
    ASSERT_NE(m, reinterpret_cast<Class *>(-1)) << vyrerrno;
    // A second mount returns the same descriptor, so it is shared and must not be freed or altered
    // by a caller.
    EXPECT_EQ(vyr_mount_class("testclass"), m);
    EXPECT_STREQ(m->classname, "testclass");
    EXPECT_EQ(m->begin_magic, VYR_BEGIN_MAGIC);
    EXPECT_EQ(m->end_magic, VYR_END_MAGIC);
    EXPECT_EQ(m->structsize, cls->structsize);
    ASSERT_EQ(m->nelem, cls->nelem);
    for (int i = 0; i < m->nelem; ++i) {
        EXPECT_STREQ(m->elem[i].elemname, cls->elem[i].elemname);
        EXPECT_EQ(m->elem[i].type, cls->elem[i].type);
        EXPECT_EQ(m->elem[i].offset, cls->elem[i].offset);
        EXPECT_EQ(m->elem[i].size, cls->elem[i].size);
        EXPECT_EQ(m->elem[i].link, nullptr);
        EXPECT_EQ(m->elem[i].ordinal, -1);
    }
    EXPECT_EQ(m->clxnp, nullptr);
    // A descriptor built from the file works in the other calls just like one compiled into a
    // program.
    EXPECT_EQ(select_names<CritObj>(m, "name = a"), Names{"a"});

    TestClass vcls{"vclass", sizeof(VObj), vobj_elems()};
    ASSERT_EQ(vyr_create_class(vcls.get()), 0);
    Class *vm = vyr_mount_class("vclass");
    ASSERT_NE(vm, reinterpret_cast<Class *>(-1));
    // A class with variable strings gets this extra part, named after the class with ".vc" added;
    // the fixed-size class above has none.
    ASSERT_NE(vm->clxnp, nullptr);
    EXPECT_STREQ(vm->clxnp->clxnname, "vclass.vc");

    // Apart from the first, these are not plain class names: two contain a slash, one is empty and
    // one starts with a dot. They are reported like an unknown class.
    for (const char *bad : {"nosuch", "", "../testclass", "a/b", ".hidden"}) {
        SCOPED_TRACE(bad);
        *vyrErrno() = 0;
        EXPECT_EQ(vyr_mount_class(bad), reinterpret_cast<Class *>(-1));
        EXPECT_EQ(vyrerrno, VYR_E_NOCLASS);
    }
    EXPECT_EQ(vyr_mount_class(nullptr), reinterpret_cast<Class *>(-1));
}

TEST_F(VyrTest, CreateAndRemoveClass) {
    int id = add("kept");
    EXPECT_EQ(vyr_create_class(cls.get()), 0);  // same descriptor: objects stay
    EXPECT_EQ(by_id(id)._id, id);

    auto elems = crit_elems();
    elems.pop_back();
    // Same name but one element fewer, so objects already stored would not fit the new description
    // and the create is refused.
    TestClass changed{"testclass", sizeof(CritObj), elems};
    EXPECT_EQ(vyr_create_class(changed.get()), -1);
    EXPECT_EQ(vyrerrno, VYR_E_EXISTS);

    EXPECT_EQ(vyr_open_class(cls.get()), cls.get());
    EXPECT_EQ(vyr_close_class(cls.get()), 0);
    // Removing the class deletes its file, as the next check shows, and a second removal then
    // finds no class.
    EXPECT_EQ(vyr_rm_class(cls.get()), 0);
    EXPECT_EQ(access(repo.path("testclass").c_str(), F_OK), -1);
    EXPECT_EQ(vyr_rm_class(cls.get()), -1);
    EXPECT_EQ(vyrerrno, VYR_E_NOCLASS);
    EXPECT_EQ(vyr_open_class(cls.get()), reinterpret_cast<Class *>(-1));
    EXPECT_EQ(vyrerrno, VYR_E_NOCLASS);
    // Created again: empty, ids still valid.
    ASSERT_EQ(vyr_create_class(changed.get()), 0);
    // The descriptor refused earlier is accepted now, because no file with the old description
    // stands in its way.
    EXPECT_EQ(select_names<CritObj>(changed.get(), nullptr), Names{});
    // Only the class file is left behind.
    EXPECT_EQ(snapshot(repo.dir()).size(), 1u);
}

// Whether the class file's reads by name go through an index (what keeps a
// class of thousands of rows, updated row by row, from costing the square
// of its rows), or (drop) removes that index as a file made before had none.
bool name_lookup_indexed(const std::string &file, bool drop = false) {
    sqlite3 *db = nullptr;
    bool indexed = false;
    // Without the create flag a missing file makes the open fail and the answer false, where
    // otherwise an empty database would appear.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        if (drop) sqlite3_exec(db, "DROP INDEX IF EXISTS vyr_by_name", nullptr, nullptr, nullptr);
        sqlite3_stmt *st = nullptr;
        // EXPLAIN QUERY PLAN describes the steps without running the query. Column 3 holds the
        // text, which contains INDEX when one is used and otherwise speaks of a scan.
        if (sqlite3_prepare_v2(db, "EXPLAIN QUERY PLAN SELECT _id FROM vyr_objects WHERE \"name\" = 'x'", -1, &st,
                               nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) {
                const auto *detail = reinterpret_cast<const char *>(sqlite3_column_text(st, 3));
                if (detail != nullptr && std::string(detail).find("INDEX") != std::string::npos) indexed = true;
            }
        // Must come before the close, which SQLite refuses while a statement is open. A null
        // statement is harmless here.
        sqlite3_finalize(st);
    }
    // Outside the condition because SQLite usually hands out a connection even when opening fails,
    // and that has to be closed too.
    sqlite3_close(db);
    return indexed;
}

TEST_F(VyrTest, ReadsByNameUseAnIndexAlsoInOlderFiles) {
    // The name "b" appears twice on purpose: the index must allow duplicates, and a search through
    // it must return both objects in their order.
    for (const char *n : {"b", "a", "b", "c"}) add(n);
    EXPECT_TRUE(name_lookup_indexed(repo.path("testclass")));
    // A file without the index (made before there was one) gets it when the
    // class is created again, as an installation does, its objects kept.
    vyr_terminate();
    // The library's files are closed by now, so dropping the index does not meet a connection that
    // still has the class open.
    EXPECT_FALSE(name_lookup_indexed(repo.path("testclass"), true));
    ASSERT_EQ(vyr_create_class(cls.get()), 0);
    EXPECT_TRUE(name_lookup_indexed(repo.path("testclass")));
    EXPECT_EQ(select_names<CritObj>(cls.get(), "name = b"), (Names{"b", "b"}));
    EXPECT_EQ(vyr_rm_obj(cls.get(), "name = 'b'"), 2);
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr), (Names{"a", "c"}));
}

// The objects another process reads from the class file: what is committed.
Names names_elsewhere(Class *cls) {
    int fds[2];
    if (pipe(fds) != 0) return {"pipe failed"};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string all;
        for (const std::string &n : select_names<CritObj>(cls, nullptr)) all += n + "\n";
        _exit(write(fds[1], all.data(), all.size()) == static_cast<ssize_t>(all.size()) ? 0 : 1);
    }
    // The read below ends when no writer is left, so the parent's own copy of the write end has to
    // be closed first or it would wait for ever.
    close(fds[1]);
    std::string text;
    char buf[256];
    // Reads to the end before waiting for the child: a child with more output than the pipe holds
    // would block in write while the parent waited for its exit.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Names out;
    // For "a\nc\n" the newlines are at 1 and 3, giving "a" and "c"; the search from 4 finds none
    // and ends the loop.
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl - at));
    return out;
}

TEST_F(VyrTest, BatchedChangesCommitOrRollBackTogether) {
    add("a");
    ASSERT_EQ(vyr_batch_begin(repo.dir().c_str()), 0);
    // A second batch is refused while one is open, and the first stays usable, as the changes
    // below show.
    EXPECT_EQ(vyr_batch_begin(repo.dir().c_str()), -1);
    EXPECT_EQ(vyrerrno, VYR_E_LOCK);
    add("b");
    EXPECT_EQ(vyr_rm_obj(cls.get(), "name = a"), 1);
    // This process reads its own changes; the file holds none of them yet.
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr), Names{"b"});
    EXPECT_EQ(names_elsewhere(cls.get()), Names{"a"});
    // An argument of 0 rolls back. Both the added "b" and the removed "a" are undone, so the list
    // is as it was before the batch.
    ASSERT_EQ(vyr_batch_end(0), 0);
    EXPECT_EQ(select_names<CritObj>(cls.get(), nullptr), Names{"a"});

    // Closing the files commits what they hold; the batch goes on after.
    ASSERT_EQ(vyr_batch_begin(repo.dir().c_str()), 0);
    add("c");
    vyr_terminate();
    EXPECT_EQ(names_elsewhere(cls.get()), (Names{"a", "c"}));
    // Added after the files were closed in mid-batch, this change is held back again until the
    // batch ends with 1.
    add("d");
    EXPECT_EQ(names_elsewhere(cls.get()), (Names{"a", "c"}));
    ASSERT_EQ(vyr_batch_end(1), 0);
    EXPECT_EQ(names_elsewhere(cls.get()), (Names{"a", "c", "d"}));

    // A batch of another repository leaves this one's changes alone.
    TempRepo other;
    ASSERT_EQ(vyr_batch_begin(other.dir().c_str()), 0);
    // The batch belongs to the directory given at its start, not to the current path. With the
    // path back at the first repository, "e" is committed at once.
    char *was = vyr_set_path(repo.dir().c_str());
    ASSERT_NE(was, reinterpret_cast<char *>(-1));
    std::free(was);
    add("e");
    EXPECT_EQ(names_elsewhere(cls.get()), (Names{"a", "c", "d", "e"}));
    EXPECT_EQ(vyr_batch_end(0), 0);
}

TEST_F(VyrTest, ThreadsShareTheLibrary) {
    constexpr int kThreads = 4, kEach = 50;
    // The threads count failures here and the total is checked once after the join.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                CritObj o = crit_obj(name.c_str(), "v", t);
                if (vyr_add_obj(cls.get(), &o) <= 0) ++failures;
                // Every tenth object, five per thread, is looked up at once, so reads mix with the
                // other threads' adds. Names contain the thread number and are therefore unique.
                if (i % 10 == 0 && select_names<CritObj>(cls.get(), ("name = " + name).c_str()).size() != 1)
                    ++failures;
            }
            // The error number is the thread's own.
            *vyrErrno() = 1000 + t;
            // Leaves the other threads time to store their own numbers; a shared variable would
            // then hold someone else's value.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (vyrerrno != 1000 + t) ++failures;
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    listinfo info;
    void *list = vyr_get_list(cls.get(), nullptr, &info, 0, 0);
    // 4 threads with 50 adds each must give 200 objects, so none was lost.
    EXPECT_EQ(info.num, kThreads * kEach);
    vyr_free_list(list, &info);
}

TEST(VyrMisc, ErrorTexts) {
    const int numbers[] = {VYR_E_NOMEM,    VYR_E_BADCRIT,  VYR_E_NOCLASS,   VYR_E_BADMAGIC,
                           VYR_E_NOOBJ,    VYR_E_TABLEFULL, VYR_E_CORRUPT,  VYR_E_DESCRIPTOR,
                           VYR_E_NOREPO,   VYR_E_EXISTS,   VYR_E_WRITE,     VYR_E_LOCK,
                           VYR_E_READONLY, VYR_E_ACCESS,   VYR_E_BADLOCK,   VYR_E_INJECTED,
                           VYR_E_NULLCLASS, VYR_E_BADPATH};
    std::set<std::string> texts;
    for (int n : numbers) {
        char *text = nullptr;
        EXPECT_EQ(vyr_err_msg(n, &text), 0) << n;
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::strlen(text), 10u);
        texts.insert(text);
    }
    // The set drops duplicates, so two numbers sharing a text would make it smaller than the
    // table.
    EXPECT_EQ(texts.size(), std::size(numbers));
    char *text = nullptr;
    // An unknown number is reported with -1 but still sets a text, so a caller that prints it
    // without checking has something to print.
    EXPECT_EQ(vyr_err_msg(1234, &text), -1);
    EXPECT_NE(text, nullptr);
    EXPECT_EQ(vyr_err_msg(VYR_E_NOMEM, nullptr), -1);
}

TEST(VyrMisc, HexAscii) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    // Each byte becomes two lower-case digits with a leading zero where needed, 0x0f giving "0f".
    // The zero byte in front shows that the length, not a NUL, decides where the input ends.
    char *hex = convert_to_hex_ascii(bytes, 4);
    EXPECT_STREQ(hex, "000fa5ff");
    free(hex);
    hex = convert_to_hex_ascii(bytes, 0);
    EXPECT_STREQ(hex, "");
    free(hex);
}

// A child process, reporting its result through the exit status.
template <typename F>
int in_child(F f) {
    pid_t pid = fork();
    if (pid == 0) _exit(f());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(VyrLock, AcrossProcesses) {
    TempRepo repo;
    std::string file = repo.path("ORVEXserver");
    int id = vyr_lock(file.c_str(), 0);
    ASSERT_GT(id, 0) << vyrerrno;
    struct stat st;
    // The lock is taken on a file beside the named one, with the suffix added; the named file
    // itself need not exist.
    ASSERT_EQ(stat((file + VYR_LOCK_SUFFIX).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Held: a try fails at once, a wait fails after its time-out.
    EXPECT_EQ(in_child([&] { return vyr_lock(file.c_str(), 0) == -1 && vyrerrno == VYR_E_LOCK ? 0 : 1; }), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(in_child([&] { return vyr_lock(file.c_str(), 1) == -1 ? 0 : 1; }), 0);
    // The wait was 1 second; asking for 900 ms leaves some room for timing while still ruling out
    // an immediate failure.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    // Also between threads of this process.
    EXPECT_EQ(vyr_lock(file.c_str(), 0), -1);

    // Released while the child waits: the child gets it.
    pid_t pid = fork();
    if (pid == 0) _exit(vyr_lock(file.c_str(), 10) > 0 ? 0 : 1);
    // Unlocking before the child has reached the lock would test a free lock and not the
    // hand-over.
    EXPECT_TRUE(lockwait::waits_for_lock(pid, file + VYR_LOCK_SUFFIX)) << "the child is not at the lock";
    EXPECT_EQ(vyr_unlock(id), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The id is used up by the first unlock, so releasing it twice is an error.
    EXPECT_EQ(vyr_unlock(id), -1);
    EXPECT_EQ(vyrerrno, VYR_E_BADLOCK);

    // A directory locks itself; a child of a holder does not hold the lock.
    int dirlock = vyr_lock(repo.dir().c_str(), 0);
    ASSERT_GT(dirlock, 0);
    EXPECT_EQ(in_child([&] { return vyr_lock(repo.dir().c_str(), 0) == -1 ? 0 : 1; }), 0);
    // This child inherits the parent's open descriptors. If unlocking merely closed the parent's
    // own, a lock shared through the fork could stay held for as long as the child lives.
    pid = fork();
    if (pid == 0) {
        sleep(2);  // lives on after the parent's unlock
        _exit(0);
    }
    EXPECT_EQ(vyr_unlock(dirlock), 0);
    EXPECT_EQ(in_child([&] { return vyr_lock(repo.dir().c_str(), 0) > 0 ? 0 : 1; }), 0);
    // The child has served its purpose once the lock was obtained beside it, so it is ended
    // without waiting out its sleep and then reaped.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

TEST(VyrLock, BadPaths) {
    TempRepo repo;
    std::string too_long(VYR_MAX_PATH + 1, 'x');
    EXPECT_EQ(vyr_lock("", 0), -1);
    EXPECT_EQ(vyrerrno, VYR_E_BADPATH);
    EXPECT_EQ(vyr_lock(too_long.c_str(), 0), -1);
    EXPECT_EQ(vyrerrno, VYR_E_BADPATH);
    // The path is well formed but its directory is missing, which is reported as a missing
    // repository and not as a bad path.
    EXPECT_EQ(vyr_lock("/nonexistent/dir/ORVEXserver", 0), -1);
    EXPECT_EQ(vyrerrno, VYR_E_NOREPO);
    // The lock file is never reached through a symbolic link.
    std::string target = repo.path("elsewhere");
    // The link's target does not exist. Creating the lock file through the link would make it
    // appear, so its absence below shows that the link was not followed.
    ASSERT_EQ(symlink(target.c_str(), repo.path("cls.lock").c_str()), 0);
    EXPECT_EQ(vyr_lock(repo.path("cls").c_str(), 0), -1);
    EXPECT_EQ(access(target.c_str(), F_OK), -1);
}

}  // namespace
